// The media description of one database row as the resource logic needs it: the stored metadata, the
// row's key and parental lock, and on demand the media file's path (and its DVD IFO companion).
// Lives on the stack of one operation.
#pragma once

#include <stdint.h>

#include <list>
#include <string>

#include "yrMediaInfo.h"
#include "yrPropertyList.h"

class CDSRPRequestInfo;
class TamarelDataBaseCalls;
class yrSQLiteResultCursor;
struct CDSRPResourceInfo;
struct TamarelObjectLocator;
struct TamarelPathCache;

// The tags of a resource info its protocolInfo is made from, as TamarelItemInfo::Fill set them: their
// texts stay valid as long as the item info.
struct TamarelResourceSource {
  const char* mMimeType = "";
  const char* mDLNAInfo = "";
  bool mfLive = false;
  bool mfByteSeek = true;
};

class TamarelItemInfo : public yrMediaInfo {
public:
  // aLocator may be null; the cursor stands on the row. afValuesOnly: for the resource logic, which reads
  // the values it fills a resource with and the ones below, the path and the flags only: the stored text
  // is read without building the media info (its getters see no values, and the named text members
  // stay empty).
  TamarelItemInfo(TamarelDataBaseCalls* aDataBase, const TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor,
                  bool afValuesOnly = false);

  // Not copied: a values-only info's texts point into its own room.
  TamarelItemInfo(const TamarelItemInfo&) = delete;
  TamarelItemInfo& operator=(const TamarelItemInfo&) = delete;

  // Looked up at most once; "" when unknown.
  yrCString GetPath(TamarelPathCache* aPathCache);
  // The ".IFO" (else ".ifo") file beside the item; when afSetAsFile, it becomes the file path.
  yrCString GetIFOPath(TamarelPathCache* aPathCache, bool afSetAsFile);
  // aSource (may be null): what was set of the tags a protocolInfo is made from. aMore: tags the caller
  // sets after the item's ones, in the same change. False when a tag could not be set.
  bool Fill(CDSRPResourceInfo* anInfo, TamarelResourceSource* aSource = nullptr, const yrPropertyEntry* aMore = nullptr,
            uint32_t aMoreCount = 0);
  // The real format extension ("fe"), "" when none.
  const char* GetExtension() const;
  bool Fill(CDSRPRequestInfo* anInfo);

  // Values the resource logic reads, in either kind of info: thumbnail kinds ("th"), play single ("ps"),
  // a DVD IFO beside the file ("hi") and the size uploaded so far ("us").
  uint32_t GetThumbnailFlags() const;
  void SetThumbnailFlags(uint32_t aFlags);
  // The picture's EXIF orientation ("or"), 1 when it has none: 5 to 8 turn it a quarter round.
  uint32_t GetOrientation() const;
  bool IsPlaySingle() const;
  bool HasIFO() const;
  uint64_t GetUploadedSize() const;

  int64_t GetKey() const { return mKey; }
  bool IsParentalLocked() const { return mfParentalLock; }
  // The row is still receiving an upload (its file is not whole yet).
  bool IsUploading() const { return mfUploading; }

  // A value read for a resource: its kind and number, or its text (NUL-terminated; null for no text).
  struct Read {
    ValueType mType = kTypeNone;
    uint64_t mNumber = 0;
    const char* mText = nullptr;
  };
  // The values a resource takes, then "hr", "th", "ps", "hi", "us" and "or".
  static constexpr size_t kReadCount = 21;

private:
  static void TakeValue(void* anItem, const RawValue& aValue);
  void Take(size_t aSlot, ValueType aType, uint64_t aNumber, const char* aText);
  // Fill from the values by slot.
  static bool Fill(const Read* aReads, CDSRPResourceInfo* anInfo, TamarelResourceSource* aSource,
                   const yrPropertyEntry* aMore, uint32_t aMoreCount);

  int64_t mKey = 0;
  // Values-only: the values read for the resource logic, by slot, and the room of their texts (a text
  // longer than the room is kept in mLongTexts).
  bool mfValuesOnly = false;
  Read mRead[kReadCount];
  char mTextRoom[160];
  size_t mTextUsed = 0;
  std::list<std::string> mLongTexts;
  bool mfParentalLock = false;
  bool mfUploading = false;
  bool mfGotFilePath = false;
  TamarelDataBaseCalls* mDataBase;
};
