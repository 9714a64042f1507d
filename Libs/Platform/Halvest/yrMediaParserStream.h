// Byte sources the media parsers read: a file on disk or bytes in memory.
//
// Reads are plain and bounded: Read gives at most the asked count, 0 at the end, -1 on an error.
// ReadAt seeks and reads in one call and gives the count it could read (short at the end).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "yrCString.h"
#include "yrTypes.h"

class yrMediaParserStream {
public:
  virtual ~yrMediaParserStream() = default;

  virtual bool IsValid() const = 0;
  virtual int64_t Read(void* aBuffer, size_t aSize) = 0;
  virtual bool Seek(yruint64 aPosition) = 0;  // beyond the end is allowed (reads then give 0)
  virtual yruint64 GetPosition() const = 0;
  virtual yruint64 GetSize() const = 0;
  // Full path of the file (or the name given to a memory stream).
  virtual yrCString GetFullPath() const = 0;

  // Reads up to aSize bytes at aPosition, retrying short reads; returns how many arrived (0 on error).
  size_t ReadAt(yruint64 aPosition, void* aBuffer, size_t aSize);
  // True when all aSize bytes at aPosition were read.
  bool ReadExactAt(yruint64 aPosition, void* aBuffer, size_t aSize) { return ReadAt(aPosition, aBuffer, aSize) == aSize; }
};

// A file opened read-only; invalid when it cannot be opened or is not a regular file.
class yrFileMediaParserStream : public yrMediaParserStream {
public:
  explicit yrFileMediaParserStream(const char* aPath);
  explicit yrFileMediaParserStream(const yrCString& aPath) : yrFileMediaParserStream(aPath.c_str()) {}
  ~yrFileMediaParserStream() override;
  yrFileMediaParserStream(const yrFileMediaParserStream&) = delete;
  yrFileMediaParserStream& operator=(const yrFileMediaParserStream&) = delete;

  bool IsValid() const override { return mFile >= 0; }
  int64_t Read(void* aBuffer, size_t aSize) override;
  bool Seek(yruint64 aPosition) override;
  yruint64 GetPosition() const override { return mPosition; }
  yruint64 GetSize() const override { return mSize; }
  yrCString GetFullPath() const override { return mPath; }

private:
  int mFile = -1;
  yruint64 mSize = 0;
  yruint64 mPosition = 0;
  yrCString mPath;
};

// Bytes held in memory (a copy); handy for embedded data and for tests.
class yrMemoryMediaParserStream : public yrMediaParserStream {
public:
  yrMemoryMediaParserStream(const void* aData, size_t aSize, const char* aName);

  bool IsValid() const override { return true; }
  int64_t Read(void* aBuffer, size_t aSize) override;
  bool Seek(yruint64 aPosition) override { mPosition = aPosition; return true; }
  yruint64 GetPosition() const override { return mPosition; }
  yruint64 GetSize() const override { return mData.size(); }
  yrCString GetFullPath() const override { return mName; }

private:
  std::string mData;
  yruint64 mPosition = 0;
  yrCString mName;
};
