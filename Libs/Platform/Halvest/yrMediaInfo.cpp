#include "yrMediaInfo.h"

#include <inttypes.h>
#include <string.h>

#include "yrPathName.h"

// Serialised form: a header line, then one line per value:
//   <kind><key>=<value>\n
// kind 's' text, 'u' u32, 'U' u64, 'i' i32, '@' a named member. Backslash, CR, LF and NUL are escaped
// in keys and values; '=' is also escaped in keys so the first bare '=' ends the key.
namespace {

const char kHeader[] = "yrMI1\n";
const size_t kHeaderLength = sizeof(kHeader) - 1;

void AppendEscaped(std::string& anOut, const std::string& aText, bool afKey) {
  for (char c : aText) {
    switch (c) {
      case '\\': anOut += "\\\\"; break;
      case '\n': anOut += "\\n"; break;
      case '\r': anOut += "\\r"; break;
      case '\0': anOut += "\\0"; break;
      case '=':
        if (afKey) anOut += "\\q";
        else anOut += c;
        break;
      default: anOut += c; break;
    }
  }
}

// Unescapes [aBegin, anEnd). False on a malformed escape.
bool Unescape(const char* aBegin, const char* anEnd, std::string& anOut) {
  anOut.clear();
  for (const char* p = aBegin; p < anEnd; ++p) {
    // The plain run up to the next escape goes in one piece.
    const char* theEscape = static_cast<const char*>(memchr(p, '\\', static_cast<size_t>(anEnd - p)));
    if (theEscape == nullptr) {
      anOut.append(p, static_cast<size_t>(anEnd - p));
      break;
    }
    anOut.append(p, static_cast<size_t>(theEscape - p));
    p = theEscape;
    if (++p >= anEnd) return false;
    switch (*p) {
      case '\\': anOut += '\\'; break;
      case 'n': anOut += '\n'; break;
      case 'r': anOut += '\r'; break;
      case '0': anOut += '\0'; break;
      case 'q': anOut += '='; break;
      default: return false;
    }
  }
  return true;
}

// Position of the first '=' that is not escaped (keys never hold a bare '='), or anEnd. afEscaped tells
// whether an escape came before it.
const char* FindSeparator(const char* aBegin, const char* anEnd, bool& afEscaped) {
  afEscaped = false;
  for (const char* p = aBegin; p < anEnd; ++p) {
    if (*p == '\\') {
      afEscaped = true;
      ++p;
      continue;
    }
    if (*p == '=') return p;
  }
  return anEnd;
}

// Digits only, at most 20 of them, no larger than aMax (at least INT32_MAX).
bool ParseDecimal(const char* aBegin, const char* anEnd, yruint64 aMax, yruint64& aValue) {
  const size_t theLength = static_cast<size_t>(anEnd - aBegin);
  if (theLength == 0 || theLength > 20) return false;
  // Up to 9 digits stay below every maximum: no check per digit.
  const bool fShort = theLength <= 9;
  yruint64 theValue = 0;
  for (const char* p = aBegin; p < anEnd; ++p) {
    const unsigned theDigit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (theDigit > 9) return false;
    if (!fShort && theValue > (aMax - theDigit) / 10) return false;
    theValue = theValue * 10 + theDigit;
  }
  aValue = theValue;
  return true;
}

bool ParseSigned32(const char* aBegin, const char* anEnd, int32_t& aValue) {
  bool fNegative = aBegin < anEnd && *aBegin == '-';
  yruint64 theMagnitude = 0;
  if (!ParseDecimal(fNegative ? aBegin + 1 : aBegin, anEnd, fNegative ? 2147483648ULL : 2147483647ULL, theMagnitude))
    return false;
  aValue = fNegative ? static_cast<int32_t>(-static_cast<int64_t>(theMagnitude)) : static_cast<int32_t>(theMagnitude);
  return true;
}

// aKey's packed form and length, measured in the same pass for the short keys the parsers use.
inline uint64_t PackCString(const char* aKey, size_t& aLength) {
  size_t i = 0;
  while (i < 7 && aKey[i] != '\0') ++i;
  aLength = aKey[i] == '\0' ? i : i + strlen(aKey + i);
  return yrMediaInfo::PackKey(aKey, aLength);
}

// A packed key's bit in yrMediaInfo::mKeyBits (the top 6 bits of a multiplicative hash).
inline uint64_t KeyBit(uint64_t aPacked) { return uint64_t{1} << ((aPacked * 0x9E3779B97F4A7C15ull) >> 58); }

// Line ends noted by the first pass of a read; a longer text has the rest found as it is read.
constexpr size_t kNotedLines = 48;

// Whether the escapes of [aBegin, anEnd) are sound (as Unescape reads them), without writing anything.
bool SoundEscapes(const char* aBegin, const char* anEnd) {
  for (const char* p = aBegin; p < anEnd; p += 2) {
    p = static_cast<const char*>(memchr(p, '\\', static_cast<size_t>(anEnd - p)));
    if (p == nullptr) return true;
    if (p + 1 >= anEnd) return false;
    switch (p[1]) {
      case '\\':
      case 'n':
      case 'r':
      case '0':
      case 'q': break;
      default: return false;
    }
  }
  return true;
}

// The one read of a serialised text after its header: each line checked and handed to aVisit, texts
// left where they are. The first aNoted line ends are anEnds (a first pass noted them). False on a
// line the format does not allow.
template <typename Visit>
bool WalkLines(const char* aText, const char* const* anEnds, size_t aNoted, Visit&& aVisit) {
  using RawValue = yrMediaInfo::RawValue;
  std::string theKeyBuffer;  // keys with escapes only
  RawValue v;
  size_t theLine = 0;
  const char* p = aText + kHeaderLength;
  while (*p != '\0') {
    const char* theEnd = theLine < aNoted ? anEnds[theLine++] : strchr(p, '\n');
    if (theEnd == nullptr) return false;  // every line ends with LF: a cut text is refused
    const char theKind = *p;
    const char* theKey = p + 1;
    const char* theSeparator;
    size_t theKeyLength = 2;
    if (theEnd - theKey > 2 && theKey[2] == '=' && theKey[0] != '\\' && theKey[0] != '=' && theKey[1] != '\\' &&
        theKey[1] != '=') {
      // The two-byte key every writer uses, packed straight.
      theSeparator = theKey + 2;
      v.mPacked = (uint64_t{2} << 56) | (uint64_t{static_cast<unsigned char>(theKey[1])} << 8) |
                  static_cast<unsigned char>(theKey[0]);
    } else {
      bool fEscaped = false;
      theSeparator = FindSeparator(theKey, theEnd, fEscaped);
      if (theSeparator == theEnd) return false;
      theKeyLength = static_cast<size_t>(theSeparator - theKey);
      if (fEscaped) {
        if (!Unescape(theKey, theSeparator, theKeyBuffer)) return false;
        theKey = theKeyBuffer.c_str();
        theKeyLength = strlen(theKey);  // a key ends at a NUL, as the setters read it
      }
      v.mPacked = yrMediaInfo::PackKey(theKey, theKeyLength);
    }
    v.mKey = theKey;
    v.mKeyLength = theKeyLength;
    v.mfMember = false;
    v.mNumber = 0;
    v.mText = nullptr;
    v.mLength = 0;
    v.mfEscaped = false;
    const char* theValue = theSeparator + 1;
    // A text as stored, its escapes checked.
    auto theText = [&v, theValue, theEnd]() {
      v.mText = theValue;
      v.mLength = static_cast<size_t>(theEnd - theValue);
      v.mfEscaped = memchr(theValue, '\\', v.mLength) != nullptr;
      return !v.mfEscaped || SoundEscapes(theValue, theEnd);
    };
    int32_t theSigned = 0;
    switch (theKind) {
      case 's':
        v.mType = yrMediaInfo::kTypeString;
        if (!theText()) return false;
        break;
      case 'u':
        v.mType = yrMediaInfo::kTypeUInt32;
        if (!ParseDecimal(theValue, theEnd, UINT32_MAX, v.mNumber)) return false;
        break;
      case 'U':
        v.mType = yrMediaInfo::kTypeUInt64;
        if (!ParseDecimal(theValue, theEnd, UINT64_MAX, v.mNumber)) return false;
        break;
      case 'i':
        v.mType = yrMediaInfo::kTypeInt32;
        if (!ParseSigned32(theValue, theEnd, theSigned)) return false;
        v.mNumber = static_cast<uint32_t>(theSigned);
        break;
      case '@':
        v.mfMember = true;
        switch (v.mPacked) {
          case yrMediaInfo::PackKey("tr"):
            v.mType = yrMediaInfo::kTypeUInt32;
            if (!ParseDecimal(theValue, theEnd, UINT32_MAX, v.mNumber)) return false;
            break;
          case yrMediaInfo::PackKey("po"):
          case yrMediaInfo::PackKey("ps"):
            v.mType = yrMediaInfo::kTypeUInt64;
            if (!ParseDecimal(theValue, theEnd, UINT64_MAX, v.mNumber)) return false;
            break;
          default:
            // The text members, and unknown ones (a newer writer may add some): their text must be sound.
            v.mType = yrMediaInfo::kTypeString;
            if (!theText()) return false;
            break;
        }
        break;
      default: return false;
    }
    aVisit(static_cast<const RawValue&>(v));
    p = theEnd + 1;
  }
  return true;
}

}  // namespace

