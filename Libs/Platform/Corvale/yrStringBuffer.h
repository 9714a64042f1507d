// Growing text buffer for answers built piece by piece. The bytes can be handed over (Detach) to a
// consumer that frees them with free(), e.g. the web server sending a streamed answer.
#pragma once

#include <stdarg.h>
#include <stddef.h>

class yrStringBuffer {
public:
  explicit yrStringBuffer(size_t anInitialSize = 256);
  ~yrStringBuffer();
  yrStringBuffer(const yrStringBuffer&) = delete;
  yrStringBuffer& operator=(const yrStringBuffer&) = delete;
  yrStringBuffer(yrStringBuffer&& anOther) noexcept;
  yrStringBuffer& operator=(yrStringBuffer&& anOther) noexcept;

  // Each returns false when memory runs out (the content is then unchanged).
  bool Append(const char* aText);  // null appends nothing
  bool Append(const char* aData, size_t aSize);
  bool Append(char aChar) { return Append(&aChar, 1); }
  bool AppendFormat(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));

  // Content, always followed by a 0 byte that is not counted in GetSize().
  const char* GetData() const { return mData != nullptr ? mData : ""; }
  size_t GetSize() const { return mSize; }
  bool IsEmpty() const { return mSize == 0; }
  void Clear() { mSize = 0; if (mData != nullptr) mData[0] = '\0'; }

  // Gives up the bytes: *aSize gets the length; the result (0-terminated, never null unless memory ran out)
  // belongs to the caller, to be released with free(). The buffer is empty afterwards.
  char* Detach(size_t* aSize);

private:
  bool Reserve(size_t aNeeded);
  char* mData = nullptr;
  size_t mSize = 0;
  size_t mCapacity = 0;
  size_t mInitialSize;
};
