// Dormath: controls a media server of this machine from another program. Starts the server program,
// stops and restarts it, follows its status and drives its shared folders, scan interval, media types,
// friendly name and database, over the message bus and the service bus.
//
// Finding the server: the bus brand word comes from "ConfigPath.ini" ([MBus]), found through
// YR_CONFIG_PATH_FILE, else in the working directory, else beside the program; the server must use the
// same one.
//
// One bus connection a process: two connections of one process get the same unique bus word and cannot
// tell their answers apart. Several managers in one program therefore share one engine
// (Dormath(yrMultiMBusEngine*, ...)); the caller sets up and starts that engine after every manager is
// built. A second manager with its own engine alive in a process logs a warning.
//
// Threads: any method from any thread. The change callback runs on the bus thread and must not wait:
// a waiting method called from it returns 2 at once.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrPtrList.h"

class DormathMBus;
class ServerRequest;
class yrMultiMBusEngine;

// Result codes of the methods that return a status.
enum {
  kDormath_Success = 0,
  kDormath_CannotConnect = 1,  // set-up failed, no server state seen, or not sent
  kDormath_Timeout = 2,        // no reply in time, a failed service-bus request, or a launcher failure
  kDormath_InvalidValue = 3,   // bad input (nothing sent), or a reply that does not read
  kDormath_NotImplemented = 4,
  kDormath_NotFound = 5,  // the server program file does not exist
};

// Media-type bits of SetMediaTypeShared / GetMediaTypeShared.
enum {
  kDormath_MediaVideo = 1,
  kDormath_MediaMusic = 2,
  kDormath_MediaPicture = 4,
};

// One element of GetSharedFolderList's list; freed with FreeSharedFolderList.
struct DormathSharedFolder {
  char* path;   // owned, zero-terminated, in the server's stored form (ends with "/")
  bool locked;  // parental lock
};

// (user, key, value): a value the server reported changed ("status", "updating", "scan_interval",
// "pin_code", "shared_folder_list", "media_type"). Bus thread; must not wait.
typedef void (*DormathCallback)(void* aUser, const char* aKey, const char* aValue);

class Dormath {
public:
  // Own engine: set up and started here, with a first status ping.
  Dormath(DormathCallback aCallback, void* aUser);
  // Shared engine: the caller sets it up and starts it after all its end points are registered.
  Dormath(yrMultiMBusEngine* anEngine, DormathCallback aCallback, void* aUser);
  ~Dormath();
  Dormath(const Dormath&) = delete;
  Dormath& operator=(const Dormath&) = delete;

  // The name of a result code ("Success", "Cannot Connect", ...); "Unknown" out of range.
  static const char* GetResultName(int aResult);

  // Launches aPath with anArgs split at blanks (no shell), in its own session, stdin /dev/null.
  // 5 when aPath is null, empty or missing; 2 when it cannot be launched; 0 when launched.
  int StartDMS(const char* aPath, const char* anArgs);
  // 0 when sent, 1 when not.
  int StopDMS();
  int RestartDMS();
  int UpdateStatus();
  // Pings and waits up to ams for the answer; a ping still unanswered then counts as lost.
  // Returns GetCurrentStatus(); aPingResult, when given, receives UpdateStatus()'s result.
  const char* WaitStatus(unsigned ams, int* aPingResult = nullptr);
  bool IsRunning();
  // "unknown", "running" or "stopped".
  const char* GetCurrentStatus();

  // Paths: 3 (nothing sent) when null, empty, holding a control character or "|", or not a list the bus
  // carries whole; else 0 when sent, 1 when not.
  int AddSharedFolder(const char* aPath);
  int RemoveSharedFolder(const char* aPath);
  int UpdatePath(const char* aPath);
  // The same, and 3 also when aFolder is not an existing folder of this machine (relative: to the
  // working directory): the server would drop every shared folder and share none.
  int ClearDatabase(const char* aFolder);
  int Update();
  int RebuildDatabase();
  bool IsUpdating();

  // 4294967295 means never (sent as "-1"); 2147483648..4294967294 give 3, nothing sent.
  int SetUpdateInterval(unsigned aSeconds);
  int GetUpdateInterval(unsigned* anOut);

  // On 0, *anOut is a list of DormathSharedFolder* to free with FreeSharedFolderList; else null.
  int GetSharedFolderList(yrPtrList** anOut);
  static void FreeSharedFolderList(yrPtrList* aList);
  // The raw reply, or "ERROR".
  yrCString GetSharedFolderListAsString();

  int SetMediaTypeShared(bool afVideo, bool afMusic, bool afPicture);
  // The mask, or -1.
  int GetMediaTypeShared();

  // 3 when empty, 1 when no server state seen or not sent, else 0.
  int SetFriendlyName(const yrCString& aName);
  // The unresolved name of the last server state seen; empty when unknown.
  yrCString GetFriendlyName();
  // Seconds since the last client activity, 0 when unknown (older form).
  unsigned GetInactivityDuration();
  // 0 with *aSeconds; 1 no server state seen or not sent; 2 failed request.
  int GetInactivityDuration(unsigned* aSeconds);
  // aPath null or empty: the whole database; else a shared folder in its stored form.
  // 0, 1, 2 or 3 (3: the server knows no such folder); null out-pointers are skipped.
  int GetSharedMediaCount(const char* aPath, unsigned* anAudio, unsigned* aVideo, unsigned* aPicture,
                          unsigned* aPlaylist);

  // The next request or event the server posted to the managers, waiting up to ams; null when none.
  // The caller ends each with Done() (which answers a request and deletes the record).
  ServerRequest* WaitServerRequest(int ams);

  // Tests and owners of a shared engine.
  DormathMBus* GetMBus() const { return mMBus; }

private:
  DormathMBus* mMBus = nullptr;
  bool mfSocketInit = false;
};
