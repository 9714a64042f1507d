// The media description of one database row.
#include "TamarelItemInfo.h"

#include <string.h>

#include <algorithm>

#include "CDSPluginRecords.h"
#include "SubtitleFileParser.h"
#include "TamarelBrowserView.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "yrSQLiteDB.h"

namespace {

// Picks both the conversion a value goes through in Fill and the property type it is handed over
// as; kText also makes TakeValue keep the characters.
enum class Kind { kUInt32, kUInt64, kText };
// Ties a two-letter media-info key to the resource tag it is written as. The position in
// kResourceTags is also the value's slot in mRead, so reordering the table moves slots and entries
// together.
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
// Tested against the "hr" value as a bit, so other bits of that value do not disable byte seeking.
constexpr uint32_t kHTTPRestriction_NoByteSeek = 0x02;

// Slot of each two-letter lower-case key among the resource tags (then "hr" and the values the resource
// logic asks for), so that the values are taken in one walk: kNoSlot for every other key.
constexpr uint8_t kNoSlot = 0xFF;
// The extra slots follow the 15 tags: "hr" is 15, "th" 16, "ps" 17, "hi" 18, "us" 19 and "or" 20,
// which makes 21 with slot 0. A new row in kResourceTags shifts them all, and kReadCount in the
// header must then grow by one.
constexpr size_t kHTTPRestrictionSlot = kResourceTagCount;
constexpr size_t kThumbnailSlot = kResourceTagCount + 1;
constexpr size_t kPlaySingleSlot = kResourceTagCount + 2;
constexpr size_t kIFOSlot = kResourceTagCount + 3;
constexpr size_t kUploadedSlot = kResourceTagCount + 4;
constexpr size_t kOrientationSlot = kResourceTagCount + 5;
static_assert(kOrientationSlot + 1 == TamarelItemInfo::kReadCount, "one slot per value read");
// Gives kResourceTagCount for a key that is not in the table, which the static_assert below turns
// into a build error for the slots Fill relies on.
constexpr size_t SlotOfKey(const char* aKey) {
  for (size_t i = 0; i < kResourceTagCount; ++i)
    if (kResourceTags[i].mKey[0] == aKey[0] && kResourceTags[i].mKey[1] == aKey[1]) return i;
  return kResourceTagCount;
}
// The tags a protocolInfo is made from.
constexpr size_t kMimeTypeSlot = SlotOfKey("mt");
constexpr size_t kDLNAInfoSlot = SlotOfKey("dl");
constexpr size_t kLiveSlot = SlotOfKey("lv");
constexpr size_t kExtensionSlot = SlotOfKey("fe");
static_assert(kMimeTypeSlot < kResourceTagCount && kDLNAInfoSlot < kResourceTagCount && kLiveSlot < kResourceTagCount &&
                  kResourceTags[kMimeTypeSlot].mKind == Kind::kText && kResourceTags[kDLNAInfoSlot].mKind == Kind::kText &&
                  kResourceTags[kExtensionSlot].mKind == Kind::kText,
              "the protocolInfo's tags are filled");
constexpr size_t kLetters = 26;
constexpr bool IsLower(char aChar) { return aChar >= 'a' && aChar <= 'z'; }
struct SlotTable {
  uint8_t mSlots[kLetters * kLetters];
};
// Both characters must be lower-case letters, otherwise the index leaves the table. "wi" gives 22
// * 26 + 8 = 580, and the highest index, for "zz", is 675.
constexpr size_t LetterPair(char aFirst, char aSecond) {
  return static_cast<size_t>(aFirst - 'a') * kLetters + static_cast<size_t>(aSecond - 'a');
}
constexpr SlotTable MakeSlotTable() {
  SlotTable theTable{};
  // Zero is a valid slot (that of "wi"), so the table has to be filled with kNoSlot first;
  // otherwise every unlisted key would be taken for a width.
  for (uint8_t& theSlot : theTable.mSlots) theSlot = kNoSlot;
  for (size_t i = 0; i < kResourceTagCount; ++i)
    theTable.mSlots[LetterPair(kResourceTags[i].mKey[0], kResourceTags[i].mKey[1])] = static_cast<uint8_t>(i);
  theTable.mSlots[LetterPair('h', 'r')] = static_cast<uint8_t>(kHTTPRestrictionSlot);
  theTable.mSlots[LetterPair('t', 'h')] = static_cast<uint8_t>(kThumbnailSlot);
  theTable.mSlots[LetterPair('p', 's')] = static_cast<uint8_t>(kPlaySingleSlot);
  theTable.mSlots[LetterPair('h', 'i')] = static_cast<uint8_t>(kIFOSlot);
  theTable.mSlots[LetterPair('u', 's')] = static_cast<uint8_t>(kUploadedSlot);
  theTable.mSlots[LetterPair('o', 'r')] = static_cast<uint8_t>(kOrientationSlot);
  return theTable;
}
constexpr SlotTable kSlotTable = MakeSlotTable();
// Checked at build time because MakeSlotTable indexes with these letters unchecked, and because
// SlotOf accepts keys of length 2 only.
constexpr bool AllKeysAreTwoLowerLetters() {
  for (const ResourceTag& theTag : kResourceTags)
    if (!IsLower(theTag.mKey[0]) || !IsLower(theTag.mKey[1]) || theTag.mKey[2] != '\0') return false;
  return true;
}
static_assert(AllKeysAreTwoLowerLetters() && kOrientationSlot < kNoSlot, "each key has a slot of one byte");

// The slot of a packed key, or kNoSlot.
inline uint8_t SlotOf(uint64_t aPacked) {
  // A packed key holds its characters from the lowest byte upwards and its length in the top byte:
  // "wi" is 0x0200000000006977. The length and letter tests come before the lookup because
  // LetterPair has no bounds check of its own.
  const char theFirst = static_cast<char>(aPacked), theSecond = static_cast<char>(aPacked >> 8);
  if ((aPacked >> 56) != 2 || !IsLower(theFirst) || !IsLower(theSecond)) return kNoSlot;
  return kSlotTable.mSlots[LetterPair(theFirst, theSecond)];
}

// Whether a slot's text is kept (the texts a resource takes); the other slots keep their kind and number.
inline bool IsTextSlot(size_t aSlot) { return aSlot < kResourceTagCount && kResourceTags[aSlot].mKind == Kind::kText; }

}  // namespace

