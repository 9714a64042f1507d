// XML document tree on expat (see the header).
#include "GorvaneXMLDocument.h"

#include <expat.h>

#include <memory>

#include "yrClock.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrLog.h"
#include "yrPathName.h"
#include "yrStream.h"

namespace {
constexpr int kLogModule = 9;
constexpr unsigned kPollMS = 10;

bool IsBlank(const XML_Char* aText, int aLength) {
  for (int i = 0; i < aLength; ++i)
    if (aText[i] != ' ' && aText[i] != '\t' && aText[i] != '\n' && aText[i] != '\r') return false;
  return true;
}
}  // namespace

// What the expat handlers share during one load.
struct yrXMLParsingContext {
  XML_Parser mParser = nullptr;
  yrXMLNode* mRootNode = nullptr;  // the first element, the future root
  yrXMLNode* mNode = nullptr;      // the element now open
  yrXMLNode* mLastAsText = nullptr;  // the text node character data goes to
  yrCString mEncoding;
  yrCString mVersion;
  int mDepth = 0;
  bool mfRootClosed = false;
  const char* mRefusal = nullptr;  // why the load was stopped from a handler
};

namespace {
void Refuse(yrXMLParsingContext* aContext, const char* aReason) {
  if (aContext->mRefusal == nullptr) aContext->mRefusal = aReason;
  XML_StopParser(aContext->mParser, XML_FALSE);
}

void XMLCALL ExpatStartElementHandler(void* aUserData, const XML_Char* aName, const XML_Char** anAttributes) {
  yrXMLParsingContext* c = static_cast<yrXMLParsingContext*>(aUserData);
  if (c->mRefusal != nullptr) return;
  if (c->mDepth >= yrXMLDocument::kMaxDepth) {
    Refuse(c, "elements nested too deep");
    return;
  }
  yrXMLNode* theNode = new yrXMLNode(yrXMLNode::kElement, aName);
  for (int i = 0; anAttributes != nullptr && anAttributes[i] != nullptr && anAttributes[i + 1] != nullptr; i += 2)
    theNode->AddProperty(yrXMLProperty(anAttributes[i], anAttributes[i + 1]));
  if (c->mRootNode == nullptr)
    c->mRootNode = theNode;
  else if (c->mNode != nullptr)
    c->mNode->AddChild(theNode);
  else {
    // Expat refuses a second top-level element before we see it; never leak one regardless.
    delete theNode;
    Refuse(c, "more than one top-level element");
    return;
  }
  c->mNode = theNode;
  c->mLastAsText = nullptr;
  ++c->mDepth;
}

void XMLCALL ExpatEndElementHandler(void* aUserData, const XML_Char*) {
  yrXMLParsingContext* c = static_cast<yrXMLParsingContext*>(aUserData);
  if (c->mNode != nullptr) c->mNode = c->mNode->GetParent();
  c->mLastAsText = nullptr;
  if (c->mDepth > 0 && --c->mDepth == 0) c->mfRootClosed = true;
}

void XMLCALL ExpatTextHandler(void* aUserData, const XML_Char* aText, int aLength) {
  yrXMLParsingContext* c = static_cast<yrXMLParsingContext*>(aUserData);
  if (aLength <= 0) return;
  if (c->mLastAsText != nullptr) {
    c->mLastAsText->AppendContent(aText, (size_t)aLength);
  } else if (c->mNode != nullptr && !IsBlank(aText, aLength)) {
    c->mLastAsText = c->mNode->AddChild(new yrXMLNode(yrXMLNode::kText, "text", yrCString(aText, (size_t)aLength)));
  }
}

void XMLCALL ExpatCommentHandler(void* aUserData, const XML_Char* aText) {
  yrXMLParsingContext* c = static_cast<yrXMLParsingContext*>(aUserData);
  if (c->mNode != nullptr) c->mNode->AddChild(new yrXMLNode(yrXMLNode::kComment, "comment", aText));
  c->mLastAsText = nullptr;
}

// Everything that no other handler takes (document type, processing instructions, references to
// undeclared entities) is dropped. Being set also keeps expat from expanding entities in text.
void XMLCALL ExpatDefaultHandler(void*, const XML_Char*, int) {}

void XMLCALL ExpatXMLDeclHandler(void* aUserData, const XML_Char* aVersion, const XML_Char* anEncoding, int) {
  yrXMLParsingContext* c = static_cast<yrXMLParsingContext*>(aUserData);
  if (aVersion != nullptr) c->mVersion = aVersion;
  if (anEncoding != nullptr) c->mEncoding = anEncoding;
}

// Entity declarations are what entity-expansion attacks are made of; no document we read needs them.
void XMLCALL ExpatEntityDeclHandler(void* aUserData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                    const XML_Char*, const XML_Char*, const XML_Char*) {
  Refuse(static_cast<yrXMLParsingContext*>(aUserData), "entity declarations are not accepted");
}

// Encodings expat does not know stay unknown: expat then fails the load.
int XMLCALL ExpatUnknownEncodingHandler(void*, const XML_Char*, XML_Encoding*) { return XML_STATUS_ERROR; }
}  // namespace

GorvaneXMLDocument::GorvaneXMLDocument(const yrCString& aPath, const yrCString& anEncoding) {
  Load(aPath, anEncoding);
}

