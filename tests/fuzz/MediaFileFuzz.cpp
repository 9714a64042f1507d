// Media files as the scanner reads them: every in-house reader is offered every input (pictures with
// EXIF, MP3 with ID3, FLAC, MP4, Matroska, DASH manifests, subtitles, playlists). The containers that
// go through FFmpeg (AVI, MPEG, ASF, WAV, Ogg and the like) are left out: that is FFmpeg's own code.
#include <string.h>

#include <memory>

#include "DASHParser.h"
#include "DovraneParsers.h"
#include "DovraneAV.h"
#include "FuzzCommon.h"
#include "FuzzParsers.h"
#include "SubtitleFileParser.h"
#include "yrFileStream.h"
#include "yrMemory.h"
#include "yrSeeker.h"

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
  // The audio's place lies inside the file, and a time seek into it stays there.
  if (theInfo->Has("ao") && (theInfo->GetUInt64("ao") >= theInfo->GetUInt64("ae") || theInfo->GetUInt64("ae") > aSize))
    abort();
}

// A time seek as the server maps it, over the input with what the parser told of it.
void Seek(const uint8_t* aData, size_t aSize, const yrMediaInfo& anInfo) {
  if (aSize == 0 || anInfo.GetUInt32("du") == 0) return;
  uint8_t* theBytes = static_cast<uint8_t*>(yrMalloc(aSize));
  memcpy(theBytes, aData, aSize);
  yrMemoryStream theStream(theBytes, aSize, anInfo.GetString("mt"));
  theStream.SetInfo(new yrMediaInfo(anInfo));
  static yrSeekerManager* sSeekers = [] {
    yrSeekerManager* theManager = new yrSeekerManager();
    theManager->AddStandardSeekers();
    return theManager;
  }();
  yrSeeker* theSeeker = sSeekers->GetSeeker(&anInfo);
  if (theSeeker == nullptr) return;
  const yruint64 theDuration = static_cast<yruint64>(anInfo.GetUInt32("du")) * 1000;
  for (yruint64 theTime : {yruint64(1), theDuration / 3, theDuration}) {
    yruint64 theByte = 0;
    if (theSeeker->GetBytePosition(&theStream, theTime, &theByte) && theByte >= aSize) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > (1u << 20)) return 0;
  {
    yrMemoryMediaParserStream theStream(aData, aSize, "/fuzz/x");
    std::unique_ptr<yrMediaInfo> theInfo(Manager().Parse(theStream));
    if (theInfo) Seek(aData, aSize, *theInfo);
    Check(theInfo.release(), aSize);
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
