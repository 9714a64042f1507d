// Holds the time-seek providers (seekers) that plug-ins register, in the streaming library's seeker
// manager. Filled during plug-in install; read from serving threads afterwards.
#pragma once

#include <memory>

#include "yrPropertyList.h"
#include "yrSeeker.h"

class ContentDirectoryServer;

class CDSSeekManager {
public:
  CDSSeekManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment);
  virtual ~CDSSeekManager();
  CDSSeekManager(const CDSSeekManager&) = delete;
  CDSSeekManager& operator=(const CDSSeekManager&) = delete;

  // The seeker stays its plug-in's.
  void RegisterSeeker(yrSeeker* aSeeker);
  yrSeekerManager* GetSeekerManager() const { return mSeekerManager.get(); }

private:
  [[maybe_unused]] ContentDirectoryServer* mCDS;
  [[maybe_unused]] yrPropertyList* mEnvironmentInfo;
  std::unique_ptr<yrSeekerManager> mSeekerManager;
};
