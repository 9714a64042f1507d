/*
 * Turns the settings of one configuration section into the string table of a device description
 * and into the limits of the event service. A text is taken from its key or a default, has its
 * fields substituted, is cut to a byte limit and then XML-escaped; the friendly name is escaped
 * first and cut afterwards. A null section means "UPnP", and a null configuration file gives the
 * defaults. UDNs are the one thing written back: a missing one is made and saved, so that the
 * device keeps its identity over restarts.
 */
#include "UPnPConfig.h"

#include <stdlib.h>
#include <string.h>

#include "ILibXMLEscape.h"
#include "UPnPUtil.h"
#include "yrConfig.h"
#include "yrHost.h"
#include "yrLog.h"
#include "yrUUID.h"

namespace {

const int kLogModule = 2;
const char* const kDefaultSection = "UPnP";

const char* SectionOr(const char* aSection) { return aSection != nullptr ? aSection : kDefaultSection; }

// The copy comes from strdup, which is why UPnPConfig_FreeDeviceDescription releases the UDNs with
// free.
char* Duplicate(const char* aText) { return aText != nullptr ? strdup(aText) : nullptr; }

// Length in bytes of the unit that starts at aText[0]: an entity reference when afEntities, a whole
// UTF-8 sequence, or one byte. Never runs past the end of the text.
size_t UnitLength(const char* aText, size_t aRemaining, bool afEntities) {
  const unsigned char theLead = static_cast<unsigned char>(aText[0]);
  if (afEntities && theLead == '&') {
    // For "&amp;" the ';' is at offset 4, so the unit is 5 bytes. An '&' with no ';' after it
    // counts as a single byte.
    const void* theEnd = memchr(aText, ';', aRemaining);
    return theEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(theEnd) - aText) + 1 : 1;
  }
  // The lead byte announces the length: 0xC3 means 2, 0xE2 means 3, 0xF0 means 4. ASCII and a
  // stray continuation byte stay at 1.
  size_t theLength = 1;
  if (theLead >= 0xF0)
    theLength = 4;
  else if (theLead >= 0xE0)
    theLength = 3;
  else if (theLead >= 0xC0)
    theLength = 2;
  // Counts only the continuation bytes really there, so a broken sequence cannot swallow the
  // character after it: 0xE2 0x82 followed by 'a' gives 2, not 3.
  size_t theCount = 1;
  while (theCount < theLength && theCount < aRemaining && (static_cast<unsigned char>(aText[theCount]) & 0xC0) == 0x80)
    ++theCount;
  return theCount;
}

// Takes whole units from the front and stops at the first that does not fit, so the result never
// exceeds aMaxBytes but may be shorter: "a&amp;b" cut to 4 with afEntities gives "a", since the
// entity would reach 6.
yrCString Cut(const char* aText, size_t aMaxBytes, bool afEntities) {
  if (aText == nullptr) return yrCString();
  const size_t theLength = strlen(aText);
  size_t thePosition = 0;
  while (thePosition < theLength) {
    const size_t theUnit = UnitLength(aText + thePosition, theLength - thePosition, afEntities);
    if (thePosition + theUnit > aMaxBytes) break;
    thePosition += theUnit;
  }
  return yrCString(aText, thePosition);
}

// A configured text: the key's value with its fields replaced, cut to aLimit bytes (0: no limit);
// an absent or empty key gives aDefault (null: nothing, returns false).
bool ReadText(yrConfig* aConfigFile, const char* aSection, const char* aKey, const char* aDefault, size_t aLimit,
              yrCString& aValue) {
  yrCString theValue = aConfigFile != nullptr ? aConfigFile->GetString(aSection, aKey, "") : yrCString();
  theValue.Trim();
  // Tested after trimming, so a key holding only blanks counts as not configured. On false, aValue
  // is left as it was.
  if (theValue.IsEmpty()) {
    if (aDefault == nullptr) return false;
    theValue = aDefault;
  }
  // Substitution follows the choice of value, so defaults may hold fields too, and precedes the
  // cut, so the limit applies to the expanded text.
  theValue = UPnPConfig_Substitute(theValue.c_str());
  // The text is not escaped yet: an '&' here is an ordinary character, hence no entity handling.
  if (aLimit > 0) theValue = Cut(theValue.c_str(), aLimit, false);
  aValue = theValue;
  return true;
}