void yrMediaInfo::GetRawText(const RawValue& aValue, std::string& anOut) {
  if (aValue.mText == nullptr) {
    anOut.clear();
  } else if (!aValue.mfEscaped) {
    anOut.assign(aValue.mText, aValue.mLength);
  } else if (!Unescape(aValue.mText, aValue.mText + aValue.mLength, anOut)) {
    anOut.clear();  // not from ReadValues: its texts are checked
  }
}

bool yrMediaInfo::ReadValues(const char* aText, RawValueVisitor aVisit, void* aUser, bool afMembers) {
  if (aText == nullptr || aVisit == nullptr || strncmp(aText, kHeader, kHeaderLength) != 0) return false;
  return WalkLines(aText, nullptr, 0, [aVisit, aUser, afMembers](const RawValue& aValue) {
    if (afMembers || !aValue.mfMember) aVisit(aUser, aValue);
  });
}

uint32_t yrMediaInfo::Value::ToUInt32(uint32_t aDefault) const { return yrMediaInfo::ToUInt32(mType, mNumber, aDefault); }

yruint64 yrMediaInfo::Value::ToUInt64(yruint64 aDefault) const { return yrMediaInfo::ToUInt64(mType, mNumber, aDefault); }

int32_t yrMediaInfo::Value::ToInt32(int32_t aDefault) const {
  switch (mType) {
    case kTypeInt32: return static_cast<int32_t>(static_cast<uint32_t>(mNumber));
    case kTypeUInt32: return mNumber <= INT32_MAX ? static_cast<int32_t>(mNumber) : aDefault;
    default: return aDefault;
  }
}

