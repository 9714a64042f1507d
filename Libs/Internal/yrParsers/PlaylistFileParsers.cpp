/*
 * Registers the M3U, PLS, ASX and WPL parsers in a factory and keeps one shared, read-only
 * instance.
 */
#include "PlaylistFileParsers.h"

#include "ASXParser.h"
#include "M3UParser.h"
#include "PLSParser.h"
#include "WPLParser.h"

void PlaylistFileParsers_RegisterAll(PlaylistParserFactory* aFactory) {
  M3UParser::RegisterTo(aFactory);
  PLSParser::RegisterTo(aFactory);
  ASXParser::RegisterTo(aFactory);
  WPLParser::RegisterTo(aFactory);
}

const PlaylistParserFactory& PlaylistFileParsers_Get() {
  // C++ runs this initializer once, even when several threads arrive together.
  static const PlaylistParserFactory sFactory = [] {
    PlaylistParserFactory theFactory;
    PlaylistFileParsers_RegisterAll(&theFactory);
    return theFactory;
  }();
  return sFactory;
}