bool ReadOption(yrConfig* aConfigFile, const char* aSection, const char* aKey, bool afDefault) {
  return aConfigFile != nullptr ? aConfigFile->OptionIsSet(aSection, aKey, afDefault) : afDefault;
}

// The description keys filled after the friendly name, prefix, profiles and UDNs, in this order.
// A default holding "%s" gets the device type. A null default leaves the key out when not configured.
struct DescriptionKey {
  const char* mConfigKey;
  // Key under which the value goes into the description's mInfo table.
  const char* mDescriptionKey;
  const char* mDefault;
  // Bytes allowed after substitution but before escaping, 0 for no limit. "R&D" counts as 3
  // although it is stored as "R&amp;D".
  size_t mLimit;
};

// UPnPConfig_FetchDeviceDescription finds the "PresentationURL" entry by its configuration key, so
// renaming that key here alone would leave NoPresentationURL without effect.
constexpr DescriptionKey kDescriptionKeys[] = {
    {"ModelDescription", "modelDescription", "Yarro %s 2.1", 128},
    {"Manufacturer", "manufacturer", "Yarro", 64},
    {"ManufacturerURL", "manufacturerURL", kUPnPConfig_MakerURL, 0},
    {"ModelURL", "modelURL", kUPnPConfig_MakerURL, 0},
    {"ModelName", "modelName", "Sorvane", 32},
    {"ModelNumber", "modelNumber", "2.1", 32},
    {"UPC", "UPC", "000000000000", 12},
    {"SerialNumber", "serialNumber", "0000001", 64},
    {"PresentationURL", "presentationURL", "/web", 0},  // only while NoPresentationURL is off
    {"PNPX_HardwareID", "X_hardwareId", nullptr, 0},
    {"PNPX_CompatibleID", "X_compatibleId", nullptr, 0},
    {"PNPX_DeviceCategory", "X_deviceCategory", nullptr, 0},
    {"DF_DeviceCategory", "DF_X_deviceCategory", nullptr, 0},
    {"Microsoft_MagicPacketWakeSupported", "X_magicPacketWakeSupported", nullptr, 0},
    {"Microsoft_MagicPacketSendSupported", "X_magicPacketSendSupported", nullptr, 0},
};

}  // namespace

// Gives an empty string when the name cannot be read.
yrCString UPnPConfig_GetHostName() {
  char theName[256];
  if (yrHost_GetName(theName, sizeof theName) != 0) return yrCString();
  return yrCString(theName);
}

// One substitution for every configured text of the UPnP side (the utilities' own).
yrCString UPnPConfig_Substitute(const char* aText) { return UPnPUtil_Substitute(aText); }

yrCString UPnPConfig_XmlEscape(const char* aText) {
  yrCString theOut;
  ILibXMLEscape::Escape(theOut, aText, false);
  return theOut;
}

// For text that is already escaped: an entity is kept whole or dropped whole, since half of one
// would make the XML malformed.
yrCString UPnPConfig_CutAtBoundary(const char* aText, size_t aMaxBytes) { return Cut(aText, aMaxBytes, true); }

UPnPDeviceDescription* UPnPConfig_AllocateDeviceDescription() {
  // The zeroed block makes every pointer null, so the description can be freed at any stage of
  // being filled. The struct is from calloc but its tables are from new, and the release has to
  // match each.
  UPnPDeviceDescription* theDescription = static_cast<UPnPDeviceDescription*>(calloc(1, sizeof(UPnPDeviceDescription)));
  if (theDescription != nullptr) theDescription->mInfo = new UPnPStringTable();
  return theDescription;
}

void UPnPConfig_FreeDeviceDescription(UPnPDeviceDescription* aDescription) {
  if (aDescription == nullptr) return;
  delete aDescription->mInfo;
  delete aDescription->mDisabledServices;
  free(aDescription->mUDN);
  free(aDescription->mPreviousUDN);
  free(aDescription);
}