GorvaneXMLDocument::GorvaneXMLDocument(yrStream* aStream, const yrCString& anEncoding) { Load(aStream, anEncoding); }

GorvaneXMLDocument::~GorvaneXMLDocument() = default;

bool GorvaneXMLDocument::Load(const yrCString& aPath, const yrCString& anEncoding) {
  DeleteRoot();
  mfComplete = false;
  yrPathName thePathName = yrPathName::MakeFilePath(aPath.c_str());
  std::unique_ptr<yrFile> theFile(new yrFile());
  if (!theFile->Open(aPath.c_str(), yrFile::kOpenRead)) {
    yrLogError(kLogModule, "yrXMLDocument: Unable to open '%s'\n", aPath.c_str());
    return false;
  }
  std::unique_ptr<yrStream> theStream(yrFileGetStream(theFile.release(), "text/xml", thePathName.GetFullPath()));
  return Load(theStream.get(), anEncoding);
}

bool GorvaneXMLDocument::Load(yrStream* aStream, const yrCString& anEncoding) {
  DeleteRoot();
  mfComplete = false;
  if (aStream == nullptr) return false;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> theParser(
      XML_ParserCreate(anEncoding.IsEmpty() ? nullptr : anEncoding.c_str()), XML_ParserFree);
  if (theParser == nullptr) return false;
  XML_Parser p = theParser.get();
  SetVersion(yrCString());
  SetContentEncoding(anEncoding);

  yrXMLParsingContext theContext;
  theContext.mParser = p;
  theContext.mEncoding = GetContentEncoding();
  XML_SetUserData(p, &theContext);
  XML_SetElementHandler(p, ExpatStartElementHandler, ExpatEndElementHandler);
  XML_SetCharacterDataHandler(p, ExpatTextHandler);
  XML_SetCommentHandler(p, ExpatCommentHandler);
  XML_SetDefaultHandler(p, ExpatDefaultHandler);
  XML_SetXmlDeclHandler(p, ExpatXMLDeclHandler);
  XML_SetEntityDeclHandler(p, ExpatEntityDeclHandler);
  XML_SetUnknownEncodingHandler(p, ExpatUnknownEncodingHandler, nullptr);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  bool theOk = true;
  unsigned theIdleMS = 0;
  for (bool theDone = false; !theDone;) {
    uint8_t* theChunk = nullptr;
    uint32_t theSize = 0xFFFFFFFFu;
    yrStreamingStatus theStatus = aStream->PullTake(&theChunk, &theSize, false);
    if (theStatus != kyrStreamingStatus_NoError && theStatus != kyrStreamingStatus_EOS) {
      yrLogError(kLogModule, "yrXMLDocument: stream read failed (%d)\n", (int)theStatus);
      theOk = false;
      break;
    }
    if (theChunk == nullptr) theSize = 0;
    if (theSize > 0) {
      theIdleMS = 0;
      // Expat takes an int length: hand over a huge chunk in pieces.
      for (uint32_t theParsed = 0; theParsed < theSize && theOk;) {
        int thePiece = (int)(theSize - theParsed > 0x40000000u ? 0x40000000u : theSize - theParsed);
        if (XML_Parse(p, reinterpret_cast<const char*>(theChunk + theParsed), thePiece, XML_FALSE) != XML_STATUS_OK) {
          if (theContext.mRefusal != nullptr)
            yrLogError(kLogModule, "yrXMLDocument: XML parsing error: '%s' at line %lu, column %lu\n",
                       theContext.mRefusal, (unsigned long)XML_GetCurrentLineNumber(p),
                       (unsigned long)XML_GetCurrentColumnNumber(p));
          else
            yrLogError(kLogModule, "yrXMLDocument: XML parsing error: '%s' at line %lu, column %lu\n",
                       XML_ErrorString(XML_GetErrorCode(p)), (unsigned long)XML_GetCurrentLineNumber(p),
                       (unsigned long)XML_GetCurrentColumnNumber(p));
          theOk = false;
        }
        theParsed += (uint32_t)thePiece;
      }
    } else if (theStatus == kyrStreamingStatus_NoError) {
      // A live stream with nothing yet: wait for more, but not for ever.
      if (theIdleMS >= kIdleTimeoutMS || aStream->IsInterrupted()) {
        yrLogError(kLogModule, "yrXMLDocument: no data from the stream for %u ms\n", theIdleMS);
        theOk = false;
      } else {
        yrClock_SleepMs(kPollMS);
        theIdleMS += kPollMS;
      }
    }
    if (theChunk != nullptr) aStream->PullRelease(theChunk, theSize);
    if (!theOk || theStatus == kyrStreamingStatus_EOS) theDone = true;
  }

  if (theOk && theContext.mRootNode == nullptr) {
    yrLogError(kLogModule, "yrXMLDocument: no element in the document\n");
    theOk = false;
  }
  if (!theOk) {
    delete theContext.mRootNode;
    return false;
  }
  if (!theContext.mVersion.IsEmpty()) SetVersion(theContext.mVersion);
  if (!theContext.mEncoding.IsEmpty()) SetContentEncoding(theContext.mEncoding);
  SetRoot(theContext.mRootNode);
  mfComplete = theContext.mfRootClosed;
  return true;
}
