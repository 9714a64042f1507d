/*
 * Builds, parses, edits and writes the header part of HTTP-style messages, and reads the host text
 * of a request. A packet is either a request (Directive set, StatusCode -1) or a response
 * (StatusCode 0 or more, Directive null), and the two setters keep it so. The parser and the
 * cloner fill packets through the same setters as other callers, so their text ends up copied into
 * the packet's arena. Fields form a singly linked list in arrival order, which the lookups scan
 * from the front. ILibDestructPacket ends the life of a packet and of each pointer the lookups
 * returned from it.
 */
#include "ILibPacket.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "ILibString.h"

// Owner of the texts a packet's pointers refer to. Nothing is removed from it singly: a replaced
// value or the text of a removed field stays readable until the whole packet is destroyed.
struct ILibPacketArena {
  std::deque<std::string> mTexts;  // deque: element addresses stay stable as it grows

  // Copies aLength bytes and returns a pointer to the copy, which std::string ends with a NUL.
  // Null text or a negative length gives an empty string, never a null pointer, so a stored value
  // can be told from an absent one.
  char* Store(const char* aText, int aLength)
  {
    if (aText == nullptr || aLength < 0)
      aLength = 0;
    mTexts.emplace_back(aText == nullptr ? "" : aText, (size_t)aLength);
    // Index 0 is valid even for an empty string, where it is the terminating NUL. Short texts may
    // live inside the string object itself, so a container that moves its elements would leave
    // these pointers dangling.
    return &mTexts.back()[0];
  }
};

// The length convention of this API: a negative length means the text is NUL-terminated and is
// measured here; null counts as 0 whatever length came with it.
static int sLength(const char* aText, int aLength)
{
  if (aText == nullptr)
    return 0;
  return aLength < 0 ? (int)strlen(aText) : aLength;
}

// The common start of new packets: no fields, no texts, an arena of its own. StatusCode has to be
// -1 because 0 would already count as a response when the packet is cloned or written.
static packetheader* sNewPacket()
{
  packetheader* thePacket = new packetheader();
  memset(thePacket, 0, sizeof(*thePacket));
  thePacket->mArena = new ILibPacketArena();
  thePacket->StatusCode = -1;
  return thePacket;
}

struct packetheader* ILibCreateEmptyPacket(void)
{
  packetheader* thePacket = sNewPacket();
  ILibSetVersion(thePacket, "1.1", 3);
  return thePacket;
}

// Frees the field nodes one by one and then their texts in one go with the arena. Null is
// accepted.
void ILibDestructPacket(struct packetheader* aPacket)
{
  if (aPacket == nullptr)
    return;
  packetheader_field_node* theField = aPacket->FirstField;
  while (theField != nullptr) {
    packetheader_field_node* theNext = theField->NextField;
    delete theField;
    theField = theNext;
  }
  delete aPacket->mArena;
  delete aPacket;
}

// Makes the packet a request. Setting StatusCode back to -1 is what switches ILibGetRawPacket to
// the request line, even if a status was set earlier.
void ILibSetDirective(struct packetheader* aPacket, const char* aMethod, int aMethodLength, const char* aTarget,
                      int aTargetLength)
{
  if (aPacket == nullptr)
    return;
  aPacket->DirectiveLength = sLength(aMethod, aMethodLength);
  aPacket->Directive = aPacket->mArena->Store(aMethod, aPacket->DirectiveLength);
  aPacket->DirectiveObjLength = sLength(aTarget, aTargetLength);
  aPacket->DirectiveObj = aPacket->mArena->Store(aTarget, aPacket->DirectiveObjLength);
  aPacket->StatusCode = -1;
}

// Takes the version without its "HTTP/" prefix, as in "1.1"; the prefix is put in front again when
// the packet is written.
void ILibSetVersion(struct packetheader* aPacket, const char* aVersion, int aVersionLength)
{
  if (aPacket == nullptr)
    return;
  aPacket->VersionLength = sLength(aVersion, aVersionLength);
  aPacket->Version = aPacket->mArena->Store(aVersion, aPacket->VersionLength);
}

