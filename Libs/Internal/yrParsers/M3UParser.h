// M3U playlists ("audio/x-mpegurl", extension "m3u"): plain lists of references, extended M3U with
// #EXTINF durations and titles, the "#V3M3U" dialect (#EXTINF:<duration>,<x>,<title>), and the HTTP Live
// Streaming tags, which are reported as entries of their own with the URI "SpecificsTags" and the tag
// line as specific tags. A "#EXT-X-STREAM-INF:" line rides on the entry of the reference after it.
#pragma once

#include <stdint.h>

#include "PlaylistParser.h"
#include "TextLineParser.h"

class PlaylistParserFactory;

// Values of ParseTags (numbers of the tags: M3UParser::kTag_...).
struct M3UKeyTag {
  uint32_t mMethod = 0;     // 1: AES-128
  char* mURI = nullptr;     // new[]; null when absent
  char* mIV = nullptr;      // new[], the hex digits after "0x"; null when absent
};

struct M3UStreamInfTag {
  int32_t mProgramID = 0;
  uint32_t mBandwidth = 0;
  char* mCodecs = nullptr;  // new[]; null when absent
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};

class M3UParser : public PlaylistParser, public TextLineParser {
public:
  enum {
    kTag_Version = 0,         // uint32_t
    kTag_TargetDuration = 1,  // uint32_t
    kTag_Key = 2,             // M3UKeyTag
    kTag_StreamInf = 3,       // M3UStreamInfTag
    kTag_MediaSequence = 4,   // char[] (new[])
    kTag_ProgramDateTime = 5, // char[] (new[])
    kTag_AllowCache = 6,      // uint8_t
    kTag_EndList = 7,         // uint8_t
  };

  explicit M3UParser(yrStream* aStream);
  // aParentURL: what relative references are resolved against.
  M3UParser(yrStream* aStream, const char* aParentURL);

  static PlaylistParser* Create(yrStream* aStream);
  static void RegisterTo(PlaylistParserFactory* aFactory);

  bool SeekBytes(const yruint64& aPosition) override;
  bool ParseAll(PlaylistParserCallback aCallback, void* aUserData) override;

  // Decodes one HTTP Live Streaming tag line into a new value (free it with FreeTag); the tag's number,
  // or -1 (value untouched) when the line is none of them.
  static int ParseTags(yrCString aLine, void** aValue);
  static void FreeTag(int aTag, void* aValue);
};
