// Letter indexes of the music attributes ("By Artist/Index" and its siblings): first letters merged into
// ranges ("A-C", "D", "#" for digits, "*" for the rest) until a range holds more distinct values than the
// cluster size. An index is loaded once, from the database as it is then, and never changes.
#pragma once

#include <stdint.h>

#include <memory>

#include "yrCString.h"
#include "yrRefCounted.h"

class yrSQLiteDB;
class yrSQLiteResultCursor;
class TamarelDataBase;
struct TamarelObjectLocator;

struct TamarelByInfoEntry {
  char mEntryName[4];  // "A", "A-C", "#", "*"
  uint32_t mEntryCount;
};

struct TamarelByInfoIndex {
  TamarelByInfoEntry mArray[38];
  uint32_t mCount;
};

class TamarelByInfo : public yrRefCounted {
public:
  // A loaded index over the attribute column ("Creator", "Album" or "Genre").
  static yrRef<TamarelByInfo> New(yrSQLiteDB* aDB, const char* anAttributeName, uint32_t aClusterSize);

  void Load();
  uint32_t GetCount() const { return mInfo.mCount; }
  const char* GetEntryNameAt(uint32_t anIndex) const {
    return anIndex < mInfo.mCount ? mInfo.mArray[anIndex].mEntryName : nullptr;
  }
  // Count of the entry of exactly that name, 0 when none.
  uint32_t GetEntryCount(const char* anEntryName) const;
  // The entry a value falls under (ASCII case folded): "#" for a digit, "*" outside A-Z, else the letter's
  // range; null when no entry covers it.
  const char* GetEntryName(const yrCString& aName) const;
  // The SQL condition on the column Alpha selecting an entry's values; "" for a name of no entry form.
  static yrCString GetLetterRangeForSQL(const char* anEntryName);
  // The entries as rows (Title, DateTime); null when there are none.
  std::unique_ptr<yrSQLiteResultCursor> BrowseRoot(const char* anOrderBy, const char* aLimit) const;
  // The entries as " UNION SELECT ..." parts of a search; "" when there are none.
  yrCString GetSearchQuery(TamarelDataBase* aDataBase, const char* aCategoryName) const;
  // Whether the locator's range name is one of the entries.
  bool ValidateLocator(const TamarelObjectLocator* aLocator) const;

  const yrCString& GetAttributeName() const { return mAttributeName; }

private:
  TamarelByInfo(yrSQLiteDB* aDB, const char* anAttributeName, uint32_t aClusterSize);
  void AddEntry(char aFirstLetter, char aLastLetter, uint32_t aCount);
  void AddNamedEntry(const char* aName, uint32_t aCount);

  TamarelByInfoIndex mInfo{};
  yrSQLiteDB* mDB;
  yrCString mAttributeName;
  uint32_t mClusterSize;
};

// The indexes one container needs: Music (3) all three, 20 album, 21 artist, 22 genre.
class TamarelByInfoSet : public yrRefCounted {
public:
  TamarelByInfoSet(yrSQLiteDB* aDB, int aContainerID, uint32_t aClusterSize);
  ~TamarelByInfoSet() override;

  // 20 album, 21 artist, 22 genre; any other key is a programming error and gives null.
  yrRef<TamarelByInfo> Get(int64_t aContainerID) const;

private:
  yrRef<TamarelByInfo> mByArtist;
  yrRef<TamarelByInfo> mByAlbum;
  yrRef<TamarelByInfo> mByGenre;
};