TamarelItemInfo::TamarelItemInfo(TamarelDataBaseCalls* aDataBase, const TamarelObjectLocator* aLocator,
                                 yrSQLiteResultCursor* aCursor, bool afValuesOnly)
    : mfValuesOnly(afValuesOnly), mDataBase(aDataBase) {
  // The row's columns, found once per cursor.
  static const char* const kColumns[] = {"ContainerKey", "MetaData", "MediaKey", "ParentalLock", "Uploading"};
  // Indexes into theColumns, so the order must match kColumns.
  enum { kContainerKey, kMetaData, kMediaKey, kParentalLock, kUploading };
  const int* theColumns = aCursor->GetColumnList(kColumns, sizeof(kColumns) / sizeof(kColumns[0]));
  int64_t theNumber = 0;
  // For a container only the key is read and the metadata column is left alone, so the info holds
  // no media values. A null locator is treated as an item.
  if (aLocator != nullptr && aLocator->mfContainer) {
    // With a NULL column mKey stays 0, which GetPath takes as having no row to look up.
    if (aCursor->GetInt64NotNullAt(theColumns[kContainerKey], &theNumber)) mKey = theNumber;
  } else {
    const char* theMetaData = nullptr;
    if (aCursor->GetTextNotNullAt(theColumns[kMetaData], &theMetaData)) {
      if (!afValuesOnly) {
        Deserialize(theMetaData);
        Finalize();
        // A subtitle is served with the type its resource names, also one stored by an older version.
        if (Has("su")) SetString("mt", SubtitleFileParser::GetMimeType(*this));
      } else if (!ReadValues(theMetaData, &TamarelItemInfo::TakeValue, this, false)) {
        // A refused text gives no values, as Deserialize leaves the info empty.
        for (Read& theRead : mRead) theRead = Read();
      }
    }
    if (aCursor->GetInt64NotNullAt(theColumns[kMediaKey], &theNumber)) mKey = theNumber;
  }
  // Read for containers and items alike. NULL counts as not set, and the && keeps theNumber, which
  // may still hold the key, from being used then. Only the low 32 bits are tested: 4294967296
  // would read as false.
  mfParentalLock =
      aCursor->GetInt64NotNullAt(theColumns[kParentalLock], &theNumber) && static_cast<uint32_t>(theNumber) != 0;
  mfUploading = aCursor->GetInt64NotNullAt(theColumns[kUploading], &theNumber) && static_cast<uint32_t>(theNumber) != 0;
}

