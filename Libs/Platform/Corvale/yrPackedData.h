// A packed record: a list of entries, each a set of fields under small numeric tags, each field a text,
// an unsigned 32-bit or an unsigned 64-bit value. The DIDL parser packs the metadata of a CreateObject
// request this way (the item as entry 0; one entry per resource).
//
// Byte form (little-endian), as it travels between the parser and the plug-in:
//   "yrPD", uint32 entry count, then per entry: uint32 field count, then per field:
//   uint16 tag, uint8 type (1 text, 2 uint32, 3 uint64), uint32 length, length bytes.
// A text holds no NUL byte; numbers are exactly 4 or 8 bytes. The byte form comes from client requests,
// so SetBytes checks every count and length against the bytes that are really there; a record that is
// cut short or malformed anywhere is refused as a whole and answers as empty.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "yrCString.h"
#include "yrTypes.h"

class yrPackedData {
public:
  enum FieldType : uint8_t { kTypeText = 1, kTypeUInt32 = 2, kTypeUInt64 = 3 };

  yrPackedData() = default;

  // Building. AddEntry answers the new entry's index; the setters replace a field of that tag (false
  // for an entry that does not exist, or a text with a NUL byte).
  uint32_t AddEntry();
  bool SetString(uint32_t anEntry, uint16_t aTag, const char* aText, size_t aLength);
  bool SetString(uint32_t anEntry, uint16_t aTag, const char* aText);
  bool SetUInt32(uint32_t anEntry, uint16_t aTag, uint32_t aValue);
  bool SetUInt64(uint32_t anEntry, uint16_t aTag, yruint64 aValue);

  // Byte form. SetBytes replaces the content; on a malformed record it leaves it empty and answers false.
  std::vector<uint8_t> GetBytes() const;
  bool SetBytes(const void* aData, size_t aSize);

  // Reading. A missing entry or tag, or a field of another kind, answers false and leaves the output
  // alone; a uint32 field also reads as 64-bit, a uint64 field as 32-bit only when it fits.
  uint32_t GetEntryCount() const { return static_cast<uint32_t>(mEntries.size()); }
  bool Has(uint32_t anEntry, uint16_t aTag) const { return Find(anEntry, aTag) != nullptr; }
  bool GetString(uint32_t anEntry, uint16_t aTag, yrCString* aValue) const;
  bool GetUInt32(uint32_t anEntry, uint16_t aTag, uint32_t* aValue) const;
  bool GetUInt64(uint32_t anEntry, uint16_t aTag, yruint64* aValue) const;

private:
  struct Field {
    uint16_t mTag = 0;
    FieldType mType = kTypeText;
    yrCString mText;
    yruint64 mNumber = 0;
  };
  using Entry = std::vector<Field>;

  const Field* Find(uint32_t anEntry, uint16_t aTag) const;
  Field* Put(uint32_t anEntry, uint16_t aTag, FieldType aType);

  std::vector<Entry> mEntries;
};
