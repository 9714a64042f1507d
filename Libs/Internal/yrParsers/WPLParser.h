// WPL playlists ("application/vnd.ms-wpl", extension "wpl"): every <media src="..."/> element of the
// document is one entry (no titles). The src attribute name is case-sensitive, as in the format.
#pragma once

#include "KeywordPlaylistParser.h"

class PlaylistParserFactory;

class WPLParser : public KeywordPlaylistParser {
public:
  explicit WPLParser(yrStream* aStream);

  static PlaylistParser* Create(yrStream* aStream);
  static void RegisterTo(PlaylistParserFactory* aFactory);

  bool ParseAll(PlaylistParserCallback aCallback, void* aUserData) override;
  bool FoundKeyword(const yrCString& aKeyword) override;

private:
  bool HandleEntry();
};