// Stores the prefix in two forms, without and with a closing slash: "/yr" gives "/yr" and "/yr/",
// and "dev/" gives "/dev" and "/dev/". An empty prefix or "/" gives "" and "/". The special value
// "!" gives "/" alone, with no slash form. Closing slashes are stripped first, but a lone "/" is
// kept.
void UPnPConfig_FetchDeviceDescriptionPrefix(UPnPDeviceDescription* aDescription, yrConfig* aConfigFile,
                                             const char* aSection) {
  if (aDescription == nullptr || aDescription->mInfo == nullptr) return;
  yrCString thePrefix = aConfigFile != nullptr ? aConfigFile->GetString(SectionOr(aSection), "DescriptionPrefix", "/yr")
                                               : yrCString("/yr");
  thePrefix.Trim();
  while (thePrefix.GetLength() > 1 && thePrefix.EndsWith("/")) thePrefix.Truncate(thePrefix.GetLength() - 1);
  UPnPStringTable* theInfo = aDescription->mInfo;
  if (thePrefix == "!") {
    theInfo->Set("descriptionPrefix", "/");
    // The table may still hold the slash form from an earlier fetch, so it is removed rather than
    // just not set.
    theInfo->Remove("descriptionPrefixSlash");
  } else if (thePrefix.IsEmpty() || thePrefix == "/") {
    theInfo->Set("descriptionPrefix", "");
    theInfo->Set("descriptionPrefixSlash", "/");
  } else {
    const char* theLead = thePrefix.StartsWith("/") ? "" : "/";
    theInfo->Set("descriptionPrefix", yrCString::MakeFormat("%s%s", theLead, thePrefix.c_str()).c_str());
    theInfo->Set("descriptionPrefixSlash", yrCString::MakeFormat("%s%s/", theLead, thePrefix.c_str()).c_str());
  }
}

// Hands out the current UDN and the one stored by the preceding call, then records the current one
// as previous. With UDN=A and PreviousUDN=B stored, it returns A and B and saves A for both; if
// the key is later edited to C, the next call returns C and A. A second call without such an edit
// therefore returns the same UDN twice.
void UPnPConfig_GetUDNs(yrConfig* aConfigFile, const char* aSection, char** aUDN, char** aPreviousUDN) {
  const char* theSection = SectionOr(aSection);
  // Both keys are read before either is written; otherwise the old PreviousUDN would be lost.
  yrCString thePrevious = aConfigFile != nullptr ? aConfigFile->GetString(theSection, "PreviousUDN", "") : yrCString();
  yrCString theUDN = aConfigFile != nullptr ? aConfigFile->GetString(theSection, "UDN", "") : yrCString();
  thePrevious.Trim();
  theUDN.Trim();
  if (theUDN.IsEmpty()) {
    theUDN = yrUUID_New();
    yrLogInfo(kLogModule, "UPnPConfig: No UDN found in the config, using new UDN '%s'\n", theUDN.c_str());
  }
  if (aConfigFile != nullptr) {
    aConfigFile->SetString(theSection, "UDN", theUDN.c_str());
    aConfigFile->SetString(theSection, "PreviousUDN", theUDN.c_str());
    if (!aConfigFile->Save()) {
      // The device still comes up; a UDN made now changes again on the next start.
      yrLogWarning(kLogModule, "UPnPConfig: cannot save the UDN to the configuration file\n");
    }
  }
  // The caller owns both copies and frees them with free; either pointer may be null. The previous
  // UDN is null when none was stored.
  if (aUDN != nullptr) *aUDN = Duplicate(theUDN.c_str());
  if (aPreviousUDN != nullptr) *aPreviousUDN = thePrevious.IsEmpty() ? nullptr : Duplicate(thePrevious.c_str());
}

void UPnPConfig_DisableDeviceService(UPnPDeviceDescription* aDescription, const char* aServiceName) {
  if (aDescription == nullptr || aServiceName == nullptr) return;
  // Created on first use, so the pointer stays null while no service is disabled. The service name
  // is the key, so disabling it twice leaves one entry.
  if (aDescription->mDisabledServices == nullptr) aDescription->mDisabledServices = new UPnPStringTable();
  aDescription->mDisabledServices->Set(aServiceName, "");
}

