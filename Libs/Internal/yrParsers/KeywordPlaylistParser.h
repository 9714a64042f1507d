// The common part of the XML playlist parsers (ASX, WPL): a keyword scan that cuts the file into entry
// elements, each element read with the XML parser, and the report of an entry with a usable URI.
#pragma once

#include <functional>
#include <string>

#include "KeywordParser.h"
#include "PlaylistParser.h"

struct ILibXMLNode;

class KeywordPlaylistParser : public PlaylistParser, public KeywordParser {
public:
  // Both the keyword scan and the entry counter start over; true only if both could.
  bool SeekBytes(const yruint64& aPosition) override;

protected:
  KeywordPlaylistParser(yrStream* aStream, const char* aMimeType);

  // Stores the callback and starts with an empty entry at the scan's position.
  void StartParse(PlaylistParserCallback aCallback, void* aUserData);
  // Every start tag of the element text, in document order. Text that does not parse visits nothing.
  static void ForEachStartTag(std::string& aText, const std::function<void(ILibXMLNode*)>& aVisit);
  // The value of the first attribute of that name, unescaped; false when there is none.
  static bool GetAttribute(ILibXMLNode* aNode, const char* aName, bool afIgnoreCase, yrCString* aValue);
  // Makes the URI full and, when it is not empty, reports the entry; then resets it for the next one.
  // False when the callback asked to stop.
  bool ReportEntry();

  PlaylistParserCallback mPlaylistParserCallback = nullptr;
  void* mPlaylistParserCallbackUserData = nullptr;
  PlaylistParserEntry mEntry;
  bool mfInEntry = false;
};
