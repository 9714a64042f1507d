// What the resource logic's two halves share: the thumbnail kinds (the resources published for them
// and the requests that come back for them) and the owning handle of a resource info.
#pragma once

#include <stdint.h>

#include <memory>

#include "CDSPluginRecords.h"

struct TamarelThumbnailKind {
  uint32_t mBit;  // the "th" flag of the item; also the kind a request asks for (1 JPEG, 2 PNG)
  const char* mPrefix;
  const char* mExtension;
  uint32_t mColorDepth;
  const char* mMimeType;
  const char* mProfile;
};
constexpr TamarelThumbnailKind kTamarelThumbnailKinds[] = {
    {0x1, "thj_", ".jpg", 24, "image/jpeg", "DLNA.ORG_PN=JPEG_TN"},
    {0x2, "thp_", ".png", 32, "image/png", "DLNA.ORG_PN=PNG_TN"},
};

struct TamarelResourceInfoDeleter {
  void operator()(CDSRPResourceInfo* anInfo) const { CDSRPResourceInfo_Delete(anInfo); }
};
using TamarelResourceInfoPtr = std::unique_ptr<CDSRPResourceInfo, TamarelResourceInfoDeleter>;
