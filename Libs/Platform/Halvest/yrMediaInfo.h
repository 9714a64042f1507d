// Media description of one file: typed values under short text keys plus a few named members.
//
// The parsers fill it, the database stores it serialised in MediaItem.MetaData, and every reader
// (resources, seeking, thumbnails) rebuilds it with Deserialize + Finalize.
//
// Keys the parsers write (all optional except "mt" and "fe" for a recognised file):
//   "mt" text MIME type (lower case)           "fe" text real format extension (lower case)
//   "fs" u64  file size in bytes               "dl" text "DLNA.ORG_PN=<PROFILE>" or absent
//   "da" text "YYYY;MM;DD;HH:MM:SS" (1-4 fields) "du" u32 duration in seconds
//   "br" u32  bit rate in bits/s (0xFFFFFFFF unknown)  "sf" u32 sample rate  "ac" u32 channels
//   "bs" u32  bits per sample                  "wi"/"he" u32 pixels     "cd" u32 colour depth
//   "hr" u32  HTTP restrictions (0x02 no byte seek)    "or" u32 EXIF orientation (when not 1)
//   "dm" u32  duration in ms (MP3)             "ao"/"ae" u64 where the audio starts and ends (MP3: the first
//                                              frame after the ID3v2 tag; the start of the ID3v1/APE tags)
//   "tc" text seek table of a variable-rate MP3 file without a Xing header (100 points, 200 hex digits,
//             as a Xing TOC)
// A reader that comes to store more or otherwise raises the version of its kind in the media database
// (kTamarelReaderVersions), which then reads the files of that kind it holds again.
// The named members hold the tags: title (the file name when the file has none), creator, genre,
// album, track number (disc << 16 | track), and the cover art stored contiguously in the file.
//
// The serialised text is line based, never contains a NUL byte and round-trips every value exactly
// (separators, backslashes, control bytes and UTF-8 are escaped). The file path is not serialised:
// the database knows where the file lives.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "yrCString.h"
#include "yrTypes.h"

class yrMediaInfo {
public:
  enum ValueType { kTypeNone = 0, kTypeString = 1, kTypeUInt32 = 2, kTypeUInt64 = 3, kTypeInt32 = 4 };
  static constexpr yruint64 kNoPictureOffset = kyruint64_max;

  yrMediaInfo() = default;
  virtual ~yrMediaInfo() = default;
  yrMediaInfo(const yrMediaInfo&) = default;
  yrMediaInfo& operator=(const yrMediaInfo&) = default;
  // Moved, not copied, where a whole read is handed over (Deserialize).
  yrMediaInfo(yrMediaInfo&&) = default;
  yrMediaInfo& operator=(yrMediaInfo&&) = default;

  // Typed values. A getter gives its default when the key is missing or holds another kind of value,
  // except that numbers convert where no information is lost: a u32 reads as u64, and an i32 reads as
  // u32 by its bits (so -1 written by a parser reads as 0xFFFFFFFF, "unknown").
  bool Has(const char* aKey) const { return Find(aKey) != nullptr; }
  ValueType GetType(const char* aKey) const;
  yrCString GetString(const char* aKey, const char* aDefault = "") const;
  // A string value's own text, valid until the value changes; null when aKey holds no string.
  const char* GetText(const char* aKey) const;
  uint32_t GetUInt32(const char* aKey, uint32_t aDefault = 0) const;
  yruint64 GetUInt64(const char* aKey, yruint64 aDefault = 0) const;
  int32_t GetInt32(const char* aKey, int32_t aDefault = 0) const;
  // Setting a key replaces its value and kind; a null key is ignored.
  void SetString(const char* aKey, const char* aValue);
  void SetString(const char* aKey, const yrCString& aValue);
  void SetUInt32(const char* aKey, uint32_t aValue);
  void SetUInt64(const char* aKey, yruint64 aValue);
  void SetInt32(const char* aKey, int32_t aValue);
  bool Remove(const char* aKey);  // true when it was there
  size_t GetCount() const { return mValues.size(); }
  const char* GetKeyAt(size_t anIndex) const;  // set order; null beyond the end
  void Clear();

