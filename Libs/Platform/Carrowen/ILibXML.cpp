/*
 * Parses XML text into a flat list of tag nodes, pairs those into a tree, and converts text to and
 * from its escaped form. ILibParseXML makes the nodes, and ILibProcessXMLNodeList must then
 * succeed before Parent, Peer or ClosingTag can be relied on, as ILibReadInnerXML and the SOAP
 * check at the end do. Nodes and attributes hold pointers into the caller's text instead of
 * copies, so the text must stay in place and unchanged while they are in use. The lists themselves
 * are heap-allocated and are released with the matching destruct function. Escaping runs one
 * shared routine against two sinks, one that measures and one that writes, while unescaping
 * rewrites the text in place.
 */
#include "ILibXML.h"

#include "ILibXMLEscape.h"

#include <stdint.h>
#include <string.h>

#include <vector>

static bool sIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds aNeedle in [aFrom, anEnd); null when absent.
static char* sFind(char* aFrom, char* anEnd, const char* aNeedle)
{
  // The bound is tested before each comparison, so a needle cut off by anEnd is not matched and no
  // byte past the end is read.
  size_t theLength = strlen(aNeedle);
  for (char* p = aFrom; p + theLength <= anEnd; ++p)
    if (memcmp(p, aNeedle, theLength) == 0)
      return p;
  return nullptr;
}

// Splits at the first colon without copying: "s:Body" with length 6 gives the prefix "s" of length
// 1 and the local name "Body" of length 4. Without a colon the prefix is null with length 0, which
// the tag matching relies on.
static void sSplitName(char* aName, int aLength, char** aPrefix, int* aPrefixLength, char** aLocal, int* aLocalLength)
{
  char* theColon = static_cast<char*>(memchr(aName, ':', (size_t)aLength));
  if (theColon != nullptr) {
    *aPrefix = aName;
    *aPrefixLength = (int)(theColon - aName);
    *aLocal = theColon + 1;
    *aLocalLength = aLength - *aPrefixLength - 1;
  } else {
    *aPrefix = nullptr;
    *aPrefixLength = 0;
    *aLocal = aName;
    *aLocalLength = aLength;
  }
}

// Frees the nodes but not the text they point into. A null list is accepted, so failure paths can
// call this before a first node exists.
void ILibDestructXMLNodeList(struct ILibXMLNode* aNodeList)
{
  // Nodes are linked by Next in document order from the head.
  while (aNodeList != nullptr) {
    // Next has to be read before the delete, since the node is gone afterwards.
    ILibXMLNode* theNext = aNodeList->Next;
    delete aNodeList;
    aNodeList = theNext;
  }
}

// Scans from one '<' to the next and skips the text between. Reads stay within aLength bytes from
// anOffset, so the text needs no terminating NUL, but the caller must make sure that range lies
// inside the buffer. Nesting is not looked at here; that is left to ILibProcessXMLNodeList.
struct ILibXMLNode* ILibParseXML(char* aBuffer, int anOffset, int aLength)
{
  if (aBuffer == nullptr || anOffset < 0 || aLength <= 0)
    return nullptr;
  char* p = aBuffer + anOffset;
  char* theEnd = p + aLength;
  ILibXMLNode* theHead = nullptr;
  ILibXMLNode* theTail = nullptr;
  auto theAppend = [&](ILibXMLNode* aNode) {
    if (theTail != nullptr)
      theTail->Next = aNode;
    else
      theHead = aNode;
    theTail = aNode;
  };
  // Any unclosed construct discards the whole list, so the caller gets either all the nodes or
  // null and has nothing to free after a failure.
  auto theFail = [&]() -> ILibXMLNode* {
    ILibDestructXMLNodeList(theHead);
    return nullptr;
  };

