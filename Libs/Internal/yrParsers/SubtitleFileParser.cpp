#include "SubtitleFileParser.h"

#include "yrPathName.h"

namespace {

struct SubtitleFormat {
  const char* mExtension;
  const char* mFormat;
  const char* mMimeType;
};

// Each format with the type players look for among an item's resources: SubRip as "text/srt" (Kodi's
// UPnP client takes it, VLC any "text/" type); SAMI as "smi/caption", the type of the TVs that show SAMI
// subtitles of UPnP servers (no other client here takes SAMI at all).
constexpr SubtitleFormat kFormats[] = {
    {"srt", "SUBRIP", "text/srt"},
    {"sami", "SAMI", "smi/caption"},
    {"smi", "SAMI", "smi/caption"},
};

// What older versions stored for every format: such a stored info is still a subtitle item, and is
// announced and served with its format's type (GetMimeType).
constexpr char kGenericMimeType[] = "text/plain";
constexpr char kDLNAMarker[] = "YARRO.COM_SUB=";

const SubtitleFormat* FindByExtension(const char* anExtension) {
  if (anExtension == nullptr) return nullptr;
  for (const SubtitleFormat& theFormat : kFormats)
    if (yrCString(anExtension).CompareNoCase(theFormat.mExtension) == 0) return &theFormat;
  return nullptr;
}

}  // namespace

SubtitleFileParser::SubtitleFileParser(yrPropertyList* anEnvironment) : yrMediaParser("SUB", anEnvironment, false) {
  // Only offered files with these extensions: no other file can be one.
  for (const SubtitleFormat& theFormat : kFormats) AddExtensions(theFormat.mExtension);
}

SubtitleFileParser::~SubtitleFileParser() = default;

const char* SubtitleFileParser::GetFormat(const char* anExtension) {
  const SubtitleFormat* theFormat = FindByExtension(anExtension);
  return theFormat != nullptr ? theFormat->mFormat : "";
}

yrCString SubtitleFileParser::GetMimeType(const yrMediaInfo& anInfo) {
  const yrCString theStored = anInfo.GetString("mt");
  if (theStored != kGenericMimeType) return theStored;
  const yrCString theFormat = anInfo.GetString("su");
  for (const SubtitleFormat& theKnown : kFormats)
    if (theFormat == theKnown.mFormat) return theKnown.mMimeType;
  return theStored;
}

yrMediaInfo* SubtitleFileParser::Parse(yrMediaParserStream& aStream) {
  const yrPathName thePath(aStream.GetFullPath());
  yrCString theExtension = thePath.GetExtension();
  theExtension.ToLower();
  const SubtitleFormat* theKnown = FindByExtension(theExtension.c_str());
  if (theKnown == nullptr) return nullptr;
  const yrCString theFormat(theKnown->mFormat);
  yrMediaInfo* theInfo = new yrMediaInfo();
  theInfo->SetName(thePath.GetName().c_str());
  theInfo->SetFileName(thePath.GetFileName().c_str());
  theInfo->SetString("su", theFormat);
  theInfo->SetString("mt", theKnown->mMimeType);
  theInfo->SetString("dl", yrCString(kDLNAMarker) + theFormat);
  // The database keeps only files whose format it was told.
  theInfo->SetString("fe", theExtension);
  return theInfo;
}

yrCString SubtitleFileParser::GetDLNAInfo() {
  yrCString theList;
  for (const SubtitleFormat& theFormat : kFormats) {
    const yrCString theEntry = yrCString(theFormat.mMimeType) + ":DLNA.ORG_PN=" + theFormat.mFormat;
    if (theList.Find(theEntry.c_str()) != yrCString::npos) continue;
    if (!theList.IsEmpty()) theList += ",";
    theList += theEntry;
  }
  return theList;
}

bool SubtitleFileParser::AdjustDLNAInfo(yrMediaInfo* anInfo) {
  if (anInfo == nullptr) return false;
  const yrCString theType = anInfo->GetString("mt");
  bool fSubtitle = theType == kGenericMimeType;
  for (const SubtitleFormat& theFormat : kFormats) fSubtitle = fSubtitle || (theType == theFormat.mMimeType);
  if (!fSubtitle) return false;
  anInfo->SetString("cn", "item");
  return true;
}
