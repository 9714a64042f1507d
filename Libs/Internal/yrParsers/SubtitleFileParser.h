// External subtitle files ("srt" SubRip, "sami"/"smi" SAMI), recognised by their extension alone and
// described as text items: the database indexes them and links them to the videos beside them, and the
// resource side offers them with the type players take for their format and its "YARRO.COM_SUB=" marker.
#pragma once

#include "yrMediaParser.h"

class SubtitleFileParser : public yrMediaParser {
public:
  explicit SubtitleFileParser(yrPropertyList* anEnvironment);
  ~SubtitleFileParser() override;

  // An info with "su" (the format), "mt" (the format's type: "text/srt", "smi/caption") and "dl"; null
  // for any other extension. The content is not read: an empty subtitle file is still one.
  yrMediaInfo* Parse(yrMediaParserStream& aStream) override;
  // Subtitle infos become items (those of older versions, stored as "text/plain", too).
  bool AdjustDLNAInfo(yrMediaInfo* anInfo) override;
  // "<type>:DLNA.ORG_PN=<format>" for each format: what subtitle resources are announced as.
  yrCString GetDLNAInfo() override;

  // "SUBRIP", "SAMI", or "" for an extension that is not a subtitle one (compared without case).
  static const char* GetFormat(const char* anExtension);
  // The type a stored subtitle info is announced and served with: the stored "mt", except that the
  // generic "text/plain" of older versions gives the type of its format ("su").
  static yrCString GetMimeType(const yrMediaInfo& anInfo);
};
