// Media files as the scanner reads them: every in-house reader is offered every input (pictures with
// EXIF, MP3 with ID3, FLAC, MP4, Matroska, DASH manifests, subtitles, playlists). The containers that
// go through FFmpeg (AVI, MPEG, ASF, WAV, Ogg and the like) are left out: that is FFmpeg's own code.
#include <memory>

#include "DASHParser.h"
#include "DovraneParsers.h"
#include "DovraneAV.h"
#include "FuzzCommon.h"
#include "FuzzParsers.h"
#include "SubtitleFileParser.h"

namespace {

yrMediaParserManager& Manager() {
  static yrMediaParserManager* sManager = fuzz::NewParserManager({
      new JPEGParser(), new JPSParser(), new MPOParser(), new PNGParser(), new MP3Parser(), new GIFParser(),
      new BMPParser(), new ELFParser(), new EXEParser(), new ZIPParser(), new IniParser(), new DASHParser(nullptr),
      new SubtitleFileParser(nullptr)});
  return *sManager;
}

void Check(yrMediaInfo* anInfo, size_t aSize) {
  std::unique_ptr<yrMediaInfo> theInfo(anInfo);
  if (!theInfo) return;
  yrMediaInfo theCopy;
  if (!theCopy.Deserialize(theInfo->Serialize().c_str())) abort();
  if (theInfo->HasEmbeddedPicture() && theInfo->GetEmbeddedPictureOffset() + theInfo->GetEmbeddedPictureSize() > aSize)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > (1u << 20)) return 0;
  {
    yrMemoryMediaParserStream theStream(aData, aSize, "/fuzz/x");
    Check(Manager().Parse(theStream), aSize);
  }
  // The MP4 and Matroska readers alone: their parsers hand what they leave aside to FFmpeg.
  static MP4Parser sMP4;
  static MKVParser sMKV;
  {
    yrMemoryMediaParserStream theStream(aData, aSize, "/fuzz/x.mp4");
    std::unique_ptr<yrMediaInfo> theInfo(yrMediaParser::NewInfo(theStream));
    if (Dovrane_ReadMP4(sMP4, theStream, *theInfo) == kDovraneRead_OK) Check(theInfo.release(), aSize);
  }
  {
    yrMemoryMediaParserStream theStream(aData, aSize, "/fuzz/x.mkv");
    std::unique_ptr<yrMediaInfo> theInfo(yrMediaParser::NewInfo(theStream));
    if (Dovrane_ReadMatroska(sMKV, theStream, *theInfo) == kDovraneRead_OK) Check(theInfo.release(), aSize);
  }
  // DASH manifests and subtitles under their own names.
  static DASHParser sDASH(nullptr);
  static SubtitleFileParser sSubtitles(nullptr);
  {
    yrMemoryMediaParserStream theStream(aData, aSize, "/fuzz/x.mpd");
    Check(sDASH.Parse(theStream), aSize);
  }
  for (const char* theName : {"/fuzz/x.srt", "/fuzz/x.smi"}) {
    yrMemoryMediaParserStream theStream(aData, aSize, theName);
    Check(sSubtitles.Parse(theStream), aSize);
  }
  return 0;
}
