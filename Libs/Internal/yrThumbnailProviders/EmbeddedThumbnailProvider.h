// The picture embedded in a media file (cover art, an Exif thumbnail), found by the media parsers.
#pragma once

#include <memory>

#include "yrThumbnailProvider.h"

class yrMediaInfo;
class yrMediaParserManager;

class EmbeddedThumbnailProvider : public yrPictureThumbnailProvider {
public:
  // The parser manager is not owned.
  EmbeddedThumbnailProvider(yrMediaParserManager* aMediaParserManager, yrThumbnailGenerator* aGenerator);
  ~EmbeddedThumbnailProvider() override;

  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) override;
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) override;

private:
  // What the parsers say about the item's file, when it has an embedded picture; else null.
  std::unique_ptr<yrMediaInfo> ParseForPicture(const ThumbnailInfo* anInfo) const;

  yrMediaParserManager* mMediaParserManager;
};
