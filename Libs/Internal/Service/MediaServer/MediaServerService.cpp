// Glue of the MediaServerService: its records and typed wrappers of the service-bus calls.
#include "MediaServerService.h"

#include <stdlib.h>

#include <memory>
#include <mutex>
#include <vector>

#include "yrSBusGlue.h"

namespace {

// The published content of the state: what other members see after Unlock_MediaServerService with
// afPublish set. The template takes the number of fields with sizeof.
const yrSBusField kStateFields[] = {
    YR_SBUS_FIELD(MediaServerService, mWebServerPortNumber, kyrSBusField_UInt16),
    YR_SBUS_FIELD(MediaServerService, mFriendlyName, kyrSBusField_Text),
    YR_SBUS_FIELD(MediaServerService, mFriendlyNameUnresolved, kyrSBusField_Text),
};
// The answer to GetLocalFileNameForURI, three texts.
const yrSBusField kLocalFileFields[] = {
    YR_SBUS_FIELD(MediaServer_LocalFileInformation, mURI, kyrSBusField_Text),
    YR_SBUS_FIELD(MediaServer_LocalFileInformation, mMimeType, kyrSBusField_Text),
    YR_SBUS_FIELD(MediaServer_LocalFileInformation, mDLNAInfo, kyrSBusField_Text),
};
// The answer to GetSharedMediaCount. mfValid travels as a field of its own beside the counts, so a
// count of 0 and an invalid answer can be told apart.
const yrSBusField kSharedMediaCountFields[] = {
    YR_SBUS_FIELD(MediaServer_SharedMediaCountInformation, mAudioMediaCount, kyrSBusField_UInt32),
    YR_SBUS_FIELD(MediaServer_SharedMediaCountInformation, mVideoMediaCount, kyrSBusField_UInt32),
    YR_SBUS_FIELD(MediaServer_SharedMediaCountInformation, mPictureMediaCount, kyrSBusField_UInt32),
    YR_SBUS_FIELD(MediaServer_SharedMediaCountInformation, mPlaylistCount, kyrSBusField_UInt32),
    YR_SBUS_FIELD(MediaServer_SharedMediaCountInformation, mfValid, kyrSBusField_Bool),
};
// The answer to GetInactivityDuration, a single number.
const yrSBusField kInactivityFields[] = {
    YR_SBUS_FIELD(MediaServer_InactivityDuration, mSeconds, kyrSBusField_UInt32),
};

// One instance per record type goes into the templates below as the function that creates an empty
// record; the result is handed out as the base type.
template <class T>
yrSBusRecord* NewRecord() {
  return new T();
}

// Keeps a copy of the caller's sink table together with the caller's user data. The bus carries a
// pointer to this pair, and the functions below unpack it before they call the sink.
struct StateOwner {
  MediaServerService_Sinks mSinks;
  void* mUserData;
};

// Sink tables handed to the service bus live as long as the process: the manager calls the sinks through
// them until it is deleted.
StateOwner* KeepOwner(const MediaServerService_Sinks* aSinks, void* aUserData) {
  static std::mutex sLock;
  static std::vector<std::unique_ptr<StateOwner>> sOwners;
  std::lock_guard<std::mutex> theLock(sLock);
  // The vector holds pointers, so an owner keeps its address when later registrations make the
  // vector grow. Every registration adds an entry, even for an instance registered before. A null
  // table gives an owner whose sinks are all null.
  sOwners.emplace_back(new StateOwner{aSinks != nullptr ? *aSinks : MediaServerService_Sinks{}, aUserData});
  return sOwners.back().get();
}

// Correct only for the pointer that RegisterState_MediaServerService passed to the bus; the cast
// itself checks nothing.
StateOwner* OwnerOf(void* aUserData) { return static_cast<StateOwner*>(aUserData); }

// The command carries neither text nor record, so both are ignored. As with the functions that
// follow, the sink was tested for null when it was registered and is called without a further
// test.
void sExit(yrSBusManager* aManager, const char* anInstance, const char*, const yrSBusRecord*, void* aUserData) {
  OwnerOf(aUserData)->mSinks.exit(aManager, anInstance, OwnerOf(aUserData)->mUserData);
}
void sSetFriendlyName(yrSBusManager* aManager, const char* anInstance, const char* aText, const yrSBusRecord*,
                      void* aUserData) {
  // A command that arrives without text reaches the sink as an empty string, so the sink need not
  // test for null.
  OwnerOf(aUserData)->mSinks.setfriendlyname(aManager, anInstance, aText != nullptr ? aText : "",
                                             OwnerOf(aUserData)->mUserData);
}
// The text is the URI asked about. The sink gets the request id too and must pass it to
// MediaServerService_GetLocalFileNameForURI_SinkResponse, which may happen after this call has
// returned.
void sGetLocalFileNameForURI(yrSBusManager* aManager, const char* anInstance, const char* aRequestID,
                             const char* aText, const yrSBusRecord*, void* aUserData) {
  OwnerOf(aUserData)->mSinks.GetLocalFileNameForURI(aManager, anInstance, aRequestID, aText != nullptr ? aText : "",
                                                    OwnerOf(aUserData)->mUserData);
}
// The text is the path given by the requester, or an empty string when none came.
void sGetSharedMediaCount(yrSBusManager* aManager, const char* anInstance, const char* aRequestID, const char* aText,
                          const yrSBusRecord*, void* aUserData) {
  OwnerOf(aUserData)->mSinks.GetSharedMediaCount(aManager, anInstance, aRequestID, aText != nullptr ? aText : "",
                                                 OwnerOf(aUserData)->mUserData);
}
// This request has no argument, so the text and the record are dropped and only the request id is
// passed on.
void sGetInactivityDuration(yrSBusManager* aManager, const char* anInstance, const char* aRequestID, const char*,
                            const yrSBusRecord*, void* aUserData) {
  OwnerOf(aUserData)->mSinks.GetInactivityDuration(aManager, anInstance, aRequestID, OwnerOf(aUserData)->mUserData);
}

}  // namespace

