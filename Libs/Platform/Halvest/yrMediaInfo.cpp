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

// Position of the first '=' that is not escaped (keys never hold a bare '='), or anEnd.
const char* FindSeparator(const char* aBegin, const char* anEnd) {
  for (const char* p = aBegin; p < anEnd; ++p) {
    if (*p == '\\') {
      ++p;
      continue;
    }
    if (*p == '=') return p;
  }
  return anEnd;
}

bool ParseDecimal(const std::string& aText, yruint64 aMax, yruint64& aValue) {
  if (aText.empty() || aText.size() > 20) return false;
  yruint64 theValue = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    unsigned theDigit = static_cast<unsigned>(c - '0');
    if (theValue > (aMax - theDigit) / 10) return false;
    theValue = theValue * 10 + theDigit;
  }
  aValue = theValue;
  return true;
}

bool ParseSigned32(const std::string& aText, int32_t& aValue) {
  bool fNegative = !aText.empty() && aText[0] == '-';
  yruint64 theMagnitude = 0;
  if (!ParseDecimal(fNegative ? aText.substr(1) : aText, fNegative ? 2147483648ULL : 2147483647ULL, theMagnitude))
    return false;
  aValue = fNegative ? static_cast<int32_t>(-static_cast<int64_t>(theMagnitude)) : static_cast<int32_t>(theMagnitude);
  return true;
}

}  // namespace

namespace {

// Keys are two or three letters: compared by length and bytes, aKey measured once by the caller. The
// first letter tells most keys apart without a call to memcmp.
inline bool SameKey(const std::string& aKey, const char* anOther, size_t anOtherLength) {
  return aKey.size() == anOtherLength && (anOtherLength == 0 || aKey[0] == anOther[0]) &&
         memcmp(aKey.data(), anOther, anOtherLength) == 0;
}

// aKey is one of the two-letter names of the members written with '@'.
inline bool IsKey(const std::string& aKey, const char (&aName)[3]) {
  return aKey.size() == 2 && aKey[0] == aName[0] && aKey[1] == aName[1];
}

}  // namespace

const yrMediaInfo::Value* yrMediaInfo::Find(const char* aKey) const {
  if (aKey == nullptr) return nullptr;
  const size_t theLength = strlen(aKey);
  for (const Value& theValue : mValues)
    if (SameKey(theValue.mKey, aKey, theLength)) return &theValue;
  return nullptr;
}

yrMediaInfo::Value& yrMediaInfo::Put(const char* aKey, ValueType aType) {
  const size_t theLength = strlen(aKey);
  for (Value& theValue : mValues) {
    if (SameKey(theValue.mKey, aKey, theLength)) {
      theValue.mType = aType;
      theValue.mNumber = 0;
      theValue.mText.clear();
      return theValue;
    }
  }
  mValues.emplace_back();
  mValues.back().mKey = aKey;
  mValues.back().mType = aType;
  return mValues.back();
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
  if (theValue == nullptr) return aDefault;
  switch (theValue->mType) {
    case kTypeUInt32:
    case kTypeInt32: return static_cast<uint32_t>(theValue->mNumber);
    case kTypeUInt64: return theValue->mNumber <= UINT32_MAX ? static_cast<uint32_t>(theValue->mNumber) : aDefault;
    default: return aDefault;
  }
}

yruint64 yrMediaInfo::GetUInt64(const char* aKey, yruint64 aDefault) const {
  const Value* theValue = Find(aKey);
  if (theValue == nullptr) return aDefault;
  switch (theValue->mType) {
    case kTypeUInt32:
    case kTypeUInt64: return theValue->mNumber;
    default: return aDefault;
  }
}

int32_t yrMediaInfo::GetInt32(const char* aKey, int32_t aDefault) const {
  const Value* theValue = Find(aKey);
  if (theValue == nullptr) return aDefault;
  switch (theValue->mType) {
    case kTypeInt32: return static_cast<int32_t>(static_cast<uint32_t>(theValue->mNumber));
    case kTypeUInt32: return theValue->mNumber <= INT32_MAX ? static_cast<int32_t>(theValue->mNumber) : aDefault;
    default: return aDefault;
  }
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
  for (auto it = mValues.begin(); it != mValues.end(); ++it) {
    if (it->mKey == aKey) {
      mValues.erase(it);
      return true;
    }
  }
  return false;
}

