/*
 * Answers service-bus calls about the server through five static sinks, each of which finds its
 * service object again in aUserData. Exit and the friendly name are passed on as ordinary bus
 * commands, and the shared media count is answered within the sink from the text of a bus request.
 * The other two calls become tasks that go through HandleAsyncCommand and send their answer later,
 * from Done or from Perform. The request ID received with a call travels along, so that the
 * response can be matched to it. The sinks hold a bare pointer, so the service has to stay alive
 * as long as they can be called.
 */
#include "MSLMediaServerService.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "CDSPluginRecords.h"
#include "ContentDirectoryServer.h"
#include "MediaServerService.h"
#include "yrActivityManager.h"
#include "yrAsyncTaskManager.h"
#include "yrLog.h"

namespace {

const int kLogModule = 10;

// One plain unsigned 32-bit decimal: digits only, no sign, no blank, no overflow.
bool ParseCount(const std::string& aText, uint32_t& aValue) {
  // Ten characters are the length of 4294967295, and so few digits cannot overflow the 64-bit sum;
  // the range check below then refuses 4294967296. Longer text is refused even if leading zeros
  // make it small. On failure aValue stays as it was.
  if (aText.empty() || aText.size() > 10) return false;
  uint64_t theValue = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    theValue = theValue * 10 + static_cast<uint64_t>(c - '0');
  }
  if (theValue > 0xFFFFFFFFull) return false;
  aValue = static_cast<uint32_t>(theValue);
  return true;
}

// Comma-separated values, "\" escaping the next character.
std::vector<std::string> SplitCSV(const char* aText) {
  // Starting with one empty value means that empty text yields one value rather than none, and
  // "1,2," yields three, the last one empty.
  std::vector<std::string> theValues(1);
  for (const char* p = aText; *p != '\0'; ++p) {
    // The escaped character is added as it is and stepped over, so an escaped comma does not
    // split: "a\,b,c" gives "a,b" and "c". A backslash at the very end has nothing to escape and
    // is kept.
    if (*p == '\\' && p[1] != '\0') {
      theValues.back() += *++p;
    } else if (*p == ',') {
      theValues.emplace_back();
    } else {
      theValues.back() += *p;
    }
  }
  return theValues;
}

ContentDirectoryServer* CDSOf(DMSCommandHandler* aHandler) { return aHandler != nullptr ? aHandler->GetCDS() : nullptr; }

}  // namespace

// --- the service -------------------------------------------------------------------------------------------

MSLMediaServerService::MSLMediaServerService(DMSCommandHandler* aCommandHandler, yrSBusManager* aManager)
    : mCommandHandler(aCommandHandler), mManager(aManager) {
  // Static, so that the table is still there after the constructor has returned. The sinks are
  // filled in by position and have to follow the order of the struct's fields.
  static const MediaServerService_Sinks kSinks = {&sExit, &sSetFriendlyName, &sGetLocalFileNameForURI,
                                                  &sGetSharedMediaCount, &sGetInactivityDuration};
  // Without a manager nothing is registered, and the object just stays idle.
  if (mManager != nullptr && !RegisterState_MediaServerService(mManager, "", &kSinks, this))
    yrLogError(kLogModule, "MediaServer: cannot register the MediaServerService\n");
}

void MSLMediaServerService::sExit(yrSBusManager*, const char*, void* aUserData) {
  MSLMediaServerService* theService = static_cast<MSLMediaServerService*>(aUserData);
  // This takes the same way as the bus command, so the handler's running check and lock apply here
  // too. The call has no response, and the result is dropped.
  if (theService->mCommandHandler != nullptr) theService->mCommandHandler->HandleCommand("exit", "");
}

void MSLMediaServerService::sSetFriendlyName(yrSBusManager*, const char*, const char* aName, void* aUserData) {
  MSLMediaServerService* theService = static_cast<MSLMediaServerService*>(aUserData);
  if (theService->mCommandHandler != nullptr)
    theService->mCommandHandler->HandleCommand("setfriendlyname", aName != nullptr ? aName : "");
}

