/*
 * Makes thumbnails from the picture stored inside a media file. GetPossibleThumbnailFor and
 * BuildThumbnail both go through ParseForPicture, which parses the file anew on each call, so
 * nothing is kept between them. The first passes the picture's MIME type to the generator, the
 * second a source that covers just the picture's part of the file.
 */
#include "EmbeddedThumbnailProvider.h"

#include "yrMediaInfo.h"
#include "yrMediaParserManager.h"
#include "yrMediaParserStream.h"

EmbeddedThumbnailProvider::EmbeddedThumbnailProvider(yrMediaParserManager* aMediaParserManager,
                                                     yrThumbnailGenerator* aGenerator)
    : yrPictureThumbnailProvider(aGenerator, "Embedded"), mMediaParserManager(aMediaParserManager) {}

EmbeddedThumbnailProvider::~EmbeddedThumbnailProvider() = default;

std::unique_ptr<yrMediaInfo> EmbeddedThumbnailProvider::ParseForPicture(const ThumbnailInfo* anInfo) const {
  if (anInfo == nullptr || mMediaParserManager == nullptr || mGenerator == nullptr) return nullptr;
  yrFileMediaParserStream theStream(anInfo->mFilePath.GetFullPath());
  if (!theStream.IsValid()) return nullptr;
  std::unique_ptr<yrMediaInfo> theInfo(
      mMediaParserManager->Parse(theStream, anInfo->mMimeType.IsEmpty() ? nullptr : anInfo->mMimeType.c_str()));
  if (theInfo == nullptr || !theInfo->HasEmbeddedPicture()) return nullptr;
  return theInfo;
}

uint32_t EmbeddedThumbnailProvider::GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) {
  std::unique_ptr<yrMediaInfo> theInfo = ParseForPicture(anInfo);
  // mGenerator needs no check of its own: ParseForPicture returns null without one.
  return theInfo != nullptr ? mGenerator->CanConvert(theInfo->GetEmbeddedPictureMimeType()) : 0;
}

bool EmbeddedThumbnailProvider::BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) {
  if (aFile == nullptr) return false;
  std::unique_ptr<yrMediaInfo> theInfo = ParseForPicture(anInfo);
  if (theInfo == nullptr) return false;
  // The source names a byte range of the item's own file, given by the parsed offset and size.
  // anInfo cannot be null here, since ParseForPicture succeeded.
  yrFilePartThumbnailSource theSource(theInfo->GetEmbeddedPictureMimeType().c_str(), anInfo->mFilePath,
                                      theInfo->GetEmbeddedPictureOffset(), theInfo->GetEmbeddedPictureSize());
  return mGenerator->BuildThumbnail(anInfo, &theSource, aFile);
}