  // A key packed in one word: its length and first bytes (the whole key for up to 7 bytes). Readers that
  // want many keys walk the values once and compare these words instead of asking for each key by text.
  static constexpr uint64_t PackKey(const char* aKey, size_t aLength) {
    uint64_t thePacked = static_cast<uint64_t>(aLength < 0xFF ? aLength : 0xFF) << 56;
    for (size_t i = 0; i < aLength && i < 7; ++i)
      thePacked |= static_cast<uint64_t>(static_cast<unsigned char>(aKey[i])) << (8 * i);
    return thePacked;
  }
  template <size_t N>
  static constexpr uint64_t PackKey(const char (&aKey)[N]) {
    return PackKey(aKey, N - 1);
  }

  // One value, for a walk over all of them (GetValueAt) with the getters' conversions.
  class Value {
  public:
    const char* GetKey() const { return (mPacked >> 56) <= kShortKey ? mShortKey : mLongKey.c_str(); }
    uint64_t GetPackedKey() const { return mPacked; }
    ValueType GetType() const { return mType; }
    // As GetUInt32, GetUInt64, GetInt32 and GetText read it.
    uint32_t ToUInt32(uint32_t aDefault = 0) const;
    yruint64 ToUInt64(yruint64 aDefault = 0) const;
    int32_t ToInt32(int32_t aDefault = 0) const;
    const char* ToText() const { return mType == kTypeString ? mText.c_str() : nullptr; }
    bool operator==(const Value& o) const {
      return mPacked == o.mPacked && mLongKey == o.mLongKey && mType == o.mType && mNumber == o.mNumber &&
             mText == o.mText;
    }

  private:
    friend class yrMediaInfo;
    static constexpr uint64_t kShortKey = 7;  // the longest key held in mShortKey
    uint64_t mPacked = 0;                     // PackKey of the key
    ValueType mType = kTypeNone;
    yruint64 mNumber = 0;  // u32, u64 and i32 (as its 32-bit pattern)
    char mShortKey[8] = {};  // a key of up to 7 bytes, NUL-terminated (the keys the parsers write)
    std::string mLongKey;    // a longer one
    std::string mText;
  };
  // Set order; null beyond the end. Valid until the values change.
  const Value* GetValueAt(size_t anIndex) const { return anIndex < mValues.size() ? &mValues[anIndex] : nullptr; }

  // Named members.
  const yrCString& GetTitle() const { return mTitle; }
  void SetTitle(const char* aTitle) { mTitle = aTitle; }
  const yrCString& GetCreator() const { return mCreator; }
  void SetCreator(const char* aCreator) { mCreator = aCreator; }
  const yrCString& GetGenre() const { return mGenre; }
  void SetGenre(const char* aGenre) { mGenre = aGenre; }
  const yrCString& GetAlbum() const { return mAlbum; }
  void SetAlbum(const char* anAlbum) { mAlbum = anAlbum; }
  // disc << 16 | track; 0 when unknown.
  uint32_t GetTrackNumber() const { return mTrackNumber; }
  void SetTrackNumber(uint32_t aTrackNumber) { mTrackNumber = aTrackNumber; }
  void SetDiscTrack(uint32_t aDisc, uint32_t aTrack);  // each part capped at 0xFFFF
  uint32_t GetTrack() const { return mTrackNumber & 0xFFFFu; }
  uint32_t GetDisc() const { return mTrackNumber >> 16; }
  // Base name (without extension), file name (name.ext) and full path of the file.
  const yrCString& GetName() const { return mName; }
  void SetName(const char* aName) { mName = aName; }
  const yrCString& GetFileName() const { return mFileName; }
  void SetFileName(const char* aFileName) { mFileName = aFileName; }
  const yrCString& GetFilePath() const { return mFilePath; }
  // Also sets the name and file name from the path.
  void SetFilePath(const char* aPath);

  // Picture embedded in the file (cover art, EXIF thumbnail), stored at [offset, offset + size).
  bool HasEmbeddedPicture() const { return mPictureOffset != kNoPictureOffset && mPictureSize != 0; }
  const yrCString& GetEmbeddedPictureMimeType() const { return mPictureMimeType; }
  yruint64 GetEmbeddedPictureOffset() const { return mPictureOffset; }
  yruint64 GetEmbeddedPictureSize() const { return mPictureSize; }
  void SetEmbeddedPicture(const char* aMimeType, yruint64 anOffset, yruint64 aSize);
  void ClearEmbeddedPicture();

