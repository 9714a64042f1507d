/*
 * Asks the owned providers in the order added for a thumbnail, with the default one as an optional
 * last resort. The query stops at the first nonzero answer, while building goes on when a provider
 * that claimed the item then fails. GetThumbnailFile wraps the building in creating, reopening
 * and, on failure, deleting the file. The provider list is read without a lock, so adding must not
 * overlap with asking.
 */
#include "yrThumbnailProviderManager.h"

#include "yrFile.h"
#include "yrLog.h"

namespace {

constexpr int kLogModule = 60;

}  // namespace

yrThumbnailProviderManager::yrThumbnailProviderManager(yrFileCacheManager* aFileCache, yrThumbnailGenerator* aGenerator)
    : mFileCache(aFileCache), mGenerator(aGenerator) {}

yrThumbnailProviderManager::~yrThumbnailProviderManager() = default;

void yrThumbnailProviderManager::SetDefaultProvider(yrThumbnailProvider* aProvider) {
  if (aProvider != nullptr) mDefaultProvider.reset(aProvider);
}

void yrThumbnailProviderManager::AddProvider(yrThumbnailProvider* aProvider) {
  if (aProvider != nullptr) mProviders.emplace_back(aProvider);
}

uint32_t yrThumbnailProviderManager::GetPossibleThumbnailFor(const ThumbnailInfo* anInfo, bool afUseDefault) {
  if (anInfo == nullptr) return 0;
  for (const auto& theProvider : mProviders) {
    uint32_t theKinds = theProvider->GetPossibleThumbnailFor(anInfo);
    if (theKinds != 0) return theKinds;
  }
  return afUseDefault && mDefaultProvider != nullptr ? mDefaultProvider->GetPossibleThumbnailFor(anInfo) : 0;
}

bool yrThumbnailProviderManager::BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile, bool afUseDefault) {
  if (anInfo == nullptr || aFile == nullptr || !aFile->IsOpen()) return false;
  auto theTry = [&](yrThumbnailProvider& aProvider) {
    // A provider that makes nothing for this item is passed over before it touches the file, so
    // there is nothing to undo or log.
    if (aProvider.GetPossibleThumbnailFor(anInfo) == 0) return false;
    if (aProvider.BuildThumbnail(anInfo, aFile)) return true;
    yrLogDebug(kLogModule, "Thumbnail provider %s failed on '%s'\n", aProvider.GetName().c_str(),
               anInfo->mFilePath.GetFullPath().c_str());
    // What a failed provider wrote must not prefix the next one's picture.
    yrCString thePath = aFile->GetPath();
    if (!thePath.IsEmpty()) {
      aFile->Close();
      yrFile::Delete(thePath.c_str());
      aFile->Open(thePath.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite);
    }
    return false;
  };
  for (const auto& theProvider : mProviders) {
    if (theTry(*theProvider)) return true;
    // If the file could not be reopened after a failure, later providers, the default included,
    // would have nothing to write to.
    if (!aFile->IsOpen()) return false;
  }
  return afUseDefault && mDefaultProvider != nullptr && theTry(*mDefaultProvider);
}

yrFile* yrThumbnailProviderManager::GetThumbnailFile(const ThumbnailInfo* anInfo, const char* aPath, bool afUseDefault) {
  if (anInfo == nullptr || aPath == nullptr || *aPath == '\0') return nullptr;
  bool fBuilt = false;
  {
    // The block ends the writing object's life before the same path is opened for reading.
    yrFile theFile;
    yrFile::Delete(aPath);
    if (!theFile.Create(aPath) || !theFile.Open(aPath, yrFile::kOpenRead | yrFile::kOpenWrite)) return nullptr;
    fBuilt = BuildThumbnail(anInfo, &theFile, afUseDefault);
  }
  std::unique_ptr<yrFile> theResult(new yrFile());
  // A thumbnail that was built but cannot be opened counts as a failure too, and its file is
  // removed.
  if (!fBuilt || !theResult->Open(aPath, yrFile::kOpenRead)) {
    yrFile::Delete(aPath);
    return nullptr;
  }
  return theResult.release();
}

yrCString yrThumbnailProviderManager::GetThumbnailDLNAProfiles() const {
  return "image/jpeg:DLNA.ORG_PN=JPEG_TN,image/png:DLNA.ORG_PN=PNG_TN";
}
