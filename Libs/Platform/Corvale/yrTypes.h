// Basic value types of the base library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Sizes, positions and durations: always 64-bit, on every target.
typedef uint64_t yruint64;
typedef int64_t yrint64;
typedef uint32_t yruint32;
typedef int32_t yrint32;
typedef uint16_t yruint16;
typedef uint8_t yruint8;

#ifdef __cplusplus
constexpr yruint64 kyruint64_max = UINT64_MAX;
#else
#define kyruint64_max UINT64_MAX
#endif
