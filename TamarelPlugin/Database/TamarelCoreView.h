// The media database's view of the server core's plug-in interface: the core's own records and CDS_*
// callbacks, plus the filter bits the database reads.
#pragma once

#include <stdint.h>

#include "CDSCallbacks.h"
#include "CDSPluginRecords.h"
#include "yrModule.h"

// Filter bits read by the database.
constexpr uint32_t kCDSFilter_ChildCount = 0x100;
constexpr uint32_t kCDSFilter_Attributes = 0x400C02;  // creator, album, genre, artist
