// The file playlist parsers, all registered in one factory (by MIME type, and by extension).
#pragma once

#include "PlaylistParser.h"

void PlaylistFileParsers_RegisterAll(PlaylistParserFactory* aFactory);
// The process's factory holding all of them (made on first use).
const PlaylistParserFactory& PlaylistFileParsers_Get();