// Fills mInfo and the UDNs of a description from UPnPConfig_AllocateDeviceDescription. It can run
// again on the same description: the UDNs are released first and table entries are set anew. A
// null aDeviceCategory leaves the DLNA profiles out.
void UPnPConfig_FetchDeviceDescription(UPnPDeviceDescription* aDescription, yrConfig* aConfigFile, const char* aSection,
                                       const char* aDeviceCategory, const char* aDeviceType) {
  if (aDescription == nullptr || aDescription->mInfo == nullptr) return;
  const char* theSection = SectionOr(aSection);
  const char* theType = aDeviceType != nullptr ? aDeviceType : kUPnPConfig_DefaultDeviceType;
  UPnPStringTable* theInfo = aDescription->mInfo;

  // 1. The friendly name counts its escaped bytes towards the 64, cut where no entity or character splits.
  const yrCString theName = UPnPConfig_GetFriendlyName(aConfigFile, theSection, theType, true);
  // The limit covers the escaped form: after 62 plain bytes an '&' would become "&amp;" and reach
  // 67, so it is dropped whole and 62 bytes remain.
  theInfo->Set("friendlyName", UPnPConfig_CutAtBoundary(UPnPConfig_XmlEscape(theName.c_str()).c_str(), 64).c_str());

  // 2. The prefix.
  UPnPConfig_FetchDeviceDescriptionPrefix(aDescription, aConfigFile, theSection);

  // 3. DLNA profiles: at least one is always advertised.
  if (aDeviceCategory != nullptr) {
    yrCString theVersion;
    ReadText(aConfigFile, theSection, "DLNAVersion", "1.50", 0, theVersion);
    const bool theMHD = ReadOption(aConfigFile, theSection, "MHD", false);
    const bool theHND = ReadOption(aConfigFile, theSection, "HND", true);
    const yrCString theCategory = UPnPConfig_XmlEscape(aDeviceCategory);
    theVersion = UPnPConfig_XmlEscape(theVersion.c_str());
    if (theMHD)
      theInfo->Set("MHDProfile", yrCString::MakeFormat("M-%s-%s", theCategory.c_str(), theVersion.c_str()).c_str());
    // With both options off the HND profile is still set, which keeps the promise of at least one.
    // Category "DMS" and version "1.50" give "DMS-1.50" here and "M-DMS-1.50" above.
    if (theHND || !theMHD)
      theInfo->Set("HNDProfile", yrCString::MakeFormat("%s-%s", theCategory.c_str(), theVersion.c_str()).c_str());
  }

  // 4. UDNs.
  free(aDescription->mUDN);
  // UPnPConfig_GetUDNs overwrites both pointers without releasing what they held, so a repeated
  // fetch would leak the old copies without these calls.
  free(aDescription->mPreviousUDN);
  aDescription->mUDN = nullptr;
  aDescription->mPreviousUDN = nullptr;
  UPnPConfig_GetUDNs(aConfigFile, theSection, &aDescription->mUDN, &aDescription->mPreviousUDN);
  theInfo->Set("UDN", UPnPConfig_XmlEscape(aDescription->mUDN).c_str());

  // 5. The rest, escaped for the description.
  const bool theNoPresentationURL = ReadOption(aConfigFile, theSection, "NoPresentationURL", false);
  for (const DescriptionKey& theKey : kDescriptionKeys) {
    // Leaves the entry out even when the section configures a PresentationURL.
    if (theNoPresentationURL && strcmp(theKey.mConfigKey, "PresentationURL") == 0) continue;
    yrCString theDefault;
    if (theKey.mDefault != nullptr) {
      theDefault = theKey.mDefault;
      // Only the default receives the device type; a "%s" in a configured value is not replaced
      // here. Type "MediaServer" makes the model description "Yarro MediaServer 2.1".
      theDefault.Replace("%s", theType);
    }
    yrCString theValue;
    // A null default has to stay null on the way to ReadText: an empty string would put an empty
    // element value in the table instead of leaving the key out.
    if (ReadText(aConfigFile, theSection, theKey.mConfigKey, theKey.mDefault != nullptr ? theDefault.c_str() : nullptr,
                 theKey.mLimit, theValue))
      theInfo->Set(theKey.mDescriptionKey, UPnPConfig_XmlEscape(theValue.c_str()).c_str());
  }
}

