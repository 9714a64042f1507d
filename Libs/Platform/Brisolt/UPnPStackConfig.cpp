/*
 * Turns sections of the configuration file into a socket policy and the settings records for SSDP,
 * the web client and the web server. Numbers are driven by tables: a row holds the key, default,
 * range and a small store function, and one template loop reads them all. A fetch zeroes the
 * record, stores the caller's pointers and then reads the settings. The matching free function
 * releases the user-agent text where there is one and zeroes the record; the policy, hooks and
 * presentation pointers are only borrowed.
 */
#include "UPnPStackConfig.h"

#include <string.h>

#include "UPnPUtil.h"
#include "yrConfig.h"

namespace {

const size_t kMaxText = 255;

// One numeric setting: key, default, accepted range, and where it goes.
template <class Record>
struct NumberKey {
  const char* mKey;
  uint32_t mDefault;
  uint32_t mMinimum;
  uint32_t mMaximum;
  // A plain function pointer, so the lambdas in the tables cannot capture anything; the record
  // arrives as an argument.
  void (*mStore)(Record&, uint32_t);
};

// The maxima also keep the narrowing casts exact: 65535 fits the 16-bit port and 255 the 8-bit
// TTL. Raising one of them needs a wider field.
const NumberKey<ILibSSDPConfig> kSSDPKeys[] = {
    {"Port", 1900, 1, 65535, [](ILibSSDPConfig& c, uint32_t v) { c.mSSDPPort = (uint16_t)v; }},
    {"TTL", 2, 1, 255, [](ILibSSDPConfig& c, uint32_t v) { c.mSSDPTTL = (uint8_t)v; }},
    {"NotifyCycleSeconds", 1800, 60, 86400, [](ILibSSDPConfig& c, uint32_t v) { c.mSSDPNotifyCycleSeconds = v; }},
    {"ByeByeMessageCount", 2, 1, 10, [](ILibSSDPConfig& c, uint32_t v) { c.mSSDPByeByeMessageCount = v; }},
    {"SendDelayMs", 50, 0, 1000, [](ILibSSDPConfig& c, uint32_t v) { c.mUDPSendDelay = v; }},
    {"MaxMX", 5, 1, 120, [](ILibSSDPConfig& c, uint32_t v) { c.mSSDPDeviceMX = v; }},
    {"MSEARCHPortStrict", 0, 0, 1, [](ILibSSDPConfig& c, uint32_t v) { c.mfSSDPMSEARCHPortStrict = (int)v; }},
    {"MSEARCHResponseMulti", 0, 0, 1, [](ILibSSDPConfig& c, uint32_t v) { c.mfSSDPMSEARCHResponseMulti = (int)v; }},
};

// The default is 1 MiB, within 4 KiB to 64 MiB.
const NumberKey<ILibWebClientConfig> kWebClientKeys[] = {
    {"MaxResponseSize", 1u << 20, 4096, 64u << 20, [](ILibWebClientConfig& c, uint32_t v) { c.mMaxResponseSize = v; }},
};

// Port 0 is accepted here and is the default, unlike the SSDP port, which starts at 1. The body
// buffer defaults to 4 MiB, within 64 KiB to 64 MiB.
const NumberKey<ILibWebServerConfig> kWebServerKeys[] = {
    {"Port", 0, 0, 65535, [](ILibWebServerConfig& c, uint32_t v) { c.mPortNumber = (uint16_t)v; }},
    // The chain selects on every session: stay well inside the descriptor set, with room for the files
    // that answers stream from.
    {"MaxSessions", 256, 1, 512, [](ILibWebServerConfig& c, uint32_t v) { c.mMaxSessions = v; }},
    {"IdleTimeoutSeconds", 30, 1, 3600, [](ILibWebServerConfig& c, uint32_t v) { c.mIdleTimeoutSeconds = v; }},
    {"RequestTimeoutSeconds", 30, 1, 3600, [](ILibWebServerConfig& c, uint32_t v) { c.mRequestTimeoutSeconds = v; }},
    {"MaxHeaderSize", 16384, 1024, 1u << 20, [](ILibWebServerConfig& c, uint32_t v) { c.mMaxHeaderSize = v; }},
    {"MaxBodyBuffer", 4u << 20, 64u << 10, 64u << 20, [](ILibWebServerConfig& c, uint32_t v) { c.mMaxBodyBuffer = v; }},
};

template <class Record, size_t N>
void sReadNumbers(Record& aRecord, const NumberKey<Record> (&aKeys)[N], yrConfig* aConfigFile, const char* aSection)
{
  for (const NumberKey<Record>& theKey : aKeys) {
    // A maximum of 1 marks a switch, which is read as an option and stored as 0 or 1. So
    // "MSEARCHPortStrict" takes this way with a default of false, while "TTL", with 255, is read
    // as a number in its range. A true number limited to 1 cannot be told apart from a switch.
    uint32_t theValue = theKey.mMaximum == 1
                            ? (UPnPUtil_GetConfigOption(aConfigFile, aSection, theKey.mKey, theKey.mDefault != 0) ? 1 : 0)
                            : UPnPUtil_GetConfigUInt32(aConfigFile, aSection, theKey.mKey, theKey.mDefault,
                                                       theKey.mMinimum, theKey.mMaximum);
    theKey.mStore(aRecord, theValue);
  }
}

char* sUserAgent(yrConfig* aConfigFile, const char* aSection)
{
  // Detach hands the text over to the record, whose free function releases it. Each call makes its
  // own text, so the SSDP and web server records can be freed independently.
  return UPnPUtil_GetConfigString(aConfigFile, aSection, "UserAgent", kUPnPStackConfig_DefaultUserAgent, kMaxText)
      .Detach();
}

}  // namespace