// Makes the packet a response; clearing the directive also makes ILibRequestGetMethod answer
// Unknown for it.
void ILibSetStatusCode(struct packetheader* aPacket, int aStatusCode, const char* aStatusData, int aStatusDataLength)
{
  if (aPacket == nullptr)
    return;
  aPacket->StatusCode = aStatusCode;
  aPacket->StatusDataLength = sLength(aStatusData, aStatusDataLength);
  aPacket->StatusData = aPacket->mArena->Store(aStatusData, aPacket->StatusDataLength);
  aPacket->Directive = nullptr;
  aPacket->DirectiveLength = 0;
  aPacket->DirectiveObj = nullptr;
  aPacket->DirectiveObjLength = 0;
}

// Appends at the end and does not look for an existing field of that name, so duplicates are kept
// in order. A null value is stored as an empty one; a null name adds nothing.
void ILibAddHeader(struct packetheader* aPacket, const char* aName, int aNameLength, const char* aValue,
                   int aValueLength)
{
  if (aPacket == nullptr || aName == nullptr)
    return;
  packetheader_field_node* theField = new packetheader_field_node();
  theField->FieldLength = sLength(aName, aNameLength);
  theField->Field = aPacket->mArena->Store(aName, theField->FieldLength);
  theField->FieldDataLength = sLength(aValue, aValueLength);
  theField->FieldData = aPacket->mArena->Store(aValue, theField->FieldDataLength);
  theField->NextField = nullptr;
  if (aPacket->LastField != nullptr)
    aPacket->LastField->NextField = theField;
  else
    aPacket->FirstField = theField;
  aPacket->LastField = theField;
}

void ILibAddHeaderEx(struct packetheader* aPacket, const char* aName, const char* aValue)
{
  ILibAddHeader(aPacket, aName, -1, aValue, -1);
}

void ILibAddHeaderUInt32(struct packetheader* aPacket, const char* aName, int aNameLength, uint32_t aValue)
{
  // The largest value, 4294967295, has 10 digits, so it fits with its NUL.
  char theText[16];
  int theLength = snprintf(theText, sizeof(theText), "%u", (unsigned)aValue);
  ILibAddHeader(aPacket, aName, aNameLength, theText, theLength);
}

void ILibAddHeaderIPAddress(struct packetheader* aPacket, const char* aName, int aNameLength, uint32_t anAddress,
                            uint16_t aPort)
{
  const unsigned char* theBytes = reinterpret_cast<const unsigned char*>(&anAddress);
  char theText[32];
  int theLength = snprintf(theText, sizeof(theText), "%u.%u.%u.%u:%u", theBytes[0], theBytes[1], theBytes[2],
                           theBytes[3], (unsigned)aPort);
  ILibAddHeader(aPacket, aName, aNameLength, theText, theLength);
}

// Unlinks each field whose name matches without regard to case, and returns how many there were.
// The texts remain in the arena, so pointers to the removed values stay readable.
int ILibRemoveHeader(struct packetheader* aPacket, const char* aName, int aNameLength)
{
  if (aPacket == nullptr || aName == nullptr)
    return 0;
  aNameLength = sLength(aName, aNameLength);
  int theCount = 0;
  packetheader_field_node* thePrevious = nullptr;
  packetheader_field_node* theField = aPacket->FirstField;
  while (theField != nullptr) {
    // Read before the node may be deleted below.
    packetheader_field_node* theNext = theField->NextField;
    if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, aName, aNameLength)) {
      if (thePrevious != nullptr)
        thePrevious->NextField = theNext;
      else
        aPacket->FirstField = theNext;
      // LastField must step back with the removal, to null when the list becomes empty; otherwise
      // the next ILibAddHeader would write through a deleted node.
      if (aPacket->LastField == theField)
        aPacket->LastField = thePrevious;
      delete theField;
      ++theCount;
    } else {
      thePrevious = theField;
    }
    theField = theNext;
  }
  return theCount;
}

// The new field goes to the end of the list, not to the place of the old one, and takes the place
// of all duplicates. aValue may point at the old value of this same packet, because removal leaves
// its text in the arena.
void ILibReplaceHeader(struct packetheader* aPacket, const char* aName, int aNameLength, const char* aValue,
                       int aValueLength)
{
  ILibRemoveHeader(aPacket, aName, aNameLength);
  ILibAddHeader(aPacket, aName, aNameLength, aValue, aValueLength);
}