// Inline: Put and the getters check the key's bit without a call.
inline yrMediaInfo::Value* yrMediaInfo::Find(const char* aKey, size_t aLength, uint64_t aPacked) {
  if ((mKeyBits & KeyBit(aPacked)) == 0) return nullptr;
  // The packed word is the whole key up to 7 bytes; a longer key is compared in full.
  for (Value& theValue : mValues) {
    if (theValue.mPacked != aPacked) continue;
    if (aLength <= Value::kShortKey ||
        (theValue.mLongKey.size() == aLength && memcmp(theValue.mLongKey.data(), aKey, aLength) == 0))
      return &theValue;
  }
  return nullptr;
}

const yrMediaInfo::Value* yrMediaInfo::Find(const char* aKey) const {
  if (aKey == nullptr) return nullptr;
  size_t theLength = 0;
  const uint64_t thePacked = PackCString(aKey, theLength);
  return const_cast<yrMediaInfo*>(this)->Find(aKey, theLength, thePacked);
}

yrMediaInfo::Value& yrMediaInfo::Put(const char* aKey, size_t aLength, uint64_t aPacked, ValueType aType) {
  Value* theValue = Find(aKey, aLength, aPacked);
  if (theValue != nullptr) {
    theValue->mNumber = 0;
    theValue->mText.clear();
  } else {
    mValues.emplace_back();
    mKeyBits |= KeyBit(aPacked);
    theValue = &mValues.back();
    theValue->mPacked = aPacked;
    if (aLength <= Value::kShortKey) {
      // The packed word holds the key's bytes, first byte lowest; its top byte (the length) becomes the NUL.
      const uint64_t theBytes = aPacked & ~(uint64_t{0xFF} << 56);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      memcpy(theValue->mShortKey, &theBytes, sizeof(theBytes));
#else
      for (size_t i = 0; i < sizeof(theBytes); ++i) theValue->mShortKey[i] = static_cast<char>(theBytes >> (8 * i));
#endif
    } else {
      theValue->mLongKey.assign(aKey, aLength);
    }
  }
  theValue->mType = aType;
  return *theValue;
}

