// XML document tree on the UPnP stack's parser (see the header).
#include "VintrelDocument.h"

#include <stdarg.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ILibXML.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrLog.h"
#include "yrPathName.h"
#include "yrStream.h"

namespace {
constexpr int kLogModule = 9;

// The unescape call works in place and takes no length, so it gets a private copy that ends in a
// null character; the source text stays unchanged. It returns the new, possibly shorter length.
yrCString UnEscaped(const char* aText, size_t aLength) {
  std::string theText(aText, aLength);
  int theLength = ILibInPlaceXmlUnEscape(&theText[0]);
  return yrCString(theText.data(), (size_t)theLength);
}

// The name as the document writes it: "prefix:local" or "local".
yrCString QualifiedName(const char* aPrefix, int aPrefixLength, const char* aName, int aNameLength) {
  yrCString theName;
  if (aPrefix != nullptr && aPrefixLength > 0) {
    theName.Append(aPrefix, (size_t)aPrefixLength);
    theName += ':';
  }
  theName.Append(aName, (size_t)aNameLength);
  return theName;
}

// Character data of an element's inner text: references resolved outside CDATA sections, the CDATA
// content kept as it stands, comments and processing instructions dropped. The parser has already
// checked that every such section is closed.
yrCString InnerText(const char* aText, size_t aLength) {
  // For example, a&amp;b<![CDATA[<x>&amp;]]>c becomes a&b<x>&amp;c: the reference outside the
  // section is resolved, the one inside is kept.
  yrCString theText;
  const char* p = aText;
  const char* theEnd = aText + aLength;
  // Gives theEnd when the marker is not found, which the callers check before they step over the
  // marker.
  auto theSkipTo = [&](const char* aFrom, const char* aMarker) -> const char* {
    size_t theMarkerLength = strlen(aMarker);
    for (const char* q = aFrom; q + theMarkerLength <= theEnd; ++q)
      if (memcmp(q, aMarker, theMarkerLength) == 0) return q;
    return theEnd;
  };
  while (p < theEnd) {
    const char* theOpen = static_cast<const char*>(memchr(p, '<', (size_t)(theEnd - p)));
    if (theOpen == nullptr) theOpen = theEnd;
    // Unescaping goes run by run, after the search for '<'. Done on the whole text beforehand, it
    // would turn &lt;!-- into a comment start and change CDATA content.
    theText += UnEscaped(p, (size_t)(theOpen - p));
    if (theOpen == theEnd) break;
    size_t theLeft = (size_t)(theEnd - theOpen);
    if (theLeft >= 9 && memcmp(theOpen, "<![CDATA[", 9) == 0) {
      const char* theClose = theSkipTo(theOpen + 9, "]]>");
      theText.Append(theOpen + 9, (size_t)(theClose - (theOpen + 9)));
      p = theClose == theEnd ? theEnd : theClose + 3;
    } else if (theLeft >= 4 && memcmp(theOpen, "<!--", 4) == 0) {
      const char* theClose = theSkipTo(theOpen + 4, "-->");
      p = theClose == theEnd ? theEnd : theClose + 3;
    } else if (theLeft >= 2 && theOpen[1] == '?') {
      const char* theClose = theSkipTo(theOpen + 2, "?>");
      p = theClose == theEnd ? theEnd : theClose + 2;
    } else {
      // A '<' that opens none of the three sections is kept as text, and moving one byte on
      // guarantees that the loop advances.
      theText += '<';
      p = theOpen + 1;
    }
  }
  return theText;
}
}  // namespace

VintrelDocument::VintrelDocument(const yrCString& aPath, const yrCString& anEncoding) { Load(aPath, anEncoding); }

VintrelDocument::VintrelDocument(yrStream* aStream, const yrCString& anEncoding) { Load(aStream, anEncoding); }

VintrelDocument::VintrelDocument(char* aBuffer, size_t aLength, const yrCString& anEncoding) {
  Load(aBuffer, aLength, anEncoding);
}

VintrelDocument::VintrelDocument(const char* aBuffer, size_t aLength, const yrCString& anEncoding) {
  // Too large or empty: refused and logged by Load before anything is copied.
  if (aBuffer == nullptr || aLength == 0 || aLength > kMaxSize) {
    // The cast picks the overload for a writable buffer. Load tests the size before the null
    // pointer, so an oversized buffer is reported as too large and a missing or empty one as
    // unreadable.
    Load(static_cast<char*>(nullptr), aBuffer == nullptr ? 0 : aLength, anEncoding);
    return;
  }
  // The parser works on a writable buffer. The copy may go at the end of the constructor, because
  // the parser nodes are freed inside Load and the tree is built from new strings.
  std::vector<char> theCopy(aBuffer, aBuffer + aLength);
  Load(theCopy.data(), theCopy.size(), anEncoding);
}

