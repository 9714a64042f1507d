// The containers the scanner reads through FFmpeg (WAV, Ogg, AVI, MPEG program and transport streams,
// MPEG video, ASF, AC-3, AAC, DTS), and the fall-back of the MP4 and Matroska parsers: our side of it,
// the stream FFmpeg reads through, the tags and the facts taken from what FFmpeg found. FFmpeg itself is
// the system's library, not instrumented here.
#include <memory>

#include "DovraneParsers.h"
#include "FuzzCommon.h"
#include "FuzzParsers.h"

namespace {

yrMediaParserManager& Manager() {
  static yrMediaParserManager* sManager = fuzz::NewParserManager({
      new RIFFParser(), new WAVParser(), new MPEGVideoParser(), new MPEGPSParser2(), new MPEGTSParser2(),
      new WMParser(), new AC3Parser(), new AACParser(), new DTSParser(), new OGGParser(), new MP4Parser(),
      new MKVParser()});
  return *sManager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > (1u << 20)) return 0;
  yrMemoryMediaParserStream theStream(aData, aSize, "/fuzz/x");
  std::unique_ptr<yrMediaInfo> theInfo(Manager().Parse(theStream));
  if (theInfo) {
    yrMediaInfo theCopy;
    if (!theCopy.Deserialize(theInfo->Serialize().c_str())) abort();
  }
  return 0;
}