yrMediaInfo::Value& yrMediaInfo::Put(const char* aKey, ValueType aType) {
  size_t theLength = 0;
  const uint64_t thePacked = PackCString(aKey, theLength);
  return Put(aKey, theLength, thePacked, aType);
}

yrMediaInfo::ValueType yrMediaInfo::GetType(const char* aKey) const {
  const Value* theValue = Find(aKey);
  return theValue != nullptr ? theValue->mType : kTypeNone;
}

yrCString yrMediaInfo::GetString(const char* aKey, const char* aDefault) const {
  const Value* theValue = Find(aKey);
  if (theValue == nullptr || theValue->mType != kTypeString) return yrCString(aDefault);
  return yrCString(theValue->mText);
}

const char* yrMediaInfo::GetText(const char* aKey) const {
  const Value* theValue = Find(aKey);
  return theValue != nullptr && theValue->mType == kTypeString ? theValue->mText.c_str() : nullptr;
}

uint32_t yrMediaInfo::GetUInt32(const char* aKey, uint32_t aDefault) const {
  const Value* theValue = Find(aKey);
  return theValue != nullptr ? theValue->ToUInt32(aDefault) : aDefault;
}

yruint64 yrMediaInfo::GetUInt64(const char* aKey, yruint64 aDefault) const {
  const Value* theValue = Find(aKey);
  return theValue != nullptr ? theValue->ToUInt64(aDefault) : aDefault;
}

int32_t yrMediaInfo::GetInt32(const char* aKey, int32_t aDefault) const {
  const Value* theValue = Find(aKey);
  return theValue != nullptr ? theValue->ToInt32(aDefault) : aDefault;
}

void yrMediaInfo::SetString(const char* aKey, const char* aValue) {
  if (aKey == nullptr) return;
  Put(aKey, kTypeString).mText = aValue != nullptr ? aValue : "";
}

void yrMediaInfo::SetString(const char* aKey, const yrCString& aValue) {
  if (aKey == nullptr) return;
  Put(aKey, kTypeString).mText = aValue.str();
}

void yrMediaInfo::SetUInt32(const char* aKey, uint32_t aValue) {
  if (aKey == nullptr) return;
  Put(aKey, kTypeUInt32).mNumber = aValue;
}

void yrMediaInfo::SetUInt64(const char* aKey, yruint64 aValue) {
  if (aKey == nullptr) return;
  Put(aKey, kTypeUInt64).mNumber = aValue;
}

void yrMediaInfo::SetInt32(const char* aKey, int32_t aValue) {
  if (aKey == nullptr) return;
  Put(aKey, kTypeInt32).mNumber = static_cast<uint32_t>(aValue);
}

bool yrMediaInfo::Remove(const char* aKey) {
  if (aKey == nullptr) return false;
  const Value* theValue = Find(aKey);
  if (theValue == nullptr) return false;
  mValues.erase(mValues.begin() + (theValue - mValues.data()));
  mKeyBits = 0;
  for (const Value& theOther : mValues) mKeyBits |= KeyBit(theOther.mPacked);
  return true;
}

const char* yrMediaInfo::GetKeyAt(size_t anIndex) const {
  return anIndex < mValues.size() ? mValues[anIndex].GetKey() : nullptr;
}

void yrMediaInfo::Clear() {
  // In place: the values' room stays for the next read.
  mValues.clear();
  mKeyBits = 0;
  mTitle.Empty();
  mCreator.Empty();
  mGenre.Empty();
  mAlbum.Empty();
  mTrackNumber = 0;
  mName.Empty();
  mFileName.Empty();
  ClearEmbeddedPicture();
}

void yrMediaInfo::SetDiscTrack(uint32_t aDisc, uint32_t aTrack) {
  if (aDisc > 0xFFFF) aDisc = 0xFFFF;
  if (aTrack > 0xFFFF) aTrack = 0xFFFF;
  mTrackNumber = (aDisc << 16) | aTrack;
}

