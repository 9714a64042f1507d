// Device configuration readers over the server ini (section "UPnP" in practice): the device
// description table the description template is filled from, the UDNs, the disabled services and
// the device limits.
#pragma once

#include <stdint.h>

#include "UPnPStringTable.h"
#include "yrCString.h"

class yrConfig;

#define kUPnPConfig_DefaultDeviceType "Media Server"
// Where the default manufacturer and model URLs point.
#define kUPnPConfig_MakerURL "http://www.yarro.com/"

// Event limits and the initial bye-bye switch of the device.
struct UPnPDeviceConfig {
  uint32_t mMaxEventSubscribers;  // per service; 1..200, default 20
  int mfDisableInitByeBye;        // 0 or 1
  uint32_t mDefaultEventTimeOut;  // seconds; 60..86400, default 300
};

// The description table and the device identity.
//
// mInfo holds every text ready to be placed into XML (already escaped), with two exceptions that are
// paths the device matches requests against and that stay raw: "descriptionPrefix" and
// "descriptionPrefixSlash" (the description personalisation escapes them where it places them).
struct UPnPDeviceDescription {
  UPnPStringTable* mInfo;
  char* mUDN;                          // malloc'd, without "uuid:"
  char* mPreviousUDN;                  // malloc'd, or null when none was stored
  UPnPStringTable* mDisabledServices;  // null until the first disable
};

// A zero-filled record with its mInfo table; freed with UPnPConfig_FreeDeviceDescription (null is fine).
UPnPDeviceDescription* UPnPConfig_AllocateDeviceDescription();
void UPnPConfig_FreeDeviceDescription(UPnPDeviceDescription* aDescription);

// Fills the table from the section: friendly name, description prefix, DLNA profiles (when a device
// category is given), UDNs (see UPnPConfig_GetUDNs; the file is saved), then the remaining keys.
void UPnPConfig_FetchDeviceDescription(UPnPDeviceDescription* aDescription, yrConfig* aConfigFile, const char* aSection,
                                       const char* aDeviceCategory, const char* aDeviceType);

// "descriptionPrefix" and "descriptionPrefixSlash" from DescriptionPrefix (default "/yr"): trailing '/'
// dropped; "!" gives "/" and no slash form; "" or "/" give "" and "/"; otherwise a leading '/' is added
// and the slash form ends in '/'.
void UPnPConfig_FetchDeviceDescriptionPrefix(UPnPDeviceDescription* aDescription, yrConfig* aConfigFile,
                                             const char* aSection);

// Reads PreviousUDN and UDN; an empty UDN is replaced by a new UUID (logged). Stores the UDN as both
// UDN and PreviousUDN and saves the file (a failed save is logged as a warning). *aUDN gets a malloc'd
// UDN (freed here when aUDN is null); *aPreviousUDN (when given) a malloc'd copy of the previous UDN
// read, or null when it was empty.
void UPnPConfig_GetUDNs(yrConfig* aConfigFile, const char* aSection, char** aUDN, char** aPreviousUDN);

// The device no longer offers the service (ConnectionManager, ContentDirectory and X_ServiceManager
// are never disabled by the server).
void UPnPConfig_DisableDeviceService(UPnPDeviceDescription* aDescription, const char* aServiceName);

// Zeroes the record, reads MaxEventSubscribers, DisableInitByeBye and DefaultEventTimeOut, then brings
// the limits into range (GenericDevice_ValidateConfiguration).
void UPnPConfig_FetchDeviceConfig(UPnPDeviceConfig* aConfig, yrConfig* aConfigFile, const char* aSection);
// A limit outside its range takes its default (20 subscribers, 300 s).
void GenericDevice_ValidateConfiguration(UPnPDeviceConfig* aConfig);

// The device UDN (without "uuid:") for the server's start-up. When the section holds none, a new UUID
// is made, logged, stored as UDN and the file saved. PreviousUDN is neither read nor written: the
// device set-up (UPnPConfig_GetUDNs) owns it, so that a UDN changed between two runs is still seen as
// changed there.
yrCString UPnPConfig_GetUDN(yrConfig* aConfigFile, const char* aSection);

// The friendly name: the configured one, else "Yarro " + device type + " (%hostname%)".
// With afResolved the %...% fields are replaced (%hostname% by the host name; unknown fields stay as
// they are); without it the text is returned as stored, as the settings side shows and edits it.
yrCString UPnPConfig_GetFriendlyName(yrConfig* aConfigFile, const char* aSection, const char* aDeviceType,
                                     bool afResolved);

// Replaces the %...% fields of a configured text (the substitution used for configured texts).
yrCString UPnPConfig_Substitute(const char* aText);

// The host name used for %hostname% ("" when the system does not give one).
yrCString UPnPConfig_GetHostName();

// XML escaping of & < > " ', what XML cannot hold as U+FFFD (a null text gives "").
yrCString UPnPConfig_XmlEscape(const char* aText);
// The longest head of aText of at most aMaxBytes bytes that does not split an entity reference
// ("&...;") or a UTF-8 sequence.
yrCString UPnPConfig_CutAtBoundary(const char* aText, size_t aMaxBytes);