  while (p < theEnd) {
    char* theOpen = static_cast<char*>(memchr(p, '<', (size_t)(theEnd - p)));
    if (theOpen == nullptr)
      break;
    char* theRest = theOpen + 1;
    size_t theLeft = (size_t)(theEnd - theRest);
    // Comments and CDATA also begin with "<!", so they must be tested before the document type.
    // Their content may hold '>' or tags, which is why each is skipped to its own terminator.
    if (theLeft >= 3 && memcmp(theRest, "!--", 3) == 0) {
      // The search starts after the opening dashes, so those of "<!-->" do not count as part of
      // the terminator.
      char* theClose = sFind(theRest + 3, theEnd, "-->");
      if (theClose == nullptr)
        return theFail();
      p = theClose + 3;
      continue;
    }
    if (theLeft >= 8 && memcmp(theRest, "![CDATA[", 8) == 0) {
      char* theClose = sFind(theRest + 8, theEnd, "]]>");
      if (theClose == nullptr)
        return theFail();
      p = theClose + 3;
      continue;
    }
    if (theLeft >= 1 && theRest[0] == '?') {
      char* theClose = sFind(theRest + 1, theEnd, "?>");
      if (theClose == nullptr)
        return theFail();
      p = theClose + 2;
      continue;
    }
    if (theLeft >= 1 && theRest[0] == '!') {
      // Document type: skip to its '>', past an internal subset in brackets.
      int theDepth = 0;
      // In "<!DOCTYPE a [<!ELEMENT a (b)>]>" the first '>' is met at depth 1 and passed over; the
      // last one, at depth 0, ends the declaration.
      char* q = theRest + 1;
      for (; q < theEnd; ++q) {
        if (*q == '[')
          ++theDepth;
        else if (*q == ']' && theDepth > 0)
          --theDepth;
        else if (*q == '>' && theDepth == 0)
          break;
      }
      if (q >= theEnd)
        return theFail();
      p = q + 1;
      continue;
    }

    bool theEndTag = theLeft >= 1 && theRest[0] == '/';
    char* theName = theEndTag ? theRest + 1 : theRest;
    char* theNameEnd = theName;
    // Stopping at '/' keeps the slash of "<a/>" out of the name.
    while (theNameEnd < theEnd && !sIsSpace(*theNameEnd) && *theNameEnd != '>' && *theNameEnd != '/')
      ++theNameEnd;
    // The tag ends at the first '>' outside a quoted attribute value.
    char* theClose = theNameEnd;
    // Holds the quote character that opened the current value, or 0 outside one. In <a b="x>y">
    // the inner '>' is therefore skipped, and an apostrophe inside double quotes does not close
    // the value.
    char theQuote = 0;
    for (; theClose < theEnd; ++theClose) {
      if (theQuote != 0) {
        if (*theClose == theQuote)
          theQuote = 0;
      } else if (*theClose == '"' || *theClose == '\'') {
        theQuote = *theClose;
      } else if (*theClose == '>') {
        break;
      }
    }
    // An empty name, as in "< a>" or a '<' at the very end of the text, fails the parse just like
    // a tag with no closing '>'.
    if (theClose >= theEnd || theNameEnd == theName)
      return theFail();
    bool theEmpty = !theEndTag && theClose > theNameEnd && theClose[-1] == '/';

    // The tree links stay null until ILibProcessXMLNodeList fills them in.
    ILibXMLNode* theNode = new ILibXMLNode();
    memset(theNode, 0, sizeof(*theNode));
    sSplitName(theName, (int)(theNameEnd - theName), &theNode->NSTag, &theNode->NSLength, &theNode->Name,
               &theNode->NameLength);
    theNode->StartTag = theEndTag ? 0 : 1;
    theNode->EmptyTag = theEmpty ? 1 : 0;
    theNode->mTagStart = theOpen;
    theNode->mTagEnd = theClose + 1;
    if (!theEndTag) {
      theNode->mAttributesStart = theNameEnd;
      // The slash of a self-closing tag is left out: <a b="1"/> has its name end at 2 and its '>'
      // at 9, so the length is 9 - 1 - 2 = 6, covering the space and b="1".
      theNode->mAttributesLength = (int)((theEmpty ? theClose - 1 : theClose) - theNameEnd);
    }
    theAppend(theNode);
    if (theEmpty) {
      // The closing half of "<a/>": sits at the tag's end, holds nothing.
      ILibXMLNode* theEndNode = new ILibXMLNode(*theNode);
      theEndNode->Next = nullptr;
      theEndNode->StartTag = 0;
      theEndNode->mTagStart = theNode->mTagEnd;
      theEndNode->mAttributesStart = nullptr;
      theEndNode->mAttributesLength = 0;
      theAppend(theEndNode);
    }
    p = theClose + 1;
  }
  return theHead;
}