VintrelDocument::~VintrelDocument() = default;

// Every failure is logged, but only the first after a reset is kept in mLoadError. With elements
// nested too deep, the depth message is therefore what the caller sees, not the general one that
// Load adds afterwards.
void VintrelDocument::LoadFailed(const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  yrCString theText;
  theText.VFormat(aFormat, theArgs);
  va_end(theArgs);
  // The finished text goes through "%s", since a path in it may contain percent signs.
  yrLogError(kLogModule, "%s", theText.c_str());
  if (!mLoadError.IsEmpty()) return;
  if (theText.EndsWith("\n")) theText.Truncate(theText.GetLength() - 1);
  mLoadError = theText;
}

bool VintrelDocument::Load(const yrCString& aPath, const yrCString& anEncoding) {
  // The old tree and error go first, so a failed load leaves an empty document and not the
  // previous one.
  DeleteRoot();
  mLoadError.Empty();
  yrPathName thePathName = yrPathName::MakeFilePath(aPath.c_str());
  std::unique_ptr<yrFile> theFile(new yrFile());
  if (!theFile->Open(aPath.c_str(), yrFile::kOpenRead)) {
    LoadFailed("VintrelDocument::Load: Unable to open '%s'\n", aPath.c_str());
    return false;
  }
  std::unique_ptr<yrStream> theStream(yrFileGetStream(theFile.release(), "text/xml", thePathName.GetFullPath()));
  return Load(theStream.get(), anEncoding);
}

bool VintrelDocument::Load(yrStream* aStream, const yrCString& anEncoding) {
  DeleteRoot();
  mLoadError.Empty();
  if (aStream == nullptr) {
    LoadFailed("VintrelDocument::Load: Unable to read stream\n");
    return false;
  }
  yruint64 theSize = aStream->GetStreamSize();
  // Checked before the buffer is allocated, since the size comes from the stream.
  if (theSize > kMaxSize) {
    LoadFailed("VintrelDocument::Load: Unable to load XML: stream size is too large (%llu)\n",
               (unsigned long long)theSize);
    return false;
  }
  std::vector<char> theBuffer((size_t)theSize);
  size_t theRead = 0;
  // theCount goes in as the space left and comes back as the bytes delivered. Bytes that arrive
  // together with the end of the stream are still counted before the loop ends.
  while (theRead < theBuffer.size()) {
    uint32_t theCount = (uint32_t)(theBuffer.size() - theRead);
    yrStreamingStatus theStatus =
        aStream->PullGet(reinterpret_cast<uint8_t*>(theBuffer.data() + theRead), &theCount, true);
    if (theStatus != kyrStreamingStatus_NoError && theStatus != kyrStreamingStatus_EOS) break;
    // Limits the count to the space left, so theRead cannot pass the end of the buffer.
    theRead += theCount > theBuffer.size() - theRead ? theBuffer.size() - theRead : theCount;
    // A stream that delivers nothing more would keep us here for ever.
    if (theStatus != kyrStreamingStatus_NoError || theCount == 0) break;
  }
  // Passes on the bytes read, not the announced size; an empty stream has length 0 and is refused
  // there.
  return Load(theBuffer.data(), theRead, anEncoding);
}