const char* yrMediaInfo::GetKeyAt(size_t anIndex) const {
  return anIndex < mValues.size() ? mValues[anIndex].mKey.c_str() : nullptr;
}

void yrMediaInfo::Clear() {
  yrCString thePath = mFilePath;
  *this = yrMediaInfo();
  mFilePath = thePath;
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
    AppendEscaped(theText, theValue.mKey, true);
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
  if (aText == nullptr || strncmp(aText, kHeader, kHeaderLength) != 0) return false;
  yrMediaInfo theInfo;
  theInfo.mFilePath = mFilePath;
  theInfo.mValues.reserve(16);  // a file's metadata holds about a dozen values
  bool fHasPicture = false;
  const char* p = aText + kHeaderLength;
  std::string theKey;
  std::string theText;
  while (*p != '\0') {
    const char* theEnd = strchr(p, '\n');
    if (theEnd == nullptr) return false;  // every line ends with LF: a cut text is refused
    char theKind = *p;
    const char* theSeparator = FindSeparator(p + 1, theEnd);
    if (theSeparator == theEnd || !Unescape(p + 1, theSeparator, theKey) || !Unescape(theSeparator + 1, theEnd, theText))
      return false;
    yruint64 theNumber = 0;
    int32_t theSigned = 0;
    switch (theKind) {
      case 's': theInfo.Put(theKey.c_str(), kTypeString).mText.swap(theText); break;
      case 'u':
        if (!ParseDecimal(theText, UINT32_MAX, theNumber)) return false;
        theInfo.SetUInt32(theKey.c_str(), static_cast<uint32_t>(theNumber));
        break;
      case 'U':
        if (!ParseDecimal(theText, UINT64_MAX, theNumber)) return false;
        theInfo.SetUInt64(theKey.c_str(), theNumber);
        break;
      case 'i':
        if (!ParseSigned32(theText, theSigned)) return false;
        theInfo.SetInt32(theKey.c_str(), theSigned);
        break;
      case '@':
        if (IsKey(theKey, "ti")) theInfo.mTitle = yrCString(theText);
        else if (IsKey(theKey, "cr")) theInfo.mCreator = yrCString(theText);
        else if (IsKey(theKey, "ge")) theInfo.mGenre = yrCString(theText);
        else if (IsKey(theKey, "al")) theInfo.mAlbum = yrCString(theText);
        else if (IsKey(theKey, "na")) theInfo.mName = yrCString(theText);
        else if (IsKey(theKey, "fn")) theInfo.mFileName = yrCString(theText);
        else if (IsKey(theKey, "pm")) { theInfo.mPictureMimeType = yrCString(theText); fHasPicture = true; }
        else if (IsKey(theKey, "tr") || IsKey(theKey, "po") || IsKey(theKey, "ps")) {
          if (!ParseDecimal(theText, IsKey(theKey, "tr") ? UINT32_MAX : UINT64_MAX, theNumber)) return false;
          if (IsKey(theKey, "tr")) theInfo.mTrackNumber = static_cast<uint32_t>(theNumber);
          else if (IsKey(theKey, "po")) theInfo.mPictureOffset = theNumber;
          else theInfo.mPictureSize = theNumber;
        }
        // Unknown members are skipped: a newer writer may add some.
        break;
      default: return false;
    }
    p = theEnd + 1;
  }
  if (!fHasPicture) theInfo.ClearEmbeddedPicture();
  *this = std::move(theInfo);
  return true;
}

bool yrMediaInfo::PeekString(const char* aSerialized, const char* aKey, yrCString& aValue) {
  if (aSerialized == nullptr || aKey == nullptr || strncmp(aSerialized, kHeader, kHeaderLength) != 0) return false;
  std::string thePrefix("s");
  AppendEscaped(thePrefix, aKey, true);
  thePrefix += '=';
  const char* p = aSerialized + kHeaderLength;
  while (*p != '\0') {
    const char* theEnd = strchr(p, '\n');
    if (theEnd == nullptr) return false;
    size_t theLength = static_cast<size_t>(theEnd - p);
    if (theLength >= thePrefix.size() && memcmp(p, thePrefix.data(), thePrefix.size()) == 0) {
      std::string theText;
      if (!Unescape(p + thePrefix.size(), theEnd, theText)) return false;
      aValue = yrCString(theText);
      return true;
    }
    p = theEnd + 1;
  }
  return false;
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
