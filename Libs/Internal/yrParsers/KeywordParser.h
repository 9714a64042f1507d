// A case-insensitive keyword scanner over a stream: reads it in chunks and calls FoundKeyword each time
// one of its keywords occurs, optionally collecting the text that lies between two keywords.
//
// The ASX and WPL playlist parsers are built on it: they only need to find a few tags and hand the text
// between them to the XML parser. A keyword cut by a chunk boundary is still found: the tail of a chunk
// that could hold the start of a keyword is kept for the next one.
//
// Playlists come from outside: the collected text is capped (kMaxTextLength; the rest of an overlong
// stretch is dropped), and a stream that keeps answering "no data yet" is given up after a bounded wait.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "yrCString.h"
#include "yrStream.h"
#include "yrTypes.h"

class KeywordParser {
public:
  static constexpr uint32_t kReadSize = 1024;
  static constexpr size_t kMaxTextLength = 256 * 1024;

  explicit KeywordParser(yrStream* aStream);
  virtual ~KeywordParser();
  KeywordParser(const KeywordParser&) = delete;
  KeywordParser& operator=(const KeywordParser&) = delete;

  void AddKeyword(const char* aKeyword);
  void RemoveKeywords();

  // Reads the whole stream; true when it ended at the end of the stream and no handler asked to stop.
  bool Parse();
  // Restarts the scan at that stream position with empty buffers.
  bool SeekBytes(const yruint64& aPosition);
  // The last stream call failed (neither data nor the end of the stream).
  bool GotError() const { return mStatus != kyrStreamingStatus_NoError && mStatus != kyrStreamingStatus_EOS; }

  // Called with the keyword as it was added; mStreamPos is then the keyword's offset in the stream.
  // False stops the scan.
  virtual bool FoundKeyword(const yrCString& aKeyword) = 0;

protected:
  // Scans more bytes of the stream; false when a handler asked to stop.
  bool ParseContent(const uint8_t* aBytes, size_t aLength);
  void AppendText(const char* aText, size_t aLength);

  yrStream* mStream;
  std::vector<yrCString> mKeywords;
  bool mfBuffering = false;
  std::string mBufferToParse;  // read, not yet consumed (may hold NUL bytes)
  std::string mTextBuffer;     // collected while buffering
  yruint64 mStreamPos = 0;
  yrStreamingStatus mStatus = kyrStreamingStatus_NoError;
};
