// MPEG-DASH manifest parser (see the header).
#include "DASHParser.h"

#include <stddef.h>

#include <memory>
#include <vector>

#include "VintrelDocument.h"
#include "yrLog.h"
#include "yrXMLDocument.h"

namespace {
constexpr int kLogModule = 8;
constexpr const char* kMPDMimeType = "application/dash+xml";
constexpr const char* kUVSMimeType = "video/vnd.dece.uvs";

// Missing or unreadable numbers count as 0.
uint32_t UInt32Property(const yrXMLNode* aNode, const char* aName) {
  uint32_t theValue = 0;
  if (!aNode->GetProperty(aName).ToUInt32(theValue)) return 0;
  return theValue;
}

// Reads digits at p (at least one); false on none or when the value passes aLimit.
bool ReadNumber(const char*& p, uint64_t aLimit, uint64_t& aValue) {
  // p moves on for the caller. The limit is tested after each digit, so with a 32-bit limit the
  // 64-bit value cannot wrap. On too large a value p still stands on a digit, which tells this
  // failure from finding no digits.
  const char* theStart = p;
  aValue = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    aValue = aValue * 10 + (uint64_t)(*p - '0');
    if (aValue > aLimit) return false;
  }
  return p != theStart;
}
}  // namespace

DASHParser::DASHParser(yrPropertyList* anEnvironment) : yrMediaParser("DASH", anEnvironment) {}

DASHParser::~DASHParser() = default;

// "PT1H2M3.5S" gives 3600000 + 120000 + 3500 = 3723500 ms. Text it cannot read gives 0, the same
// as a zero duration; that includes date parts such as "P1D".
uint32_t DASHParser::ParseDashTimeProperty(const char* aText) {
  if (aText == nullptr || aText[0] != 'P' || aText[1] != 'T' || aText[2] == 0) return 0;
  constexpr uint64_t kMax = 0xFFFFFFFFu;
  // Hours, minutes and seconds, each at most once and in that order; only seconds take a fraction.
  static const struct {
    char mUnit;
    uint64_t mMS;
  } kUnits[] = {{'H', 3600000}, {'M', 60000}, {'S', 1000}};
  const char* p = aText + 2;
  size_t theNextUnit = 0;
  uint64_t theMS = 0;
  while (*p != 0) {
    uint64_t theWhole = 0;
    bool theHasWhole = ReadNumber(p, kMax, theWhole);
    if (!theHasWhole && *p >= '0' && *p <= '9') return 0;  // too large
    uint64_t theFractionMS = 0;
    bool theHasFraction = false;
    if (*p == '.') {
      ++p;
      // The scale runs 100, 10, 1 and then 0, so digits after the third add nothing: "1.2345S"
      // counts as 1234 ms.
      for (uint64_t theScale = 100; *p >= '0' && *p <= '9'; ++p, theScale /= 10) {
        theFractionMS += (uint64_t)(*p - '0') * theScale;
        theHasFraction = true;
      }
      if (!theHasFraction) return 0;
    }
    if (!theHasWhole && !theHasFraction) return 0;
    // Searching from theNextUnit enforces the order: in "PT5S3M" nothing is left after the
    // seconds, so "M" is not found. A number without a unit, as in "PT5", fails the same way on
    // the NUL.
    size_t u = theNextUnit;
    while (u < sizeof(kUnits) / sizeof(kUnits[0]) && kUnits[u].mUnit != *p) ++u;
    if (u == sizeof(kUnits) / sizeof(kUnits[0])) return 0;
    if (theHasFraction && kUnits[u].mUnit != 'S') return 0;
    theMS += theWhole * kUnits[u].mMS + theFractionMS;
    // The largest whole number times 3600000 fits easily in 64 bits, so testing after the addition
    // is enough. 1193 hours still fit in 32 bits of milliseconds, 1194 do not.
    if (theMS > kMax) return 0;
    theNextUnit = u + 1;
    ++p;
  }
  return (uint32_t)theMS;
}