void yrMediaInfo::SetFilePath(const char* aPath) {
  mFilePath = aPath;
  yrPathName thePath(aPath);
  mName = thePath.GetName();
  mFileName = thePath.GetFileName();
}

void yrMediaInfo::SetEmbeddedPicture(const char* aMimeType, yruint64 anOffset, yruint64 aSize) {
  mPictureMimeType = aMimeType;
  mPictureOffset = anOffset;
  mPictureSize = aSize;
}

void yrMediaInfo::ClearEmbeddedPicture() {
  mPictureMimeType.Empty();
  mPictureOffset = kNoPictureOffset;
  mPictureSize = 0;
}

yrCString yrMediaInfo::Serialize() const {
  std::string theText(kHeader);
  theText.reserve(256);
  auto theMember = [&theText](const char* aKey, const std::string& aValue) {
    if (aValue.empty()) return;
    theText += '@';
    theText += aKey;
    theText += '=';
    AppendEscaped(theText, aValue, false);
    theText += '\n';
  };
  for (const Value& theValue : mValues) {
    switch (theValue.mType) {
      case kTypeString: theText += 's'; break;
      case kTypeUInt32: theText += 'u'; break;
      case kTypeUInt64: theText += 'U'; break;
      case kTypeInt32: theText += 'i'; break;
      default: continue;
    }
    AppendEscaped(theText, theValue.GetKey(), true);
    theText += '=';
    char theNumber[32];
    switch (theValue.mType) {
      case kTypeString: AppendEscaped(theText, theValue.mText, false); break;
      case kTypeInt32:
        snprintf(theNumber, sizeof(theNumber), "%" PRId32, static_cast<int32_t>(static_cast<uint32_t>(theValue.mNumber)));
        theText += theNumber;
        break;
      default:
        snprintf(theNumber, sizeof(theNumber), "%" PRIu64, static_cast<uint64_t>(theValue.mNumber));
        theText += theNumber;
        break;
    }
    theText += '\n';
  }
  theMember("ti", mTitle.str());
  theMember("cr", mCreator.str());
  theMember("ge", mGenre.str());
  theMember("al", mAlbum.str());
  if (mTrackNumber != 0) theMember("tr", std::to_string(mTrackNumber));
  theMember("na", mName.str());
  theMember("fn", mFileName.str());
  if (mPictureOffset != kNoPictureOffset || mPictureSize != 0 || !mPictureMimeType.IsEmpty()) {
    theText += "@pm=";
    AppendEscaped(theText, mPictureMimeType.str(), false);
    theText += '\n';
    theMember("po", std::to_string(mPictureOffset));
    theMember("ps", std::to_string(mPictureSize));
  }
  return yrCString(theText);
}

bool yrMediaInfo::Deserialize(const char* aText) {
  Clear();
  if (Parse(aText, true)) return true;
  Clear();  // nothing half read stays
  return false;
}

bool yrMediaInfo::DeserializeValues(const char* aText) {
  Clear();
  if (Parse(aText, false)) return true;
  Clear();
  return false;
}

