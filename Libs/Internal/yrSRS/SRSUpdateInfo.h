// The ScheduledRecording LastChange variable: the host's change reports, gathered into one StateEvent
// document at most once a second. The first change after a quiet second is evented at once; the ones
// that follow within that second wait for the moderation timer and go out together.
//
// Threads: reports come on the host's threads, the moderation timer fires on "UPnP Stack"; one lock
// serialises appending and publishing.
#pragma once

#include <mutex>

#include "yrCString.h"

class ContentDirectoryServer;
class DMSUPnPDevice;

class SRSUpdateInfo {
public:
  static constexpr unsigned kModerationMS = 1000;

  // Sets LastChange and its initial-event copy to "".
  SRSUpdateInfo(ContentDirectoryServer* aCDS, DMSUPnPDevice* aDevice);
  SRSUpdateInfo(const SRSUpdateInfo&) = delete;
  SRSUpdateInfo& operator=(const SRSUpdateInfo&) = delete;

  // Adds <aChangeName updateID="N" objectID="ID"/>. A name that cannot be an element name (empty, or
  // other than letters, digits, "_", "-", ".") is dropped with a log line.
  void ReportChange(const char* aChangeName, const char* anObjectID, unsigned aStateUpdateID);

  // Whether a change name is accepted.
  static bool IsValidChangeName(const char* aChangeName);

private:
  void UpdateModerated();   // under mLock
  void UpdateImmediate();   // under mLock
  static void ModerationSink(void* aData);
  static void ModerationDrop(void* aData);

  // Recursive: a timer list that is going away drops the new timer inside AddTimer, and the drop
  // takes the lock again.
  std::recursive_mutex mLock;
  [[maybe_unused]] ContentDirectoryServer* mCDS;
  DMSUPnPDevice* mUPnPDevice;
  bool mModerationFlag = false;
  yrCString mSRSChange;
};
