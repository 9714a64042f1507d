/*
 * Builds, signs, checks and takes apart bus datagrams. A sender calls yrMBusWire_SetupHeader, then
 * yrMBusWire_AddCommand for each command, and yrMBusWire_Sign last, because the digest covers the
 * header and the commands. A receiver runs yrMBusWire_Authenticate on the raw bytes before parsing
 * the header and then the commands with one shared parser. The string helpers quote and unquote
 * text for use in arguments.
 */
#include "yrMBusWire.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "yrBase64.h"
#include "yrLog.h"
#include "yrMBusParser.h"
#include "yrMD5.h"

namespace {

// yrMBusWire_SetupHeader spells the same text inside its format string, so the two must change
// together.
constexpr char kPreamble[] = "mbus/1.0";

// The 16-character field over the text after the field and its newline.
void sDigestField(const char* aText, size_t aLength, const char* aKey, size_t aKeyLength,
                  char aField[kyrMBusWire_AuthLength])
{
  if (aKey == nullptr || aKeyLength == 0) {
    memset(aField, ' ', kyrMBusWire_AuthLength);
    return;
  }
  uint8_t theDigest[kyrMD5_DigestSize];
  yrHMACMD5(aKey, aKeyLength, aText, aLength, theDigest);
  // Twelve bytes are four groups of three, which Base64 turns into 4 * 4 = 16 characters without
  // padding, exactly the field's length.
  yrCString theEncoded = yrBase64_Encode(theDigest, 12);
  yrAssert(strlen(theEncoded.c_str()) == kyrMBusWire_AuthLength);
  memcpy(aField, theEncoded.c_str(), kyrMBusWire_AuthLength);
}

}  // namespace

void yrMBusWire_SetupHeader(std::string& aText, uint32_t aSeq, const struct timeval& aTime, char aReliable,
                            const char* aSource, const char* aDest, int64_t anAckSeq)
{
  // Blanks hold the place of the authentication field until yrMBusWire_Sign fills it.
  aText.assign(kyrMBusWire_AuthLength, ' ');
  char theHead[128];
  // Milliseconds are padded to three digits because the parser takes the last three as the
  // fraction: 1700000000 s and 5000 us give "1700000000005". Only the fixed-size parts go through
  // theHead; source and destination are appended to the string, so their length is not bound by
  // 128.
  snprintf(theHead, sizeof(theHead), "\nmbus/1.0 %6u %lld%03ld %c (", aSeq, (long long)aTime.tv_sec,
           (long)(aTime.tv_usec / 1000), aReliable);
  aText += theHead;
  aText += aSource;
  aText += ") ";
  if (aDest[0] == '(') {
    aText += aDest;
  } else {
    aText += '(';
    aText += aDest;
    aText += ')';
  }
  if (anAckSeq < 0) {
    aText += " ()\n";
  } else {
    snprintf(theHead, sizeof(theHead), " (%6u)\n", (uint32_t)anAckSeq);
    aText += theHead;
  }
}

bool yrMBusWire_AddCommand(std::string& aText, const char* aCommand, const char* anArgs)
{
  // The 4 counts " (" and ")\n". With 32700 characters present, an addition of 66 gives 32766 and
  // fits; 67 gives 32767 and is refused, which keeps room for a terminating NUL.
  size_t theOffset = strlen(aCommand) + strlen(anArgs) + 4;
  if (aText.size() + theOffset >= kyrMBus_BufferSize) {
    // Queueing keeps messages well below the limit; a command that still does not fit is not written.
    yrAssert((aText.size() + theOffset) < kyrMBus_BufferSize);
    return false;
  }
  aText += aCommand;
  aText += " (";
  aText += anArgs;
  aText += ")\n";
  return true;
}

void yrMBusWire_Sign(std::string& aText, const char* aKey, size_t aKeyLength)
{
  if (aText.size() < kyrMBusWire_TextOffset)
    return;
  // Reads from offset 17 and writes offsets 0 to 15, so the digest never covers its own field and
  // signing again gives the same result.
  sDigestField(aText.data() + kyrMBusWire_TextOffset, aText.size() - kyrMBusWire_TextOffset, aKey, aKeyLength,
               &aText[0]);
}