// Checks both numbers against their ranges, 1 to 200 subscribers and 60 to 86400 for the time-out.
// The zeros that UPnPConfig_FetchDeviceConfig leaves for absent keys lie below both ranges, so
// they are dealt with here.
void GenericDevice_ValidateConfiguration(UPnPDeviceConfig* aConfig) {
  if (aConfig == nullptr) return;
  aConfig->mMaxEventSubscribers = UPnPUtil_CheckRange(aConfig->mMaxEventSubscribers, 20, 1, 200);
  aConfig->mDefaultEventTimeOut = UPnPUtil_CheckRange(aConfig->mDefaultEventTimeOut, 300, 60, 86400);
}

void UPnPConfig_FetchDeviceConfig(UPnPDeviceConfig* aConfig, yrConfig* aConfigFile, const char* aSection) {
  if (aConfig == nullptr) return;
  // Clears the struct as raw bytes, so it must stay plain data; a member with a constructor would
  // be overwritten.
  memset(aConfig, 0, sizeof(*aConfig));
  if (aConfigFile != nullptr) {
    const char* theSection = SectionOr(aSection);
    aConfig->mMaxEventSubscribers = aConfigFile->GetUInt32(theSection, "MaxEventSubscribers", 0);
    // Any non-zero number, negative ones included, is stored as 1.
    aConfig->mfDisableInitByeBye = aConfigFile->GetInt32(theSection, "DisableInitByeBye", 0) != 0 ? 1 : 0;
    aConfig->mDefaultEventTimeOut = aConfigFile->GetUInt32(theSection, "DefaultEventTimeOut", 0);
  }
  GenericDevice_ValidateConfiguration(aConfig);
}

// Reads the UDN, making and saving one if there is none. Unlike UPnPConfig_GetUDNs it never
// touches PreviousUDN, and without a configuration file it returns an empty string rather than a
// UDN that could not be kept.
yrCString UPnPConfig_GetUDN(yrConfig* aConfigFile, const char* aSection) {
  if (aConfigFile == nullptr) return yrCString();
  const char* theSection = SectionOr(aSection);
  yrCString theUDN = aConfigFile->GetString(theSection, "UDN", "");
  theUDN.Trim();
  if (!theUDN.IsEmpty()) return theUDN;
  theUDN = yrUUID_New();
  yrLogInfo(kLogModule, "UPnPConfig: No UDN found in the config, using new UDN '%s'\n", theUDN.c_str());
  aConfigFile->SetString(theSection, "UDN", theUDN.c_str());
  if (!aConfigFile->Save()) {
    // The device still comes up under the new UDN; the next start makes another one.
    yrLogWarning(kLogModule, "UPnPConfig: cannot save the new UDN\n");
  }
  return theUDN;
}

// With afResolved false the name keeps its fields as configured. It is neither escaped nor cut
// here; UPnPConfig_FetchDeviceDescription does both.
yrCString UPnPConfig_GetFriendlyName(yrConfig* aConfigFile, const char* aSection, const char* aDeviceType,
                                     bool afResolved) {
  yrCString theDefault;
  // Format turns each "%%" into '%', so the default holds the field "%hostname%" for
  // UPnPConfig_Substitute to fill in.
  theDefault.Format("Yarro %s (%%hostname%%)", aDeviceType != nullptr ? aDeviceType : kUPnPConfig_DefaultDeviceType);
  yrCString theName =
      aConfigFile != nullptr ? aConfigFile->GetString(SectionOr(aSection), "FriendlyName", "") : yrCString();
  if (theName.IsEmpty()) theName = theDefault;
  return afResolved ? UPnPConfig_Substitute(theName.c_str()) : theName;
}