// Copies through the setters, so the clone has its own arena and nodes and may outlive the source.
// Null gives null.
struct packetheader* ILibClonePacket(const struct packetheader* aPacket)
{
  if (aPacket == nullptr)
    return nullptr;
  packetheader* theClone = sNewPacket();
  if (aPacket->Directive != nullptr)
    ILibSetDirective(theClone, aPacket->Directive, aPacket->DirectiveLength, aPacket->DirectiveObj,
                     aPacket->DirectiveObjLength);
  if (aPacket->StatusCode >= 0)
    ILibSetStatusCode(theClone, aPacket->StatusCode, aPacket->StatusData, aPacket->StatusDataLength);
  if (aPacket->Version != nullptr)
    ILibSetVersion(theClone, aPacket->Version, aPacket->VersionLength);
  for (const packetheader_field_node* theField = aPacket->FirstField; theField != nullptr;
       theField = theField->NextField)
    ILibAddHeader(theClone, theField->Field, theField->FieldLength, theField->FieldData, theField->FieldDataLength);
  theClone->doNotChunk = aPacket->doNotChunk;
  return theClone;
}

// Appends aText without CR and LF.
static void sAppendClean(std::string& anOut, const char* aText, int aLength)
{
  // A line break inside a stored text would end its line early and turn the rest into a line of
  // its own in the output. With the filter, "a\r\nb" is written as "ab".
  for (int i = 0; i < aLength; ++i)
    if (aText[i] != '\r' && aText[i] != '\n')
      anOut.push_back(aText[i]);
}

// Writes the first line, the fields and the closing empty line; no body is added. The buffer is
// malloc'd and the caller frees it. The result is its length without the final NUL, or 0 with
// *aBuffer null when there is no packet or no memory.
int ILibGetRawPacket(const struct packetheader* aPacket, char** aBuffer)
{
  if (aBuffer == nullptr)
    return 0;
  *aBuffer = nullptr;
  if (aPacket == nullptr)
    return 0;
  std::string theText;
  const char* theVersion = aPacket->Version != nullptr ? aPacket->Version : "1.1";
  int theVersionLength = aPacket->Version != nullptr ? aPacket->VersionLength : 3;
  if (aPacket->StatusCode >= 0) {
    theText += "HTTP/";
    sAppendClean(theText, theVersion, theVersionLength);
    theText += " " + std::to_string(aPacket->StatusCode) + " ";
    sAppendClean(theText, aPacket->StatusData, aPacket->StatusDataLength);
  } else {
    sAppendClean(theText, aPacket->Directive, aPacket->DirectiveLength);
    theText += " ";
    sAppendClean(theText, aPacket->DirectiveObj, aPacket->DirectiveObjLength);
    theText += " HTTP/";
    sAppendClean(theText, theVersion, theVersionLength);
  }
  theText += "\r\n";
  for (const packetheader_field_node* theField = aPacket->FirstField; theField != nullptr;
       theField = theField->NextField) {
    sAppendClean(theText, theField->Field, theField->FieldLength);
    theText += ": ";
    sAppendClean(theText, theField->FieldData, theField->FieldDataLength);
    theText += "\r\n";
  }
  theText += "\r\n";
  char* theBuffer = static_cast<char*>(malloc(theText.size() + 1));
  if (theBuffer == nullptr)
    return 0;
  // The extra byte is the string's own terminating NUL.
  memcpy(theBuffer, theText.data(), theText.size() + 1);
  *aBuffer = theBuffer;
  return (int)theText.size();
}

static bool sIsBlank(char c) { return c == ' ' || c == '\t'; }

// A token of the request line: printable, no blanks.
static bool sIsTokenText(const char* aText, int aLength)
{
  // An empty text is no token, which is how the parser refuses two blanks in a row on the request
  // line.
  if (aLength <= 0)
    return false;
  for (int i = 0; i < aLength; ++i) {
    // Unsigned, so that bytes from 128 up pass; as negative chars they would fall under the
    // control-byte test.
    unsigned char c = (unsigned char)aText[i];
    if (c <= 32 || c == 127)
      return false;
  }
  return true;
}

