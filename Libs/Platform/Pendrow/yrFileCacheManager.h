// A directory of generated files kept between requests (DIDL-V documents, thumbnails), bounded by size.
//
// Files are found by name. A name is one plain file name of letters, digits, "-", "_" and "." (not
// first), so no name can reach outside the cache directory. A file that is not there yet is filled by
// whoever opened it under a private name, and only a successful fill gives it its name: readers never
// see a half-written file, and a failed fill leaves nothing behind. After each fill the oldest files go
// until the cache fits its size again.
//
// Threads: any; the manager's own state is under its lock. The files handed out are the caller's.
#pragma once

#include <stdint.h>

#include <mutex>
#include <unordered_map>

#include "yrCString.h"

class yrFile;

class yrFileCacheManager {
public:
  // The cache directory aDirectory/aName, made when missing; files left half-filled by an earlier run
  // are removed. Null when the directory cannot be made. anOwner names the user in messages.
  static yrFileCacheManager* New(uint64_t aSizeInBytes, const char* aDirectory, const char* aName, const char* anOwner);
  ~yrFileCacheManager();
  yrFileCacheManager(const yrFileCacheManager&) = delete;
  yrFileCacheManager& operator=(const yrFileCacheManager&) = delete;

  const yrCString& GetDirectory() const { return mDirectory; }
  uint64_t GetSize() const { return mSize; }

  static constexpr size_t kMaxNameLength = 200;
  static bool IsValidName(const char* aName);
  // The path a name has in the cache; "" for a name that is not valid.
  yrCString GetFullPath(const char* aName) const;

  // The named file, open for reading at 0 (*afCreated false); or, when there is none, a new empty file
  // open for reading and writing that the caller fills and then hands to SetFilled (*afCreated true).
  // Null for a name that is not valid or a file that cannot be opened or made.
  yrFile* OpenFile(const char* aName, bool* afCreated);
  // Ends the fill of a file OpenFile created. Success: the file takes its name and comes back open at 0.
  // Failure (or a file this cache did not create): the file is closed, deleted with its content, and
  // null comes back.
  yrFile* SetFilled(yrFile* aFile, bool afSuccess);

private:
  yrFileCacheManager(uint64_t aSize, const yrCString& aDirectory, const char* anOwner);
  // Removes the oldest named files until the total fits the size; aKeep stays whatever its age.
  void Trim(const yrCString& aKeep);

  uint64_t mSize;
  yrCString mDirectory;
  yrCString mOwner;
  std::mutex mMutex;
  uint64_t mNextFill = 1;
  std::unordered_map<yrFile*, std::pair<yrCString, yrCString>> mFilling;  // file -> (name, private path)
};
