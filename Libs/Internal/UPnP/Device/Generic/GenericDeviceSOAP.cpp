/*
 * Formats SOAP answers and sends them on a web-server session. A success runs from the filled
 * envelope to the plain 200 sender, and a fault is formatted and then sent with its own 500
 * header. In both cases one scope of the session lock covers header and body, so another thread
 * taking that lock cannot write between them. A malloc'd body belongs to these functions until it
 * is handed to the web server, and is freed here on the paths that never get that far.
 */
#include "GenericDeviceSOAP.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "GenericDevice.h"
#include "GenericDeviceSession.h"
#include "ILibXML.h"
#include "yrCString.h"
#include "yrLog.h"

namespace {

// Arguments in order: action, service type, version, out-arguments, action again for the closing
// tag. Action "Browse" opens and closes as u:BrowseResponse.
const char kSuccessFormat[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:%sResponse xmlns:u=\"%s:%lu\">%s</u:%sResponse>"
    "</s:Body></s:Envelope>";

const char kFaultFormat[] =
    "<s:Envelope\r\n xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault><faultcode>s:Client</faultcode>"
    "<faultstring>UPnPError</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>%d"
    "</errorCode><errorDescription>%s</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";

struct CDSErrorText {
  int mCode;
  const char* mText;
};
constexpr CDSErrorText kCDSErrorTexts[] = {
    {0, ""},
    {402, "Invalid value specified for BrowseFlag"},
    {500, "Unknown or internal error encountered"},
    {501, "Action failed. Internal error encountered"},
    {606, "The action was not authorized"},
    {701, "ObjectID does not exist"},
    {706, "Invalid Connection Reference"},
    {709, "Unsupported or invalid sort criteria"},
    {710, "The specified ObjectID or ContainerID identifies an object that is not a container"},
    // The spelling is what clients have always been sent.
    {715, "Cannot access the specified resource: You are not autorized"},
    {724, "Unsupported or invalid CDS View"},
    {725, "Invalid XQuery request"},
    {726, "Unsupported XQuery request instructions"},
};

}  // namespace

const char* CDSError_GetString(int aCode) {
  for (const CDSErrorText& theEntry : kCDSErrorTexts)
    if (theEntry.mCode == aCode) return theEntry.mText;
  // Index 3 is the 501 entry, the answer for a code not in the table, such as 999. Inserting a row
  // above it changes that fallback.
  return kCDSErrorTexts[3].mText;
}

char* GenericDevice_XmlEscape(const char* aText) {
  if (aText == nullptr) aText = "";
  // One byte more than the escaped length, for the terminator.
  char* theEscaped = static_cast<char*>(malloc((size_t)ILibXmlEscapeLength(aText) + 1));
  ILibXmlEscape(theEscaped, aText);
  return theEscaped;
}

void GenericDevice_ResponseSend(ILibWebServer_Session* aSession, char* aPacket, int aLength) {
  if (aSession == nullptr) {
    // The packet is owned from entry on, so it is freed even when there is no session to answer.
    free(aPacket);
    return;
  }
  GenericDeviceSessionLock theLock(aSession);
  struct packetheader* theHeader = ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", (int64_t)aLength, 0);
  // After a failed header the body was not handed over, so it must be freed here.
  if (ILibWebServer_StreamHeader(aSession, theHeader, 0) < 0) {
    free(aPacket);
    return;
  }
  // CHAIN ownership passes the packet to the web server, so it must not be freed or touched after
  // this call.
  ILibWebServer_StreamBody(aSession, aPacket, aLength, ILibWebServer_MemoryOwnership_CHAIN, 1);
}

void GenericDevice_ResponseEx(ILibWebServer_Session* aSession, const char* aServiceType, uint32_t aServiceVersion,
                              const char* anActionName, const char* aParams) {
  yrCString thePacket;
  // The out-arguments go in as they are, so values inside them must be escaped by the caller.
  thePacket.Format(kSuccessFormat, anActionName, aServiceType, (unsigned long)aServiceVersion,
                   aParams != nullptr ? aParams : "", anActionName);
  // Read before Detach, which takes the text out of thePacket.
  const int theLength = (int)thePacket.GetLength();
  GenericDevice_ResponseSend(aSession, thePacket.Detach(), theLength);
}

char* GenericDevice_FormatFault(int anErrorCode, const char* anErrorText, int* aLength) {
  // Texts made by the server (upload, record destinations, recorder) may hold '<' or '&'.
  char* theEscaped = GenericDevice_XmlEscape(anErrorText);
  yrCString theBody;
  theBody.Format(kFaultFormat, anErrorCode, theEscaped);
  free(theEscaped);
  if (aLength != nullptr) *aLength = (int)theBody.GetLength();
  return theBody.Detach();
}

void GenericDevice_Response_Error(ILibWebServer_Session* aSession, int anErrorCode, const char* anErrorText) {
  // A null text is only logged. The fault still goes out, with an empty description.
  if (anErrorText == nullptr)
    yrLogError(kGenericDeviceLogModule,
               "Invalid string (probably error message string) passed to GenericDevice_Response_Error");
  int theLength = 0;
  char* theBody = GenericDevice_FormatFault(anErrorCode, anErrorText, &theLength);
  if (aSession == nullptr) {
    free(theBody);
    return;
  }
  GenericDeviceSessionLock theLock(aSession);
  struct packetheader* theHeader =
      ILibHTTP_CreateResponsePacketHeader(aSession, 500, "Internal", (int64_t)theLength, theLength == 0 ? 1 : 0);
  const int theResult = ILibWebServer_StreamHeader(aSession, theHeader, 0);
  // The body changes owner only in the first branch. An empty body or a closed or failed session
  // leaves it here to be freed.
  if (theLength != 0 && theResult != ILibWebServer_SEND_ON_CLOSED && theResult != ILibWebServer_SEND_FAILED)
    ILibWebServer_StreamBody(aSession, theBody, theLength, ILibWebServer_MemoryOwnership_CHAIN, 1);
  else
    free(theBody);
}

void GenericDevice_Response_End(ILibWebServer_Session* aSession) {
  // Static because the send is told STATIC ownership: the byte must stay valid after this function
  // returns and is not to be freed.
  static char sEmpty[1] = {0};
  if (aSession == nullptr) return;
  GenericDeviceSessionLock theLock(aSession);
  ILibWebServer_StreamBody(aSession, sEmpty, 0, ILibWebServer_MemoryOwnership_STATIC, 1);
}
