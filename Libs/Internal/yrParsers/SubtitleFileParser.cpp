#include "SubtitleFileParser.h"

#include "yrPathName.h"

namespace {

struct SubtitleFormat {
  const char* mExtension;
  const char* mFormat;
};

constexpr SubtitleFormat kFormats[] = {
    {"srt", "SUBRIP"},
    {"sami", "SAMI"},
    {"smi", "SAMI"},
};

constexpr char kMimeType[] = "text/plain";
constexpr char kDLNAMarker[] = "YARRO.COM_SUB=";

}  // namespace

SubtitleFileParser::SubtitleFileParser(yrPropertyList* anEnvironment) : yrMediaParser("SUB", anEnvironment, false) {
  // Only offered files with these extensions: no other file can be one.
  for (const SubtitleFormat& theFormat : kFormats) AddExtensions(theFormat.mExtension);
}

SubtitleFileParser::~SubtitleFileParser() = default;

const char* SubtitleFileParser::GetFormat(const char* anExtension) {
  if (anExtension == nullptr) return "";
  for (const SubtitleFormat& theFormat : kFormats)
    if (yrCString(anExtension).CompareNoCase(theFormat.mExtension) == 0) return theFormat.mFormat;
  return "";
}

yrMediaInfo* SubtitleFileParser::Parse(yrMediaParserStream& aStream) {
  const yrPathName thePath(aStream.GetFullPath());
  yrCString theExtension = thePath.GetExtension();
  theExtension.ToLower();
  const yrCString theFormat(GetFormat(theExtension.c_str()));
  if (theFormat.IsEmpty()) return nullptr;
  yrMediaInfo* theInfo = new yrMediaInfo();
  theInfo->SetName(thePath.GetName().c_str());
  theInfo->SetFileName(thePath.GetFileName().c_str());
  theInfo->SetString("su", theFormat);
  theInfo->SetString("mt", kMimeType);
  theInfo->SetString("dl", yrCString(kDLNAMarker) + theFormat);
  // The database keeps only files whose format it was told.
  theInfo->SetString("fe", theExtension);
  return theInfo;
}

yrCString SubtitleFileParser::GetDLNAInfo() {
  yrCString theList;
  for (const SubtitleFormat& theFormat : kFormats) {
    const yrCString theEntry = yrCString(kMimeType) + ":DLNA.ORG_PN=" + theFormat.mFormat;
    if (theList.Find(theEntry.c_str()) != yrCString::npos) continue;
    if (!theList.IsEmpty()) theList += ",";
    theList += theEntry;
  }
  return theList;
}

bool SubtitleFileParser::AdjustDLNAInfo(yrMediaInfo* anInfo) {
  if (anInfo == nullptr || anInfo->GetString("mt") != kMimeType) return false;
  anInfo->SetString("cn", "item");
  return true;
}
