// What the device stack asks of the server's hook set (Brisolt's UPnPHook) and of the socket policy,
// in one place, each safe with a null hook set or policy.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "ILibWebServer.h"
#include "UPnPHook.h"

class yrSocketPolicy;

// Non-zero when the feature is on (a null hook set has none).
int GenericDevice_SupportFeature(UPnPHook* aHooks, int aFeature);
// Hook 12: the description template with each "%@" slot holding its option block or nothing.
// Lists end with an empty entry. Returns a malloc'd text.
char* GenericDevice_HookDescription(UPnPHook* aHooks, const char* aUserAgent, const char* const* anOptions,
                                    const char* const* aTags, const int* aLengths, const char* aTemplate);
// Hook 5: the finished SCPD of service aName (malloc'd, length in *aLength).
char* GenericDevice_HookSCPD(UPnPHook* aHooks, ILibWebServer_Session* aSession, const char* aName,
                             const char* aTemplate, int aTemplateLength, const char* const* aFragments,
                             const char* const* aTags, const int* aLengths, int* aLength);
// Hook 9: the root page for that user agent (malloc'd), or null.
char* GenericDevice_HookRootPage(UPnPHook* aHooks, const char* aUserAgent);

// The socket policy's verdict on a request from aSender received on aReceivingAddress (network
// order, 0 when unknown). A null policy accepts everything.
int GenericDevice_PolicyAccepts(yrSocketPolicy* aPolicy, const struct sockaddr_in* aSender, uint32_t aReceivingAddress);