  // Text form (see the file comment). Deserialize replaces the whole content except the file path;
  // it returns false (and leaves the info empty) on text it does not recognise.
  yrCString Serialize() const;
  bool Deserialize(const char* aText);
  // As Deserialize, for a reader of the typed values only: the text is checked as a whole the same way,
  // but the title, creator, genre, album, name and file name are left empty (no copies of them made).
  bool DeserializeValues(const char* aText);
  // One value or named member of a serialised text, as ReadValues hands it out after its checks.
  struct RawValue {
    uint64_t mPacked = 0;      // PackKey of the key (unescaped, up to a NUL)
    const char* mKey = nullptr;  // the key, unescaped; valid during the call only
    size_t mKeyLength = 0;
    bool mfMember = false;     // a named member ("ti", "tr", "pm"...) rather than a value
    ValueType mType = kTypeNone;  // a value's kind; a member's: kTypeString, kTypeUInt32 for tr, kTypeUInt64 for po, ps
    yruint64 mNumber = 0;      // a number's value (an i32 as its 32-bit pattern)
    const char* mText = nullptr;  // a text as stored, in the serialised text, not NUL-terminated
    size_t mLength = 0;
    bool mfEscaped = false;    // the stored text holds escapes: read it with GetRawText
  };
  using RawValueVisitor = void (*)(void* aUser, const RawValue& aValue);
  // Reads a serialised text without building an info, for a reader that keeps a few values: every value
  // and member in text order to aVisit, with the checks Deserialize makes. False when the text is
  // refused (Deserialize would leave the info empty): what aVisit was handed is then to be forgotten.
  // afMembers false: the members are checked but not handed out.
  static bool ReadValues(const char* aText, RawValueVisitor aVisit, void* aUser, bool afMembers = true);
  // A handed-out text unescaped into anOut.
  static void GetRawText(const RawValue& aValue, std::string& anOut);
  // The getters' conversions of a value of aType holding aNumber (see Value::ToUInt32...).
  static uint32_t ToUInt32(ValueType aType, yruint64 aNumber, uint32_t aDefault = 0) {
    switch (aType) {
      case kTypeUInt32:
      case kTypeInt32: return static_cast<uint32_t>(aNumber);
      case kTypeUInt64: return aNumber <= UINT32_MAX ? static_cast<uint32_t>(aNumber) : aDefault;
      default: return aDefault;
    }
  }
  static yruint64 ToUInt64(ValueType aType, yruint64 aNumber, yruint64 aDefault = 0) {
    return aType == kTypeUInt32 || aType == kTypeUInt64 ? aNumber : aDefault;
  }

  // Reads one text value straight from a serialised text without building an info (cheap enough for
  // SQL functions over MetaData). False when the key is absent or holds no text.
  static bool PeekString(const char* aSerialized, const char* aKey, yrCString& aValue);
  // The same for a 64-bit number ("fs"): false when absent, of another kind or not a number.
  static bool PeekUInt64(const char* aSerialized, const char* aKey, yruint64& aValue);
  // Call after Deserialize (or after filling by hand): derives the name and file name from the file path
  // when they are empty.
  void Finalize();

  // Equal values, members and picture (the file path is not compared).
  bool operator==(const yrMediaInfo& anOther) const;
  bool operator!=(const yrMediaInfo& anOther) const { return !(*this == anOther); }

private:
  const Value* Find(const char* aKey) const;
  Value* Find(const char* aKey, size_t aLength, uint64_t aPacked);
  // The value of the key [aKey, aKey + aLength) (packed aPacked) with its kind set and its number and
  // text emptied.
  Value& Put(const char* aKey, size_t aLength, uint64_t aPacked, ValueType aType);
  Value& Put(const char* aKey, ValueType aType);
  // afTexts: the named text members are read (else only checked).
  bool Parse(const char* aText, bool afTexts);

  std::vector<Value> mValues;
  // One bit per key hash of the values held: a key whose bit is clear is absent without a search (most
  // look-ups ask for keys a file does not have).
  uint64_t mKeyBits = 0;
  yrCString mTitle;
  yrCString mCreator;
  yrCString mGenre;
  yrCString mAlbum;
  uint32_t mTrackNumber = 0;
  yrCString mName;
  yrCString mFileName;
  yrCString mFilePath;
  yrCString mPictureMimeType;
  yruint64 mPictureOffset = kNoPictureOffset;
  yruint64 mPictureSize = 0;
};