// One pass over the text straight into the values: a text is copied once (unescaped only where it holds
// an escape), a number is read from its digits.
bool yrMediaInfo::Parse(const char* aText, bool afTexts) {
  if (aText == nullptr || strncmp(aText, kHeader, kHeaderLength) != 0) return false;
  // First the line ends, to count the values: their room is taken once, and no larger than needed (a
  // small block is much cheaper to get and to give back than a large one).
  const char* theEnds[kNotedLines];
  size_t theLineCount = 0;
  size_t theValueCount = 0;
  for (const char* q = aText + kHeaderLength; *q != '\0' && theLineCount < kNotedLines;) {
    const char* theEnd = strchr(q, '\n');
    if (theEnd == nullptr) return false;  // every line ends with LF: a cut text is refused
    theValueCount += *q != '@' ? 1 : 0;
    theEnds[theLineCount++] = theEnd;
    q = theEnd + 1;
  }
  if (mValues.capacity() < theValueCount) mValues.reserve(theValueCount);
  bool fHasPicture = false;
  std::string theBuffer;  // member texts with escapes only
  // A named text member read, or when !afTexts only checked (as the walk did).
  auto theMember = [&theBuffer](const RawValue& aValue, yrCString& anOut) {
    if (!aValue.mfEscaped) {
      anOut.Empty();  // in place: no text made and moved
      anOut.Append(aValue.mText, aValue.mLength);
      return;
    }
    GetRawText(aValue, theBuffer);
    anOut = yrCString(theBuffer);
  };
  // A stored text repeats no key, but a damaged one may: the last value wins, as with the setters.
  const bool fRead = WalkLines(aText, theEnds, theLineCount, [&](const RawValue& aValue) {
    if (!aValue.mfMember) {
      Value& theValue = Put(aValue.mKey, aValue.mKeyLength, aValue.mPacked, aValue.mType);
      if (aValue.mType == kTypeString)
        GetRawText(aValue, theValue.mText);
      else
        theValue.mNumber = aValue.mNumber;
      return;
    }
    switch (aValue.mPacked) {
      case PackKey("ti"): if (afTexts) theMember(aValue, mTitle); break;
      case PackKey("cr"): if (afTexts) theMember(aValue, mCreator); break;
      case PackKey("ge"): if (afTexts) theMember(aValue, mGenre); break;
      case PackKey("al"): if (afTexts) theMember(aValue, mAlbum); break;
      case PackKey("na"): if (afTexts) theMember(aValue, mName); break;
      case PackKey("fn"): if (afTexts) theMember(aValue, mFileName); break;
      case PackKey("pm"):
        theMember(aValue, mPictureMimeType);
        fHasPicture = true;
        break;
      case PackKey("tr"): mTrackNumber = static_cast<uint32_t>(aValue.mNumber); break;
      case PackKey("po"): mPictureOffset = aValue.mNumber; break;
      case PackKey("ps"): mPictureSize = aValue.mNumber; break;
      default: break;  // unknown members are skipped
    }
  });
  if (!fRead) return false;
  if (!fHasPicture) ClearEmbeddedPicture();
  return true;
}

namespace {

// The stored text of the value of aKey written with aKind ('s', 'U'...), unescaped; false when absent.
bool PeekValue(const char* aSerialized, char aKind, const char* aKey, std::string& aText) {
  if (aSerialized == nullptr || aKey == nullptr || strncmp(aSerialized, kHeader, kHeaderLength) != 0) return false;
  std::string thePrefix(1, aKind);
  AppendEscaped(thePrefix, aKey, true);
  thePrefix += '=';
  const char* p = aSerialized + kHeaderLength;
  while (*p != '\0') {
    const char* theEnd = strchr(p, '\n');
    if (theEnd == nullptr) return false;
    size_t theLength = static_cast<size_t>(theEnd - p);
    if (theLength >= thePrefix.size() && memcmp(p, thePrefix.data(), thePrefix.size()) == 0)
      return Unescape(p + thePrefix.size(), theEnd, aText);
    p = theEnd + 1;
  }
  return false;
}

}  // namespace

bool yrMediaInfo::PeekString(const char* aSerialized, const char* aKey, yrCString& aValue) {
  std::string theText;
  if (!PeekValue(aSerialized, 's', aKey, theText)) return false;
  aValue = yrCString(theText);
  return true;
}

bool yrMediaInfo::PeekUInt64(const char* aSerialized, const char* aKey, yruint64& aValue) {
  std::string theText;
  return PeekValue(aSerialized, 'U', aKey, theText) && yrCString::ParseUInt64(theText.c_str(), aValue);
}

void yrMediaInfo::Finalize() {
  if (mFilePath.IsEmpty()) return;
  yrPathName thePath(mFilePath);
  if (mName.IsEmpty()) mName = thePath.GetName();
  if (mFileName.IsEmpty()) mFileName = thePath.GetFileName();
}

bool yrMediaInfo::operator==(const yrMediaInfo& o) const {
  return mValues == o.mValues && mTitle == o.mTitle && mCreator == o.mCreator && mGenre == o.mGenre &&
         mAlbum == o.mAlbum && mTrackNumber == o.mTrackNumber && mName == o.mName && mFileName == o.mFileName &&
         mPictureMimeType == o.mPictureMimeType && mPictureOffset == o.mPictureOffset && mPictureSize == o.mPictureSize;
}
