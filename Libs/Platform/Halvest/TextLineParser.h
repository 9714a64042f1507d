// Lines of a text stream, one at a time, for the line-based playlist parsers (M3U, PLS).
//
// GetNextLine gives 0 and the line (without its CR/LF) while lines remain, a last line without a line
// end included; non-zero and no line at the end of the stream or on a read error. The position of the
// line's first byte and its length (line end included, so position + length is where the next line
// starts) are kept for the caller. A UTF-8 byte-order mark at the start of the stream is skipped.
// A line longer than kMaxLineLength is cut there; the rest of it is skipped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "yrTypes.h"

class yrStream;

class TextLineParser {
public:
  static constexpr size_t kMaxLineLength = 64 * 1024;

  explicit TextLineParser(yrStream* aStream);
  virtual ~TextLineParser();
  TextLineParser(const TextLineParser&) = delete;
  TextLineParser& operator=(const TextLineParser&) = delete;

  // Moves the stream there and forgets what was buffered.
  virtual bool SeekBytes(const yruint64& aPosition);
  // aLine points into the parser (valid until the next call); it may be edited in place.
  virtual int GetNextLine(char** aLine);

  yruint64 GetLinePosition() const { return mLinePosition; }
  size_t GetLineLength() const { return mLineLength; }
  bool GotError() const { return mfError; }
  yrStream* GetStream() const { return mStream; }

private:
  // More bytes into mBuffer; false at the end of the stream or on an error.
  bool Fill();

  yrStream* mStream;
  std::string mBuffer;      // read, not yet delivered
  yruint64 mBufferPosition = 0;  // stream position of mBuffer[0]
  std::string mLine;
  yruint64 mLinePosition = 0;
  size_t mLineLength = 0;
  bool mfEnd = false;
  bool mfError = false;
};
