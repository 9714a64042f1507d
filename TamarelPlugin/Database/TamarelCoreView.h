// The media database's view of the server core's plug-in interface: the core's own records and CDS_*
// callbacks, plus the few things the database adds on its side (filter bits it reads, the form in which
// its callers describe an event before Report turns it into the core's event records).
#pragma once

#include <stdint.h>

#include "CDSCallbacks.h"
#include "CDSPluginRecords.h"
#include "yrModule.h"

// Filter bits read by the database.
constexpr uint32_t kCDSFilter_ChildCount = 0x100;
constexpr uint32_t kCDSFilter_Attributes = 0x400C02;  // creator, album, genre, artist

// An event as a database caller describes it for TamarelDataBase::Report(kTamarelEvent_Record, ...):
// a code, then up to a few parts, each a number or (kinds 100, 1) a text that the server copies before
// the post returns. Report turns it into the core's yrData records; nothing of this crosses the boundary.
constexpr uint16_t kCDSPluginEventPart_TextKind1 = kyrData_KindText;
constexpr uint16_t kCDSPluginEventPart_TextKind2 = kyrData_PropText;
constexpr uint32_t kCDSPluginEventMaxParts = 4;
struct CDSPluginEventPart {
  uint16_t mKind1;
  uint16_t mKind2;
  uint32_t mReserved;
  union {
    uint32_t mValue;
    const char* mText;
  };
};
struct CDSPluginEventRecord {
  uint16_t mKind1;
  uint16_t mKind2;
  uint32_t mReserved;
  uint32_t mCodeAndPartCount;  // event code x 256 + number of parts
  CDSPluginEventPart mParts[kCDSPluginEventMaxParts];
};
