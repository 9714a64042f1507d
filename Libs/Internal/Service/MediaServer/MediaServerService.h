// The MediaServerService of the service bus: the server's published state, its two commands ("exit",
// "setfriendlyname") and three requests ("GetLocalFileNameForURI", "GetSharedMediaCount",
// "GetInactivityDuration"). Both the server and the manager compile these functions in.
//
// Every sender takes over the record it is given. Request senders answer an allocated request id (free
// it with free()) or null when the request was not sent; the callback then runs exactly once.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrSBusManager.h"

#define kMediaServerService_Name "MediaServerService"

struct MediaServerService : yrSBusRecord {
  MediaServerService();
  uint16_t mWebServerPortNumber = 0;
  yrCString mFriendlyName;
  yrCString mFriendlyNameUnresolved;
};

struct MediaServer_LocalFileInformation : yrSBusRecord {
  MediaServer_LocalFileInformation();
  yrCString mURI;
  yrCString mMimeType;
  yrCString mDLNAInfo;
};

struct MediaServer_SharedMediaCountInformation : yrSBusRecord {
  MediaServer_SharedMediaCountInformation();
  uint32_t mAudioMediaCount = 0;
  uint32_t mVideoMediaCount = 0;
  uint32_t mPictureMediaCount = 0;
  uint32_t mPlaylistCount = 0;
  bool mfValid = false;
};

struct MediaServer_InactivityDuration : yrSBusRecord {
  MediaServer_InactivityDuration();
  uint32_t mSeconds = 0;
};

extern const yrSBusTemplate kMediaServerService_Template;
extern const yrSBusTemplate kMediaServer_LocalFileInformation_Template;
extern const yrSBusTemplate kMediaServer_SharedMediaCountInformation_Template;
extern const yrSBusTemplate kMediaServer_InactivityDuration_Template;

MediaServer_LocalFileInformation* New_MediaServer_LocalFileInformation();
MediaServer_SharedMediaCountInformation* New_MediaServer_SharedMediaCountInformation();
MediaServer_InactivityDuration* New_MediaServer_InactivityDuration();

// The local state of an instance, locked for change (null when not registered); unlock, publishing it
// when asked.
MediaServerService* Lock_MediaServerService(yrSBusManager* aManager, const char* anInstance);
void Unlock_MediaServerService(yrSBusManager* aManager, MediaServerService* aState, bool afPublish);

typedef void (*MediaServerService_StateChangeCallback)(yrSBusManager* aManager, const char* anInstance,
                                                       const MediaServerService* aState, void* aUserData);
bool MediaServerService_RegisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                              MediaServerService_StateChangeCallback aCallback, void* aUserData);
void MediaServerService_UnregisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                                MediaServerService_StateChangeCallback aCallback);
// Listens to every instance's state and registers the answer records' templates.
bool MediaServerService_ListenTo(yrSBusManager* aManager);

// The owner's sinks; any may be null (that operation is then not offered). A request sink answers with
// the matching _SinkResponse and the request id it was given.
struct MediaServerService_Sinks {
  void (*exit)(yrSBusManager* aManager, const char* anInstance, void* aUserData);
  void (*setfriendlyname)(yrSBusManager* aManager, const char* anInstance, const char* aName, void* aUserData);
  void (*GetLocalFileNameForURI)(yrSBusManager* aManager, const char* anInstance, const char* aRequestID,
                                 const char* anURI, void* aUserData);
  void (*GetSharedMediaCount)(yrSBusManager* aManager, const char* anInstance, const char* aRequestID,
                              const char* aPath, void* aUserData);
  void (*GetInactivityDuration)(yrSBusManager* aManager, const char* anInstance, const char* aRequestID,
                                void* aUserData);
};
// Registers the local state of the instance with its sinks (copied) and the user pointer; false when it
// cannot be registered (already there, or shut down).
bool RegisterState_MediaServerService(yrSBusManager* aManager, const char* anInstance,
                                      const MediaServerService_Sinks* aSinks, void* aUserData);

bool MediaServerService_exit(yrSBusManager* aManager, const char* anInstance);
bool MediaServerService_setfriendlyname(yrSBusManager* aManager, const char* anInstance, const char* aName);

typedef void (*MediaServerService_LocalFileCallback)(yrSBusManager* aManager, const char* anInstance,
                                                     bool afSucceeded, const char* aRequestID, void* aUserData,
                                                     const MediaServer_LocalFileInformation* aResult);
typedef void (*MediaServerService_SharedMediaCountCallback)(yrSBusManager* aManager, const char* anInstance,
                                                            bool afSucceeded, const char* aRequestID, void* aUserData,
                                                            const MediaServer_SharedMediaCountInformation* aResult);
typedef void (*MediaServerService_InactivityCallback)(yrSBusManager* aManager, const char* anInstance,
                                                      bool afSucceeded, const char* aRequestID, void* aUserData,
                                                      const MediaServer_InactivityDuration* aResult);
char* MediaServerService_GetLocalFileNameForURI(yrSBusManager* aManager, const char* anInstance, const char* anURI,
                                                uint32_t aTimeOutMs, MediaServerService_LocalFileCallback aCallback,
                                                void* aUserData);
char* MediaServerService_GetSharedMediaCount(yrSBusManager* aManager, const char* anInstance, const char* aPath,
                                             uint32_t aTimeOutMs, MediaServerService_SharedMediaCountCallback aCallback,
                                             void* aUserData);
char* MediaServerService_GetInactivityDuration(yrSBusManager* aManager, const char* anInstance, uint32_t aTimeOutMs,
                                               MediaServerService_InactivityCallback aCallback, void* aUserData);

// Each takes over the record (null answers an empty one); true when sent.
bool MediaServerService_GetLocalFileNameForURI_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                                            MediaServer_LocalFileInformation* aResult);
bool MediaServerService_GetSharedMediaCount_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                                         MediaServer_SharedMediaCountInformation* aResult);
bool MediaServerService_GetInactivityDuration_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                                           MediaServer_InactivityDuration* aResult);
