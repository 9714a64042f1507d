#include "CDSSeekManager.h"

CDSSeekManager::CDSSeekManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment)
    : mCDS(aCDS), mEnvironmentInfo(anEnvironment), mSeekerManager(new yrSeekerManager()) {
  // Plug-in seekers come first; the streaming library's own ones cover plain audio and video.
  mSeekerManager->AddStandardSeekers();
}

CDSSeekManager::~CDSSeekManager() = default;

void CDSSeekManager::RegisterSeeker(yrSeeker* aSeeker) {
  if (aSeeker != nullptr) mSeekerManager->RegisterSeeker(aSeeker);
}
