// HTTP routing of the device: presentation pages, the description, the SCPDs, SOAP control and GENA.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "GenericDeviceHook.h"
#include "GenericDeviceSession.h"
#include "ILibString.h"
#include "UPnPMediaServerDescriptions.h"
#include "UPnPMediaServerDevice.h"
#include "UPnPMediaServerHandlers.h"
#include "yrCString.h"

namespace {

// Compares by length first, so memcmp runs only on equally long names and the directive needs no
// terminator: "GET" matches a three-byte GET, while "SUBSCRIBE" (9) fails at once against
// UNSUBSCRIBE (11). The match is case-sensitive, and a header without a directive matches no
// method.
bool MethodIs(const struct packetheader* aHeader, const char* aMethod) {
  const size_t theLength = strlen(aMethod);
  return aHeader->Directive != nullptr && (size_t)aHeader->DirectiveLength == theLength &&
         memcmp(aHeader->Directive, aMethod, theLength) == 0;
}

// Takes the session lock itself, unlike SendText, which expects its caller to hold it.
void HeaderOnly(ILibWebServer_Session* aSession, int aCode) {
  GenericDeviceSessionLock theLock(aSession);
  ILibWebServerSession_HeaderResponse(aSession, aCode, ILibGetHTTPErrorMessage(aCode), 0);
}

// A whole answer from a malloc'd text, which passes to the web server. Call under the session lock.
void SendText(ILibWebServer_Session* aSession, char* aText, int aLength, const char* aContentType) {
  struct packetheader* theHeader = ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", aLength, 0);
  ILibReplaceHeader(theHeader, "Content-Type", 12, aContentType, -1);
  // A negative result means the body is never handed over, so the text is still owned here and has
  // to be freed.
  if (ILibWebServer_StreamHeader(aSession, theHeader, 0) < 0) {
    free(aText);
    return;
  }
  ILibWebServer_StreamBody(aSession, aText, aLength, ILibWebServer_MemoryOwnership_CHAIN, 1);
}

// Hooks attached to the session take precedence over the device's own, so one session can be
// served different texts than the rest.
UPnPHook* HooksOf(UPnPDeviceObject* aDevice, ILibWebServer_Session* aSession) {
  UPnPHook* theHooks = ILibWebServerSession_GetUPnPHook(aSession);
  return theHooks != nullptr ? theHooks : aDevice->mUPnPHook;
}

const char kXMLType[] = "text/xml; charset=\"utf-8\"";

// Builds the text in two stages: the hook fills the template, then the device's callback, if set,
// turns that into the final text. The lock is held from reading the user agent until the answer is
// handed to the web server.
void ServeDescription(UPnPDeviceObject* aDevice, ILibWebServer_Session* aSession) {
  GenericDeviceSessionLock theLock(aSession);
  const char* theUserAgent = ILibWebServerSession_GetUserAgent(aSession);
  const UPnPMediaServerTemplate* theTemplate = UPnPMediaServer_GetDeviceDescriptionTemplate();
  char* theFilled =
      GenericDevice_HookDescription(HooksOf(aDevice, aSession), theUserAgent, theTemplate->mOptional,
                                    theTemplate->mOptionalName, theTemplate->mOptionalLength, theTemplate->mText);
  char* theText = theFilled;
  if (aDevice->mUPnPGetDeviceDescription != nullptr && theFilled != nullptr) {
    theText = aDevice->mUPnPGetDeviceDescription(aDevice, theFilled, theUserAgent);
    // The filled text is freed as soon as the callback returns, so the callback must return a
    // buffer of its own, not its argument. That buffer must come from malloc, because SendText
    // passes it on or frees it.
    free(theFilled);
  }
  // Covers both a hook that yielded nothing, in which case the callback is skipped, and a callback
  // that returned null.
  if (theText == nullptr) {
    ILibWebServerSession_HeaderResponse(aSession, 500, ILibGetHTTPErrorMessage(500), 0);
    return;
  }
  SendText(aSession, theText, (int)strlen(theText), kXMLType);
}

// The SCPD route a path names, or null.
const char* SCPDServiceOf(UPnPDeviceObject* aDevice, const struct packetheader* aHeader) {
  for (const UPnPMediaServerService& theService : kUPnPMediaServerServices) {
    const std::string theRoute = std::string("/MediaServer_") + theService.mName + "/scpd.xml";
    // Returns the name from the static service table, not the temporary route, so the pointer
    // stays valid after the loop. A table name of ContentDirectory is matched as
    // "/MediaServer_ContentDirectory/scpd.xml".
    if (GenericDevice_DirectiveIs(aDevice, aHeader, theRoute.c_str())) return theService.mName;
  }
  return nullptr;
}

void ServeSCPD(UPnPDeviceObject* aDevice, ILibWebServer_Session* aSession, const char* aService) {
  const UPnPMediaServerTemplate* theTemplate = UPnPMediaServer_GetServiceDescription(aService);
  GenericDeviceSessionLock theLock(aSession);
  int theLength = 0;
  const std::string theName = std::string("MediaServer_") + aService;
  // The hook reports the length of the finished text through theLength, which is sent as the body
  // length without measuring the text again.
  char* theText = GenericDevice_HookSCPD(HooksOf(aDevice, aSession), aSession, theName.c_str(), theTemplate->mText,
                                         theTemplate->mLength, theTemplate->mOptional, theTemplate->mOptionalName,
                                         theTemplate->mOptionalLength, &theLength);
  if (theText == nullptr) {
    ILibWebServerSession_HeaderResponse(aSession, 500, ILibGetHTTPErrorMessage(500), 0);
    return;
  }
  SendText(aSession, theText, theLength, kXMLType);
}

void ServeRootPage(UPnPDeviceObject* aDevice, ILibWebServer_Session* aSession) {
  GenericDeviceSessionLock theLock(aSession);
  char* theText = GenericDevice_HookRootPage(HooksOf(aDevice, aSession), ILibWebServerSession_GetUserAgent(aSession));
  // The page exists only if the hook supplies one; without it the root is answered as not found.
  if (theText == nullptr) {
    ILibWebServerSession_HeaderResponse(aSession, 404, ILibGetHTTPErrorMessage(404), 0);
    return;
  }
  SendText(aSession, theText, (int)strlen(theText), "text/html");
}

// The device's fault writer, or a plain UPnP fault with code and text for a device without one.
void SendFault(UPnPDeviceObject* aDevice, ILibWebServer_Session* aSession, int aCode) {
  const char* theText = ILibGetUPnPErrorMessage(aCode);
  // The device's writer is called before the session lock is taken here; only the fallback below
  // locks for itself.
  if (aDevice->mUPnPResponseError != nullptr) {
    aDevice->mUPnPResponseError(aSession, aCode, theText);
    return;
  }
  yrCString theBody;
  theBody.Format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client</faultcode>"
      "<faultstring>UPnPError</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>"
      "%d</errorCode><errorDescription>%s</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>",
      aCode, theText);
  GenericDeviceSessionLock theLock(aSession);
  // The HTTP status is 500 for every fault; the UPnP code, such as 401 or 801, travels only in the
  // errorCode element.
  struct packetheader* theHeader =
      ILibHTTP_CreateResponsePacketHeader(aSession, 500, "Internal Server Error", (int64_t)theBody.GetLength(), 0);
  ILibReplaceHeader(theHeader, "Content-Type", 12, kXMLType, -1);
  ILibAddHeader(theHeader, "EXT", 3, "", 0);
  if (ILibWebServer_StreamHeader(aSession, theHeader, 0) >= 0) {
    // The length is read before Detach gives the buffer away. Within one call the order of
    // argument evaluation is not fixed, so the two must stay separate statements. If the header
    // fails, nothing is detached and theBody frees its own text.
    const int theLength = (int)theBody.GetLength();
    ILibWebServer_StreamBody(aSession, theBody.Detach(), theLength, ILibWebServer_MemoryOwnership_CHAIN, 1);
  }
}

}  // namespace

