// Least forms of the neighbours the plug-in's set-up builds before their own code exists: the DASH
// parser. It reports failure (and logs once) rather than pretending to work; it goes when its real code
// lands.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrMediaParser.h"
#include "yrThumbnail.h"
#include "yrThumbnailProvider.h"

class yrMediaParserManager;
class yrThumbnailProviderManager;

// Parser shell: it lists its DLNA entries but recognises nothing yet.
class DASHParser : public yrMediaParser {
public:
  explicit DASHParser(yrPropertyList* anEnvironment) : yrMediaParser("DASH", anEnvironment) {}
  yrMediaInfo* Parse(yrMediaParserStream&) override;
  yrCString GetDLNAInfo() override { return yrCString("application/dash+xml:DLNA.ORG_PN=DASH_MPD"); }
};
