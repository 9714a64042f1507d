// Least forms of the neighbours the plug-in's set-up builds before their own code exists: the file cache, the DASH and
// subtitle parsers and the thumbnail provider over the request channel. Each reports failure (and logs
// once) rather than pretending to work; each goes when its real code lands.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrMediaParser.h"
#include "yrThumbnail.h"
#include "yrThumbnailProvider.h"

class TamarelConfig;
class TamarelDataBaseCalls;
class yrMediaParserManager;
class yrThumbnailProviderManager;

// The plug-in's file cache: a directory of its own under the temporary directory.
class yrFileCacheManager {
public:
  // Null when the directory cannot be made.
  static yrFileCacheManager* New(uint64_t aSizeInBytes, const char* aDirectory, const char* aName, const char* anOwner);
  const yrCString& GetDirectory() const { return mDirectory; }
  uint64_t GetSize() const { return mSize; }

private:
  yrFileCacheManager(uint64_t aSize, const yrCString& aDirectory) : mSize(aSize), mDirectory(aDirectory) {}
  uint64_t mSize;
  yrCString mDirectory;
};

// A provider that declines every request.
class TamarelDecliningProvider : public yrThumbnailProvider {
public:
  using yrThumbnailProvider::yrThumbnailProvider;
  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo*) override;
  bool BuildThumbnail(const ThumbnailInfo*, yrFile*) override { return false; }
};

class CDSThumbnailProvider : public TamarelDecliningProvider {
public:
  CDSThumbnailProvider(void*, uint32_t aTimeoutMS) : TamarelDecliningProvider("IPC", aTimeoutMS) {}
};

// Parser shells: they list their DLNA entries but recognise nothing yet.
class DASHParser : public yrMediaParser {
public:
  explicit DASHParser(yrPropertyList* anEnvironment) : yrMediaParser("DASH", anEnvironment) {}
  yrMediaInfo* Parse(yrMediaParserStream&) override;
  yrCString GetDLNAInfo() override { return yrCString("application/dash+xml:DLNA.ORG_PN=DASH_MPD"); }
};
class SubtitleFileParser : public yrMediaParser {
public:
  explicit SubtitleFileParser(yrPropertyList* anEnvironment) : yrMediaParser("SUB", anEnvironment) {}
  yrMediaInfo* Parse(yrMediaParserStream&) override;
};

// Tracks of a dynamic or stored playlist; 0 until the playlists exist (no playlist resources).
uint32_t TamarelDynamicContentPlaylistParser_GetTrackCount(TamarelDataBaseCalls* aDataBase, int64_t aPlaylistKey,
                                                           int64_t aContainerKey, int aMediaType, int aMediaAttribute,
                                                           const char* aName);