// A CR in aText[0, aLength), which is a line without its ending: every CR there is a bare one.
static bool sHasBareCR(const char* aText, int aLength)
{
  return aLength > 0 && memchr(aText, '\r', (size_t)aLength) != nullptr;
}

// Reads aLength bytes from anOffset and returns a new packet, to be released with
// ILibDestructPacket, or null when the header is malformed. Reading stops at the empty line, so a
// body behind it is ignored; input that ends without that line is accepted with the fields found
// so far. Lines may end in CR LF or in LF alone. The packet keeps no pointer into aBuffer.
struct packetheader* ILibParsePacketHeader(const char* aBuffer, int anOffset, int aLength)
{
  if (aBuffer == nullptr || anOffset < 0 || aLength <= 0)
    return nullptr;
  const char* theText = aBuffer + anOffset;
  const char* theEnd = theText + aLength;

  // First line.
  const char* theLineEnd = static_cast<const char*>(memchr(theText, '\n', (size_t)aLength));
  if (theLineEnd == nullptr)
    theLineEnd = theEnd;
  const char* theFirstEnd = theLineEnd;
  if (theFirstEnd > theText && theFirstEnd[-1] == '\r')
    --theFirstEnd;
  int theFirstLength = (int)(theFirstEnd - theText);
  if (sHasBareCR(theText, theFirstLength))
    return nullptr;

  // Split into up to three parts at single blanks; the third part of a status line keeps its blanks.
  const char* theSpace1 = static_cast<const char*>(memchr(theText, ' ', (size_t)theFirstLength));
  if (theSpace1 == nullptr)
    return nullptr;
  // "NOTIFY * HTTP/1.1" splits into "NOTIFY", "*" and "HTTP/1.1"; "HTTP/1.1 404 Not Found" into
  // "HTTP/1.1", "404" and "Not Found". Without a second blank the third part is empty, which a
  // status line allows ("HTTP/1.1 200") and a request line does not.
  const char* thePart2 = theSpace1 + 1;
  const char* theSpace2 = static_cast<const char*>(memchr(thePart2, ' ', (size_t)(theFirstEnd - thePart2)));
  int thePart1Length = (int)(theSpace1 - theText);
  int thePart2Length = (int)((theSpace2 != nullptr ? theSpace2 : theFirstEnd) - thePart2);
  const char* thePart3 = theSpace2 != nullptr ? theSpace2 + 1 : theFirstEnd;
  int thePart3Length = (int)(theFirstEnd - thePart3);

  packetheader* thePacket = sNewPacket();
  // The length test comes first so that memcmp stays inside the first part. The prefix must be in
  // capitals and be followed by a version; a bare "HTTP/" is tried as a request line and fails
  // there.
  if (thePart1Length > 5 && memcmp(theText, "HTTP/", 5) == 0) {
    // Status line: HTTP/x.y code reason
    uint16_t theCode = 0;
    if (!sIsTokenText(theText + 5, thePart1Length - 5) || thePart2Length != 3 ||
        ILibGetUInt16(thePart2, 3, &theCode) != 0) {
      ILibDestructPacket(thePacket);
      return nullptr;
    }
    ILibSetStatusCode(thePacket, theCode, thePart3, thePart3Length);
    ILibSetVersion(thePacket, theText + 5, thePart1Length - 5);
  } else {
    // Request line: METHOD target HTTP/x.y
    if (!sIsTokenText(theText, thePart1Length) || !sIsTokenText(thePart2, thePart2Length) || theSpace2 == nullptr ||
        thePart3Length <= 5 || memcmp(thePart3, "HTTP/", 5) != 0 || !sIsTokenText(thePart3 + 5, thePart3Length - 5)) {
      ILibDestructPacket(thePacket);
      return nullptr;
    }
    // By now the method, target and version are non-empty and free of blanks, and the third part
    // began with "HTTP/". An extra blank behind the target has been refused, since it would lead
    // the third part.
    ILibSetDirective(thePacket, theText, thePart1Length, thePart2, thePart2Length);
    ILibSetVersion(thePacket, thePart3 + 5, thePart3Length - 5);
  }

