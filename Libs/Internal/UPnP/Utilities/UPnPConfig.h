// Device configuration readers over the server ini (section "UPnP" in practice).
//
// Only what the server's start-up needs lives here so far: the UDN fetch and the friendly name.
// The full device description and device config readers (UPnPConfig_GetUDNs with the previous UDN,
// UPnPConfig_FetchDeviceDescription, UPnPConfig_FetchDeviceConfig) join them with the device stack.
#pragma once

#include "yrCString.h"

class yrConfig;

#define kUPnPConfig_DefaultDeviceType "Media Server"

// The device UDN (without "uuid:"). When the section holds none, a new UUID is made, logged, stored as
// UDN and the file saved. PreviousUDN is neither read nor written: the device set-up owns it, so that a
// UDN changed between two runs is still seen as changed there.
yrCString UPnPConfig_GetUDN(yrConfig* aConfigFile, const char* aSection);

// The friendly name: the configured one, else "Yarro " + device type + " (%hostname%)".
// With afResolved the %...% fields are replaced (%hostname% by the host name; unknown fields stay as
// they are); without it the text is returned as stored, as the settings side shows and edits it.
yrCString UPnPConfig_GetFriendlyName(yrConfig* aConfigFile, const char* aSection, const char* aDeviceType,
                                     bool afResolved);

// Replaces the %...% fields of a configured text (the substitution used for the friendly name).
yrCString UPnPConfig_Substitute(const char* aText);

// The host name used for %hostname% ("" when the system does not give one).
yrCString UPnPConfig_GetHostName();
