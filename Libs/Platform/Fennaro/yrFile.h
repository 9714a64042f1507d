// A file on disk with 64-bit positions. Not thread-safe: one owner at a time.
//
// Open flags: 1 read, 2 write, 8 append (writes go to the end); 2 and 8 together keep the content.
// Create makes the file (empty) when it does not exist. Access flags are kept for callers that pass
// them; the file mode is always 0644.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

class yrFile {
public:
  enum { kOpenRead = 1, kOpenWrite = 2, kOpenAppend = 8 };
  enum { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

  yrFile() = default;
  ~yrFile() { Close(); }
  yrFile(const yrFile&) = delete;
  yrFile& operator=(const yrFile&) = delete;

  bool Open(const char* aPath, uint32_t anOpenFlags, uint32_t anAccessFlags = 0);
  // Creates the file when missing (an existing file is left as it is); does not open it.
  bool Create(const char* aPath, uint32_t aFlags = 0, uint32_t anAccessFlags = 3);
  void Close();
  bool IsOpen() const { return mFile >= 0; }
  const char* GetPath() const { return mPath.c_str(); }

  // Count read or written, 0 at the end of the file, -1 on an error.
  int64_t Read(void* aBuffer, size_t aSize);
  int64_t Write(const void* aBuffer, size_t aSize);
  // Whether the last Write stopped short because the disk (or the quota, or the file size limit) had no
  // room left.
  bool WriteFoundNoRoom() const { return mfNoRoom; }
  // Reads at a position without moving the file position.
  int64_t ReadAt(uint64_t aPosition, void* aBuffer, size_t aSize);
  bool Seek(int64_t anOffset, int anOrigin);
  int64_t Tell() const;  // -1 when closed
  uint64_t GetLength() const;  // 0 when closed
  // The open descriptor (-1 when closed), for platform layers that send from the file themselves; it
  // stays the file's (never close it).
  int GetDescriptor() const { return mFile; }

  static bool Exists(const char* aPath);
  static bool Rename(const char* aFrom, const char* aTo);
  static bool Delete(const char* aPath);
  // Makes a new empty file in aDirectory whose name starts with aPrefix and belongs to this caller
  // alone (created exclusively, never an existing one); its path, "" when none could be made.
  static std::string CreateUnique(const char* aDirectory, const char* aPrefix);

private:
  int mFile = -1;
  bool mfNoRoom = false;
  std::string mPath;
};