  // Fields, up to the empty line.
  const char* theLine = theLineEnd < theEnd ? theLineEnd + 1 : theEnd;
  while (theLine < theEnd) {
    // The last line may lack its LF; it then runs to the end of the input and is parsed like the
    // others.
    theLineEnd = static_cast<const char*>(memchr(theLine, '\n', (size_t)(theEnd - theLine)));
    if (theLineEnd == nullptr)
      theLineEnd = theEnd;
    const char* theContentEnd = theLineEnd;
    if (theContentEnd > theLine && theContentEnd[-1] == '\r')
      --theContentEnd;
    const char* theNext = theLineEnd < theEnd ? theLineEnd + 1 : theEnd;
    if (theContentEnd == theLine)
      break;  // empty line: end of the header block
    // A CR inside a line (not the one before its LF) or a NUL would let two readers of the same bytes
    // see different fields: the whole header is refused.
    if (sHasBareCR(theLine, (int)(theContentEnd - theLine)) ||
        memchr(theLine, '\0', (size_t)(theContentEnd - theLine)) != nullptr) {
      ILibDestructPacket(thePacket);
      return nullptr;
    }
    if (sIsBlank(*theLine)) {
      // Folded continuation of the previous value.
      if (thePacket->LastField != nullptr) {
        // The pieces are joined by one blank: the value "a" followed by the line "   b" becomes "a
        // b". A continuation with no field before it is skipped.
        char* theMore = const_cast<char*>(theLine);
        int theMoreLength = ILibTrimString(&theMore, (int)(theContentEnd - theLine));
        std::string theValue(thePacket->LastField->FieldData, (size_t)thePacket->LastField->FieldDataLength);
        theValue += " ";
        theValue.append(theMore, (size_t)theMoreLength);
        // The joined text is stored as a new entry, and the field is pointed at it with its new
        // length; both must change together.
        thePacket->LastField->FieldData = thePacket->mArena->Store(theValue.data(), (int)theValue.size());
        thePacket->LastField->FieldDataLength = (int)theValue.size();
      }
    } else {
      const char* theColon = static_cast<const char*>(memchr(theLine, ':', (size_t)(theContentEnd - theLine)));
      int theNameLength = theColon != nullptr ? (int)(theColon - theLine) : 0;
      // A line without a colon, an empty name or a name with a blank or a control byte: not a field,
      // and a header that holds one is refused rather than read around.
      if (theNameLength <= 0 || !sIsTokenText(theLine, theNameLength)) {
        ILibDestructPacket(thePacket);
        return nullptr;
      }
      // The value may be empty, as in "EXT:". Such a field is still added and counts as present in
      // the lookups.
      char* theValue = const_cast<char*>(theColon + 1);
      int theValueLength = ILibTrimString(&theValue, (int)(theContentEnd - theValue));
      ILibAddHeader(thePacket, theLine, theNameLength, theValue, theValueLength);
    }
    theLine = theNext;
  }
  return thePacket;
}

// Matches the method exactly, including case, so "get" is Unknown. Null packets and responses are
// Unknown too.
int ILibRequestGetMethod(const struct packetheader* aPacket)
{
  if (aPacket == nullptr || aPacket->Directive == nullptr)
    return ILibHTTPMethod_Unknown;
  static const struct {
    const char* mName;
    int mCode;
  } kMethods[] = {
      {"GET", ILibHTTPMethod_GET},         {"HEAD", ILibHTTPMethod_HEAD},
      {"M-SEARCH", ILibHTTPMethod_MSEARCH}, {"NOTIFY", ILibHTTPMethod_NOTIFY},
      {"POST", ILibHTTPMethod_POST},       {"SUBSCRIBE", ILibHTTPMethod_SUBSCRIBE},
      {"UNSUBSCRIBE", ILibHTTPMethod_UNSUBSCRIBE}, {"PUT", ILibHTTPMethod_PUT},
      {"DELETE", ILibHTTPMethod_DELETE},   {"OPTIONS", ILibHTTPMethod_OPTIONS},
  };
  // Lengths are compared first, which keeps memcmp within both texts and stops a prefix from
  // matching a longer name.
  for (const auto& theMethod : kMethods)
    if ((int)strlen(theMethod.mName) == aPacket->DirectiveLength &&
        memcmp(theMethod.mName, aPacket->Directive, (size_t)aPacket->DirectiveLength) == 0)
      return theMethod.mCode;
  return ILibHTTPMethod_Unknown;
}

