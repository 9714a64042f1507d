/*
 * Keeps a list of entries, each a set of tagged text or number fields, and turns it into a compact
 * byte record and back. The setters share Put, which finds or creates a field, and the getters
 * share Find. GetBytes writes the layout that SetBytes reads; SetBytes checks every count, length
 * and type against the bytes left, and takes over the result once the whole record has proved
 * valid. A tag occurs at most once in an entry, a rule kept on both paths.
 */
#include "yrPackedData.h"

#include <string.h>

namespace {

constexpr char kMagic[4] = {'y', 'r', 'P', 'D'};
// An entry's field count, and so the fewest bytes an entry can take up.
constexpr size_t kEntryHeaderSize = 4;
// Tag, type and value length: 7 bytes before each value.
constexpr size_t kFieldHeaderSize = 2 + 1 + 4;

// Writes the lowest byte first whatever the machine's own order: 0x0102 with width 2 gives 02 01.
void PutLE(std::vector<uint8_t>& aBytes, uint64_t aValue, size_t aWidth) {
  for (size_t i = 0; i < aWidth; i++) aBytes.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
}

// Reads forward through a byte range; every read checks what is left first.
class Reader {
public:
  // Borrows the bytes without copying, so they must outlive the reader.
  Reader(const uint8_t* aData, size_t aSize) : mData(aData), mLeft(aSize) {}
  size_t Left() const { return mLeft; }
  // On failure neither *aValue nor the position changes. The width may be at most 8.
  bool Read(uint64_t* aValue, size_t aWidth) {
    if (mLeft < aWidth) return false;
    uint64_t theValue = 0;
    for (size_t i = 0; i < aWidth; i++) theValue |= static_cast<uint64_t>(mData[i]) << (8 * i);
    *aValue = theValue;
    Skip(aWidth);
    return true;
  }
  // Points into the original bytes. Null means too few were left; a zero-size piece at the very
  // end still gets a valid pointer.
  const uint8_t* Take(size_t aSize) {
    if (mLeft < aSize) return nullptr;
    const uint8_t* theStart = mData;
    Skip(aSize);
    return theStart;
  }

private:
  // Does no check of its own; Read and Take have compared the size with mLeft before.
  void Skip(size_t aSize) {
    mData += aSize;
    mLeft -= aSize;
  }
  const uint8_t* mData;
  size_t mLeft;
};

}  // namespace

uint32_t yrPackedData::AddEntry() {
  mEntries.emplace_back();
  // This index is what the setters and getters expect as anEntry.
  return static_cast<uint32_t>(mEntries.size() - 1);
}

// Returns the field of that tag, cleared and ready for its new value, or null for an unknown
// entry. Use the pointer at once: appending another field may move the fields in memory.
yrPackedData::Field* yrPackedData::Put(uint32_t anEntry, uint16_t aTag, FieldType aType) {
  if (anEntry >= mEntries.size()) return nullptr;
  Entry& theEntry = mEntries[anEntry];
  Field* theField = nullptr;
  for (Field& f : theEntry)
    if (f.mTag == aTag) theField = &f;
  if (theField == nullptr) {
    theEntry.emplace_back();
    theField = &theEntry.back();
    theField->mTag = aTag;
  }
  // Both value members are reset, so a field changing from text to number keeps nothing of its old
  // value.
  theField->mType = aType;
  theField->mText.Empty();
  theField->mNumber = 0;
  return theField;
}

bool yrPackedData::SetString(uint32_t anEntry, uint16_t aTag, const char* aText, size_t aLength) {
  if ((aText == nullptr) && (aLength != 0)) return false;
  // Refused before Put runs, so a bad text leaves the field's previous value alone. SetBytes
  // refuses the same texts.
  if ((aLength != 0) && (memchr(aText, '\0', aLength) != nullptr)) return false;
  Field* theField = Put(anEntry, aTag, kTypeText);
  if (theField == nullptr) return false;
  if (aLength != 0) theField->mText = yrCString(aText, aLength);
  return true;
}

bool yrPackedData::SetString(uint32_t anEntry, uint16_t aTag, const char* aText) {
  // Null is passed on with length 0, which stores an empty text.
  return SetString(anEntry, aTag, aText, (aText != nullptr) ? strlen(aText) : 0);
}

bool yrPackedData::SetUInt32(uint32_t anEntry, uint16_t aTag, uint32_t aValue) {
  Field* theField = Put(anEntry, aTag, kTypeUInt32);
  if (theField != nullptr) theField->mNumber = aValue;
  return theField != nullptr;
}

bool yrPackedData::SetUInt64(uint32_t anEntry, uint16_t aTag, yruint64 aValue) {
  Field* theField = Put(anEntry, aTag, kTypeUInt64);
  if (theField != nullptr) theField->mNumber = aValue;
  return theField != nullptr;
}

// Layout: the magic, the entry count, then for each entry its field count and fields. One entry
// with one 32-bit number takes 4 + 4 + 4 + 7 + 4 = 23 bytes.
std::vector<uint8_t> yrPackedData::GetBytes() const {
  std::vector<uint8_t> theBytes(kMagic, kMagic + sizeof(kMagic));
  PutLE(theBytes, mEntries.size(), 4);
  for (const Entry& theEntry : mEntries) {
    PutLE(theBytes, theEntry.size(), 4);
    for (const Field& f : theEntry) {
      PutLE(theBytes, f.mTag, 2);
      theBytes.push_back(f.mType);
      switch (f.mType) {
        case kTypeText:
          PutLE(theBytes, f.mText.GetLength(), 4);
          theBytes.insert(theBytes.end(), f.mText.c_str(), f.mText.c_str() + f.mText.GetLength());
          break;
        case kTypeUInt32:
          // Numbers carry a length as well, which gives every field the same header; SetBytes
          // checks it against the type.
          PutLE(theBytes, 4, 4);
          PutLE(theBytes, f.mNumber, 4);
          break;
        case kTypeUInt64:
          PutLE(theBytes, 8, 4);
          PutLE(theBytes, f.mNumber, 8);
          break;
      }
    }
  }
  return theBytes;
}

