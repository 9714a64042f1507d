/*
 * Serves files by name from one directory and takes in new ones through a two-step fill. A hit in
 * OpenFile is a plain read-only open; a miss opens a numbered file in the filling folder and notes
 * it in mFilling under its yrFile pointer. SetFilled looks that pointer up, renames the file to
 * its cache name and has Trim delete the oldest others. The lock covers the counter, the map, the
 * rename and the trim, while the lookup of a hit runs without it.
 */
#include "yrFileCacheManager.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "PendrowLog.h"
#include "yrFile.h"
#include "yrPathName.h"

namespace fs = std::filesystem;

namespace {

// Files being filled live here under numbers; no valid name starts with ".", so none reaches them.
constexpr const char kFillingFolder[] = ".filling";

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

bool yrFileCacheManager::IsValidName(const char* aName) {
  // The leading dot test also shuts out "." and "..".
  if (aName == nullptr || aName[0] == '\0' || aName[0] == '.') return false;
  size_t theLength = 0;
  // theLength counts the characters before p, so a name of 200 passes and a 201st character fails.
  for (const char* p = aName; *p != '\0'; ++p, ++theLength)
    if (!IsNameCharacter(*p) || theLength >= kMaxNameLength) return false;
  return true;
}

yrFileCacheManager* yrFileCacheManager::New(uint64_t aSizeInBytes, const char* aDirectory, const char* aName,
                                            const char* anOwner) {
  if (aDirectory == nullptr || aName == nullptr) return nullptr;
  const yrCString theDirectory = yrPathName::Join(aDirectory, aName);
  const yrCString theFilling = yrPathName::Join(theDirectory.c_str(), kFillingFolder);
  std::error_code theError;
  fs::remove_all(theFilling.c_str(), theError);  // left by an earlier run
  if (!yrPathName::CreateDirectories(theFilling.c_str())) {
    yrLogError(kPendrowLogModule, "yrFileCacheManager: cannot make the cache '%s' of %s\n", theDirectory.c_str(),
               anOwner != nullptr ? anOwner : "?");
    return nullptr;
  }
  return new yrFileCacheManager(aSizeInBytes, theDirectory, anOwner);
}

yrFileCacheManager::yrFileCacheManager(uint64_t aSize, const yrCString& aDirectory, const char* anOwner)
    : mSize(aSize), mDirectory(aDirectory), mOwner(anOwner != nullptr ? anOwner : "") {}

yrFileCacheManager::~yrFileCacheManager() {
  // Fills still open belong to their callers; their private files go with the folder at the next start.
}

yrCString yrFileCacheManager::GetFullPath(const char* aName) const {
  return IsValidName(aName) ? yrPathName::Join(mDirectory.c_str(), aName) : yrCString();
}

yrFile* yrFileCacheManager::OpenFile(const char* aName, bool* afCreated) {
  if (afCreated != nullptr) *afCreated = false;
  const yrCString thePath = GetFullPath(aName);
  if (thePath.IsEmpty()) return nullptr;
  std::unique_ptr<yrFile> theFile(new yrFile());
  if (theFile->Open(thePath.c_str(), yrFile::kOpenRead)) return theFile.release();

  std::lock_guard<std::mutex> theLock(mMutex);
  yrCString theNumber;
  theNumber.Format("%llu", static_cast<unsigned long long>(mNextFill++));
  const yrCString thePrivate =
      yrPathName::Join(yrPathName::Join(mDirectory.c_str(), kFillingFolder).c_str(), theNumber.c_str());
  yrFile::Delete(thePrivate.c_str());
  if (!theFile->Open(thePrivate.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite)) return nullptr;
  // The pointer is the key, so the caller must hand back this same object and not delete it first.
  mFilling[theFile.get()] = {yrCString(aName), thePrivate};
  if (afCreated != nullptr) *afCreated = true;
  return theFile.release();
}

yrFile* yrFileCacheManager::SetFilled(yrFile* aFile, bool afSuccess) {
  if (aFile == nullptr) return nullptr;
  // Owned from here, so each null return below also deletes the object, even one from a cache hit,
  // which has no entry in mFilling.
  std::unique_ptr<yrFile> theFile(aFile);
  std::lock_guard<std::mutex> theLock(mMutex);
  auto theIt = mFilling.find(aFile);
  if (theIt == mFilling.end()) return nullptr;
  // Copied out because the erase destroys the entry they sit in.
  const yrCString theName = theIt->second.first;
  const yrCString thePrivate = theIt->second.second;
  mFilling.erase(theIt);
  if (afSuccess && theFile->Seek(0, yrFile::kSeekSet) &&
      yrFile::Rename(thePrivate.c_str(), GetFullPath(theName.c_str()).c_str())) {
    // Runs under the lock taken above; Trim must not take it again, as a std::mutex is not
    // recursive.
    Trim(theName);
    return theFile.release();
  }
  theFile->Close();
  yrFile::Delete(thePrivate.c_str());
  return nullptr;
}

void yrFileCacheManager::Trim(const yrCString& aKeep) {
  struct Entry {
    fs::file_time_type mTime;
    uint64_t mSize;
    fs::path mPath;
  };
  std::vector<Entry> theEntries;
  uint64_t theTotal = 0;
  std::error_code theError;
  // Not recursive, and the filling folder fails the regular file test, so open fills are neither
  // counted nor deleted.
  for (fs::directory_iterator theIt(mDirectory.c_str(), theError), theEnd; !theError && theIt != theEnd;
       theIt.increment(theError)) {
    std::error_code theEntryError;
    if (!theIt->is_regular_file(theEntryError)) continue;
    const uint64_t theSize = theIt->file_size(theEntryError);
    if (theEntryError) continue;
    theTotal += theSize;
    // The kept file counts towards the total but is no candidate. With a limit of 100, a kept file
    // of 40 and others of 60 (oldest) and 30, the total is 130; dropping the 60 leaves 70 and the
    // 30 stays.
    if (theIt->path().filename() == aKeep.c_str()) continue;
    theEntries.push_back({theIt->last_write_time(theEntryError), theSize, theIt->path()});
  }
  if (theTotal <= mSize) return;
  std::sort(theEntries.begin(), theEntries.end(), [](const Entry& a, const Entry& b) {
    return a.mTime != b.mTime ? a.mTime < b.mTime : a.mPath < b.mPath;
  });
  for (const Entry& theEntry : theEntries) {
    if (theTotal <= mSize) break;
    // Only a real removal lowers the total; otherwise the loop goes on to the next oldest.
    if (fs::remove(theEntry.mPath, theError)) theTotal -= theEntry.mSize;
  }
}
