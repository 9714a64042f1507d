// Text helpers shared by the parsers: tag names to info members, dates, and making text valid UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "yrMediaInfo.h"

// Applies one tag (name compared without case: "title", "artist", "album_artist", "album", "genre",
// "track"/"tracknumber", "disc"/"discnumber", "date"/"year", "creation_time", ...) to the info.
// The value is made valid UTF-8 and trimmed; an empty value changes nothing. The album artist is only a
// fallback for the creator. A date the tags state fills "da" unless one did already; a container's
// "creation_time" (when the file was made) fills it only until a tag states one, whichever is read first
// (the info marks such a date with kMediaTags_ContainerDateKey meanwhile; the parser manager drops the
// mark). Unknown names are ignored.
void yrMediaTags_Apply(yrMediaInfo& anInfo, const char* aName, const char* aValue);
constexpr const char* kMediaTags_ContainerDateKey = "dc";

// "1991", "1991-05-06", "2010:05:06 12:30:00", "2012-01-02T03:04:05Z" ... to the "da" form
// "YYYY;MM;DD;HH:MM:SS" with as many fields as the text gives. Empty when there is no leading year.
std::string yrMediaTags_MakeDate(const char* aText);

// Leading decimal number of "3", "3/12", " 03 "; 0 when there is none.
uint32_t yrMediaTags_LeadingNumber(const char* aText);

// Text as valid UTF-8: valid sequences are kept, every other byte is read as Latin-1.
std::string yrMediaTags_MakeValidUTF8(const char* aText, size_t aLength);
std::string yrMediaTags_Latin1ToUTF8(const char* aText, size_t aLength);
// UTF-16 with a byte-order mark (afHasBOM) or big-endian without one; stops at a NUL code unit.
std::string yrMediaTags_UTF16ToUTF8(const unsigned char* aText, size_t aLength, bool afHasBOM);

// Title for a file without a title tag: the base name, as valid UTF-8.
std::string yrMediaTags_TitleFromFileName(const char* aName);

// Name of an ID3v1 genre number; null beyond the table.
const char* yrMediaTags_ID3Genre(unsigned aNumber);
