// ASX playlists ("video/x-ms-asf", extension "asx"): each <entry>...</entry> block is one entry, its
// title from <title> and its URI from the href of <ref> (the last ones of the block count). Entries
// without a usable URI are skipped and take no index.
#pragma once

#include "KeywordPlaylistParser.h"

class PlaylistParserFactory;

class ASXParser : public KeywordPlaylistParser {
public:
  explicit ASXParser(yrStream* aStream);

  static PlaylistParser* Create(yrStream* aStream);
  static void RegisterTo(PlaylistParserFactory* aFactory);

  bool ParseAll(PlaylistParserCallback aCallback, void* aUserData) override;
  bool FoundKeyword(const yrCString& aKeyword) override;

private:
  // The collected inside of one entry element; false when the callback asked to stop.
  bool HandleEntry();
};