// Returns the value of the first field with this name, ignoring case; later duplicates are not
// seen. The pointer belongs to the packet. *aValueLength is left untouched when nothing is found,
// so callers should set it beforehand or test the result first.
char* ILibRequestGetHeaderEx(const struct packetheader* aPacket, const char* aName, int aNameLength,
                             int* aValueLength)
{
  if (aPacket == nullptr || aName == nullptr)
    return nullptr;
  aNameLength = sLength(aName, aNameLength);
  for (const packetheader_field_node* theField = aPacket->FirstField; theField != nullptr;
       theField = theField->NextField)
    if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, aName, aNameLength)) {
      if (aValueLength != nullptr)
        *aValueLength = theField->FieldDataLength;
      return theField->FieldData;
    }
  return nullptr;
}

char* ILibRequestGetHeader(const struct packetheader* aPacket, const char* aName)
{
  return ILibRequestGetHeaderEx(aPacket, aName, -1, nullptr);
}

int ILibRequestHasHeader(const struct packetheader* aPacket, const char* aName)
{
  // A field with an empty value counts as present, because its stored text is never null.
  return ILibRequestGetHeader(aPacket, aName) != nullptr ? 1 : 0;
}

// Gives the caller a malloc'd, NUL-terminated copy that does not depend on the packet and must be
// freed with free(). Null means that the field is absent or that memory ran out.
char* ILibGetHeaderLine(const struct packetheader* aPacket, const char* aName, int aNameLength)
{
  int theLength = 0;
  char* theValue = ILibRequestGetHeaderEx(aPacket, aName, aNameLength, &theLength);
  if (theValue == nullptr)
    return nullptr;
  char* theCopy = static_cast<char*>(malloc((size_t)theLength + 1));
  if (theCopy != nullptr) {
    memcpy(theCopy, theValue, (size_t)theLength);
    theCopy[theLength] = 0;
  }
  return theCopy;
}

// Non-zero when one comma-separated token of any field aName equals aToken.
static int sHasToken(const struct packetheader* aPacket, const char* aName, const char* aToken)
{
  if (aPacket == nullptr || aToken == nullptr)
    return 0;
  int theNameLength = (int)strlen(aName);
  int theTokenLength = (int)strlen(aToken);
  // Unlike the single-value lookup, this goes through repeated fields as well, since a token list
  // may be spread over several of them.
  for (const packetheader_field_node* theField = aPacket->FirstField; theField != nullptr;
       theField = theField->NextField) {
    if (!ILibStringEqualsNoCase(theField->Field, theField->FieldLength, aName, theNameLength))
      continue;
    parser_result* theTokens = ILibParseString(theField->FieldData, 0, theField->FieldDataLength, ",", 1);
    int theFound = 0;
    for (parser_result_field* thePiece = theTokens->FirstResult; thePiece != nullptr && !theFound;
         thePiece = thePiece->NextResult) {
      char* theText = thePiece->data;
      int theLength = ILibTrimString(&theText, thePiece->datalength);
      // Blanks around a piece and its case do not matter: "keep-alive, Close" holds the token
      // "close". Whole pieces are compared, so "closed" does not match.
      theFound = ILibStringEqualsNoCase(theText, theLength, aToken, theTokenLength);
    }
    // The pieces must be released on both paths, hence before the found test.
    ILibDestructParserResults(theTokens);
    if (theFound)
      return 1;
  }
  return 0;
}

int ILibRequestHasPragma(const struct packetheader* aPacket, const char* aToken)
{
  return sHasToken(aPacket, "Pragma", aToken);
}

