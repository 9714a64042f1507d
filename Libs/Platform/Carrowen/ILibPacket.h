// HTTP packet headers: parsing a received header block, building requests and responses, looking up
// fields. Every text of a packet is owned by the packet (a parsed packet copies what it reads); each
// text is NUL-terminated, but callers should go by the lengths.
// Field names are compared without regard to ASCII case unless a function says otherwise.
#pragma once

#include <stdint.h>

struct ILibPacketArena;

struct packetheader_field_node {
  char* Field;
  int FieldLength;
  char* FieldData;
  int FieldDataLength;
  struct packetheader_field_node* NextField;
};

struct packetheader {
  char* Directive;  // request method; null for a response
  int DirectiveLength;
  char* DirectiveObj;  // request target (path)
  int DirectiveObjLength;
  int StatusCode;  // response status; -1 for a request
  char* StatusData;  // response reason phrase
  int StatusDataLength;
  char* Version;  // "1.1", "1.0"
  int VersionLength;
  struct packetheader_field_node* FirstField;
  struct packetheader_field_node* LastField;
  int doNotChunk;  // on a request: its response must not be sent chunked
  struct ILibPacketArena* mArena;  // owns every text of the packet
};

// Request method codes of ILibRequestGetMethod.
enum ILibHTTPMethod {
  ILibHTTPMethod_Unknown = 0,
  ILibHTTPMethod_GET = 1,
  ILibHTTPMethod_HEAD = 2,
  ILibHTTPMethod_MSEARCH = 3,
  ILibHTTPMethod_NOTIFY = 4,
  ILibHTTPMethod_POST = 5,
  ILibHTTPMethod_SUBSCRIBE = 6,
  ILibHTTPMethod_UNSUBSCRIBE = 7,
  ILibHTTPMethod_PUT = 8,
  ILibHTTPMethod_DELETE = 9,
  ILibHTTPMethod_OPTIONS = 10,
};

// Parses the header block in aBuffer[anOffset, anOffset+aLength): request or status line, then one
// field per line up to an empty line or the end. Lines end with LF or CRLF; a line that begins with a
// blank continues the previous field's value. Null when the first line is not HTTP, and when a line
// up to the empty one is malformed: a field line without a colon, a field name that is empty or holds
// a blank or a control byte, a CR that does not end a line, or a NUL.
struct packetheader* ILibParsePacketHeader(const char* aBuffer, int anOffset, int aLength);
// Request "GET / HTTP/1.1"-style packet with no directive yet, version "1.1".
struct packetheader* ILibCreateEmptyPacket(void);
struct packetheader* ILibClonePacket(const struct packetheader* aPacket);
void ILibDestructPacket(struct packetheader* aPacket);

void ILibSetDirective(struct packetheader* aPacket, const char* aMethod, int aMethodLength, const char* aTarget,
                      int aTargetLength);
void ILibSetVersion(struct packetheader* aPacket, const char* aVersion, int aVersionLength);
// Makes the packet a response.
void ILibSetStatusCode(struct packetheader* aPacket, int aStatusCode, const char* aStatusData, int aStatusDataLength);

// Appends a field (copies name and value). A negative length means strlen.
void ILibAddHeader(struct packetheader* aPacket, const char* aName, int aNameLength, const char* aValue,
                   int aValueLength);
// Appends a field from NUL-terminated name and value.
void ILibAddHeaderEx(struct packetheader* aPacket, const char* aName, const char* aValue);
// Appends a field whose value is aValue in decimal.
void ILibAddHeaderUInt32(struct packetheader* aPacket, const char* aName, int aNameLength, uint32_t aValue);
// Appends a field whose value is "a.b.c.d:port" (address in network order).
void ILibAddHeaderIPAddress(struct packetheader* aPacket, const char* aName, int aNameLength,
                            uint32_t anAddress, uint16_t aPort);
// Removes every field of that name; returns how many.
int ILibRemoveHeader(struct packetheader* aPacket, const char* aName, int aNameLength);
// Removes every field of that name, then appends one with the value.
void ILibReplaceHeader(struct packetheader* aPacket, const char* aName, int aNameLength, const char* aValue,
                       int aValueLength);

// Writes the packet as text: request or status line, one line per field, an empty line. CR and LF
// inside texts are left out so that no caller can inject lines. *aBuffer is malloc'd (NUL-terminated)
// and freed by the caller with free(). Returns the length.
int ILibGetRawPacket(const struct packetheader* aPacket, char** aBuffer);

// Method code of a request (exact, case-sensitive method names).
int ILibRequestGetMethod(const struct packetheader* aPacket);
// Value of the first field of that name (NUL-terminated, owned by the packet), or null.
char* ILibRequestGetHeader(const struct packetheader* aPacket, const char* aName);
char* ILibRequestGetHeaderEx(const struct packetheader* aPacket, const char* aName, int aNameLength,
                             int* aValueLength);
int ILibRequestHasHeader(const struct packetheader* aPacket, const char* aName);
// malloc'd copy of the first value of that field, or null.
char* ILibGetHeaderLine(const struct packetheader* aPacket, const char* aName, int aNameLength);
// Non-zero when one of the comma-separated values of the Pragma fields equals aToken (case ignored).
int ILibRequestHasPragma(const struct packetheader* aPacket, const char* aToken);
// Non-zero when the connection ends after this request: "Connection: close", or HTTP/1.0 without
// "Connection: keep-alive".
int ILibRequestHasConnectionClose(const struct packetheader* aPacket);
// Non-zero when the version is 1.1 or later.
int ILibRequestIsV11OrBetter(const struct packetheader* aPacket);
// When aNoCache: "Cache-Control: no-cache" for an HTTP/1.1 request (or no request), "Pragma:
// no-cache" for HTTP/1.0. Nothing otherwise.
void ILibSetNoCacheHeaders(struct packetheader* aResponse, int aNoCache, const struct packetheader* aRequest);

// The host a request names in its Host field, read as a browser reads the host of a URL.
struct ILibHTTPHost {
  char mName[256];    // lower case, without port and final dot; an IPv4 address dotted; "" when none is named
  uint16_t mPort;     // 0 when the field gives none
  int mfIPv4;         // mName is an IPv4 address, held in mAddress
  uint32_t mAddress;  // network order
};
// Reads a Host field's value (aLength bytes; an empty value names no host): "name", "name:port", an IPv4
// address in any of the forms a browser takes (one to four parts, each decimal, octal with a leading 0
// or hexadecimal with 0x) with or without a port. One final dot is dropped. 0 when read; -1 when it names
// no host: a port that is not a number up to 65535, a port without a host, an IPv6 literal, a byte that
// no host name holds, a name that ends in a number but is no IPv4 address, more than 253 bytes.
int ILibHTTP_ParseHost(const char* aText, int aLength, struct ILibHTTPHost* aHost);
