// A pipe that holds bytes on their way from a file to a socket: the thread that fills it (and waits on the
// file's disk) is not the one that empties it into the socket, and the bytes never pass through our memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

class yrPipe {
public:
  yrPipe() = default;
  ~yrPipe() { Close(); }
  yrPipe(const yrPipe&) = delete;
  yrPipe& operator=(const yrPipe&) = delete;

  // Makes the pipe (both ends non-blocking, closed on exec), asking for aCapacity bytes of room (the
  // system may give less). False when no pipe could be made.
  bool Open(size_t aCapacity);
  bool IsOpen() const { return mWrite >= 0; }
  void Close();
  int GetReadEnd() const { return mRead; }
  int GetWriteEnd() const { return mWrite; }
  // The read end, handed to whoever empties the pipe and closes it: no longer ours (-1 when none).
  int ReleaseReadEnd();
  // Bytes in the pipe now (asked of the write end, which stays ours).
  size_t GetBuffered() const;

  // Moves up to aCount bytes of the file aFile from *anOffset on into the pipe without a copy of ours,
  // advancing *anOffset. Waits on the file's disk as a read does, never on the pipe: the count moved (0 at
  // the file's end), kFull when the pipe has no room, kUnsupported when the file cannot be moved so (read
  // it instead), -1 on a read error.
  static constexpr int64_t kFull = -3;
  static constexpr int64_t kUnsupported = -2;
  int64_t MoveFromFile(int aFile, uint64_t* anOffset, size_t aCount);

private:
  int mRead = -1;
  int mWrite = -1;
};