// The address of each template identifies its record type, so exactly one object per type may
// exist; copies would fail the comparison in Lock_MediaServerService.
const yrSBusTemplate kMediaServerService_Template = {"MediaServerService", kStateFields,
                                                     sizeof(kStateFields) / sizeof(kStateFields[0]),
                                                     NewRecord<MediaServerService>};
const yrSBusTemplate kMediaServer_LocalFileInformation_Template = {
    "MediaServer_LocalFileInformation", kLocalFileFields, sizeof(kLocalFileFields) / sizeof(kLocalFileFields[0]),
    NewRecord<MediaServer_LocalFileInformation>};
const yrSBusTemplate kMediaServer_SharedMediaCountInformation_Template = {
    "MediaServer_SharedMediaCountInformation", kSharedMediaCountFields,
    sizeof(kSharedMediaCountFields) / sizeof(kSharedMediaCountFields[0]),
    NewRecord<MediaServer_SharedMediaCountInformation>};
const yrSBusTemplate kMediaServer_InactivityDuration_Template = {
    "MediaServer_InactivityDuration", kInactivityFields, sizeof(kInactivityFields) / sizeof(kInactivityFields[0]),
    NewRecord<MediaServer_InactivityDuration>};

// Every constructor hands its own template to the base, so a record made here and one made through
// NewRecord carry the same type tag.
MediaServerService::MediaServerService() : yrSBusRecord(&kMediaServerService_Template) {}
MediaServer_LocalFileInformation::MediaServer_LocalFileInformation()
    : yrSBusRecord(&kMediaServer_LocalFileInformation_Template) {}
MediaServer_SharedMediaCountInformation::MediaServer_SharedMediaCountInformation()
    : yrSBusRecord(&kMediaServer_SharedMediaCountInformation_Template) {}
MediaServer_InactivityDuration::MediaServer_InactivityDuration()
    : yrSBusRecord(&kMediaServer_InactivityDuration_Template) {}

