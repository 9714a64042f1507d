// The server's MediaServerService on the service bus: its state (web-server port and friendly names,
// filled by the core) and its sinks. Commands go to the command handler; the requests either answer at
// once (GetSharedMediaCount) or become tasks handed over through the command handler, so that nothing
// runs while the server is not running.
#pragma once

#include <stdint.h>

#include "CDSLocalFileTask.h"
#include "MediaServerParts.h"
#include "yrCString.h"

class yrSBusManager;
struct MediaServer_SharedMediaCountInformation;

class MSLMediaServerService : public DMSMediaServerService {
public:
  // Registers the state "" with its five sinks; the manager is the service bus's own.
  MSLMediaServerService(DMSCommandHandler* aCommandHandler, yrSBusManager* aManager);
  // Does not call the service bus: the server deletes that first.
  ~MSLMediaServerService() override = default;

  // The "get_shared_media_count" text: four plain unsigned 32-bit decimals separated by "," (picture,
  // audio, video, playlist) fill the record and make it valid; anything else leaves it invalid.
  static void ParseSharedMediaCount(const char* aText, MediaServer_SharedMediaCountInformation* aRecord);
  // "file://" + the absolute path, bytes outside A-Z a-z 0-9 - . _ ~ / percent-encoded; "" for an empty
  // or relative path.
  static yrCString FileURIFromPath(const char* aPath);

  static constexpr unsigned kTaskTimeOutMs = 30000;

private:
  static void sExit(yrSBusManager*, const char*, void* aUserData);
  static void sSetFriendlyName(yrSBusManager*, const char*, const char* aName, void* aUserData);
  static void sGetLocalFileNameForURI(yrSBusManager*, const char*, const char* aRequestID, const char* anURI,
                                      void* aUserData);
  static void sGetSharedMediaCount(yrSBusManager*, const char*, const char* aRequestID, const char* aPath,
                                   void* aUserData);
  static void sGetInactivityDuration(yrSBusManager*, const char*, const char* aRequestID, void* aUserData);

  DMSCommandHandler* mCommandHandler;
  yrSBusManager* mManager;
};

// GetLocalFileNameForURI: resolved on the content directory's thread, answered from Done.
class GetLocalURIOfURISBusTask : public CDSLocalFileTask {
public:
  GetLocalURIOfURISBusTask(yrAsyncTaskManager* aTaskManager, ContentDirectoryServer* aCDS, const char* anUniqueSBusID,
                           const char* anURI);
  bool Perform() override;
  void Done(CDSRPRequestInfo* anInfo, bool afExecuted) override;

private:
  ContentDirectoryServer* mCDS;
  yrCString mURI;
};

// GetInactivityDuration: answered as soon as it is performed.
class GetInactivityDurationTask : public yrSBusAsyncTask {
public:
  GetInactivityDurationTask(yrAsyncTaskManager* aTaskManager, ContentDirectoryServer* aCDS, const char* anUniqueSBusID);
  bool Perform() override;

private:
  ContentDirectoryServer* mCDS;
};
