// The media parsers in the order they were added, and the one parse call the rest of the system uses.
//
// By default a file is offered only to the parsers that declare its extension (and to those that
// declare none), in the order added; the first one that returns an info wins. The option bits widen
// this: kAllParsersIfNoExtension offers a file without extension to every parser, kAllParsersIfFailed
// offers a file that no matching parser took to all the others, kAllParsersEverytime offers every file
// to every parser. With a MIME type hint the parsers declaring that type are offered the file as well.
//
// The winner's AdjustDLNAInfo runs on the result, then the manager completes it: file path, name and
// file name, "fs", the title (the file name when the file has none), and the media mapper's rules when
// a mapper was added. A parser that throws is logged and counts as "not mine": a bad file never stops
// the caller.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "yrCString.h"
#include "yrMediaInfo.h"
#include "yrMediaParser.h"
#include "yrMediaParserStream.h"
#include "yrPropertyList.h"

class DLNAMediaMapper;

class yrMediaParserManager {
public:
  enum : uint32_t {
    kAllParsersIfNoExtension = 1,
    kAllParsersIfFailed = 2,
    kAllParsersEverytime = 4,
    kParseFullFileIfVBR = 8,
  };

  explicit yrMediaParserManager(yrPropertyList* anEnvironment);
  ~yrMediaParserManager();
  yrMediaParserManager(const yrMediaParserManager&) = delete;
  yrMediaParserManager& operator=(const yrMediaParserManager&) = delete;

  // Stores the option bits and adds the parsers every server has beyond its own list: FLAC and the
  // playlist files (M3U, PLS, ASX, WPL).
  void AddStandardParsers(uint32_t anOptions);
  // Applies the mapper's rules to every result (the mapper is not owned; null is ignored).
  void AddDLNAMediaMapperParser(DLNAMediaMapper* aMapper);
  // Takes ownership; null is ignored.
  void Add(yrMediaParser* aParser);

  // A new info (the caller deletes it) or null when no parser recognised the stream.
  yrMediaInfo* Parse(yrMediaParserStream& aStream) { return Parse(aStream, nullptr); }
  yrMediaInfo* Parse(yrMediaParserStream& aStream, const char* aMimeType);

  // Whether a parser takes files of this extension (lower case, no dot) by name.
  bool HandlesExtension(const char* anExtension) const;
  // Every "mime:DLNA.ORG_PN=PROFILE" the parsers can assign, comma-separated ("\" escapes), no duplicates.
  yrCString GetDLNAInfo() const;
  // "mime:*" for every MIME type a parser takes, comma-separated, no duplicates: what files without a
  // DLNA profile are served as.
  yrCString GetMimeTypeInfo() const;

  // The usual extension (without dot) of a MIME type: the first extension of the first parser that
  // takes the type; "" when none does.
  yrCString GetExtensionForMimeType(const char* aMimeType) const;

  uint32_t GetOptions() const { return mOptions; }
  size_t GetParserCount() const { return mParsers.size(); }
  yrMediaParser* GetParserAt(size_t anIndex) const { return anIndex < mParsers.size() ? mParsers[anIndex].get() : nullptr; }
  yrPropertyList* GetEnvironment() const { return mEnvironment; }

private:
  yrMediaInfo* TryParser(yrMediaParser& aParser, yrMediaParserStream& aStream, const char* aMimeType) const;
  void Complete(yrMediaParser& aParser, yrMediaParserStream& aStream, yrMediaInfo& anInfo) const;

  yrPropertyList* mEnvironment;
  uint32_t mOptions = 0;
  DLNAMediaMapper* mMapper = nullptr;
  std::vector<std::unique_ptr<yrMediaParser>> mParsers;
};
