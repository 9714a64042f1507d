// Directory listing and file times.
//
// A listing gives the entries of one directory, "." and ".." left out, in the order the file system
// keeps them. Symbolic links are followed: a link to a directory lists as a directory, a link to a file
// as a file, a dangling link not at all. Entries that are neither (devices, sockets, pipes) are skipped.
// Only entries whose kind is not known from the directory itself cost a stat.
#pragma once

#include <stdint.h>

#include <string>

struct yrDirEntry {
  std::string mName;  // the entry's own name, no directory
  bool mfDirectory = false;
};

class yrDir {
public:
  // Listing modes: bits of the kinds wanted.
  enum : uint32_t { kModeFiles = 1, kModeDirectories = 2, kModeAll = 3 };

  yrDir() = default;
  ~yrDir() { Close(); }
  yrDir(const yrDir&) = delete;
  yrDir& operator=(const yrDir&) = delete;

  // Opens the directory for listing (closing any earlier one); false when it cannot be read.
  bool Open(const char* aPath);
  void Close();
  bool IsOpen() const { return mDir != nullptr; }
  // The next entry of the wanted kinds; false at the end (or on a read error).
  bool GetNext(yrDirEntry* anEntry, uint32_t aMode = kModeAll);

  // Times in ms since 1970 UTC (links followed); a null out pointer is skipped. False when the path
  // cannot be examined (the outputs are then left as they were).
  static bool GetTimes(const char* aPath, int64_t* aChangedMs, int64_t* aModifiedMs, int64_t* anAccessedMs);
  // The modification time (ms since 1970 UTC) and the size in bytes of what the path names (links
  // followed), from one look at it; false when it cannot be examined (the outputs are then left as they were).
  static bool GetModifiedTimeAndSize(const char* aPath, int64_t* aModifiedMs, uint64_t* aSize);
  // Sets the modification time (links followed) to now, leaving the access time; false when it cannot.
  static bool SetModifiedTimeToNow(const char* aPath);
  // The device and inode of what the path names (links followed): equal pairs are the same directory.
  static bool GetIdentity(const char* aPath, uint64_t* aDevice, uint64_t* anInode);

private:
  void* mDir = nullptr;  // DIR*
};
