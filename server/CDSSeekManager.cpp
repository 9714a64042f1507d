#include "CDSSeekManager.h"

CDSSeekManager::CDSSeekManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment)
    : mCDS(aCDS), mEnvironmentInfo(anEnvironment), mSeekerManager(new yrSeekerManager()) {}

CDSSeekManager::~CDSSeekManager() = default;

void CDSSeekManager::RegisterSeeker(yrSeeker* aSeeker) {
  if (aSeeker != nullptr) mSeekerManager->RegisterSeeker(aSeeker);
}
