// Readers of the UPnP stack's settings: the socket policy and the SSDP, web-client and web-server
// records of the stack layer, each from one section of the server's ini file.
//
// Every key is optional: an absent, unreadable or out-of-range value takes its default, so no setting
// can stop the device from starting. Texts have their %field% markers replaced (UPnPUtil_Substitute)
// and are cut to 255 bytes. The records' texts are owned by the records: free them with the matching
// Free function (which leaves the record zeroed; the socket policy and the hook set are not owned).
//
// Section of the socket policy (the server passes "UPnP"):
//   NetworkInterfaces, ExcludedNetworkInterfaces, AllowedPeers   lists as yrSocketPolicy reads them
// Section "SSDP":
//   Port 1900 (1..65535), TTL 2 (1..255), NotifyCycleSeconds 1800 (60..86400),
//   ByeByeMessageCount 2 (1..10), SendDelayMs 50 (0..1000), MaxMX 5 (1..120) seconds,
//   MSEARCHPortStrict 0, MSEARCHResponseMulti 0, UserAgent (below)
// Section "WebClient":
//   MaxResponseSize 1048576 (4096..67108864) bytes
// Section "WebServer":
//   UserAgent (below), Port 0 (0..65535; 0: any free port), MaxSessions 256 (1..512),
//   IdleTimeoutSeconds 30 (1..3600), RequestTimeoutSeconds 30 (1..3600),
//   MaxHeaderSize 16384 (1024..1048576), MaxBodyBuffer 4194304 (65536..67108864)
// UserAgent default: "Linux/%osversion% UPnP/1.1 Yarro/1.0".
#pragma once

#include "ILibNetwork.h"
#include "ILibWebClient.h"
#include "ILibWebServer.h"
#include "UPnPHook.h"

class yrConfig;
class UPnPPresentation;

#define kUPnPStackConfig_DefaultUserAgent "Linux/%osversion% UPnP/1.1 Yarro/1.0"

// A new policy (delete it); never null.
yrSocketPolicy* UPnPConfig_CreateSocketPolicy(yrConfig* aConfigFile, const char* aSection);

void UPnPConfig_FetchSSDPConfig(struct ILibSSDPConfig* aConfig, yrConfig* aConfigFile, const char* aSection,
                                yrSocketPolicy* aPolicy);
void UPnPConfig_FreeSSDPConfig(struct ILibSSDPConfig* aConfig);

void UPnPConfig_FetchWebClientConfig(struct ILibWebClientConfig* aConfig, yrConfig* aConfigFile, const char* aSection,
                                     yrSocketPolicy* aPolicy);
void UPnPConfig_FreeWebClientConfig(struct ILibWebClientConfig* aConfig);

void UPnPConfig_FetchWebServerConfig(struct ILibWebServerConfig* aConfig, yrConfig* aConfigFile, const char* aSection,
                                     yrSocketPolicy* aPolicy, UPnPHook* aHooks, UPnPPresentation* aPresentation,
                                     ILibWebServer_PresentationCallback aPresentationCallback);
void UPnPConfig_FreeWebServerConfig(struct ILibWebServerConfig* aConfig);
