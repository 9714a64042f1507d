// MPEG-DASH manifests (MPD documents) as media: "mt" "application/dash+xml" with the DLNA profile
// DASH_MPD, the duration of the (last) period, content protection, and the tallest video and richest
// audio representation of its adaptation sets.
//
// The parser declares no extension, so it is offered every file nobody else took: anything that does
// not start like XML, or is larger than the XML adapter reads, is turned down before it is parsed.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrMediaParser.h"

class yrXMLNode;

class DASHParser : public yrMediaParser {
public:
  explicit DASHParser(yrPropertyList* anEnvironment);
  ~DASHParser() override;

  yrMediaInfo* Parse(yrMediaParserStream& aStream) override;
  bool AdjustDLNAInfo(yrMediaInfo* anInfo) override;
  yrCString GetDLNAInfo() override;

  // An ISO 8601 duration of the form PT[nH][nM][n[.f]S] in milliseconds; 0 when the text is not of that
  // form (a day part, a sign, junk) or does not fit in 32 bits.
  static uint32_t ParseDashTimeProperty(const char* aText);

private:
  static void ParsePeriodNode(const yrXMLNode* aPeriod, yrMediaInfo* anInfo);
  static void ParsePeriodProperties(const yrXMLNode* aPeriod, yrMediaInfo* anInfo);
  static void ParseVideoRepresentations(const yrXMLNode* aSet, yrMediaInfo* anInfo);
  static void ParseAudioRepresentations(const yrXMLNode* aSet, yrMediaInfo* anInfo);
};