// These functions create the empty answers for a request sink to fill in and pass to the matching
// SinkResponse function.
MediaServer_LocalFileInformation* New_MediaServer_LocalFileInformation() {
  return new MediaServer_LocalFileInformation();
}
MediaServer_SharedMediaCountInformation* New_MediaServer_SharedMediaCountInformation() {
  return new MediaServer_SharedMediaCountInformation();
}
MediaServer_InactivityDuration* New_MediaServer_InactivityDuration() { return new MediaServer_InactivityDuration(); }

// Answers the state for reading or changing, or null. A non-null state has to go back through
// Unlock_MediaServerService, with afPublish telling whether the changes are to be published.
MediaServerService* Lock_MediaServerService(yrSBusManager* aManager, const char* anInstance) {
  if (aManager == nullptr) return nullptr;
  yrSBusRecord* theRecord = aManager->Lock(kMediaServerService_Name, anInstance);
  // The name could belong to a record of another type. It is unlocked without publishing before
  // null is answered, since the caller then has no pointer with which to release it.
  if (theRecord != nullptr && theRecord->mTemplate != &kMediaServerService_Template) {
    aManager->Unlock(theRecord, false);
    return nullptr;
  }
  return static_cast<MediaServerService*>(theRecord);
}

void Unlock_MediaServerService(yrSBusManager* aManager, MediaServerService* aState, bool afPublish) {
  // Null is accepted, so the result of a failed lock can be passed on without a test.
  if (aManager != nullptr && aState != nullptr) aManager->Unlock(aState, afPublish);
}

// Binds the shared follower code to this state type and its callback type, so that callbacks
// receive a MediaServerService and not the base record.
typedef yrSBusGlue::StateFollowers<MediaServerService, MediaServerService_StateChangeCallback> Followers;

bool MediaServerService_RegisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                              MediaServerService_StateChangeCallback aCallback, void* aUserData) {
  return Followers::Register(aManager, kMediaServerService_Name, anInstance, aCallback, aUserData);
}

void MediaServerService_UnregisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                                MediaServerService_StateChangeCallback aCallback) {
  // The callback and the instance must be the ones used to register; the user data plays no part
  // in finding the registration.
  Followers::Unregister(aManager, kMediaServerService_Name, anInstance, aCallback);
}

bool MediaServerService_ListenTo(yrSBusManager* aManager) {
  if (aManager == nullptr) return false;
  // The state's template is needed for published states, the other three for the answers to the
  // requests. All are registered before ListenTo, so that nothing can arrive with a type still
  // unknown.
  aManager->RegisterTemplate(&kMediaServerService_Template);
  aManager->RegisterTemplate(&kMediaServer_LocalFileInformation_Template);
  aManager->RegisterTemplate(&kMediaServer_SharedMediaCountInformation_Template);
  aManager->RegisterTemplate(&kMediaServer_InactivityDuration_Template);
  return aManager->ListenTo(kMediaServerService_Name);
}

// Makes the caller the owner of an instance: wraps its sinks, lists those that are set and
// registers the state with them. No result templates are registered here, because these sinks
// receive only text and no records.
bool RegisterState_MediaServerService(yrSBusManager* aManager, const char* anInstance,
                                      const MediaServerService_Sinks* aSinks, void* aUserData) {
  if (aManager == nullptr) return false;
  StateOwner* theOwner = KeepOwner(aSinks, aUserData);
  // Room for one entry per member of MediaServerService_Sinks; a sixth sink needs a larger array.
  yrSBusSink theSinks[5];
  size_t theCount = 0;
  // Entries are packed without gaps. With only exit and GetSharedMediaCount set, they take slots 0
  // and 1 and theCount is 2. The names must match those used by the senders below, letter for
  // letter. Commands fill the first handler place, requests the second.
  if (theOwner->mSinks.exit != nullptr) theSinks[theCount++] = yrSBusSink{"exit", sExit, nullptr};
  if (theOwner->mSinks.setfriendlyname != nullptr)
    theSinks[theCount++] = yrSBusSink{"setfriendlyname", sSetFriendlyName, nullptr};
  if (theOwner->mSinks.GetLocalFileNameForURI != nullptr)
    theSinks[theCount++] = yrSBusSink{"GetLocalFileNameForURI", nullptr, sGetLocalFileNameForURI};
  if (theOwner->mSinks.GetSharedMediaCount != nullptr)
    theSinks[theCount++] = yrSBusSink{"GetSharedMediaCount", nullptr, sGetSharedMediaCount};
  if (theOwner->mSinks.GetInactivityDuration != nullptr)
    theSinks[theCount++] = yrSBusSink{"GetInactivityDuration", nullptr, sGetInactivityDuration};
  // theOwner goes along as user data and comes back in every sink call, where OwnerOf restores it.
  return aManager->RegisterState(kMediaServerService_Name, anInstance, &kMediaServerService_Template, theSinks,
                                 theCount, theOwner);
}