bool yrPackedData::SetBytes(const void* aData, size_t aSize) {
  // The old content goes first, so a refused record leaves no entries.
  mEntries.clear();
  if ((aData == nullptr) || (aSize < sizeof(kMagic))) return false;
  Reader theReader(static_cast<const uint8_t*>(aData), aSize);
  // Cannot be null, as the size was checked above.
  const uint8_t* theMagic = theReader.Take(sizeof(kMagic));
  uint64_t theEntryCount = 0;
  if ((memcmp(theMagic, kMagic, sizeof(kMagic)) != 0) || !theReader.Read(&theEntryCount, 4)) return false;
  // Counts are believed only as far as the bytes left could hold them: no allocation from a bare number.
  if (theEntryCount > theReader.Left() / kEntryHeaderSize) return false;
  // With 40 bytes left, at most 40 / 4 = 10 entries get this far.
  std::vector<Entry> theEntries(static_cast<size_t>(theEntryCount));
  // Tags seen in the current entry: a linear search per field would let a large record take quadratic time.
  std::vector<bool> theSeen(UINT16_MAX + 1, false);
  for (Entry& theEntry : theEntries) {
    uint64_t theFieldCount = 0;
    // The same limit for fields, at 7 bytes each, applied before the reserve below.
    if (!theReader.Read(&theFieldCount, 4) || (theFieldCount > theReader.Left() / kFieldHeaderSize)) return false;
    theEntry.reserve(static_cast<size_t>(theFieldCount));
    for (uint64_t i = 0; i < theFieldCount; i++) {
      uint64_t theTag = 0, theType = 0, theLength = 0;
      if (!theReader.Read(&theTag, 2) || !theReader.Read(&theType, 1) || !theReader.Read(&theLength, 4)) return false;
      const uint8_t* theValue = theReader.Take(static_cast<size_t>(theLength));
      if (theValue == nullptr) return false;
      Field theField;
      theField.mTag = static_cast<uint16_t>(theTag);
      switch (theType) {
        case kTypeText:
          if ((theLength != 0) && (memchr(theValue, '\0', static_cast<size_t>(theLength)) != nullptr)) return false;
          theField.mType = kTypeText;
          theField.mText = yrCString(reinterpret_cast<const char*>(theValue), static_cast<size_t>(theLength));
          break;
        case kTypeUInt32:
        case kTypeUInt64: {
          const size_t theWidth = (theType == kTypeUInt32) ? 4 : 8;
          if (theLength != theWidth) return false;
          // The main reader has already moved past the value, so a second one reads it from its
          // start.
          Reader theNumber(theValue, theWidth);
          theNumber.Read(&theField.mNumber, theWidth);
          theField.mType = static_cast<FieldType>(theType);
          break;
        }
        default:
          return false;
      }
      // A tag given twice is a malformed record: which one would a reader mean?
      if (theSeen[theField.mTag]) return false;
      theSeen[theField.mTag] = true;
      theEntry.push_back(std::move(theField));
    }
    // Resets just the tags this entry used, so the cost follows its field count and not the 65536
    // slots.
    for (const Field& f : theEntry) theSeen[f.mTag] = false;
  }
  // Bytes after the last entry make the record invalid.
  if (theReader.Left() != 0) return false;
  // Entries are built aside and moved in here, so a failure midway leaves nothing half read.
  mEntries = std::move(theEntries);
  return true;
}

// The pointer refers to the stored field and is good until the entries change.
const yrPackedData::Field* yrPackedData::Find(uint32_t anEntry, uint16_t aTag) const {
  if (anEntry >= mEntries.size()) return nullptr;
  for (const Field& f : mEntries[anEntry])
    if (f.mTag == aTag) return &f;
  return nullptr;
}

bool yrPackedData::GetString(uint32_t anEntry, uint16_t aTag, yrCString* aValue) const {
  const Field* theField = Find(anEntry, aTag);
  if ((theField == nullptr) || (theField->mType != kTypeText)) return false;
  // A null aValue turns the call into a test for a text field with this tag.
  if (aValue != nullptr) *aValue = theField->mText;
  return true;
}

bool yrPackedData::GetUInt32(uint32_t anEntry, uint16_t aTag, uint32_t* aValue) const {
  const Field* theField = Find(anEntry, aTag);
  // Goes by the value and not by the stored width: a 64-bit field holding 7 is returned, one
  // holding 4294967296 is refused.
  if ((theField == nullptr) || (theField->mType == kTypeText) || (theField->mNumber > UINT32_MAX)) return false;
  if (aValue != nullptr) *aValue = static_cast<uint32_t>(theField->mNumber);
  return true;
}

bool yrPackedData::GetUInt64(uint32_t anEntry, uint16_t aTag, yruint64* aValue) const {
  const Field* theField = Find(anEntry, aTag);
  // Both number types are accepted, since a 32-bit value always fits.
  if ((theField == nullptr) || (theField->mType == kTypeText)) return false;
  if (aValue != nullptr) *aValue = theField->mNumber;
  return true;
}
