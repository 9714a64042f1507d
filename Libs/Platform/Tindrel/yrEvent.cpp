/*
 * Implements the copying and freeing behind yrEvent. Construction and assignment go through
 * CopyFrom, which allocates the texts, and destruction and assignment through Clear, which frees
 * them.
 */
#include "yrEvent.h"

#include <stdlib.h>
#include <string.h>

yrEvent::yrEvent(const yrData* anEvent) {
  // The low byte counts the parts after the header, so 1 to 256 records are read; the array must
  // really hold that many.
  if (anEvent != nullptr) CopyFrom(anEvent, 1u + (anEvent[0].value & 0xFFu));
}

yrEvent::~yrEvent() { Clear(); }

yrEvent::yrEvent(const yrEvent& anOther) { CopyFrom(anOther.GetData(), anOther.mRecords.size()); }

yrEvent& yrEvent::operator=(const yrEvent& anOther) {
  // Without this test, self-assignment would clear the source before copying it.
  if (this != &anOther) {
    Clear();
    CopyFrom(anOther.GetData(), anOther.mRecords.size());
  }
  return *this;
}

void yrEvent::CopyFrom(const yrData* aRecords, size_t aCount) {
  if (aRecords == nullptr || aCount == 0) return;
  mRecords.assign(aRecords, aRecords + aCount);
  // Starts at 1 because record 0 is the header. The assign above copied the poster's pointers,
  // which are replaced here.
  for (size_t i = 1; i < mRecords.size(); ++i) {
    yrData& theRecord = mRecords[i];
    if (theRecord.type == kyrData_KindText && theRecord.value != 0) {
      char* theCopy = strdup(reinterpret_cast<const char*>(theRecord.value));
      theRecord.value = reinterpret_cast<uintptr_t>(theCopy);  // null when out of memory: reads as no text
    }
  }
}

void yrEvent::Clear() {
  for (size_t i = 1; i < mRecords.size(); ++i) {
    if (mRecords[i].type == kyrData_KindText) free(reinterpret_cast<char*>(mRecords[i].value));
  }
  mRecords.clear();
}

uint32_t yrEvent::GetCode() const { return mRecords.empty() ? 0u : static_cast<uint32_t>(mRecords[0].value); }

uintptr_t yrEvent::GetPartValue(unsigned anIndex) const {
  return anIndex >= 1 && anIndex < mRecords.size() ? mRecords[anIndex].value : 0;
}

const char* yrEvent::GetPartText(unsigned anIndex) const {
  if (anIndex < 1 || anIndex >= mRecords.size() || mRecords[anIndex].type != kyrData_KindText) return nullptr;
  return reinterpret_cast<const char*>(mRecords[anIndex].value);
}