yrCString TamarelItemInfo::GetPath(TamarelPathCache* aPathCache) {
  if (!mfGotFilePath) {
    // Set before the lookup, so that an unknown path is not searched for again. Later calls ignore
    // aPathCache and return whatever file path is set by then.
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
  // From here on GetPath returns the IFO path too, since its lookup is already done and will not
  // overwrite it.
  if (afSetAsFile && !theIFO.IsEmpty()) SetFilePath(theIFO.c_str());
  return theIFO;
}

// Called by ReadValues for each value, with the item as anItem. Keys without a slot are dropped,
// and the rest end up in mRead through Take.
void TamarelItemInfo::TakeValue(void* anItem, const RawValue& aValue) {
  if (aValue.mfMember) return;
  const uint8_t theSlot = SlotOf(aValue.mPacked);
  if (theSlot == kNoSlot) return;
  TamarelItemInfo* theItem = static_cast<TamarelItemInfo*>(anItem);
  // A text slot holding a non-string value gets a null text here, which Fill writes as "". A
  // string under a numeric key keeps its type and number but not its characters.
  if (aValue.mType != kTypeString || !IsTextSlot(theSlot)) {
    theItem->Take(theSlot, aValue.mType, aValue.mNumber, nullptr);
    return;
  }
  // The text copied NUL-terminated into the room while it fits (a repeated key's earlier text stays
  // there unused).
  char* theText = nullptr;
  // Strictly less, to leave a byte for the NUL: with the 160-byte room empty, a text of 159 fits
  // and brings mTextUsed to 160. The difference is then 0, so nothing more fits and it cannot wrap
  // below zero. Escaped texts go through GetRawText instead of being copied as they are.
  if (!aValue.mfEscaped && aValue.mLength < sizeof(theItem->mTextRoom) - theItem->mTextUsed) {
    theText = theItem->mTextRoom + theItem->mTextUsed;
    memcpy(theText, aValue.mText, aValue.mLength);
    theText[aValue.mLength] = '\0';
    theItem->mTextUsed += aValue.mLength + 1;
  } else {
    // A list, because its elements do not move when more are added; mRead keeps plain pointers
    // into these strings.
    theItem->mLongTexts.emplace_back();
    GetRawText(aValue, theItem->mLongTexts.back());
    theText = &theItem->mLongTexts.back()[0];
  }
  theItem->Take(theSlot, kTypeString, 0, theText);
}

// Replaces the whole slot, so the last of several equal keys wins.
void TamarelItemInfo::Take(size_t aSlot, ValueType aType, uint64_t aNumber, const char* aText) {
  Read& theRead = mRead[aSlot];
  theRead.mType = aType;
  theRead.mNumber = aNumber;
  theRead.mText = aText;
}

uint32_t TamarelItemInfo::GetThumbnailFlags() const {
  if (!mfValuesOnly) return GetUInt32("th");
  return yrMediaInfo::ToUInt32(mRead[kThumbnailSlot].mType, mRead[kThumbnailSlot].mNumber);
}

// In a values-only info this changes only the slot in memory. Fill does not write the "th" slot to
// a resource; the flags are there for GetThumbnailFlags.
void TamarelItemInfo::SetThumbnailFlags(uint32_t aFlags) {
  if (!mfValuesOnly) {
    SetUInt32("th", aFlags);
    return;
  }
  Take(kThumbnailSlot, kTypeUInt32, aFlags, nullptr);
}

uint32_t TamarelItemInfo::GetOrientation() const {
  const uint32_t theOrientation = mfValuesOnly ? yrMediaInfo::ToUInt32(mRead[kOrientationSlot].mType, mRead[kOrientationSlot].mNumber)
                                               : GetUInt32("or");
  // A stored 0 is reported as 1 as well, so callers never see 0.
  return theOrientation != 0 ? theOrientation : 1;
}

bool TamarelItemInfo::IsPlaySingle() const {
  if (!mfValuesOnly) return GetUInt32("ps") != 0;
  return yrMediaInfo::ToUInt32(mRead[kPlaySingleSlot].mType, mRead[kPlaySingleSlot].mNumber) != 0;
}

bool TamarelItemInfo::HasIFO() const {
  if (!mfValuesOnly) return GetUInt32("hi") != 0;
  return yrMediaInfo::ToUInt32(mRead[kIFOSlot].mType, mRead[kIFOSlot].mNumber) != 0;
}

uint64_t TamarelItemInfo::GetUploadedSize() const {
  if (!mfValuesOnly) return GetUInt64("us");
  return yrMediaInfo::ToUInt64(mRead[kUploadedSlot].mType, mRead[kUploadedSlot].mNumber);
}

const char* TamarelItemInfo::GetExtension() const {
  // In a values-only info the pointer leads into mTextRoom or mLongTexts, so it must not outlive
  // the item.
  const char* theText = mfValuesOnly ? (mRead[kExtensionSlot].mType == kTypeString ? mRead[kExtensionSlot].mText : nullptr)
                                     : GetText("fe");
  return theText != nullptr ? theText : "";
}

bool TamarelItemInfo::Fill(CDSRPResourceInfo* anInfo, TamarelResourceSource* aSource, const yrPropertyEntry* aMore,
                           uint32_t aMoreCount) {
  if (mfValuesOnly) return Fill(mRead, anInfo, aSource, aMore, aMoreCount);
  // A full info's values taken into slots in one walk, as a values-only info has them.
  Read theFull[kReadCount];
  const size_t theCount = GetCount();
  for (size_t i = 0; i < theCount; ++i) {
    const Value* theValue = GetValueAt(i);
    const uint8_t theSlot = SlotOf(theValue->GetPackedKey());
    if (theSlot == kNoSlot) continue;
    Read& theRead = theFull[theSlot];
    theRead.mType = theValue->GetType();
    // The number as the conversions read it back: an i32 by its bits.
    theRead.mNumber = theRead.mType == kTypeInt32 ? theValue->ToUInt32() : theValue->ToUInt64();
    theRead.mText = theValue->ToText();
  }
  return Fill(theFull, anInfo, aSource, aMore, aMoreCount);
}

bool TamarelItemInfo::Fill(const Read* aReads, CDSRPResourceInfo* anInfo, TamarelResourceSource* aSource,
                           const yrPropertyEntry* aMore, uint32_t aMoreCount) {
  // Handed to the list in one change, with the caller's tags after them while they fit.
  constexpr uint32_t kMoreRoom = 5;
  // Room for 15 tags, the byte-seek entry at index 15 and up to 5 of the caller's tags, 21 in all.
  yrPropertyEntry theEntries[kResourceTagCount + 1 + kMoreRoom];
  for (size_t i = 0; i < kResourceTagCount; ++i) {
    const ResourceTag& theTag = kResourceTags[i];
    const Read& theRead = aReads[i];
    yrPropertyEntry& theEntry = theEntries[i];
    theEntry.mKey = theTag.mTag;
    theEntry.mText = nullptr;
    theEntry.mValue = 0;
    switch (theTag.mKind) {
      case Kind::kUInt32:
        theEntry.mType = kyrProperty_UInt32;
        theEntry.mValue = yrMediaInfo::ToUInt32(theRead.mType, theRead.mNumber);
        break;
      case Kind::kUInt64:
        theEntry.mType = kyrProperty_UInt64;
        theEntry.mValue = yrMediaInfo::ToUInt64(theRead.mType, theRead.mNumber);
        break;
      case Kind::kText:
        theEntry.mType = kyrProperty_String;
        theEntry.mText = (theRead.mType == kTypeString && theRead.mText != nullptr) ? theRead.mText : "";
        break;
    }
  }
  const Read& theRestrictions = aReads[kHTTPRestrictionSlot];
  // The masked bit is passed on unshifted: "hr" = 3 gives 2 and "hr" = 1 gives 0. mfByteSeek below
  // is true only for 0.
  theEntries[kResourceTagCount] = {
      kCDSTag_NoByteSeek, nullptr,
      yrMediaInfo::ToUInt32(theRestrictions.mType, theRestrictions.mNumber) & kHTTPRestriction_NoByteSeek,
      kyrProperty_UInt32};
  const uint32_t theMoreHere = aMore != nullptr ? std::min(aMoreCount, kMoreRoom) : 0;
  for (uint32_t i = 0; i < theMoreHere; ++i) theEntries[kResourceTagCount + 1 + i] = aMore[i];
  bool fSet = yrPropertyList_SetEntries(anInfo->mPropertyList, theEntries,
                                        static_cast<uint32_t>(kResourceTagCount + 1 + theMoreHere)) != 0;
  // The tags beyond the room go in a second change: of 7, five went above and two go here. The
  // call stands before fSet in the && so that it is made even when the first one failed.
  if (aMore != nullptr && aMoreCount > theMoreHere)
    fSet = yrPropertyList_SetEntries(anInfo->mPropertyList, aMore + theMoreHere, aMoreCount - theMoreHere) != 0 && fSet;
  // Filled from the item's own entries even when setting them failed; tags in aMore do not affect
  // it. The texts are never null, as a missing one became "" above.
  if (aSource != nullptr) {
    // The texts are the item's own (the list holds copies of them).
    aSource->mMimeType = theEntries[kMimeTypeSlot].mText;
    aSource->mDLNAInfo = theEntries[kDLNAInfoSlot].mText;
    aSource->mfLive = theEntries[kLiveSlot].mValue != 0;
    aSource->mfByteSeek = theEntries[kResourceTagCount].mValue == 0;
  }
  return fSet;
}

// Reads through the media info's getters, so it needs an info built without afValuesOnly. The path
// is taken as it stands and not looked up here: call GetPath or GetIFOPath first if it has to come
// from the database.
bool TamarelItemInfo::Fill(CDSRPRequestInfo* anInfo) {
  anInfo->mFileSize = GetUInt64("fs");
  anInfo->mMimeType = GetString("mt");
  anInfo->mDLNAInfo = GetString("dl");
  anInfo->mFilePath = GetFilePath();
  anInfo->mLive = GetUInt32("lv");
  return true;
}
