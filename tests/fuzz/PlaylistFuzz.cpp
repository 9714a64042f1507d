// Playlist files as the scanner and the playlist streams read them: the input is given to the M3U, PLS,
// ASX and WPL parsers (each on its own stream), every entry is reported and some are fetched again.
#include <string.h>

#include <memory>

#include "FuzzCommon.h"
#include "PlaylistFileParsers.h"
#include "PlaylistParser.h"
#include "yrMemory.h"
#include "yrFileStream.h"

namespace {

bool Count(PlaylistParserEntry*, void* aUserData) {
  return ++*static_cast<int*>(aUserData) > 10000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 262144) return 0;
  static const char* const kFormats[][2] = {
      {"audio/x-mpegurl", "m3u"}, {"audio/x-scpls", "pls"}, {"video/x-ms-asf", "asx"}, {"application/vnd.ms-wpl", "wpl"}};
  for (const auto& theFormat : kFormats) {
    uint8_t* theBytes = static_cast<uint8_t*>(yrMalloc(aSize + 1));
    memcpy(theBytes, aData, aSize);
    yrMemoryStream theStream(theBytes, aSize, yrCString(theFormat[0]), true);
    theStream.SetFilePath(yrCString((std::string("/music/Album/list.") + theFormat[1]).c_str()));
    std::unique_ptr<PlaylistParser> theParser(PlaylistFileParsers_Get().Create(&theStream, theFormat[0], theFormat[1]));
    if (!theParser) abort();
    int theCount = 0;
    theParser->ParseAll(Count, &theCount);
    PlaylistParserEntry theEntry;
    if (theParser->FetchEntryAtIndex(0, &theEntry)) theParser->FetchNextEntry(&theEntry);
    if (theCount > 2 && theParser->FetchEntryAtIndex((uint32_t)theCount - 1, &theEntry)) theParser->FetchNextEntry(&theEntry);
    theParser->FetchEntryAtPos(aSize / 2, &theEntry);
  }
  return 0;
}
