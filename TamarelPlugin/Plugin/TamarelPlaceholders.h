// Least forms of the neighbours the plug-in's set-up builds before their own code exists: the subtitle
// parser and the thumbnail provider over the request channel. Each reports failure (and logs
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

// Parser shell: it recognises nothing yet.
class SubtitleFileParser : public yrMediaParser {
public:
  explicit SubtitleFileParser(yrPropertyList* anEnvironment) : yrMediaParser("SUB", anEnvironment) {}
  yrMediaInfo* Parse(yrMediaParserStream&) override;
};
