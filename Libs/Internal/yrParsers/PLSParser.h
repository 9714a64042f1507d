// PLS playlists ("audio/x-scpls", extension "pls"): ini-like "File<n>", "Title<n>" and "Length<n>" keys
// (any letter case, any order); keys that share a number make one entry, which is reported when a key
// with another number comes or at the end. A File/Title/Length key whose number does not read ends the
// parse (what was reported stays reported).
#pragma once

#include <stdint.h>

#include "PlaylistParser.h"
#include "TextLineParser.h"

class PlaylistParserFactory;

class PLSParser : public PlaylistParser, public TextLineParser {
public:
  explicit PLSParser(yrStream* aStream);

  static PlaylistParser* Create(yrStream* aStream);
  static void RegisterTo(PlaylistParserFactory* aFactory);

  bool SeekBytes(const yruint64& aPosition) override;
  bool ParseAll(PlaylistParserCallback aCallback, void* aUserData) override;

private:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

  // Whether the key's number starts a new entry (reporting the finished one); false: stop parsing.
  bool CheckNewEntry(PlaylistParserEntry* anEntry, PlaylistParserCallback aCallback, void* aUserData,
                     const yrCString& aNumber, const yrCString& aValue, bool afFlush);

  uint32_t mIndex = kNoIndex;
};