bool VintrelDocument::Load(char* aBuffer, size_t aLength, const yrCString&) {
  DeleteRoot();
  mLoadError.Empty();
  // This test also covers the cast of the length to int further down, so kMaxSize has to stay
  // within the range of int.
  if (aLength > kMaxSize) {
    LoadFailed("VintrelDocument::Load: Unable to load XML: buffer is too large (%lu)\n",
               (unsigned long)aLength);
    return false;
  }
  if (aLength == 0 || aBuffer == nullptr) {
    LoadFailed("VintrelDocument::Load: Unable to read stream\n");
    return false;
  }
  // Each tag costs far more as parser node and tree node than as text: bound the count before parsing.
  size_t theMarkups = 0;
  // Counts every '<', end tags and comments included: <a><b/></a> counts as 3.
  const char* theEnd = aBuffer + aLength;
  for (const char* p = aBuffer; p < theEnd && (p = static_cast<const char*>(memchr(p, '<', (size_t)(theEnd - p)))) != nullptr;
       ++p) {
    if (++theMarkups > kMaxMarkups) {
      LoadFailed("VintrelDocument::Load: Unable to load XML: more than %lu tags\n", (unsigned long)kMaxMarkups);
      return false;
    }
  }
  ILibXMLNode* theNodes = ILibParseXML(aBuffer, 0, (int)aLength);
  if (theNodes == nullptr) {
    LoadFailed("VintrelDocument::Load: ILibParseXML failed\n");
    return false;
  }
  // Frees the parser nodes on every return from here on.
  std::unique_ptr<ILibXMLNode, void (*)(ILibXMLNode*)> theList(theNodes, ILibDestructXMLNodeList);
  // The first start tag is the root candidate. Peer may be read only after ILibProcessXMLNodeList
  // has linked the nodes, so the order of the conditions below matters.
  ILibXMLNode* theFirst = theNodes;
  while (theFirst != nullptr && !theFirst->StartTag) theFirst = theFirst->Next;
  // One top-level element only: a second one would otherwise end up inside the first.
  if (ILibProcessXMLNodeList(theNodes) != 0 || theFirst == nullptr || theFirst->Peer != nullptr) {
    LoadFailed("VintrelDocument::Load: XML malformed\n");
    return false;
  }
  // Null tells CreateNodeRecursively to hand back the element it makes instead of adding it to a
  // parent.
  yrXMLNode* theRoot = nullptr;
  if (!CreateNodeRecursively(theFirst, &theRoot, 1)) {
    LoadFailed("VintrelDocument::Load: Unable to create nodes recursively\n");
    delete theRoot;
    return false;
  }
  SetRoot(theRoot);
  return true;
}

// Builds aNode and its following peers, going down into the children of each. For <a><b/><c/></a>
// the first call makes a, the nested call gets a as parent and adds b and c, and only then does a
// become the root. A false result ends the whole build.
bool VintrelDocument::CreateNodeRecursively(ILibXMLNode* aNode, yrXMLNode** aParent, int aDepth) {
  // Tested before anything is built, which also bounds the recursion on the stack.
  if (aDepth > kMaxDepth) {
    LoadFailed("VintrelDocument::Load: elements nested deeper than %d\n", kMaxDepth);
    return false;
  }
  for (ILibXMLNode* theNode = aNode; theNode != nullptr; theNode = theNode->Peer) {
    if (!theNode->StartTag) continue;
    // Owned here until its subtree is complete, so a failure further down frees the partly built
    // element.
    std::unique_ptr<yrXMLNode> theElement(new yrXMLNode(
        yrXMLNode::kElement, QualifiedName(theNode->NSTag, theNode->NSLength, theNode->Name, theNode->NameLength)));

    ILibXMLAttribute* theAttributes = ILibGetXMLAttributes(theNode);
    for (ILibXMLAttribute* a = theAttributes; a != nullptr; a = a->Next)
      theElement->AddProperty(yrXMLProperty(QualifiedName(a->Prefix, a->PrefixLength, a->Name, a->NameLength),
                                            UnEscaped(a->Value, (size_t)a->ValueLength)));
    // The properties were made from new strings, so the attribute list can be freed at once.
    ILibDestructXMLAttributeList(theAttributes);

    // Next of a start tag is its first child's start tag, or its own end tag.
    yrXMLNode* theParent = theElement.get();
    if (theNode->Next != nullptr && theNode->Next->StartTag &&
        !CreateNodeRecursively(theNode->Next, &theParent, aDepth + 1))
      return false;

    // Text is kept only for elements without child elements: in <a>x<b/></a> the x is dropped. An
    // element with empty text gets no text node, so <a></a> and <a/> give the same tree.
    if (theElement->GetChildCount() == 0) {
      char* theInner = nullptr;
      int theLength = ILibReadInnerXML(theNode, &theInner);
      yrCString theText = theLength > 0 && theInner != nullptr ? InnerText(theInner, (size_t)theLength) : yrCString();
      if (!theText.IsEmpty()) theElement->AddChild(new yrXMLNode(yrXMLNode::kText, "text", theText));
    }

    // The first element at the top level becomes the result; in nested calls the parent is already
    // set and takes over each element in document order.
    if (*aParent == nullptr)
      *aParent = theElement.release();
    else
      (*aParent)->AddChild(theElement.release());
  }
  return true;
}
