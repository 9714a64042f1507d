/*
 * Cuts an ASX playlist into its entry blocks and reports each through the base class. ParseAll
 * sets the two entry tags as keywords before it calls Parse. FoundKeyword starts buffering at the
 * opening tag and stops at the closing one, then HandleEntry reads title and address from the
 * buffered text into mEntry and calls ReportEntry.
 */
#include "ASXParser.h"

#include <string.h>

#include "ILibXML.h"

namespace {

constexpr char kEntryStart[] = "<entry>";
constexpr char kEntryEnd[] = "</entry>";

bool IsElement(const ILibXMLNode* aNode, const char* aName) {
  const size_t theLength = strlen(aName);
  // A negative length must be refused before the cast, which would turn it into a huge size.
  return aNode->NameLength >= 0 && static_cast<size_t>(aNode->NameLength) == theLength &&
         strncasecmp(aNode->Name, aName, theLength) == 0;
}

}  // namespace

ASXParser::ASXParser(yrStream* aStream) : KeywordPlaylistParser(aStream, "video/x-ms-asf") {}

PlaylistParser* ASXParser::Create(yrStream* aStream) { return new ASXParser(aStream); }

void ASXParser::RegisterTo(PlaylistParserFactory* aFactory) {
  if (aFactory != nullptr) aFactory->Register(Create, "video/x-ms-asf", "asx");
}

bool ASXParser::ParseAll(PlaylistParserCallback aCallback, void* aUserData) {
  StartParse(aCallback, aUserData);
  RemoveKeywords();
  AddKeyword(kEntryStart);
  AddKeyword(kEntryEnd);
  return Parse();
}

bool ASXParser::FoundKeyword(const yrCString& aKeyword) {
  if (aKeyword.Equals(kEntryStart, true)) {
    mEntry.mStreamPos = mStreamPos;
    mfBuffering = true;
    mfInEntry = true;
    return true;
  }
  // A closing tag without an open entry is ignored. With mStreamPos at 200, the next entry
  // position is 208.
  if (aKeyword.Equals(kEntryEnd, true) && mfInEntry) {
    mEntry.mNextEntryStreamPos = mStreamPos + aKeyword.GetLength();
    mfInEntry = false;
    mfBuffering = false;
    return HandleEntry();
  }
  return true;
}

bool ASXParser::HandleEntry() {
  ForEachStartTag(mTextBuffer, [this](ILibXMLNode* aNode) {
    if (IsElement(aNode, "title")) {
      char* theInner = nullptr;
      const int theLength = ILibReadInnerXML(aNode, &theInner);
      std::string theTitle(theInner != nullptr && theLength > 0 ? theInner : "",
                           theInner != nullptr && theLength > 0 ? static_cast<size_t>(theLength) : 0);
      // Unescaping works in place and can shorten the text, so the copy is cut to the returned
      // length.
      theTitle.resize(static_cast<size_t>(ILibInPlaceXmlUnEscape(&theTitle[0])));
      mEntry.mTitle = theTitle.c_str();
    } else if (IsElement(aNode, "ref")) {
      yrCString theURI;
      if (GetAttribute(aNode, "href", true, &theURI)) mEntry.mURI = theURI;
    }
  });
  return ReportEntry();
}
