// SOAP answers of the device: the success envelope, the UPnP fault, the end of a streamed answer and
// the content-directory error texts. Any thread: every send takes the session lock, and formatting
// and escaping happen before it.
#pragma once

#include <stdint.h>

#include "ILibWebServer.h"

// Success envelope around aParams (already formatted out-argument elements, may be empty); the
// namespace of the response element is "<service type>:<version>". Sent with status 200.
void GenericDevice_ResponseEx(ILibWebServer_Session* aSession, const char* aServiceType, uint32_t aServiceVersion,
                              const char* anActionName, const char* aParams);
// Sends a complete body with status 200 "OK"; aPacket (malloc'd) passes to this function.
void GenericDevice_ResponseSend(ILibWebServer_Session* aSession, char* aPacket, int aLength);
// UPnP fault with status 500 "Internal". The description is XML-escaped here.
void GenericDevice_Response_Error(ILibWebServer_Session* aSession, int anErrorCode, const char* anErrorText);
// Ends a streamed (chunked) answer with an empty final chunk.
void GenericDevice_Response_End(ILibWebServer_Session* aSession);

// The fault envelope as sent (for the streamed answers of the core and the tests).
char* GenericDevice_FormatFault(int anErrorCode, const char* anErrorText, int* aLength);

// A malloc'd XML-escaped copy of aText (null gives "").
char* GenericDevice_XmlEscape(const char* aText);

// The text of a UPnP / ContentDirectory error code; never null ("" for 0).
const char* CDSError_GetString(int aCode);
