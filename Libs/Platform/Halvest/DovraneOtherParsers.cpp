// Playlists (by extension, with a light look at the text) and the known non-media formats.
#include <string.h>

#include <memory>

#include "DovraneParsers.h"
#include "yrLog.h"
#include "yrPathName.h"

namespace {

constexpr int kLogModule = 60;
constexpr size_t kPlaylistPeek = 512;

// One row serves both sides of the parser: the constructor registers its extension and MIME type,
// and Parse looks a file up by extension and copies both strings into the result.
struct PlaylistRow {
  const char* mExtension;
  const char* mMimeType;
  const char* mMarker;  // text the start of the file must hold (case-insensitive), or null
};

constexpr PlaylistRow kPlaylists[] = {
    {"m3u", "audio/x-mpegurl", nullptr},   {"m3u8", "audio/x-mpegurl", nullptr},
    {"pls", "audio/x-scpls", "[playlist]"}, {"asx", "video/x-ms-asf", "<asx"},
    {"wax", "video/x-ms-asf", "<asx"},      {"wvx", "video/x-ms-asf", "<asx"},
    {"wpl", "application/vnd.ms-wpl", "<smil"},
};

// Tries each offset at which the whole needle still fits, so the text needs no terminating NUL.
// With 512 bytes and the 10 characters of "[playlist]", the last offset tried is 502. The sum is
// compared, not a difference, because aLength - theNeedle would wrap around when the text is
// shorter than the needle.
bool ContainsNoCase(const char* aText, size_t aLength, const char* aNeedle) {
  size_t theNeedle = strlen(aNeedle);
  for (size_t i = 0; i + theNeedle <= aLength; ++i)
    if (yrString_CompareNoCaseN(aText + i, aNeedle, theNeedle) == 0) return true;
  return false;
}

// Shared Parse result of the parsers for non-media formats. The file name goes to the debug log
// and the content is not read, so the extension alone decides.
yrMediaInfo* NotMedia(yrMediaParser& aParser, yrMediaParserStream& aStream) {
  yrLogDebug(kLogModule, "Media parser %s: '%s' is not a media file\n", aParser.GetName().c_str(),
             aStream.GetFullPath().c_str());
  return nullptr;
}

}  // namespace

PlaylistFileParser::PlaylistFileParser(yrPropertyList* anEnvironment) : yrMediaParser("Playlist", anEnvironment) {
  for (const PlaylistRow& theRow : kPlaylists) {
    AddExtensions(theRow.mExtension);
    AddMimeTypes(theRow.mMimeType);
  }
}

yrMediaInfo* PlaylistFileParser::Parse(yrMediaParserStream& aStream) {
  yrCString theExtension = yrPathName(aStream.GetFullPath()).GetExtension();
  const PlaylistRow* theRow = nullptr;
  // The extensions in the table are unique, so at most one row matches although the loop runs on
  // to the end.
  for (const PlaylistRow& theCandidate : kPlaylists)
    if (theExtension.CompareNoCase(theCandidate.mExtension) == 0) theRow = &theCandidate;
  if (theRow == nullptr) return nullptr;
  char thePeek[kPlaylistPeek];
  size_t theCount = aStream.ReadAt(0, thePeek, sizeof(thePeek));
  // A playlist is text: a NUL byte means some other file wearing the extension.
  if (memchr(thePeek, 0, theCount) != nullptr) return nullptr;
  // A row without a marker (m3u, m3u8) accepts whatever passed the NUL check, and an empty file
  // passes for every row. For wpl either "<smil" or "<?wpl" is enough, as the processing
  // instruction may be all that falls within the peeked bytes.
  if (theRow->mMarker != nullptr && theCount != 0 && !ContainsNoCase(thePeek, theCount, theRow->mMarker) &&
      !(strcmp(theRow->mMimeType, "application/vnd.ms-wpl") == 0 && ContainsNoCase(thePeek, theCount, "<?wpl")))
    return nullptr;
  yrMediaInfo* theInfo = NewInfo(aStream);
  theInfo->SetString("mt", theRow->mMimeType);
  // Stores the table's spelling, so a file ending in "M3U8" is recorded as "m3u8".
  theInfo->SetString("fe", theRow->mExtension);
  return theInfo;
}

yrCString PlaylistFileParser::GetDLNAInfo() { return yrCString(); }

ELFParser::ELFParser(yrPropertyList* anEnvironment) : yrMediaParser("ELF", anEnvironment) { AddExtensions("so,elf,o"); }
yrMediaInfo* ELFParser::Parse(yrMediaParserStream& aStream) { return NotMedia(*this, aStream); }
yrCString ELFParser::GetDLNAInfo() { return yrCString(); }

EXEParser::EXEParser(yrPropertyList* anEnvironment) : yrMediaParser("EXE", anEnvironment) { AddExtensions("exe,dll,com"); }
yrMediaInfo* EXEParser::Parse(yrMediaParserStream& aStream) { return NotMedia(*this, aStream); }
yrCString EXEParser::GetDLNAInfo() { return yrCString(); }

ZIPParser::ZIPParser(yrPropertyList* anEnvironment) : yrMediaParser("ZIP", anEnvironment) { AddExtensions("zip,jar"); }
yrMediaInfo* ZIPParser::Parse(yrMediaParserStream& aStream) { return NotMedia(*this, aStream); }
yrCString ZIPParser::GetDLNAInfo() { return yrCString(); }

IniParser::IniParser(yrPropertyList* anEnvironment) : yrMediaParser("INI", anEnvironment) { AddExtensions("ini"); }
yrMediaInfo* IniParser::Parse(yrMediaParserStream& aStream) { return NotMedia(*this, aStream); }
yrCString IniParser::GetDLNAInfo() { return yrCString(); }
