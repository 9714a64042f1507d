/*
 * Joins a keyword scan with playlist reporting for parsers that read entries as XML fragments.
 * StartParse comes first, since it stores the callback that ReportEntry calls; in between, a
 * derived parser can fill mEntry with what ForEachStartTag and GetAttribute read from the element
 * text.
 */
#include "KeywordPlaylistParser.h"

#include <string.h>

#include "ILibXML.h"

KeywordPlaylistParser::KeywordPlaylistParser(yrStream* aStream, const char* aMimeType)
    : PlaylistParser(), KeywordParser(aStream) {
  SetMimeType(aMimeType);
  if (aStream != nullptr) MakeFilePath(aStream->GetFilePath());
}

// The stream seeks first; if it cannot, the entry counter is left alone.
bool KeywordPlaylistParser::SeekBytes(const yruint64& aPosition) {
  return KeywordParser::SeekBytes(aPosition) && PlaylistParser::SeekBytes(aPosition);
}

void KeywordPlaylistParser::StartParse(PlaylistParserCallback aCallback, void* aUserData) {
  mPlaylistParserCallback = aCallback;
  mPlaylistParserCallbackUserData = aUserData;
  mEntry.Clear();
  mEntry.mStreamPos = mStreamPos;
  mEntry.mNextEntryStreamPos = mStreamPos;
  mfInEntry = false;
}

// The XML parser takes its length as an int, so longer text is refused rather than cut. The list
// is freed after the walk, so a visitor must not keep a node.
void KeywordPlaylistParser::ForEachStartTag(std::string& aText, const std::function<void(ILibXMLNode*)>& aVisit) {
  if (aText.empty() || aText.size() > static_cast<size_t>(INT32_MAX)) return;
  ILibXMLNode* theList = ILibParseXML(&aText[0], 0, static_cast<int>(aText.size()));
  if (theList == nullptr) return;
  // Unpaired tags (an ASX written like HTML) still count: the walk does not need the pairing.
  ILibProcessXMLNodeList(theList);
  for (ILibXMLNode* theNode = theList; theNode != nullptr; theNode = theNode->Next)
    if (theNode->StartTag != 0) aVisit(theNode);
  ILibDestructXMLNodeList(theList);
}

bool KeywordPlaylistParser::GetAttribute(ILibXMLNode* aNode, const char* aName, bool afIgnoreCase, yrCString* aValue) {
  const size_t theNameLength = strlen(aName);
  ILibXMLAttribute* theAttributes = ILibGetXMLAttributes(aNode);
  bool theFound = false;
  for (ILibXMLAttribute* a = theAttributes; a != nullptr && !theFound; a = a->Next) {
    if (a->NameLength < 0 || static_cast<size_t>(a->NameLength) != theNameLength) continue;
    if ((afIgnoreCase ? strncasecmp(a->Name, aName, theNameLength) : strncmp(a->Name, aName, theNameLength)) != 0)
      continue;
    std::string theValue(a->Value != nullptr && a->ValueLength > 0 ? a->Value : "",
                         a->Value != nullptr && a->ValueLength > 0 ? static_cast<size_t>(a->ValueLength) : 0);
    // Unescaping works in place and returns the new length, so the string is cut to it; an escaped
    // ampersand shrinks from 5 characters to 1.
    theValue.resize(static_cast<size_t>(ILibInPlaceXmlUnEscape(&theValue[0])));
    *aValue = theValue.c_str();
    theFound = true;
  }
  ILibDestructXMLAttributeList(theAttributes);
  return theFound;
}

bool KeywordPlaylistParser::ReportEntry() {
  bool theContinue = true;
  mEntry.mURI = GetFullURLFor(mEntry.mURI);
  if (!mEntry.mURI.IsEmpty()) {
    mEntry.mRelativeEntryIndex = GetEntryCounter();
    FixEntry(&mEntry);
    // The index is taken only when the parse goes on; a stop leaves the counter at this entry.
    // Without a callback, entries are still counted.
    if (mPlaylistParserCallback != nullptr && mPlaylistParserCallback(&mEntry, mPlaylistParserCallbackUserData))
      theContinue = false;
    else
      TakeEntryIndex();
  }
  mEntry.Clear();
  return theContinue;
}
