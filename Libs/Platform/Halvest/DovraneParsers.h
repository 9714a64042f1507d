// The standard media parsers, one class per format family, each constructed with the environment list.
//
// Pictures, MP3, FLAC, MP4 (ISO base media: MP4, M4A, MOV, 3GP) and Matroska/WebM are read in-house
// from their headers (fast, small, and they give the byte offset of cover art), so a music, photo and
// video library is scanned without FFmpeg. The other containers, and the rare MP4 forms the in-house
// reader leaves aside (compressed or fragmented movie headers), go through FFmpeg with the demuxer
// named up front, so nothing is probed, and with stream-info decoding only where the headers lack what
// the keys need (MPEG PS/TS and elementary streams).
//
// ELF, EXE, ZIP and INI files are recognised as not being media: their parsers return null so no row
// of an unknown media type is ever stored.
#pragma once

#include <stdint.h>

#include <memory>

#include "yrMediaParser.h"

#define DOVRANE_PARSER(Name)                                         \
  class Name : public yrMediaParser {                                \
  public:                                                            \
    explicit Name(yrPropertyList* anEnvironment = nullptr);          \
    yrMediaInfo* Parse(yrMediaParserStream& aStream) override;       \
    yrCString GetDLNAInfo() override;                                \
  }

// Pictures.
DOVRANE_PARSER(JPEGParser);
DOVRANE_PARSER(JPSParser);  // stereo JPEG (.jps), read as JPEG
DOVRANE_PARSER(MPOParser);  // multi-picture JPEG (.mpo), read as JPEG
DOVRANE_PARSER(PNGParser);
DOVRANE_PARSER(GIFParser);
DOVRANE_PARSER(BMPParser);

// Audio read in-house.
DOVRANE_PARSER(MP3Parser);
DOVRANE_PARSER(FLACParser);

// Containers and streams read through FFmpeg (MP4 and MKV: in-house, FFmpeg as the fall-back).
DOVRANE_PARSER(RIFFParser);       // AVI
DOVRANE_PARSER(WAVParser);        // WAV (PCM)
DOVRANE_PARSER(MPEGVideoParser);  // MPEG-1/2 video elementary stream
DOVRANE_PARSER(MPEGPSParser2);    // MPEG program stream, VOB
DOVRANE_PARSER(MPEGTSParser2);    // MPEG transport stream, 188 and 192-byte packets
DOVRANE_PARSER(WMParser);         // ASF: WMA and WMV
DOVRANE_PARSER(AC3Parser);
DOVRANE_PARSER(AACParser);  // ADTS
DOVRANE_PARSER(DTSParser);
DOVRANE_PARSER(OGGParser);
DOVRANE_PARSER(MP4Parser);  // MP4, M4A, MOV, 3GP
DOVRANE_PARSER(MKVParser);  // Matroska, WebM

// Playlists, by extension with a light look at the content: M3U, PLS, ASX, WPL.
DOVRANE_PARSER(PlaylistFileParser);

// Known non-media files: always null.
DOVRANE_PARSER(ELFParser);
DOVRANE_PARSER(EXEParser);
DOVRANE_PARSER(ZIPParser);
DOVRANE_PARSER(IniParser);

#undef DOVRANE_PARSER

class yrMediaParserManager;

// A parser manager with the standard parsers (anOptions as for AddStandardParsers) and the parsers
// above in the content plug-in's order, without the plug-in's own (DASH, subtitles): how the tools and
// the tests parse a file as the scan would.
std::unique_ptr<yrMediaParserManager> Dovrane_NewParserManager(uint32_t anOptions);
