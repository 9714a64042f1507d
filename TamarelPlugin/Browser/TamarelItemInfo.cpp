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
constexpr size_t kResourceTagCount = sizeof(kResourceTags) / sizeof(kResourceTags[0]);
constexpr uint32_t kHTTPRestriction_NoByteSeek = 0x02;

// Slot of each two-letter lower-case key among the resource tags (then "hr"), so that Fill walks the
// values once: kNoSlot for every other key.
constexpr uint8_t kNoSlot = 0xFF;
constexpr size_t kHTTPRestrictionSlot = kResourceTagCount;
constexpr size_t kLetters = 26;
constexpr bool IsLower(char aChar) { return aChar >= 'a' && aChar <= 'z'; }
struct SlotTable {
  uint8_t mSlots[kLetters * kLetters];
};
constexpr size_t LetterPair(char aFirst, char aSecond) {
  return static_cast<size_t>(aFirst - 'a') * kLetters + static_cast<size_t>(aSecond - 'a');
}
constexpr SlotTable MakeSlotTable() {
  SlotTable theTable{};
  for (uint8_t& theSlot : theTable.mSlots) theSlot = kNoSlot;
  for (size_t i = 0; i < kResourceTagCount; ++i)
    theTable.mSlots[LetterPair(kResourceTags[i].mKey[0], kResourceTags[i].mKey[1])] = static_cast<uint8_t>(i);
  theTable.mSlots[LetterPair('h', 'r')] = static_cast<uint8_t>(kHTTPRestrictionSlot);
  return theTable;
}
constexpr SlotTable kSlotTable = MakeSlotTable();
constexpr bool AllKeysAreTwoLowerLetters() {
  for (const ResourceTag& theTag : kResourceTags)
    if (!IsLower(theTag.mKey[0]) || !IsLower(theTag.mKey[1]) || theTag.mKey[2] != '\0') return false;
  return true;
}
static_assert(AllKeysAreTwoLowerLetters() && kHTTPRestrictionSlot < kNoSlot, "each key has a slot of one byte");

}  // namespace

TamarelItemInfo::TamarelItemInfo(TamarelDataBaseCalls* aDataBase, const TamarelObjectLocator* aLocator,
                                 yrSQLiteResultCursor* aCursor, bool afValuesOnly)
    : mDataBase(aDataBase) {
  int64_t theNumber = 0;
  if (aLocator != nullptr && aLocator->mfContainer) {
    if (aCursor->GetInt64NotNull("ContainerKey", &theNumber)) mKey = theNumber;
  } else {
    const char* theMetaData = nullptr;
    if (aCursor->GetTextNotNull("MetaData", &theMetaData)) {
      if (afValuesOnly)
        DeserializeValues(theMetaData);
      else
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
  // Each known value found in one walk, then written in the table's order.
  const Value* theFound[kResourceTagCount + 1] = {};
  const size_t theCount = GetCount();
  for (size_t i = 0; i < theCount; ++i) {
    const Value* theValue = GetValueAt(i);
    const uint64_t thePacked = theValue->GetPackedKey();
    const char theFirst = static_cast<char>(thePacked), theSecond = static_cast<char>(thePacked >> 8);
    if ((thePacked >> 56) != 2 || !IsLower(theFirst) || !IsLower(theSecond)) continue;
    const uint8_t theSlot = kSlotTable.mSlots[LetterPair(theFirst, theSecond)];
    if (theSlot != kNoSlot) theFound[theSlot] = theValue;
  }
  // Handed to the list in one change.
  yrPropertyEntry theEntries[kResourceTagCount + 1];
  for (size_t i = 0; i < kResourceTagCount; ++i) {
    const ResourceTag& theTag = kResourceTags[i];
    const Value* theValue = theFound[i];
    yrPropertyEntry& theEntry = theEntries[i];
    theEntry.mKey = theTag.mTag;
    theEntry.mText = nullptr;
    theEntry.mValue = 0;
    switch (theTag.mKind) {
      case Kind::kUInt32:
        theEntry.mType = kyrProperty_UInt32;
        if (theValue != nullptr) theEntry.mValue = theValue->ToUInt32();
        break;
      case Kind::kUInt64:
        theEntry.mType = kyrProperty_UInt64;
        if (theValue != nullptr) theEntry.mValue = theValue->ToUInt64();
        break;
      case Kind::kText: {
        const char* theText = theValue != nullptr ? theValue->ToText() : nullptr;
        theEntry.mType = kyrProperty_String;
        theEntry.mText = theText != nullptr ? theText : "";
        break;
      }
    }
  }
  const Value* theRestrictions = theFound[kHTTPRestrictionSlot];
  theEntries[kResourceTagCount] = {kCDSTag_NoByteSeek, nullptr,
                                   (theRestrictions != nullptr ? theRestrictions->ToUInt32() : 0) & kHTTPRestriction_NoByteSeek,
                                   kyrProperty_UInt32};
  yrPropertyList_SetEntries(anInfo->mPropertyList, theEntries, static_cast<uint32_t>(kResourceTagCount + 1));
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