// Returns null for anything that is not an MPD document; otherwise the caller owns the result. The
// cheap tests come first, so the whole stream is read just for likely candidates.
yrMediaInfo* DASHParser::Parse(yrMediaParserStream& aStream) {
  if (!aStream.IsValid()) return nullptr;
  yruint64 theSize = aStream.GetSize();
  if (theSize == 0 || theSize > VintrelDocument::kMaxSize) return nullptr;

  // Cheap refusal of what is not XML: the first thing after a byte-order mark and blanks is a '<'.
  char theHead[64];
  size_t theHeadLength = aStream.ReadAt(0, theHead, sizeof(theHead));
  size_t i = theHeadLength >= 3 && (unsigned char)theHead[0] == 0xEF && (unsigned char)theHead[1] == 0xBB &&
                     (unsigned char)theHead[2] == 0xBF
                 ? 3
                 : 0;
  while (i < theHeadLength && (theHead[i] == ' ' || theHead[i] == '\t' || theHead[i] == '\r' || theHead[i] == '\n'))
    ++i;
  // An empty stream or 64 bytes of nothing but blanks ends here too, as the '<' must lie within
  // the head.
  if (i >= theHeadLength || theHead[i] != '<') return nullptr;

  std::vector<char> theText((size_t)theSize);
  if (!aStream.ReadExactAt(0, theText.data(), theText.size())) return nullptr;
  VintrelDocument theDocument(theText.data(), theText.size(), yrCString());
  const yrXMLNode* theRoot = theDocument.GetRoot();
  if (theRoot == nullptr || !theRoot->GetName().Equals("MPD", true)) return nullptr;

  std::unique_ptr<yrMediaInfo> theInfo(NewInfo(aStream));
  for (size_t c = 0; c < theRoot->GetChildCount(); ++c) {
    const yrXMLNode* thePeriod = theRoot->GetChildAt(c);
    if (thePeriod->IsElement() && thePeriod->GetName().Equals("Period", true)) ParsePeriodNode(thePeriod, theInfo.get());
  }
  // Set after the periods, so the manifest's type replaces one stored by
  // ParseVideoRepresentations, and AdjustDLNAInfo below works from this value.
  theInfo->SetString("mt", kMPDMimeType);
  theInfo->SetUInt32("hr", 2);
  AdjustDLNAInfo(theInfo.get());
  return theInfo.release();
}

void DASHParser::ParsePeriodNode(const yrXMLNode* aPeriod, yrMediaInfo* anInfo) {
  ParsePeriodProperties(aPeriod, anInfo);
  for (size_t c = 0; c < aPeriod->GetChildCount(); ++c) {
    // Any child element is treated as a set, whatever its name; one without a ContentComponent is
    // logged and skipped.
    const yrXMLNode* theSet = aPeriod->GetChildAt(c);
    if (!theSet->IsElement()) continue;
    // Read before the component is checked, so a set that is then skipped still leaves its
    // protection scheme in "pr", which AdjustDLNAInfo takes as the sign of encryption.
    if (const yrXMLNode* theProtection = theSet->GetFirstChild("ContentProtection"))
      anInfo->SetString("pr", theProtection->GetProperty("schemeIdUri"));
    const yrXMLNode* theComponent = theSet->GetFirstChild("ContentComponent");
    if (theComponent == nullptr) {
      yrLogError(kLogModule, "DASH parser: No <ContentComponent> found\n");
      continue;
    }
    yrCString theType = theComponent->GetProperty("contentType");
    if (theType.Equals("video", true))
      ParseVideoRepresentations(theSet, anInfo);
    else if (theType.Equals("audio", true))
      ParseAudioRepresentations(theSet, anInfo);
    else
      yrLogWarning(kLogModule, "DASH parser: Unkown content type: %s, skipping\n", theType.c_str());
  }
}

void DASHParser::ParsePeriodProperties(const yrXMLNode* aPeriod, yrMediaInfo* anInfo) {
  // Whole seconds, rounded down: "PT1.9S" is stored as 1.
  anInfo->SetUInt32("du", ParseDashTimeProperty(aPeriod->GetProperty("duration").c_str()) / 1000);
}