// Compares the numbers rather than the text: "1.1" and "2.0" give 1, "1.0" gives 0. A version that
// is missing, has no dot or does not parse counts as older.
int ILibRequestIsV11OrBetter(const struct packetheader* aPacket)
{
  if (aPacket == nullptr || aPacket->Version == nullptr)
    return 0;
  const char* theDot = static_cast<const char*>(memchr(aPacket->Version, '.', (size_t)aPacket->VersionLength));
  if (theDot == nullptr)
    return 0;
  uint32_t theMajor = 0, theMinor = 0;
  int theMajorLength = (int)(theDot - aPacket->Version);
  // For "1.1" the major part has length 1 and the minor part 3 - 1 - 1 = 1; the extra 1 is the
  // dot.
  if (ILibGetULong(aPacket->Version, theMajorLength, &theMajor) != 0 ||
      ILibGetULong(theDot + 1, aPacket->VersionLength - theMajorLength - 1, &theMinor) != 0)
    return 0;
  return (theMajor > 1 || (theMajor == 1 && theMinor >= 1)) ? 1 : 0;
}

// Decides whether the connection ends after this message. An explicit "close" wins over everything
// else; without it, version 1.1 or better stays open and an older one stays open only with
// "keep-alive". A null packet means close.
int ILibRequestHasConnectionClose(const struct packetheader* aPacket)
{
  if (aPacket == nullptr)
    return 1;
  if (sHasToken(aPacket, "Connection", "close"))
    return 1;
  if (!ILibRequestIsV11OrBetter(aPacket))
    return sHasToken(aPacket, "Connection", "keep-alive") ? 0 : 1;
  return 0;
}

void ILibSetNoCacheHeaders(struct packetheader* aResponse, int aNoCache, const struct packetheader* aRequest)
{
  if (aResponse == nullptr || !aNoCache)
    return;
  if (aRequest == nullptr || ILibRequestIsV11OrBetter(aRequest))
    ILibAddHeader(aResponse, "Cache-Control", -1, "no-cache", -1);
  else
    ILibAddHeader(aResponse, "Pragma", -1, "no-cache", -1);
}