void MSLMediaServerService::sGetLocalFileNameForURI(yrSBusManager*, const char*, const char* aRequestID,
                                                    const char* anURI, void* aUserData) {
  MSLMediaServerService* theService = static_cast<MSLMediaServerService*>(aUserData);
  DMSCommandHandler* theHandler = theService->mCommandHandler;
  yrAsyncTaskManager* theTasks = theHandler != nullptr ? theHandler->GetAsyncTaskManager() : nullptr;
  if (theTasks == nullptr) return;
  // The task belongs to the handler from here on and may end on another thread, so nothing may be
  // done with it after this call.
  theHandler->HandleAsyncCommand(
      new GetLocalURIOfURISBusTask(theTasks, CDSOf(theHandler), aRequestID, anURI != nullptr ? anURI : ""));
}

void MSLMediaServerService::sGetInactivityDuration(yrSBusManager*, const char*, const char* aRequestID,
                                                   void* aUserData) {
  MSLMediaServerService* theService = static_cast<MSLMediaServerService*>(aUserData);
  DMSCommandHandler* theHandler = theService->mCommandHandler;
  yrAsyncTaskManager* theTasks = theHandler != nullptr ? theHandler->GetAsyncTaskManager() : nullptr;
  if (theTasks == nullptr) return;
  theHandler->HandleAsyncCommand(new GetInactivityDurationTask(theTasks, CDSOf(theHandler), aRequestID));
}

// Needs no task: the handler reads the count while the caller waits, and the response goes out
// before this returns.
void MSLMediaServerService::sGetSharedMediaCount(yrSBusManager* aManager, const char*, const char* aRequestID,
                                                 const char* aPath, void* aUserData) {
  MSLMediaServerService* theService = static_cast<MSLMediaServerService*>(aUserData);
  yrCString theText;
  const char* theReply = theService->mCommandHandler != nullptr
                             ? theService->mCommandHandler->HandleRequest("get_shared_media_count",
                                                                          aPath != nullptr ? aPath : "", theText)
                             : nullptr;
  MediaServer_SharedMediaCountInformation* theRecord = New_MediaServer_SharedMediaCountInformation();
  // Not running: no reply name, and the answer says so (invalid) rather than zeros.
  if (theReply != nullptr) ParseSharedMediaCount(theText.c_str(), theRecord);
  MediaServerService_GetSharedMediaCount_SinkResponse(aManager, aRequestID, theRecord);
}

// Expects exactly four numbers in the order picture, audio, video, playlist: "12,340,5,2" gives 12
// pictures, 340 audio items, 5 videos and 2 playlists. "12,340,5" and "12,-3,5,2" leave the record
// invalid.
void MSLMediaServerService::ParseSharedMediaCount(const char* aText, MediaServer_SharedMediaCountInformation* aRecord) {
  aRecord->mfValid = false;
  if (aText == nullptr) return;
  const std::vector<std::string> theValues = SplitCSV(aText);
  uint32_t theCounts[4] = {0, 0, 0, 0};
  if (theValues.size() != 4) return;
  for (size_t i = 0; i < 4; ++i)
    if (!ParseCount(theValues[i], theCounts[i])) return;
  // Written only after all four values have been read, so an invalid record never carries some of
  // the new counts.
  aRecord->mPictureMediaCount = theCounts[0];
  aRecord->mAudioMediaCount = theCounts[1];
  aRecord->mVideoMediaCount = theCounts[2];
  aRecord->mPlaylistCount = theCounts[3];
  aRecord->mfValid = true;
}

