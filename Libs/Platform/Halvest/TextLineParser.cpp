/*
 * Cuts a byte stream into lines, pulling another chunk into mBuffer when the buffered bytes do not
 * settle where a line ends. GetNextLine scans the buffer, calls Fill for more, copies the line
 * into mLine and erases it from the buffer. mBufferPosition moves along with what is erased, so it
 * stays the stream position of mBuffer[0], and the reported line positions follow from it. Once
 * Fill has set mfEnd it reads nothing more until SeekBytes succeeds.
 */
#include "TextLineParser.h"

#include <chrono>
#include <thread>

#include "yrStream.h"

namespace {

constexpr uint32_t kChunk = 4096;
// A stream still downloading is waited for, but not forever.
constexpr int kMaxDownloadingWaits = 500;
// 500 waits of 10 ms let one Fill call wait about five seconds before it gives up.
constexpr auto kDownloadingWait = std::chrono::milliseconds(10);

}  // namespace

TextLineParser::TextLineParser(yrStream* aStream) : mStream(aStream) {
  if (mStream != nullptr) mBufferPosition = mStream->GetStreamPosition();
  if (mBufferPosition == kyruint64_max) mBufferPosition = 0;
}

TextLineParser::~TextLineParser() = default;

bool TextLineParser::SeekBytes(const yruint64& aPosition) {
  if (mStream == nullptr || mStream->SeekBytes(aPosition) != kyrStreamingStatus_NoError) return false;
  mBuffer.clear();
  mBufferPosition = aPosition;
  mfEnd = false;
  mfError = false;
  return true;
}

bool TextLineParser::Fill() {
  if (mfEnd || mStream == nullptr) return false;
  uint8_t theChunk[kChunk];
  for (int theWaits = 0;; ++theWaits) {
    uint32_t theSize = kChunk;
    yrStreamingStatus theStatus = mStream->PullGet(theChunk, &theSize, false);
    if (theSize > kChunk) theSize = kChunk;  // never trust a stream to keep to the buffer
    if (theSize > 0) {
      bool fStart = mBufferPosition == 0 && mBuffer.empty();
      mBuffer.append(reinterpret_cast<const char*>(theChunk), theSize);
      if (fStart && mBuffer.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        mBuffer.erase(0, 3);
        mBufferPosition = 3;
      }
      // Bytes that came with the end status are still delivered; only the next call reports the
      // end.
      if (theStatus == kyrStreamingStatus_EOS) mfEnd = true;
      return true;
    }
    if (theStatus == kyrStreamingStatus_Downloading && theWaits < kMaxDownloadingWaits) {
      std::this_thread::sleep_for(kDownloadingWait);
      continue;
    }
    mfEnd = true;
    // Running out of waits ends here with the Downloading status, so it counts as an error.
    mfError = theStatus != kyrStreamingStatus_NoError && theStatus != kyrStreamingStatus_EOS;
    return false;
  }
}

int TextLineParser::GetNextLine(char** aLine) {
  if (aLine != nullptr) *aLine = nullptr;
  size_t theScan = 0;
  for (;;) {
    size_t theEnd = mBuffer.find_first_of("\r\n", theScan);
    if (theEnd == std::string::npos && mBuffer.size() > kMaxLineLength) theEnd = mBuffer.size();
    if (theEnd == std::string::npos) {
      theScan = mBuffer.size();
      if (Fill()) continue;
      if (mBuffer.empty()) return 1;
      theEnd = mBuffer.size();  // a last line without a line end
    }
    // A CR at the very end of what is buffered may be followed by its LF in the next chunk.
    if (theEnd + 1 == mBuffer.size() && mBuffer[theEnd] == '\r' && Fill()) {
      // Scanning again from the CR finds it a second time, now with the byte behind it in view.
      theScan = theEnd;
      continue;
    }
    size_t theNext = theEnd;
    if (theNext < mBuffer.size()) {
      if (mBuffer[theNext] == '\r' && theNext + 1 < mBuffer.size() && mBuffer[theNext + 1] == '\n') theNext += 2;
      else if (mBuffer[theNext] == '\r' || mBuffer[theNext] == '\n') theNext += 1;
    }
    bool fCut = theEnd > kMaxLineLength;
    mLine.assign(mBuffer, 0, fCut ? kMaxLineLength : theEnd);
    // Taken before mBufferPosition advances. With a byte-order mark and then "ab\r\ncd", the first
    // line has position 3 and length 4, the second position 7.
    mLinePosition = mBufferPosition;
    mLineLength = theNext;
    mBuffer.erase(0, theNext);
    mBufferPosition += theNext;
    if (fCut) {
      // Skip the rest of an overlong line.
      for (;;) {
        size_t theBreak = mBuffer.find_first_of("\r\n");
        if (theBreak != std::string::npos) {
          size_t theSkip = theBreak + ((mBuffer[theBreak] == '\r' && theBreak + 1 < mBuffer.size() && mBuffer[theBreak + 1] == '\n') ? 2 : 1);
          mBuffer.erase(0, theSkip);
          mBufferPosition += theSkip;
          mLineLength += theSkip;
          break;
        }
        mBufferPosition += mBuffer.size();
        mLineLength += mBuffer.size();
        mBuffer.clear();
        if (!Fill()) break;
      }
    }
    // mLine is a copy, so edits by the caller do not reach the bytes still in mBuffer.
    if (aLine != nullptr) *aLine = &mLine[0];
    return 0;
  }
}
