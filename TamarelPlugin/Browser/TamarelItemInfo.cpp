// The media description of one database row.
#include "TamarelItemInfo.h"

#include "CDSPluginRecords.h"
#include "TamarelBrowserView.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "yrSQLiteDB.h"

namespace {

enum class Kind { kUInt32, kUInt64, kText };
struct ResourceTag {
  const char* mKey;
  const char* mTag;
  Kind mKind;
};
// Media-info keys copied into a resource info, in this order; missing values are written as 0 or "".
constexpr ResourceTag kResourceTags[] = {
    {"wi", kCDSTag_Width, Kind::kUInt32},          {"he", kCDSTag_Height, Kind::kUInt32},
    {"du", kCDSTag_Duration, Kind::kUInt32},       {"br", kCDSTag_Bitrate, Kind::kUInt32},
    {"cd", kCDSTag_ColorDepth, Kind::kUInt32},     {"bs", kCDSTag_BitsPerSample, Kind::kUInt32},
    {"sf", kCDSTag_SampleFrequency, Kind::kUInt32}, {"ac", kCDSTag_AudioChannels, Kind::kUInt32},
    {"fs", kCDSTag_MediaSize, Kind::kUInt64},      {"ns", "ntsi", Kind::kUInt64},
    {"fe", "ext ", Kind::kText},                   {"mt", kCDSTag_MimeType, Kind::kText},
    {"dl", kCDSTag_DLNAInfo, Kind::kText},         {"ru", kCDSTag_ResumeUpload, Kind::kUInt32},
    {"lv", kCDSTag_Live, Kind::kUInt32},
};
constexpr uint32_t kHTTPRestriction_NoByteSeek = 0x02;

}  // namespace

TamarelItemInfo::TamarelItemInfo(TamarelDataBaseCalls* aDataBase, const TamarelObjectLocator* aLocator,
                                 yrSQLiteResultCursor* aCursor)
    : mDataBase(aDataBase) {
  int64_t theNumber = 0;
  if (aLocator != nullptr && aLocator->mfContainer) {
    if (aCursor->GetInt64NotNull("ContainerKey", &theNumber)) mKey = theNumber;
  } else {
    const char* theMetaData = nullptr;
    if (aCursor->GetTextNotNull("MetaData", &theMetaData)) {
      Deserialize(theMetaData);
      Finalize();
    }
    if (aCursor->GetInt64NotNull("MediaKey", &theNumber)) mKey = theNumber;
  }
  mfParentalLock = aCursor->GetInt64NotNull("ParentalLock", &theNumber) && static_cast<uint32_t>(theNumber) != 0;
  mfUploading = aCursor->GetInt64NotNull("Uploading", &theNumber) && static_cast<uint32_t>(theNumber) != 0;
}

yrCString TamarelItemInfo::GetPath(TamarelPathCache* aPathCache) {
  if (!mfGotFilePath) {
    mfGotFilePath = true;
    if (mDataBase != nullptr && mKey != 0) {
      const yrCString thePath = mDataBase->GetPath(mKey, true, aPathCache);
      if (!thePath.IsEmpty()) SetFilePath(thePath.c_str());
    }
  }
  return GetFilePath();
}

yrCString TamarelItemInfo::GetIFOPath(TamarelPathCache* aPathCache, bool afSetAsFile) {
  const yrCString thePath = GetPath(aPathCache);
  if (thePath.IsEmpty()) return yrCString();
  const yrCString theIFO = TamarelHelper::GetIFOFilePath(thePath.c_str());
  if (afSetAsFile && !theIFO.IsEmpty()) SetFilePath(theIFO.c_str());
  return theIFO;
}

bool TamarelItemInfo::Fill(CDSRPResourceInfo* anInfo) {
  yrPropertyList* theList = anInfo->mPropertyList;
  for (const ResourceTag& theTag : kResourceTags) {
    switch (theTag.mKind) {
      case Kind::kUInt32: yrPropertyList_SetUInt32(theList, theTag.mTag, GetUInt32(theTag.mKey)); break;
      case Kind::kUInt64: yrPropertyList_SetUInt64(theList, theTag.mTag, GetUInt64(theTag.mKey)); break;
      case Kind::kText: {
        const char* theText = GetText(theTag.mKey);
        yrPropertyList_SetString(theList, theTag.mTag, theText != nullptr ? theText : "");
        break;
      }
    }
  }
  yrPropertyList_SetUInt32(theList, kCDSTag_NoByteSeek, GetUInt32("hr") & kHTTPRestriction_NoByteSeek);
  return true;
}

bool TamarelItemInfo::Fill(CDSRPRequestInfo* anInfo) {
  anInfo->mFileSize = GetUInt64("fs");
  anInfo->mMimeType = GetString("mt");
  anInfo->mDLNAInfo = GetString("dl");
  anInfo->mFilePath = GetFilePath();
  anInfo->mLive = GetUInt32("lv");
  return true;
}
