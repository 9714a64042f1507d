// A thumbnail provider that makes no thumbnail itself: it asks another process on the device for one
// over the server's request channel ("ThumbnailGenerate" with the media file's "FilePath") and copies
// the answer, the picture's bytes ("RawData", Base64) or a picture file ("FilePath"), into the file
// the provider chain asked for.
#pragma once

#include <stdint.h>

#include "CDSPluginRecords.h"
#include "yrThumbnailProvider.h"

class yrJSONMessageBuilder;

class CDSThumbnailProvider : public yrThumbnailProvider {
public:
  // Waits this long past the request's own time-out for the channel's answer before giving up.
  static constexpr uint32_t kAnswerGraceMS = 1000;

  CDSThumbnailProvider(CDSHandler aCDSHandler, uint32_t aTimeoutMS);
  ~CDSThumbnailProvider() override;

  // Every request is worth asking.
  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) override;
  // Sends the request, waits for its answer and writes the picture into the open file.
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) override;

  // Completion of the request; aUserData is the request's rendezvous.
  static void ThumbnailCallback(yrJSONMessageBuilder& anAnswer, void* aUserData, bool afSucceeded);

private:
  CDSHandler mCDSHandler;
  uint32_t mTimeoutMS;
};