yrSocketPolicy* UPnPConfig_CreateSocketPolicy(yrConfig* aConfigFile, const char* aSection)
{
  // The caller receives the policy and must keep it alive while records point to it, since the
  // fetch functions store the bare pointer.
  yrSocketPolicy* thePolicy = new yrSocketPolicy();
  // Lists are not substituted: no field stands for an interface or an address.
  thePolicy->SetInterfaces(UPnPUtil_GetConfigString(aConfigFile, aSection, "NetworkInterfaces", "", 0, false).c_str());
  thePolicy->SetExcludedInterfaces(
      UPnPUtil_GetConfigString(aConfigFile, aSection, "ExcludedNetworkInterfaces", "", 0, false).c_str());
  thePolicy->SetAllowedPeers(UPnPUtil_GetConfigString(aConfigFile, aSection, "AllowedPeers", "", 0, false).c_str());
  return thePolicy;
}

void UPnPConfig_FetchSSDPConfig(struct ILibSSDPConfig* aConfig, yrConfig* aConfigFile, const char* aSection,
                                yrSocketPolicy* aPolicy)
{
  if (aConfig == nullptr)
    return;
  // Must come before the fields are set, and it also clears those without a key. A record that was
  // filled before has to be freed first, or the pointer to its user agent is lost here.
  memset(aConfig, 0, sizeof(*aConfig));
  aConfig->mSocketPolicy = aPolicy;
  sReadNumbers(*aConfig, kSSDPKeys, aConfigFile, aSection);
  aConfig->mUserAgent = sUserAgent(aConfigFile, aSection);
}

void UPnPConfig_FreeSSDPConfig(struct ILibSSDPConfig* aConfig)
{
  if (aConfig == nullptr)
    return;
  free(aConfig->mUserAgent);
  // Leaves a null user agent behind, so freeing the same record twice does no harm.
  memset(aConfig, 0, sizeof(*aConfig));
}

void UPnPConfig_FetchWebClientConfig(struct ILibWebClientConfig* aConfig, yrConfig* aConfigFile, const char* aSection,
                                     yrSocketPolicy* aPolicy)
{
  if (aConfig == nullptr)
    return;
  memset(aConfig, 0, sizeof(*aConfig));
  // The client record keeps the policy one level down, in its socket settings, not directly as the
  // other two do.
  aConfig->mSocketSettings.mSocketPolicy = aPolicy;
  sReadNumbers(*aConfig, kWebClientKeys, aConfigFile, aSection);
}

void UPnPConfig_FreeWebClientConfig(struct ILibWebClientConfig* aConfig)
{
  // This record has no user-agent text to release, so zeroing it is enough.
  if (aConfig != nullptr)
    memset(aConfig, 0, sizeof(*aConfig));
}

void UPnPConfig_FetchWebServerConfig(struct ILibWebServerConfig* aConfig, yrConfig* aConfigFile, const char* aSection,
                                     yrSocketPolicy* aPolicy, UPnPHook* aHooks, UPnPPresentation* aPresentation,
                                     ILibWebServer_PresentationCallback aPresentationCallback)
{
  if (aConfig == nullptr)
    return;
  memset(aConfig, 0, sizeof(*aConfig));
  aConfig->mSocketPolicy = aPolicy;
  aConfig->mUPnPHook = aHooks;
  aConfig->mPresentationModule = aPresentation;
  aConfig->mPresentationCallback = aPresentationCallback;
  // The table covers only numbers and does not touch the pointers stored above.
  sReadNumbers(*aConfig, kWebServerKeys, aConfigFile, aSection);
  aConfig->mUserAgent = sUserAgent(aConfigFile, aSection);
}

void UPnPConfig_FreeWebServerConfig(struct ILibWebServerConfig* aConfig)
{
  if (aConfig == nullptr)
    return;
  // Only the text made by the fetch is released; the zeroing below merely drops the borrowed
  // pointers.
  free(aConfig->mUserAgent);
  memset(aConfig, 0, sizeof(*aConfig));
}
