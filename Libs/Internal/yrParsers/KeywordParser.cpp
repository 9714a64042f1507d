/*
 * Pulls a stream chunk by chunk into one pending buffer and cuts that buffer at the leftmost
 * keyword found. Parse feeds ParseContent, which hands each match to FoundKeyword, the hook a
 * derived class supplies, and stops as soon as the hook returns false. Whatever ParseContent
 * erases from the front of the buffer is added to the stream offset, so the two must change
 * together.
 */
#include "KeywordParser.h"

#include <ctype.h>

#include <chrono>
#include <thread>

namespace {

// A stream with no data yet is polled, but not forever.
constexpr int kMaxIdleWaits = 500;
// 500 waits of 10 ms allow about five seconds without data; the count starts again whenever bytes
// arrive.
constexpr auto kIdleWait = std::chrono::milliseconds(10);

// An empty keyword matches nowhere; if it did, ParseContent would consume zero bytes per match and
// loop on the same spot.
bool MatchesAt(const std::string& aBuffer, size_t aPosition, const yrCString& aKeyword) {
  const size_t theLength = aKeyword.GetLength();
  if (theLength == 0 || aPosition + theLength > aBuffer.size()) return false;
  for (size_t i = 0; i < theLength; ++i)
    if (tolower(static_cast<unsigned char>(aBuffer[aPosition + i])) !=
        tolower(static_cast<unsigned char>(aKeyword.GetAt(i))))
      return false;
  return true;
}

}  // namespace

KeywordParser::KeywordParser(yrStream* aStream) : mStream(aStream) {}

KeywordParser::~KeywordParser() = default;

void KeywordParser::AddKeyword(const char* aKeyword) {
  if (aKeyword != nullptr && *aKeyword != '\0') mKeywords.emplace_back(aKeyword);
}

void KeywordParser::RemoveKeywords() { mKeywords.clear(); }

bool KeywordParser::SeekBytes(const yruint64& aPosition) {
  if (mStream == nullptr) return false;
  const yrStreamingStatus theStatus = mStream->SeekBytes(aPosition);
  if (theStatus != kyrStreamingStatus_NoError) {
    mStatus = theStatus;
    return false;
  }
  // The buffers are dropped only after the stream has moved, so a failed seek leaves the scan
  // where it was.
  mStreamPos = aPosition;
  mBufferToParse.clear();
  mTextBuffer.clear();
  mfBuffering = false;
  return true;
}

bool KeywordParser::Parse() {
  if (mStream == nullptr) return false;
  uint8_t theBuffer[kReadSize];
  int theIdleWaits = 0;
  for (;;) {
    uint32_t theSize = kReadSize;
    mStatus = mStream->PullGet(theBuffer, &theSize, true);
    if (theSize > kReadSize) theSize = kReadSize;  // never trust a stream to keep to the buffer
    const bool theEnd = (mStatus == kyrStreamingStatus_EOS);
    if (mStatus != kyrStreamingStatus_NoError && !theEnd && mStatus != kyrStreamingStatus_Downloading) return false;
    if (theSize > 0) {
      theIdleWaits = 0;
      if (!ParseContent(theBuffer, theSize)) return false;
    } else if (!theEnd) {
      if (++theIdleWaits > kMaxIdleWaits) return false;
      std::this_thread::sleep_for(kIdleWait);
    }
    if (theEnd) return true;
  }
}

void KeywordParser::AppendText(const char* aText, size_t aLength) {
  if (mTextBuffer.size() >= kMaxTextLength) return;
  // With a cap of 262144 and 262000 bytes held, a stretch of 500 is cut to 144; the test above
  // keeps the subtraction from wrapping.
  if (aLength > kMaxTextLength - mTextBuffer.size()) aLength = kMaxTextLength - mTextBuffer.size();
  mTextBuffer.append(aText, aLength);
}

bool KeywordParser::ParseContent(const uint8_t* aBytes, size_t aLength) {
  if (aLength == 0) return true;
  mBufferToParse.append(reinterpret_cast<const char*>(aBytes), aLength);
  size_t theLongest = 0;
  for (const yrCString& theKeyword : mKeywords)
    if (theKeyword.GetLength() > theLongest) theLongest = theKeyword.GetLength();
  bool theContinue = true;
  while (theContinue) {
    // Leftmost match; at one position the keyword added first.
    const yrCString* theFound = nullptr;
    size_t thePosition = 0;
    for (; thePosition < mBufferToParse.size() && theFound == nullptr; ++thePosition)
      for (const yrCString& theKeyword : mKeywords)
        if (MatchesAt(mBufferToParse, thePosition, theKeyword)) {
          theFound = &theKeyword;
          break;
        }
    if (theFound == nullptr) break;
    // The loop steps once more after a match before its condition ends it, so the offset is one
    // too far.
    --thePosition;
    if (mfBuffering) AppendText(mBufferToParse.data(), thePosition);
    mBufferToParse.erase(0, thePosition);
    mStreamPos += thePosition;
    // The handler may change the keyword list: keep the keyword's text.
    const yrCString theKeyword = *theFound;
    theContinue = FoundKeyword(theKeyword);
    // The collected text lives only until the handler returns, so FoundKeyword has to use or copy
    // it during the call.
    mTextBuffer.clear();
    mBufferToParse.erase(0, theKeyword.GetLength());
    mStreamPos += theKeyword.GetLength();
  }
  // No keyword left: keep the tail that may be the start of one cut by the chunk boundary.
  if (mBufferToParse.size() >= theLongest) {
    // With a longest keyword of 6 and 10 bytes left, 4 are dropped and 6 wait for the next chunk.
    const size_t theDropped = mBufferToParse.size() - theLongest;
    if (mfBuffering) AppendText(mBufferToParse.data(), theDropped);
    mBufferToParse.erase(0, theDropped);
    mStreamPos += theDropped;
  }
  return theContinue;
}