// Routes one request: "/web" paths first, whatever the method, then by method and path. Without a
// device for the session or without a header it returns and sends no answer.
void UPnPProcessHTTPPacket(ILibWebServer_Session* aSession, struct packetheader* aHeader, char* aBody, int anOffset,
                           int aLength) {
  UPnPDeviceObject* theDevice = GenericDevice_GetDeviceOfSession(aSession);
  if (theDevice == nullptr || aHeader == nullptr) return;
  // A device without the callback counts as approved. The result decides the POST branch below.
  const bool theApproved = theDevice->mUPnPIsAuthorized == nullptr || theDevice->mUPnPIsAuthorized(aSession) != 0;

  // The length test keeps memcmp within the path, which may be shorter than four bytes.
  if (aHeader->DirectiveObj != nullptr && aHeader->DirectiveObjLength >= 4 &&
      memcmp(aHeader->DirectiveObj, "/web", 4) == 0) {
    UpnpMediaServer_PresentationRequest(aSession, aHeader);
    return;
  }

  if (MethodIs(aHeader, "HEAD")) {
    if (GenericDevice_DirectiveIs(theDevice, aHeader, "") || SCPDServiceOf(theDevice, aHeader) != nullptr) {
      GenericDeviceSessionLock theLock(aSession);
      ILibWebServerSession_HeaderResponse(aSession, 200, "OK", 0);
    } else {
      HeaderOnly(aSession, 404);
    }
  } else if (MethodIs(aHeader, "GET")) {
    const char* theService = nullptr;
    // The empty route stands for the description itself; the SCPD routes are matched with their
    // own suffixes.
    if (GenericDevice_DirectiveIs(theDevice, aHeader, ""))
      ServeDescription(theDevice, aSession);
    else if (aHeader->DirectiveObjLength == 1 && aHeader->DirectiveObj[0] == '/')
      ServeRootPage(theDevice, aSession);
    else if ((theService = SCPDServiceOf(theDevice, aHeader)) != nullptr)
      ServeSCPD(theDevice, aSession, theService);
    else
      HeaderOnly(aSession, 404);
  } else if (MethodIs(aHeader, "POST")) {
    // A refused session gets 801 before the control handler sees the request. A handler result of
    // 1 means that it did not take the action, so 401 is sent here; after any other result nothing
    // more is sent from here.
    if (!theApproved)
      SendFault(theDevice, aSession, 801);
    else if (theDevice->mUPnPProcessPOST == nullptr ||
             theDevice->mUPnPProcessPOST(aSession, aHeader, aBody, anOffset, aLength) == 1)
      SendFault(theDevice, aSession, 401);
  } else if (MethodIs(aHeader, "SUBSCRIBE") || MethodIs(aHeader, "UNSUBSCRIBE")) {
    // Both methods share one path, and a device lacking the handler for the requested one answers
    // 501.
    UPnPProcessGENAFn theHandler =
        MethodIs(aHeader, "SUBSCRIBE") ? theDevice->mUPnPProcessSUBSCRIBE : theDevice->mUPnPProcessUNSUBSCRIBE;
    if (theHandler != nullptr)
      theHandler(aHeader, aSession);
    else
      HeaderOnly(aSession, 501);
  } else {
    HeaderOnly(aSession, 400);
  }
}
