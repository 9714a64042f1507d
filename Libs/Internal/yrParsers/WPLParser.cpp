/*
 * Finds the entries of a WPL playlist by scanning the text for keywords, without reading the whole
 * document as XML. ParseAll sets the keywords and starts the scan, which hands its hits to
 * FoundKeyword: "<media" opens an entry and starts buffering, the next "/>" closes it. Only that
 * buffered element goes through the XML parser, for its src attribute, before the entry is
 * reported.
 */
#include "WPLParser.h"

#include <string.h>

#include "ILibXML.h"

namespace {

constexpr char kMediaStart[] = "<media";
constexpr char kElementEnd[] = "/>";

}  // namespace

WPLParser::WPLParser(yrStream* aStream) : KeywordPlaylistParser(aStream, "application/vnd.ms-wpl") {}

PlaylistParser* WPLParser::Create(yrStream* aStream) { return new WPLParser(aStream); }

void WPLParser::RegisterTo(PlaylistParserFactory* aFactory) {
  if (aFactory != nullptr) aFactory->Register(Create, "application/vnd.ms-wpl", "wpl");
}

bool WPLParser::ParseAll(PlaylistParserCallback aCallback, void* aUserData) {
  StartParse(aCallback, aUserData);
  RemoveKeywords();
  for (const char* theKeyword : {"<seq>", "</seq>", kMediaStart, kElementEnd}) AddKeyword(theKeyword);
  return Parse();
}

bool WPLParser::FoundKeyword(const yrCString& aKeyword) {
  if (aKeyword.Equals(kMediaStart, true)) {
    // A second "<media" before the end does not restart the entry, so its position stays that of
    // the first.
    if (!mfInEntry) {
      mEntry.mStreamPos = mStreamPos;
      mfBuffering = true;
      mfInEntry = true;
    }
    return true;
  }
  if (aKeyword.Equals(kElementEnd) && mfInEntry) {
    // The scan cut the element's name and end away: put them back for the XML parser.
    mTextBuffer = "<media " + mTextBuffer + "/>";
    mEntry.mNextEntryStreamPos = mStreamPos + aKeyword.GetLength();
    mfBuffering = false;
    mfInEntry = false;
    return HandleEntry();
  }
  return true;
}

bool WPLParser::HandleEntry() {
  ForEachStartTag(mTextBuffer, [this](ILibXMLNode* aNode) {
    if (aNode->NameLength == 5 && strncasecmp(aNode->Name, "media", 5) == 0) {
      yrCString theURI;
      if (GetAttribute(aNode, "src", false, &theURI)) mEntry.mURI = theURI;
    }
  });
  return ReportEntry();
}