yrCString MSLMediaServerService::FileURIFromPath(const char* aPath) {
  if (aPath == nullptr || aPath[0] != '/') return yrCString();
  static const char kHex[] = "0123456789ABCDEF";
  std::string theURI("file://");
  // Read as unsigned bytes: a negative char would make the shift below index outside kHex.
  // Characters outside ASCII are escaped byte by byte, so C3 A9 becomes "%C3%A9".
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(aPath); *p != '\0'; ++p) {
    const unsigned char c = *p;
    // The slash is kept so that the path keeps its parts. strchr would also find the terminating
    // zero, but the loop ends before that byte gets here.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-._~/", c) != nullptr) {
      theURI += static_cast<char>(c);
    } else {
      theURI += '%';
      theURI += kHex[c >> 4];
      theURI += kHex[c & 0x0F];
    }
  }
  return yrCString(theURI.c_str());
}

// --- the tasks ---------------------------------------------------------------------------------------------

GetLocalURIOfURISBusTask::GetLocalURIOfURISBusTask(yrAsyncTaskManager* aTaskManager, ContentDirectoryServer* aCDS,
                                                   const char* anUniqueSBusID, const char* anURI)
    : CDSLocalFileTask(aTaskManager, anUniqueSBusID, MSLMediaServerService::kTaskTimeOutMs), mCDS(aCDS), mURI(anURI) {}

bool GetLocalURIOfURISBusTask::Perform() {
  if (mCDS == nullptr) return false;
  // Armed before the token goes to the query thread, which may answer and delete this task at once.
  SetTimeOut();
  // The task is known to the query by its token, not by its address. No member may be used after
  // this call.
  mCDS->GetLocalURIOfURI(mTaskManager, mURI.c_str(), mToken);
  return true;
}

// A response is sent in each case; if the query was not carried out, the record goes out as it was
// created.
void GetLocalURIOfURISBusTask::Done(CDSRPRequestInfo* anInfo, bool afExecuted) {
  MediaServer_LocalFileInformation* theRecord = New_MediaServer_LocalFileInformation();
  if (afExecuted && anInfo != nullptr) {
    theRecord->mURI = MSLMediaServerService::FileURIFromPath(anInfo->mFilePath.c_str());
    // Type and DLNA information are filled in only beside a usable URI, so they never describe a
    // file the caller cannot open.
    if (!theRecord->mURI.IsEmpty()) {
      theRecord->mMimeType = anInfo->mMimeType;
      theRecord->mDLNAInfo = anInfo->mDLNAInfo;
    }
  }
  MediaServerService_GetLocalFileNameForURI_SinkResponse(mSBusManager, mUniqueSBusID.c_str(), theRecord);
}

GetInactivityDurationTask::GetInactivityDurationTask(yrAsyncTaskManager* aTaskManager, ContentDirectoryServer* aCDS,
                                                     const char* anUniqueSBusID)
    : yrSBusAsyncTask(aTaskManager, anUniqueSBusID, MSLMediaServerService::kTaskTimeOutMs), mCDS(aCDS) {}

bool GetInactivityDurationTask::Perform() {
  // Answered here and now: the task takes itself back, so that nobody else ends it.
  std::unique_ptr<yrAsyncTask> theSelf(mTaskManager->TakeTask(mToken));
  // An empty result means the task has already been taken by someone else, so answering here could
  // give the request a second response. Otherwise theSelf deletes this very object on return, and
  // members may be used only up to the response.
  if (!theSelf) return true;
  MediaServer_InactivityDuration* theRecord = New_MediaServer_InactivityDuration();
  yrActivityManager* theActivity = mCDS != nullptr ? mCDS->GetActivityManager() : nullptr;
  // Without a content directory or activity manager the caller still gets a response, with zero
  // seconds.
  theRecord->mSeconds = theActivity != nullptr ? theActivity->GetInactivityDuration() : 0;
  MediaServerService_GetInactivityDuration_SinkResponse(mSBusManager, mUniqueSBusID.c_str(), theRecord);
  return true;  // pending as far as the manager knows: it must not end this task again
}
