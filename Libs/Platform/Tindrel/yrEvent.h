// An owned copy of a posted event (a yrData array, see yrModule.h): the poster may free or reuse its
// records as soon as the post returns, so whoever keeps an event keeps a yrEvent.
// The copy holds record 0 and its parts (count from the low 8 bits of record 0); the text of every
// part of kind 100 is duplicated and freed with the copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "yrModule.h"

class yrEvent {
public:
  // Copies anEvent (null gives an empty event: no records).
  explicit yrEvent(const yrData* anEvent);
  ~yrEvent();
  yrEvent(const yrEvent& anOther);
  yrEvent& operator=(const yrEvent& anOther);

  // The records (record 0 first), or null when empty. Text parts point into this copy.
  yrData* GetData() { return mRecords.empty() ? nullptr : mRecords.data(); }
  const yrData* GetData() const { return mRecords.empty() ? nullptr : mRecords.data(); }
  // Number of records including record 0.
  size_t GetRecordCount() const { return mRecords.size(); }
  bool IsEmpty() const { return mRecords.empty(); }

  // Value of record 0 (code << 8 | parts); 0 when empty.
  uint32_t GetCode() const;
  // Code >> 8 (the event number).
  uint32_t GetNumber() const { return GetCode() >> 8; }
  unsigned GetPartCount() const { return mRecords.empty() ? 0u : static_cast<unsigned>(mRecords.size() - 1); }
  // Value of part anIndex (1-based, as the records); 0 when out of range.
  uintptr_t GetPartValue(unsigned anIndex) const;
  // Text of a kind-100 part; null when out of range, another kind or a null text.
  const char* GetPartText(unsigned anIndex) const;

private:
  void CopyFrom(const yrData* aRecords, size_t aCount);
  void Clear();
  std::vector<yrData> mRecords;
};
