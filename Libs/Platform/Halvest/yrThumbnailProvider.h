// Thumbnail providers: each says which thumbnail kinds it could make for a media item and makes one on
// request. yrPictureThumbnailProvider serves picture files from themselves; yrIndirectThumbnailProvider
// tries candidate picture files one after the other (a subclass names the candidates).
//
// Providers are asked from several threads (the database updater and the HTTP threads): the indirect
// provider's candidate search runs under its own lock, the making of the thumbnail outside it.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>

#include "yrCString.h"
#include "yrThumbnail.h"

class yrFile;

class yrThumbnailProvider {
public:
  explicit yrThumbnailProvider(const char* aName, uint32_t aTimeoutMS = 0)
      : mName(aName != nullptr ? aName : ""), mTimeoutMS(aTimeoutMS) {}
  virtual ~yrThumbnailProvider() = default;
  yrThumbnailProvider(const yrThumbnailProvider&) = delete;
  yrThumbnailProvider& operator=(const yrThumbnailProvider&) = delete;

  // Thumbnail kinds (kThumbnailJPEG / kThumbnailPNG bits) it could make; 0 none.
  virtual uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) = 0;
  // Writes the thumbnail into the open file.
  virtual bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) = 0;

  const yrCString& GetName() const { return mName; }
  uint32_t GetTimeoutMS() const { return mTimeoutMS; }

private:
  yrCString mName;
  uint32_t mTimeoutMS;
};

// Media class of a MIME type: the part before "/", lower-cased ("image", "audio", ...).
yrCString yrThumbnail_GetMediaClass(const char* aMimeType);

// A picture item is its own thumbnail source.
class yrPictureThumbnailProvider : public yrThumbnailProvider {
public:
  yrPictureThumbnailProvider(yrThumbnailGenerator* aGenerator, const char* aName = "Picture")
      : yrThumbnailProvider(aName), mGenerator(aGenerator) {}

  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) override;
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) override;

  yrThumbnailGenerator* GetGenerator() const { return mGenerator; }

protected:
  yrThumbnailGenerator* mGenerator;  // not owned
};

// Candidate picture files: GetFirstPath points the current source at the first candidate (or ends the
// tries), GetNextPath at the next one; the first that exists is used.
class yrIndirectThumbnailProvider : public yrThumbnailProvider {
public:
  yrIndirectThumbnailProvider(yrThumbnailGenerator* aGenerator, const char* aName)
      : yrThumbnailProvider(aName), mGenerator(aGenerator) {}

  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) override;
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) override;

  virtual void GetFirstPath(const ThumbnailInfo* anInfo) = 0;
  virtual void GetNextPath(const ThumbnailInfo* anInfo) = 0;
  // Deletes the current source: no candidate left.
  virtual void EndTries() { mSource.reset(); }

  yrThumbnailGenerator* GetGenerator() const { return mGenerator; }

protected:
  yrThumbnailGenerator* mGenerator;  // not owned
  std::unique_ptr<yrFileThumbnailSource> mSource;

private:
  // Leaves mSource on the first existing candidate, or empty. Caller holds mSearchMutex.
  bool FindSource(const ThumbnailInfo* anInfo);

  std::mutex mSearchMutex;
};