// Keeps a stack of open start tags and checks each end tag against its top. A null list counts as
// an error, which also covers a failed parse. After an error the links are only partly set, so the
// list is then fit only for destruction.
int ILibProcessXMLNodeList(struct ILibXMLNode* aNodeList)
{
  if (aNodeList == nullptr)
    return 1;
  // theLastChild always has one entry more than theOpen: its back is the latest start tag seen at
  // the current level, or null if there is none yet.
  std::vector<ILibXMLNode*> theOpen;
  std::vector<ILibXMLNode*> theLastChild;  // per open level (index 0: top level)
  theLastChild.push_back(nullptr);
  int theError = 0;
  for (ILibXMLNode* theNode = aNodeList; theNode != nullptr; theNode = theNode->Next) {
    theNode->Peer = nullptr;
    if (theNode->StartTag) {
      theNode->Parent = theOpen.empty() ? nullptr : theOpen.back();
      // For <a><b/><c/></a>, b finds an empty slot under a and fills it; c then finds b there,
      // becomes its Peer and takes over the slot.
      if (theLastChild.back() != nullptr)
        theLastChild.back()->Peer = theNode;
      theLastChild.back() = theNode;
      theOpen.push_back(theNode);
      theLastChild.push_back(nullptr);
    } else {
      if (theOpen.empty()) {
        theError = 1;
        break;
      }
      ILibXMLNode* theStart = theOpen.back();
      // Lengths are compared first so that memcmp stays within both names. The prefix is compared
      // only when it has a length, because NSTag is null without one.
      if (theStart->NameLength != theNode->NameLength || theStart->NSLength != theNode->NSLength ||
          memcmp(theStart->Name, theNode->Name, (size_t)theNode->NameLength) != 0 ||
          (theNode->NSLength > 0 && memcmp(theStart->NSTag, theNode->NSTag, (size_t)theNode->NSLength) != 0)) {
        theError = 1;
        break;
      }
      theStart->ClosingTag = theNode;
      theNode->StartingTag = theStart;
      theNode->Parent = theStart->Parent;
      theOpen.pop_back();
      theLastChild.pop_back();
    }
  }
  // Start tags still open at the end of the list, as in "<a><b></b>", are an error too.
  if (!theOpen.empty())
    theError = 1;
  return theError;
}

// The result is the distance between the two tags: in "<a>hi</a>" the start tag ends at 3 and the
// end tag starts at 5, giving 2. Child markup is included as raw text, still escaped.
int ILibReadInnerXML(struct ILibXMLNode* aNode, char** aStart)
{
  if (aStart != nullptr)
    *aStart = nullptr;
  if (aNode == nullptr || !aNode->StartTag || aNode->ClosingTag == nullptr)
    return 0;
  if (aStart != nullptr)
    *aStart = aNode->mTagEnd;
  if (aNode->EmptyTag)
    return 0;
  return (int)(aNode->ClosingTag->mTagStart - aNode->mTagEnd);
}

// Builds a new list on each call, which the caller frees with ILibDestructXMLAttributeList.
// Parsing stops at the first piece that is not a name, '=' and value, and the attributes gathered
// before it are still returned.
struct ILibXMLAttribute* ILibGetXMLAttributes(struct ILibXMLNode* aNode)
{
  if (aNode == nullptr || !aNode->StartTag || aNode->mAttributesStart == nullptr)
    return nullptr;
  char* p = aNode->mAttributesStart;
  char* theEnd = p + aNode->mAttributesLength;
  ILibXMLAttribute* theHead = nullptr;
  ILibXMLAttribute* theTail = nullptr;
  while (p < theEnd) {
    while (p < theEnd && sIsSpace(*p))
      ++p;
    char* theName = p;
    while (p < theEnd && !sIsSpace(*p) && *p != '=')
      ++p;
    char* theNameEnd = p;
    while (p < theEnd && sIsSpace(*p))
      ++p;
    // Trailing white space also ends here, since it leaves an empty name.
    if (theNameEnd == theName || p >= theEnd || *p != '=')
      break;  // not an attribute: stop here
    ++p;
    while (p < theEnd && sIsSpace(*p))
      ++p;
    if (p >= theEnd)
      break;
    char* theValue;
    char* theValueEnd;
    if (*p == '"' || *p == '\'') {
      char theQuote = *p++;
      theValue = p;
      while (p < theEnd && *p != theQuote)
        ++p;
      if (p >= theEnd)
        break;
      // The value ends before the closing quote, and p moves past it so the next attribute starts
      // cleanly.
      theValueEnd = p++;
    } else {
      theValue = p;
      // An unquoted value runs to the next white space or the end of the tag.
      while (p < theEnd && !sIsSpace(*p))
        ++p;
      theValueEnd = p;
    }
    ILibXMLAttribute* theAttribute = new ILibXMLAttribute();
    memset(theAttribute, 0, sizeof(*theAttribute));
    sSplitName(theName, (int)(theNameEnd - theName), &theAttribute->Prefix, &theAttribute->PrefixLength,
               &theAttribute->Name, &theAttribute->NameLength);
    theAttribute->Value = theValue;
    theAttribute->ValueLength = (int)(theValueEnd - theValue);
    if (theTail != nullptr)
      theTail->Next = theAttribute;
    else
      theHead = theAttribute;
    theTail = theAttribute;
  }
  return theHead;
}