bool MediaServerService_exit(yrSBusManager* aManager, const char* anInstance) {
  // A command, not a request: the result tells only what ExecuteCommand reports, and no answer
  // from the owner follows.
  return aManager != nullptr && aManager->ExecuteCommand(kMediaServerService_Name, anInstance, "exit", nullptr, nullptr);
}

bool MediaServerService_setfriendlyname(yrSBusManager* aManager, const char* anInstance, const char* aName) {
  return aManager != nullptr &&
         aManager->ExecuteCommand(kMediaServerService_Name, anInstance, "setfriendlyname", aName != nullptr ? aName : "",
                                  nullptr);
}

// Sends the URI as the request's text. The answer is a request id that the caller owns, and the
// result reaches aCallback as a MediaServer_LocalFileInformation.
char* MediaServerService_GetLocalFileNameForURI(yrSBusManager* aManager, const char* anInstance, const char* anURI,
                                                uint32_t aTimeOutMs, MediaServerService_LocalFileCallback aCallback,
                                                void* aUserData) {
  return yrSBusGlue::SendRequest<MediaServer_LocalFileInformation>(aManager, kMediaServerService_Name, anInstance, "GetLocalFileNameForURI",
                                                            anURI != nullptr ? anURI : "", nullptr, aTimeOutMs, aCallback,
                                                            aUserData);
}

char* MediaServerService_GetSharedMediaCount(yrSBusManager* aManager, const char* anInstance, const char* aPath,
                                             uint32_t aTimeOutMs, MediaServerService_SharedMediaCountCallback aCallback,
                                             void* aUserData) {
  // The record type named here must be the one the owner answers with and the one aCallback
  // expects. A null path goes out as an empty string, just as the receiving side would turn a
  // missing text into one.
  return yrSBusGlue::SendRequest<MediaServer_SharedMediaCountInformation>(
      aManager, kMediaServerService_Name, anInstance, "GetSharedMediaCount", aPath != nullptr ? aPath : "", nullptr,
      aTimeOutMs, aCallback, aUserData);
}

char* MediaServerService_GetInactivityDuration(yrSBusManager* aManager, const char* anInstance, uint32_t aTimeOutMs,
                                               MediaServerService_InactivityCallback aCallback, void* aUserData) {
  // Neither text nor record is sent; the request name alone says what is wanted.
  return yrSBusGlue::SendRequest<MediaServer_InactivityDuration>(aManager, kMediaServerService_Name, anInstance,
                                                                 "GetInactivityDuration", nullptr, nullptr,
                                                          aTimeOutMs, aCallback, aUserData);
}

// The owner's reply to the request with this id. The type of the parameter keeps the owner from
// answering with the wrong kind of record, which SendAnswer is not told about separately.
bool MediaServerService_GetLocalFileNameForURI_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                                            MediaServer_LocalFileInformation* aResult) {
  return yrSBusGlue::SendAnswer(aManager, aRequestID, aResult);
}

bool MediaServerService_GetSharedMediaCount_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                                         MediaServer_SharedMediaCountInformation* aResult) {
  // The counts and mfValid should be filled in before this call, since the record is handed on
  // here.
  return yrSBusGlue::SendAnswer(aManager, aRequestID, aResult);
}

bool MediaServerService_GetInactivityDuration_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                                           MediaServer_InactivityDuration* aResult) {
  // Completes the exchange begun by MediaServerService_GetInactivityDuration; aRequestID must be
  // the id that sGetInactivityDuration passed to the sink.
  return yrSBusGlue::SendAnswer(aManager, aRequestID, aResult);
}
