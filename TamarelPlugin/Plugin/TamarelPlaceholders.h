// Least forms of the neighbours the plug-in's set-up builds before their own code exists: the DASH and
// subtitle parsers and the thumbnail provider over the request channel. Each reports failure (and logs
// once) rather than pretending to work; each goes when its real code lands.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrMediaParser.h"
#include "yrThumbnail.h"
#include "yrThumbnailProvider.h"

class yrMediaParserManager;
class yrThumbnailProviderManager;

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