void ILibDestructXMLAttributeList(struct ILibXMLAttribute* anAttributes)
{
  while (anAttributes != nullptr) {
    ILibXMLAttribute* theNext = anAttributes->Next;
    delete anAttributes;
    anAttributes = theNext;
  }
}

namespace {

// Counts what the escape would write.
struct CountSink {
  size_t mLength = 0;
  void Append(const char*, size_t aLength) { mLength += aLength; }
};

// Writes into a buffer sized by the count.
struct WriteSink {
  char* mOut;
  void Append(const char* aText, size_t aLength)
  {
    memcpy(mOut, aText, aLength);
    mOut += aLength;
  }
};

}  // namespace

int ILibXmlBufferEscapeLength(const char* aBuffer, int aLength)
{
  if (aBuffer == nullptr || aLength <= 0)
    return 0;
  CountSink theCount;
  ILibXMLEscape::Escape(theCount, aBuffer, (size_t)aLength, false);
  return (int)theCount.mLength;
}

int ILibXmlEscapeLength(const char* aText)
{
  CountSink theCount;
  ILibXMLEscape::Escape(theCount, aText, false);
  return (int)theCount.mLength;
}

// With a length of zero or less only the NUL is written and 0 is returned, matching the count from
// ILibXmlBufferEscapeLength.
int ILibXmlBufferEscape(char* anOut, const char* aBuffer, int aLength)
{
  if (anOut == nullptr)
    return 0;
  WriteSink theOut{anOut};
  if (aLength > 0)
    ILibXMLEscape::Escape(theOut, aBuffer, (size_t)aLength, false);
  *theOut.mOut = 0;
  return (int)(theOut.mOut - anOut);
}

int ILibXmlEscape(char* anOut, const char* aText)
{
  if (anOut == nullptr)
    return 0;
  WriteSink theOut{anOut};
  ILibXMLEscape::Escape(theOut, aText, false);
  *theOut.mOut = 0;
  return (int)(theOut.mOut - anOut);
}

// Writes aCode as UTF-8 into anOut (room for 4); returns the byte count, 0 for a code that is not a
// character.
static int sUTF8(uint32_t aCode, char* anOut)
{
  // Zero is refused because it would end the NUL-terminated text early; surrogates and codes above
  // 0x10FFFF have no UTF-8 form.
  if (aCode == 0 || aCode > 0x10FFFF || (aCode >= 0xD800 && aCode <= 0xDFFF))
    return 0;
  if (aCode < 0x80) {
    anOut[0] = (char)aCode;
    return 1;
  }
  if (aCode < 0x800) {
    anOut[0] = (char)(0xC0 | (aCode >> 6));
    anOut[1] = (char)(0x80 | (aCode & 0x3F));
    return 2;
  }
  // Example: 0x20AC splits into 0x2, 0x02 and 0x2C, giving the bytes E2 82 AC.
  if (aCode < 0x10000) {
    anOut[0] = (char)(0xE0 | (aCode >> 12));
    anOut[1] = (char)(0x80 | ((aCode >> 6) & 0x3F));
    anOut[2] = (char)(0x80 | (aCode & 0x3F));
    return 3;
  }
  anOut[0] = (char)(0xF0 | (aCode >> 18));
  anOut[1] = (char)(0x80 | ((aCode >> 12) & 0x3F));
  anOut[2] = (char)(0x80 | ((aCode >> 6) & 0x3F));
  anOut[3] = (char)(0x80 | (aCode & 0x3F));
  return 4;
}