// One part of an IPv4 address as a browser reads it: decimal, octal after a leading 0, hexadecimal after
// 0x (nothing after it reads as 0). False when it holds another byte; a value beyond 32 bits reads as 2^32
// (too large for any part).
static bool sIPv4Number(const std::string& aPart, uint64_t* aValue)
{
  if (aPart.empty())
    return false;
  size_t theStart = 0;
  unsigned theBase = 10;
  // "0x1F" reads as 31, "010" as 8, and a lone "0" stays decimal.
  if (aPart.size() >= 2 && aPart[0] == '0' && (aPart[1] == 'x' || aPart[1] == 'X')) {
    theStart = 2;
    theBase = 16;
  } else if (aPart.size() >= 2 && aPart[0] == '0') {
    theStart = 1;
    theBase = 8;
  }
  uint64_t theValue = 0;
  for (size_t i = theStart; i < aPart.size(); ++i) {
    const char c = aPart[i];
    unsigned theDigit;
    if (c >= '0' && c <= '9')
      theDigit = (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f')
      theDigit = (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      theDigit = (unsigned)(c - 'A' + 10);
    else
      return false;
    // Refuses digits outside the chosen base, such as the 8 in "08" or a letter in a decimal part.
    if (theDigit >= theBase)
      return false;
    // Capping at each step also prevents wrap-around on long input: the largest intermediate value
    // is 2^32 * 16 + 15, far below the 64-bit limit.
    theValue = std::min<uint64_t>(theValue * theBase + theDigit, 1ull << 32);
  }
  *aValue = theValue;
  return true;
}

// Splits "name:port" into a lower-case name or an IPv4 address, and a port that is 0 when none is
// given. Empty or null text succeeds with everything zero, so callers must check for an empty name
// themselves. On -1 the port may already be filled in, so use *aHost only after a 0 result.
int ILibHTTP_ParseHost(const char* aText, int aLength, struct ILibHTTPHost* aHost)
{
  if (aHost == nullptr)
    return -1;
  memset(aHost, 0, sizeof(*aHost));
  if (aText == nullptr || aLength <= 0)
    return 0;
  std::string theName(aText, (size_t)aLength);
  // An IPv6 literal: this server has IPv4 addresses only.
  if (theName[0] == '[')
    return -1;
  // The first colon separates; a further one lands in the port text and is refused there as a
  // non-digit.
  const size_t theColon = theName.find(':');
  if (theColon != std::string::npos) {
    const std::string thePort = theName.substr(theColon + 1);
    theName.resize(theColon);
    uint32_t theNumber = 0;
    // "host:" is accepted with port 0. "host:70000" is refused by the range, and more than five
    // characters by the length, even when they are leading zeros.
    if (theName.empty() || thePort.size() > 5 ||
        (!thePort.empty() && (ILibGetULong(thePort.data(), (int)thePort.size(), &theNumber) != 0 ||
                              thePort.find_first_not_of("0123456789") != std::string::npos || theNumber > 65535)))
      return -1;
    aHost->mPort = (uint16_t)theNumber;
  }
  // One final dot only marks a fully qualified name, so "example.com." and "example.com" give the
  // same result. After "a.." an empty last label remains, which is refused further down.
  if (!theName.empty() && theName.back() == '.')
    theName.pop_back();
  // The copy into mName below has no length test of its own and relies on this bound.
  if (theName.empty() || theName.size() > 253)
    return -1;
  for (char& c : theName) {
    if (c >= 'A' && c <= 'Z')
      c = (char)(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
      return -1;
  }
  // A name whose last label is a number is an IPv4 address, or nothing: a browser never looks it up.
  std::vector<std::string> theParts;
  // Splits at the dots and keeps empty labels. The name is not empty here, so there is at least
  // one part.
  for (size_t theStart = 0;;) {
    const size_t theDot = theName.find('.', theStart);
    theParts.push_back(theName.substr(theStart, theDot == std::string::npos ? std::string::npos : theDot - theStart));
    if (theDot == std::string::npos)
      break;
    theStart = theDot + 1;
  }
  uint64_t theLast = 0;
  const std::string& theLastPart = theParts.back();
  // Only a last label that is neither all digits nor a valid number makes this a host name. "08"
  // is all digits but not valid octal, so "host.08" goes on to the address path and is refused
  // there.
  if (theLastPart.find_first_not_of("0123456789") != std::string::npos && !sIPv4Number(theLastPart, &theLast)) {
    // memcpy adds no terminator; it comes from the zeroing at the start.
    memcpy(aHost->mName, theName.data(), theName.size());
    return 0;
  }
  if (theParts.size() > 4)
    return -1;
  uint64_t theAddress = 0;
  for (size_t i = 0; i < theParts.size(); ++i) {
    uint64_t theValue = 0;
    if (!sIPv4Number(theParts[i], &theValue))
      return -1;
    const bool theLastOne = i + 1 == theParts.size();
    if (!theLastOne && theValue > 255)
      return -1;
    if (theLastOne) {
      // The last part fills all the bytes the others leave, so its limit depends on the count:
      // below 2^32 for one part, 2^24 for two, 2^16 for three and 256 for four. In "192.168.257"
      // the last part, 257, fills two bytes and gives 192.168.1.1.
      if (theValue >= (1ull << (8u * (unsigned)(5 - theParts.size()))))
        return -1;
      theAddress += theValue;
    } else {
      // Earlier parts take one byte each from the top: in "127.1" the 127 is shifted by 24 bits,
      // giving 127.0.0.1.
      theAddress += theValue << (8u * (unsigned)(3 - i));
    }
  }
  // Taking the bytes out by shifts, highest first, puts mAddress in network order whatever the
  // host's byte order is.
  const unsigned char theBytes[4] = {(unsigned char)(theAddress >> 24), (unsigned char)(theAddress >> 16),
                                     (unsigned char)(theAddress >> 8), (unsigned char)theAddress};
  memcpy(&aHost->mAddress, theBytes, 4);
  snprintf(aHost->mName, sizeof(aHost->mName), "%u.%u.%u.%u", theBytes[0], theBytes[1], theBytes[2], theBytes[3]);
  aHost->mfIPv4 = 1;
  return 0;
}
