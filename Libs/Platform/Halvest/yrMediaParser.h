// Base of every media parser: one file format (or family) turned into a yrMediaInfo.
//
// A parser may declare the file extensions and MIME types it handles; the parser manager then offers it
// only files with those extensions (see yrMediaParserManager for the options that widen this). A parser
// that declares no extension is offered every file, so it must decide cheaply (by name, or from the
// first bytes) and return null for anything that is not its format.
//
// Parse runs on several threads at once (the updater and the HTTP threads): parsers keep no state per
// call. Parse never throws on bad input: a file it cannot read gives null.
#pragma once

#include <stdint.h>

#include <vector>

#include "yrCString.h"
#include "yrMediaInfo.h"
#include "yrMediaParserStream.h"
#include "yrPropertyList.h"

class yrMediaParser {
public:
  // afReadsContent false: the parser decides from the file name alone.
  yrMediaParser(const char* aName, yrPropertyList* anEnvironment, bool afReadsContent = true);
  virtual ~yrMediaParser();
  yrMediaParser(const yrMediaParser&) = delete;
  yrMediaParser& operator=(const yrMediaParser&) = delete;

  // A new info (the caller owns it) or null when the stream is not this parser's format.
  virtual yrMediaInfo* Parse(yrMediaParserStream& aStream) = 0;
  // Final touch on the DLNA keys of an info this parser made; true when it changed or accepted it.
  virtual bool AdjustDLNAInfo(yrMediaInfo* anInfo);
  // Comma-separated list ("," and "\" escaped with "\") of "mime:DLNA.ORG_PN=PROFILE" this parser can give.
  virtual yrCString GetDLNAInfo();
  // Parse with a MIME type already known (empty when not); the base ignores the hint.
  virtual yrMediaInfo* ParseFromStream(yrMediaParserStream& aStream, const char* aMimeType);
  // Bytes at a position of the stream (the count read; short at the end).
  virtual size_t Read(yrMediaParserStream& aStream, yruint64 aPosition, void* aBuffer, size_t aSize);

  const yrCString& GetName() const { return mName; }
  yrPropertyList* GetEnvironment() const { return mEnvironment; }
  bool ReadsContent() const { return mfReadsContent; }

  // Extensions (without dot) and MIME types, comma-separated; compared without case.
  void AddExtensions(const char* aList);
  void AddMimeTypes(const char* aList);
  bool HasExtensions() const { return !mExtensions.empty(); }
  bool HandlesExtension(const char* anExtension) const;
  bool HandlesMimeType(const char* aMimeType) const;
  const std::vector<yrCString>& GetMimeTypes() const { return mMimeTypes; }
  // The first extension listed ("" when none).
  yrCString GetFirstExtension() const { return mExtensions.empty() ? yrCString() : mExtensions.front(); }

  // yrMediaParserManager option bits, handed down by the manager.
  void SetParseOptions(uint32_t anOptions) { mParseOptions = anOptions; }
  uint32_t GetParseOptions() const { return mParseOptions; }

  // Helpers for parsers.
  // A new info for the stream's file: file path, name and file name set, "fs" = the stream size.
  static yrMediaInfo* NewInfo(yrMediaParserStream& aStream);
  // The file's extension lower-cased when this parser handles it, else aDefault: the "fe" value.
  yrCString PickExtension(yrMediaParserStream& aStream, const char* aDefault) const;

private:
  yrCString mName;
  yrPropertyList* mEnvironment;
  bool mfReadsContent;
  uint32_t mParseOptions = 0;
  std::vector<yrCString> mExtensions;
  std::vector<yrCString> mMimeTypes;
};