// Decodes the reference starting at aText ('&'); returns the length of the reference (0 when it is
// not one) and writes the replacement (at most 4 bytes) into aReplacement.
static int sDecodeReference(const char* aText, char* aReplacement, int* aReplacementLength)
{
  static const struct {
    const char* mName;
    char mChar;
  } kEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  for (const auto& theEntity : kEntities) {
    size_t theLength = strlen(theEntity.mName);
    // The names include the semicolon, so "&ampx" does not match. strncmp stops at the NUL, so a
    // reference cut off by the end of the text is not read past.
    if (strncmp(aText + 1, theEntity.mName, theLength) == 0) {
      aReplacement[0] = theEntity.mChar;
      *aReplacementLength = 1;
      return (int)theLength + 1;
    }
  }
  if (aText[1] != '#')
    return 0;
  bool theHex = aText[2] == 'x' || aText[2] == 'X';
  const char* p = aText + (theHex ? 3 : 2);
  uint32_t theCode = 0;
  int theDigits = 0;
  // For "&#x41;" the code goes 4, then 4 * 16 + 1 = 65, which is 'A', and the returned length is
  // 6.
  for (; *p != 0 && *p != ';'; ++p, ++theDigits) {
    int theDigit;
    if (*p >= '0' && *p <= '9')
      theDigit = *p - '0';
    else if (theHex && *p >= 'a' && *p <= 'f')
      theDigit = *p - 'a' + 10;
    else if (theHex && *p >= 'A' && *p <= 'F')
      theDigit = *p - 'A' + 10;
    else
      return 0;
    theCode = theCode * (theHex ? 16u : 10u) + (uint32_t)theDigit;
    // Checked after each digit, so a long run of digits is rejected before theCode can overflow 32
    // bits.
    if (theCode > 0x10FFFF)
      return 0;
  }
  if (*p != ';' || theDigits == 0)
    return 0;
  *aReplacementLength = sUTF8(theCode, aReplacement);
  // A well-formed number that names no character, such as "&#0;", is reported as no reference and
  // so stays in the text as written.
  if (*aReplacementLength == 0)
    return 0;
  return (int)(p + 1 - aText);
}

// Makes a single pass with a read and a write position. Replacements are not scanned again, so
// "&amp;lt;" becomes "&lt;" and not "<".
int ILibInPlaceXmlUnEscape(char* aText)
{
  if (aText == nullptr)
    return 0;
  char* theRead = aText;
  char* theWrite = aText;
  while (*theRead != 0) {
    if (*theRead == '&') {
      char theReplacement[4];
      int theReplacementLength = 0;
      int theUsed = sDecodeReference(theRead, theReplacement, &theReplacementLength);
      if (theUsed > 0) {
        // A reference is never shorter than what it stands for, so writing never overtakes reading.
        memcpy(theWrite, theReplacement, (size_t)theReplacementLength);
        theWrite += theReplacementLength;
        theRead += theUsed;
        continue;
      }
    }
    *theWrite++ = *theRead++;
  }
  *theWrite = 0;
  return (int)(theWrite - aText);
}

// Compares the local name only, so "s:Envelope" and "Envelope" both match whatever the prefix.
static bool sNameIs(const ILibXMLNode* aNode, const char* aName, int aLength)
{
  return aNode->NameLength == aLength && memcmp(aNode->Name, aName, (size_t)aLength) == 0;
}

// Relies on document order: the node after a start tag is either its first child's start tag or,
// when it has no child element, its own end tag. Text content makes no node and so does not count
// as a child.
static ILibXMLNode* sFirstChild(ILibXMLNode* aNode)
{
  return (aNode->Next != nullptr && aNode->Next->StartTag) ? aNode->Next : nullptr;
}

// Parses and pairs the body, then walks Envelope, Body and action by first child and Peer. The
// nodes are freed on each path once they exist, while the body text stays the caller's.
int ILibUPnP_RequestHasNoParameters(char* aBody, int anOffset, int aLength, const char* anActionName,
                                    int anActionNameLength)
{
  if (anActionName == nullptr)
    return 402;
  // A negative length, the default, means the action name is NUL-terminated and is measured here.
  if (anActionNameLength < 0)
    anActionNameLength = (int)strlen(anActionName);
  ILibXMLNode* theNodes = ILibParseXML(aBody, anOffset, aLength);
  if (theNodes == nullptr || ILibProcessXMLNodeList(theNodes) != 0) {
    ILibDestructXMLNodeList(theNodes);
    return 501;
  }
  // Stays 402 unless the whole path is found, so a missing Envelope, Body or action needs no
  // branch of its own.
  int theResult = 402;
  ILibXMLNode* theEnvelope = theNodes;
  while (theEnvelope != nullptr && !theEnvelope->StartTag)
    theEnvelope = theEnvelope->Next;
  if (theEnvelope != nullptr && sNameIs(theEnvelope, "Envelope", 8)) {
    for (ILibXMLNode* theBody = sFirstChild(theEnvelope); theBody != nullptr; theBody = theBody->Peer) {
      if (!sNameIs(theBody, "Body", 4))
        continue;
      for (ILibXMLNode* theAction = sFirstChild(theBody); theAction != nullptr; theAction = theAction->Peer)
        if (sNameIs(theAction, anActionName, anActionNameLength)) {
          // The first element with the action's name decides the result; its later siblings are
          // not examined.
          theResult = sFirstChild(theAction) == nullptr ? 0 : 402;
          break;
        }
      // Only the first Body is searched.
      break;
    }
  }
  ILibDestructXMLNodeList(theNodes);
  return theResult;
}
