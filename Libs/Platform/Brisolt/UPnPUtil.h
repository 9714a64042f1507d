// UPnP utilities: small helpers shared by the device stack and the core.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A setting outside minimum..maximum falls back to its default rather than being clamped,
// so a mistyped value behaves like an absent one.
unsigned UPnPUtil_CheckRange(unsigned value, unsigned defaultValue, unsigned minimum, unsigned maximum);

#ifdef __cplusplus
}
#endif
