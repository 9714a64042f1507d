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

#include <functional>
#include <memory>

#include "yrMediaParser.h"
#include "yrTypes.h"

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

// A JPEG's frame header: its first SOFn segment.
struct DovraneJPEGFrame {
  unsigned mMarker = 0;  // 0xC0 to 0xCF; 0xC2, 0xC6, 0xCA and 0xCE are progressive (scans one after the other)
  uint32_t mPrecision = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mComponents = 0;
  uint8_t mSampling[4] = {};  // of the first four components: horizontal factor << 4 | vertical factor
  bool IsProgressive() const { return (mMarker & 0x03) == 0x02; }
};
// Walks a JPEG's segments from its start to its frame header; aSegment sees each segment before it (its marker,
// the marker's position, its length field). False when the stream is no JPEG or its picture data comes first.
bool Dovrane_ReadJPEGFrame(yrMediaParserStream& aStream, DovraneJPEGFrame* aFrame,
                           const std::function<void(unsigned aMarker, yruint64 aPosition, uint32_t aLength)>& aSegment = {});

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