void DASHParser::ParseVideoRepresentations(const yrXMLNode* aSet, yrMediaInfo* anInfo) {
  const yrXMLNode* theChosen = nullptr;
  uint32_t theHeight = 0;
  for (const yrXMLNode* theRepresentation : aSet->GetChildren("Representation")) {
    uint32_t h = UInt32Property(theRepresentation, "height");
    // The tallest representation wins. On equal heights the first one stays, and one without a
    // readable height is not chosen, since 0 is not above the starting value.
    if (h > theHeight) {
      theHeight = h;
      theChosen = theRepresentation;
    }
  }
  if (theChosen == nullptr) return;
  uint32_t theWidth = UInt32Property(theChosen, "width");
  yrCString theCodec = theChosen->GetProperty("codecs");
  size_t theDot = theCodec.Find('.');
  // Drops the profile part: "avc1.640028" becomes "avc1".
  if (theDot != yrCString::npos) theCodec.Truncate(theDot);
  yrLogDebug(kLogModule, "DASH parser: Video codec(simplied) is: %s\n", theCodec.c_str());
  // Without a width nothing of this set is stored, not even the height.
  if (theWidth == 0) return;
  anInfo->SetUInt32("wi", theWidth);
  anInfo->SetUInt32("he", theHeight);
  anInfo->SetInt32("vr", -1);
  anInfo->SetUInt32("mv", UInt32Property(theChosen, "bandwidth"));
  if (theCodec.Contains("AVC1", true)) anInfo->SetString("vc", "AVC1");
  yrCString theMimeType = theChosen->GetProperty("mimeType");
  anInfo->SetString("mt", theMimeType == "video/mp4" ? yrCString(kUVSMimeType) : theMimeType);
}

void DASHParser::ParseAudioRepresentations(const yrXMLNode* aSet, yrMediaInfo* anInfo) {
  const yrXMLNode* theChosen = nullptr;
  uint32_t theBandwidth = 0;
  for (const yrXMLNode* theRepresentation : aSet->GetChildren("Representation")) {
    uint32_t b = UInt32Property(theRepresentation, "bandwidth");
    // Picks by bandwidth: of 64000, 128000 and 128000 the second is taken. If none has a readable
    // bandwidth, no audio values are stored.
    if (b > theBandwidth) {
      theBandwidth = b;
      theChosen = theRepresentation;
    }
  }
  if (theChosen == nullptr) return;
  anInfo->SetUInt32("ma", theBandwidth);
  anInfo->SetInt32("ar", -1);
  anInfo->SetUInt32("sf", UInt32Property(theChosen, "sampleRate"));
  anInfo->SetUInt32("ac", UInt32Property(theChosen, "numChannels"));
  yrCString theCodec = theChosen->GetProperty("codecs");
  if (theCodec == "mp4a.40.2" || theCodec == "mp4a.40.02") anInfo->SetString("ca", "AAC_LC");
}

bool DASHParser::AdjustDLNAInfo(yrMediaInfo* anInfo) {
  if (anInfo == nullptr) return true;
  // The limit is exclusive: a height of 720 counts as SD, 1080 as HD.
  bool theHD = anInfo->GetUInt32("he") > 720;
  bool theEncrypted = !anInfo->GetString("pr").IsEmpty();
  yrCString theMimeType = anInfo->GetString("mt");
  if (theMimeType == kUVSMimeType) {
    // Builds names such as "video/vnd.dece.uvshd 1" for encrypted HD. They must stay in step with
    // the list in GetDLNAInfo.
    anInfo->SetString("mt", yrCString(kUVSMimeType) + (theHD ? "hd " : "sd ") + (theEncrypted ? "1" : "0"));
    anInfo->SetString("dl", theHD ? "DLNA.ORG_PN=DASH_AVC_MP4_HD" : "DLNA.ORG_PN=DASH_AVC_MP4_SD");
  } else if (theMimeType == "video/mpeg") {
    anInfo->SetString("dl", theHD ? "DLNA.ORG_PN=DASH_AVC_TS_HD_ISO" : "DLNA.ORG_PN=DASH_AVC_TS_SD_ISO");
  } else if (theMimeType == kMPDMimeType) {
    anInfo->SetString("dl", "DLNA.ORG_PN=DASH_MPD");
  }
  anInfo->SetInt32("br", -1);
  return true;
}

yrCString DASHParser::GetDLNAInfo() {
  return yrCString(
      "video/vnd.dece.uvshd 0:DLNA.ORG_PN=DASH_AVC_MP4_HD,video/vnd.dece.uvshd 1:DLNA.ORG_PN=DASH_AVC_MP4_HD,"
      "video/vnd.dece.uvssd 0:DLNA.ORG_PN=DASH_AVC_MP4_SD,video/vnd.dece.uvssd 1:DLNA.ORG_PN=DASH_AVC_MP4_SD,"
      "video/mpeg:DLNA.ORG_PN=DASH_AVC_TS_HD_ISO,video/mpeg:DLNA.ORG_PN=DASH_AVC_TS_SD_ISO,"
      "application/dash+xml:DLNA.ORG_PN=DASH_MPD");
}
