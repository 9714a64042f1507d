// The media database's view of the content plug-in's configuration: the getters the database reads.
// The plug-in's configuration class implements it (tests use a fake with plain fields).
#pragma once

#include <stdint.h>

#include "yrCString.h"

class TamarelConfig {
public:
  virtual ~TamarelConfig() = default;

  // Database location and SQLite settings.
  virtual yrCString DataBasePath() const = 0;
  virtual bool SQLiteDatabaseInRAM() const = 0;
  virtual yrCString SQLiteJournalMode() const = 0;  // may be empty: keep SQLite's mode
  virtual uint32_t SQLiteSynchronousMode() const = 0;
  virtual uint32_t SQLiteTempStoreMode() const = 0;
  virtual uint64_t SQLiteCacheSize() const = 0;  // bytes
  virtual uint32_t SQLiteSoftHeapLimit() const = 0;  // bytes, 0 = none
  virtual bool SQLiteExplainQueryPlan() const = 0;

  // Views and options.
  virtual uint32_t ByIndexClusterSize() const = 0;
  virtual bool SpecialOptionIsSet(const char* anOption) const = 0;  // "NoChildCount"
  virtual bool MusicEnabled() const = 0;
  virtual bool VideoEnabled() const = 0;
  virtual bool PictureEnabled() const = 0;
  virtual bool AllMediaEnabled() const = 0;
  virtual bool PlaylistEnabled() const = 0;
};