yrMBusWireCheck yrMBusWire_Authenticate(const char* aData, size_t aLength, const char* aKey, size_t aKeyLength)
{
  if (aData == nullptr || aLength < kyrMBusWire_TextOffset)
    return kyrMBusWire_TooShort;
  // The parser works on NUL-terminated text, so an inner NUL would cut off part of what the digest
  // covered.
  if (aLength >= kyrMBus_BufferSize || memchr(aData, '\0', aLength) != nullptr)
    return kyrMBusWire_BadText;
  char theField[kyrMBusWire_AuthLength];
  // Without a key the expected field is 16 blanks, so a datagram that carries a digest is then
  // answered with kyrMBusWire_BadDigest.
  sDigestField(aData + kyrMBusWire_TextOffset, aLength - kyrMBusWire_TextOffset, aKey, aKeyLength, theField);
  // Constant time: the comparison does not tell how many leading characters were right.
  unsigned char theDifference = 0;
  for (size_t i = 0; i < kyrMBusWire_AuthLength; i++)
    theDifference |= (unsigned char)(theField[i] ^ aData[i]);
  if (theDifference != 0)
    return kyrMBusWire_BadDigest;
  size_t thePreambleLength = sizeof(kPreamble) - 1;
  if (aLength - kyrMBusWire_TextOffset < thePreambleLength ||
      memcmp(aData + kyrMBusWire_TextOffset, kPreamble, thePreambleLength) != 0)
    return kyrMBusWire_NoPreamble;
  return kyrMBusWire_OK;
}

// The parser must stand behind the authentication field, as the first symbol has to be the
// preamble. Fields read before a failure are already stored, and the later ones stay untouched.
// After success the parser stands at the first command, ready for yrMBusWire_NextCommand.
yrMBusHeaderField yrMBusWire_ParseHeader(yrMBusParser* aParser, yrMBusHeader* aHeader)
{
  char* theVersion = nullptr;
  if (!yrMBusParser_Symbol(aParser, &theVersion))
    return kyrMBusHeader_Version1;
  if (strcmp(theVersion, kPreamble) != 0)
    return kyrMBusHeader_Version2;
  if (!yrMBusParser_Int(aParser, &aHeader->mSeq))
    return kyrMBusHeader_Seq;
  if (!yrMBusParser_TimeStamp(aParser, &aHeader->mTime))
    return kyrMBusHeader_TimeStamp;
  // Any symbol is accepted here; telling R from U is left to the caller.
  if (!yrMBusParser_Symbol(aParser, &aHeader->mReliable))
    return kyrMBusHeader_Reliable;
  if (!yrMBusParser_List(aParser, &aHeader->mSource))
    return kyrMBusHeader_Source;
  if (!yrMBusParser_List(aParser, &aHeader->mDest))
    return kyrMBusHeader_Dest;
  if (!yrMBusParser_List(aParser, &aHeader->mAck))
    return kyrMBusHeader_Ack;
  return kyrMBusHeader_OK;
}

bool yrMBusWire_NextCommand(yrMBusParser* aParser, char** aCommand, char** anArgs)
{
  *aCommand = nullptr;
  *anArgs = nullptr;
  return yrMBusParser_Symbol(aParser, aCommand) && yrMBusParser_List(aParser, anArgs);
}

size_t yrMBus_SetupHashKey(char* aBuffer, size_t aSize)
{
  // Kept in pieces so that the key does not show as one string in the binary.
  static const char* const kPieces[] = {"Qv7#pL2x", "Wd9!rT4m", "Zk6&hN"};
  if (aBuffer == nullptr || aSize == 0)
    return 0;
  aBuffer[0] = '\0';
  // The bound leaves one byte for the NUL that strncat adds, so a small buffer gets a shortened
  // but terminated result.
  for (const char* thePiece : kPieces)
    strncat(aBuffer, thePiece, aSize - strlen(aBuffer) - 1);
  return strlen(aBuffer);
}

char* yrMBus_EncodeStr(const char* aText)
{
  size_t theLength = strlen(aText);
  char* theResult = static_cast<char*>(malloc(theLength * 2 + 3));
  char* p = theResult;
  *p++ = '"';
  for (size_t i = 0; i < theLength; i++) {
    // The backslash itself is escaped too, or the decoder would lose it (and a final one would hide the
    // closing quote).
    if (aText[i] == ' ' || aText[i] == '"' || aText[i] == '\\')
      *p++ = '\\';
    *p++ = aText[i];
  }
  *p++ = '"';
  *p = '\0';
  return theResult;
}

void yrMBus_DecodeStr(char* aText)
{
  size_t theLength = strlen(aText);
  yrAssert(theLength >= 2 && aText[0] == '"' && aText[theLength - 1] == '"');
  if (theLength < 2 || aText[0] != '"' || aText[theLength - 1] != '"')
    return;
  char* theOut = aText;
  // Points at the closing quote, which is therefore not copied. The output starts one byte behind
  // the input and never overtakes it, so decoding in place is possible.
  const char* theEnd = aText + theLength - 1;
  for (const char* p = aText + 1; p < theEnd; p++) {
    // A backslash is dropped and the character after it is taken literally. One directly before
    // the closing quote has nothing to escape and is copied as it is.
    if (*p == '\\' && p + 1 < theEnd)
      p++;
    *theOut++ = *p;
  }
  *theOut = '\0';
}
