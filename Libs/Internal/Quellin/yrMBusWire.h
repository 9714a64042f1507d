// The bus datagram, byte for byte: a 16-character authentication field (Base64 of the first 12 bytes of
// an HMAC-MD5 over everything after it and the newline that follows it, or 16 blanks without a key), a
// newline, the header line "mbus/1.0 <seq> <time> <R|U> (<source>) (<dest>) (<ack>)" and up to five
// command lines "<command> (<args>)". No terminating NUL goes on the wire.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <string>

// A message including its terminating NUL stays below this size.
#define kyrMBus_BufferSize 32767
#define kyrMBus_MaxQueueLength 5
#define kyrMBusWire_AuthLength 16
// Where the header text starts (after the authentication field and its newline).
#define kyrMBusWire_TextOffset (kyrMBusWire_AuthLength + 1)

// Replaces aText with the authentication field and the header line. aDest is written as is when it already
// begins with "(", else in parentheses. anAckSeq < 0 gives an empty acknowledgement list.
void yrMBusWire_SetupHeader(std::string& aText, uint32_t aSeq, const struct timeval& aTime, char aReliable,
                            const char* aSource, const char* aDest, int64_t anAckSeq);
// Appends one command line; false (nothing appended, assertion logged) when the message would outgrow
// kyrMBus_BufferSize.
bool yrMBusWire_AddCommand(std::string& aText, const char* aCommand, const char* anArgs);
// Writes the authentication field over the first 16 bytes (left blank without a key).
void yrMBusWire_Sign(std::string& aText, const char* aKey, size_t aKeyLength);

enum yrMBusWireCheck {
  kyrMBusWire_OK = 0,
  kyrMBusWire_TooShort,
  kyrMBusWire_BadDigest,
  kyrMBusWire_NoPreamble,
  kyrMBusWire_BadText,  // NUL bytes inside, or too long to be a message
};
// Checks a received datagram: length, authentication field (compared in constant time), preamble.
yrMBusWireCheck yrMBusWire_Authenticate(const char* aData, size_t aLength, const char* aKey, size_t aKeyLength);

// The parsed header of a received message; the pointers point into the text given to the parser.
struct yrMBusHeader {
  uint32_t mSeq;
  struct timeval mTime;
  char* mReliable;
  char* mSource;
  char* mDest;
  char* mAck;
};
struct yrMBusParser;
enum yrMBusHeaderField {
  kyrMBusHeader_OK = 0,
  kyrMBusHeader_Version1,  // no symbol
  kyrMBusHeader_Version2,  // a symbol other than "mbus/1.0"
  kyrMBusHeader_Seq,
  kyrMBusHeader_TimeStamp,
  kyrMBusHeader_Reliable,
  kyrMBusHeader_Source,
  kyrMBusHeader_Dest,
  kyrMBusHeader_Ack,
};
// Reads the header fields in order; the first that fails is answered.
yrMBusHeaderField yrMBusWire_ParseHeader(yrMBusParser* aParser, yrMBusHeader* aHeader);
// The next command: its name and its argument list. False at the end, or when a name has no list (then
// *aCommand holds the name, when one was read).
bool yrMBusWire_NextCommand(yrMBusParser* aParser, char** aCommand, char** anArgs);

// The fixed key every connection of the bus shares (22 characters; aBuffer holds at least 23 bytes).
size_t yrMBus_SetupHashKey(char* aBuffer, size_t aSize);

// Quoted text: a double quote, the text with a backslash before every blank and double quote, a double
// quote. Allocated with malloc; the caller frees it.
char* yrMBus_EncodeStr(const char* aText);
// Reverses yrMBus_EncodeStr in place (the text must start and end with a double quote).
void yrMBus_DecodeStr(char* aText);
