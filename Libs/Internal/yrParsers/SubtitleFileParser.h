// External subtitle files ("srt" SubRip, "sami"/"smi" SAMI), recognised by their extension alone and
// described as plain-text items: the database indexes them and links them to the videos beside them,
// and the resource side offers them with the "YARRO.COM_SUB=" marker of their format.
#pragma once

#include "yrMediaParser.h"

class SubtitleFileParser : public yrMediaParser {
public:
  explicit SubtitleFileParser(yrPropertyList* anEnvironment);
  ~SubtitleFileParser() override;

  // An info with "su" (the format), "mt" "text/plain" and "dl"; null for any other extension. The
  // content is not read: an empty subtitle file is still one.
  yrMediaInfo* Parse(yrMediaParserStream& aStream) override;
  // Plain-text infos become items.
  bool AdjustDLNAInfo(yrMediaInfo* anInfo) override;
  // "text/plain:DLNA.ORG_PN=<format>" for each format: what subtitle resources are announced as.
  yrCString GetDLNAInfo() override;

  // "SUBRIP", "SAMI", or "" for an extension that is not a subtitle one (compared without case).
  static const char* GetFormat(const char* anExtension);
};
