/*
 * Looks bus words up by exact name in two constant tables and carries them out through mTarget,
 * which is either the handler's own ServerTarget or one passed in. A command ends in a
 * DMSCommandResult, a request in a reply name with a text read from the gateway, and a task is
 * handed to the task manager. mHandlingLock is held for the whole of each such call, so no other
 * thread can switch mfRunning halfway through. A new handler is not running: SetRunning(true) has
 * to come before a command, request or task is carried out.
 */
#include "MSLCommandHandler.h"

#include <string.h>

#include "ContentDirectoryParts.h"
#include "ContentDirectoryServer.h"
#include "MediaServer.h"
#include "yrAsyncTask.h"
#include "yrAsyncTaskManager.h"
#include "yrLog.h"

namespace {

const int kLogModule = 1;
// The media database plug-in as the manager names it (the gateway finds it).
const char kServiceID_Media[] = "med";

enum class CommandKind { Exit, PathChanged, ExternalIP, FriendlyName, Restart, Action, Property };

// One row ties a bus word to what RunCommand does with it. Kinds that never reach the gateway
// leave both last fields null, so only the Action and Property branches may read them.
struct CommandEntry {
  const char* mCommand;
  CommandKind mKind;
  const char* mServiceID;  // Action and Property: the gateway's service ("" the server itself)
  const char* mName;       // Action and Property: the action or property name
};

// A further gateway action or property needs just a row here, while a new kind also needs a case
// in RunCommand. For example, "set_scan_interval" with the argument "30" ends in
// SetProperty("med", "SCAN_INTERVAL", "", "30").
constexpr CommandEntry kCommands[] = {
    {"exit", CommandKind::Exit, nullptr, nullptr},
    {"path_changed", CommandKind::PathChanged, nullptr, nullptr},
    {"set_external_ip", CommandKind::ExternalIP, nullptr, nullptr},
    {"setfriendlyname", CommandKind::FriendlyName, nullptr, nullptr},
    {"restart", CommandKind::Restart, nullptr, nullptr},
    {"add_shared_folder", CommandKind::Action, kServiceID_Media, "ADD_SHARED_FOLDER"},
    {"remove_shared_folder", CommandKind::Action, kServiceID_Media, "REMOVE_SHARED_FOLDER"},
    {"lock_shared_folder", CommandKind::Action, kServiceID_Media, "LOCK_SHARED_FOLDER"},
    {"unlock_shared_folder", CommandKind::Action, kServiceID_Media, "UNLOCK_SHARED_FOLDER"},
    {"reset_shared_folders_lock", CommandKind::Action, kServiceID_Media, "RESET_SHARED_FOLDERS_LOCK"},
    {"force_update", CommandKind::Action, kServiceID_Media, "FORCE_UPDATE"},
    {"set_upnpshared", CommandKind::Action, kServiceID_Media, "SET_UPNPSHARED"},
    {"unset_upnpshared", CommandKind::Action, kServiceID_Media, "UNSET_UPNPSHARED"},
    {"update_path", CommandKind::Action, kServiceID_Media, "UPDATE_PATH"},
    {"set_media_type", CommandKind::Action, kServiceID_Media, "SET_MEDIA_TYPE"},
    {"clear_database", CommandKind::Action, kServiceID_Media, "CLEAR_DATABASE"},
    {"rebuild_database", CommandKind::Action, kServiceID_Media, "REBUILD_DATABASE"},
    {"set_scan_interval", CommandKind::Property, kServiceID_Media, "SCAN_INTERVAL"},
    {"set_pin_code", CommandKind::Property, "", "PIN_CODE"},
};

// Argument passes the request's text on as it came; ParentalLock lets it select between two fixed
// parameters, so free text from the bus does not reach that property.
enum class ParameterKind { Argument, ParentalLock };

struct RequestEntry {
  const char* mRequest;
  const char* mServiceID;
  const char* mPropertyID;
  ParameterKind mParameter;
  const char* mReply;
};

// Each row leads to GetProperty, also the one whose property is called "GET_MEDIA_TYPE". The last
// field is the name the answer goes back under: "get_pin_code" is answered as "pin_code".
constexpr RequestEntry kRequests[] = {
    {"get_shared_media_count", kServiceID_Media, "SHARED_MEDIA_COUNT", ParameterKind::Argument, "shared_media_count"},
    {"get_shared_folder_list", kServiceID_Media, "SHARED_FOLDER_LIST", ParameterKind::ParentalLock,
     "shared_folder_list"},
    {"get_scan_interval", kServiceID_Media, "SCAN_INTERVAL", ParameterKind::Argument, "scan_interval"},
    {"get_pin_code", "", "PIN_CODE", ParameterKind::Argument, "pin_code"},
    {"get_media_type", kServiceID_Media, "GET_MEDIA_TYPE", ParameterKind::Argument, "media_type"},
};

// Turns a missing argument into an empty one, because the arguments go on to strcmp, which must
// not be given null.
const char* Text(const char* aText) { return aText != nullptr ? aText : ""; }

}  // namespace

// The server object and the content directory the handler was given.
class MSLCommandHandler::ServerTarget : public MSLCommandTarget {
public:
  // Keeps the handler rather than its pointers: the content directory is set later by SetCDS, so
  // it has to be looked up at each call.
  explicit ServerTarget(MSLCommandHandler* aHandler) : mHandler(aHandler) {}
  void RequestExit() override {
    if (mHandler->mMediaServer != nullptr) mHandler->mMediaServer->RequestExit();
  }
  void RequestRestart() override {
    if (mHandler->mMediaServer != nullptr) mHandler->mMediaServer->RequestRestart();
  }
  // Without a server object the name counts as not taken, which RunCommand turns into Failed.
  bool SetFriendlyName(const char* aName) override {
    return mHandler->mMediaServer != nullptr && mHandler->mMediaServer->SetFriendlyName(aName);
  }
  void HandlePathContentChanged(const char* aPath) override {
    if (mHandler->mCDS != nullptr) mHandler->mCDS->HandlePathContentChanged(aPath);
  }
  void SetExternalIPInfo(const char* anInfo) override {
    if (mHandler->mCDS != nullptr) mHandler->mCDS->SetExternalIPInfo(anInfo);
  }
  // Null until SetCDS has been called; RunCommand then reports gateway commands as Failed, and
  // HandleRequest answers with an empty text.
  DMSServiceManager* GetServiceManager() override {
    return mHandler->mCDS != nullptr ? mHandler->mCDS->GetX_ServiceManager() : nullptr;
  }

private:
  MSLCommandHandler* mHandler;
};

// The target only stores the handler's address, so it may be created while the handler is still
// being built. mTarget is taken from mOwnTarget and must stay declared after it, as members are
// initialised in declaration order.
MSLCommandHandler::MSLCommandHandler(MediaServer* aMediaServer, MediaServerConfig* aConfig,
                                     yrAsyncTaskManager* aTaskManager, DMSServiceBus* aSBusManager)
    : mMediaServer(aMediaServer),
      mConfig(aConfig),
      mAsyncTaskManager(aTaskManager),
      mSBusManager(aSBusManager),
      mOwnTarget(new ServerTarget(this)),
      mTarget(mOwnTarget.get()) {}

// mOwnTarget stays empty here, and the server and configuration pointers stay null, so their
// getters return null.
MSLCommandHandler::MSLCommandHandler(MSLCommandTarget* aTarget, yrAsyncTaskManager* aTaskManager,
                                     DMSServiceBus* aSBusManager)
    : mAsyncTaskManager(aTaskManager), mSBusManager(aSBusManager), mTarget(aTarget) {}

MSLCommandHandler::~MSLCommandHandler() = default;

// The first content directory stays. Where the assertion does not stop the program, a second call
// changes nothing.
void MSLCommandHandler::SetCDS(ContentDirectoryServer* aCDS) {
  yrMutexLocker theLock(mHandlingLock);
  yrAssert(mCDS == NULL);
  if (mCDS == nullptr) mCDS = aCDS;
}

// The lock is re-entrant, so a call made from inside a command on the same thread does not wait,
// and the rest of that command still runs.
void MSLCommandHandler::SetRunning(bool afRunning) {
  yrMutexLocker theLock(mHandlingLock);
  mfRunning = afRunning;
}

yrAsyncTaskManager* MSLCommandHandler::GetAsyncTaskManager() const {
  yrAssert(mAsyncTaskManager != NULL);
  return mAsyncTaskManager;
}

DMSServiceBus* MSLCommandHandler::GetSBusManager() const {
  yrAssert(mSBusManager != NULL);
  return mSBusManager;
}

// Returns either a constant or the caller's own pointer, null included, so the result is valid no
// longer than the argument. Only commands are mapped; HandleRequest compares the name as it came.
const char* MSLCommandHandler::MapCommand(const char* aCommand) {
  if (aCommand != nullptr && strcmp(aCommand, "quit") == 0) return "exit";
  return aCommand;
}

// True says that the command was known and tried, even if it failed; Unknown and NotRunning both
// give false.
bool MSLCommandHandler::HandleCommand(const char* aCommand, const char* anArgs) {
  // The result is not reported back on the bus: the manager reads the state with a request.
  const DMSCommandResult theResult = RunCommand(aCommand, anArgs);
  return theResult == DMSCommandResult::Done || theResult == DMSCommandResult::Failed;
}

DMSCommandResult MSLCommandHandler::RunCommand(const char* aCommand, const char* anArgs) {
  yrMutexLocker theLock(mHandlingLock);
  if (aCommand == nullptr) return DMSCommandResult::Unknown;
  const char* theCommand = MapCommand(aCommand);
  const char* theArgs = Text(anArgs);
  for (const CommandEntry& theEntry : kCommands) {
    if (strcmp(theCommand, theEntry.mCommand) != 0) continue;
    // Tested after the name has matched, so a stopped server still tells the two cases apart:
    // "restart" gives NotRunning, a word not in the table gives Unknown.
    if (!mfRunning) return DMSCommandResult::NotRunning;
    // Four of the kinds call methods without a result, so they count as done once handed over.
    bool fDone = true;
    switch (theEntry.mKind) {
      case CommandKind::Exit: mTarget->RequestExit(); break;
      case CommandKind::PathChanged: mTarget->HandlePathContentChanged(theArgs); break;
      case CommandKind::ExternalIP: mTarget->SetExternalIPInfo(theArgs); break;
      case CommandKind::FriendlyName: fDone = mTarget->SetFriendlyName(theArgs); break;
      case CommandKind::Restart: mTarget->RequestRestart(); break;
      case CommandKind::Action:
      case CommandKind::Property: {
        // The gateway does nothing for a service without a plug-in: that is no success either.
        DMSServiceManager* theGateway = mTarget->GetServiceManager();
        if (theGateway == nullptr || !theGateway->HasService(theEntry.mServiceID)) {
          fDone = false;
        } else if (theEntry.mKind == CommandKind::Action) {
          // Both gateway calls report success as zero.
          fDone = theGateway->PerformAction(theEntry.mServiceID, theEntry.mName, theArgs) == 0;
        } else {
          fDone = theGateway->SetProperty(theEntry.mServiceID, theEntry.mName, "", theArgs) == 0;
        }
        break;
      }
    }
    return fDone ? DMSCommandResult::Done : DMSCommandResult::Failed;
  }
  return DMSCommandResult::Unknown;
}

// Null means there is no answer, and aResult is then left as it was. Otherwise the returned name
// is a constant from the table, which the caller must not free.
const char* MSLCommandHandler::HandleRequest(const char* aCommand, const char* anArgs, yrCString& aResult) {
  yrMutexLocker theLock(mHandlingLock);
  if (!mfRunning || aCommand == nullptr) return nullptr;
  const char* theArgs = Text(anArgs);
  for (const RequestEntry& theEntry : kRequests) {
    if (strcmp(aCommand, theEntry.mRequest) != 0) continue;
    const char* theParameter = theArgs;
    if (theEntry.mParameter == ParameterKind::ParentalLock)
      theParameter = strcmp(theArgs, "parental_lock") == 0 ? "PARENTAL_LOCK" : "";
    DMSServiceManager* theGateway = mTarget->GetServiceManager();
    aResult = theGateway != nullptr ? theGateway->GetProperty(theEntry.mServiceID, theEntry.mPropertyID, theParameter)
                                    : yrCString();
    return theEntry.mReply;
  }
  yrLogError(kLogModule, "MediaServer: Unknown MBus request '%s'\n", aCommand);
  return nullptr;
}

// The caller gives the task up here and must not touch it again: it is deleted at once or goes to
// the manager, which is told with CannotPerformTask when the server is not running.
void MSLCommandHandler::HandleAsyncCommand(yrAsyncTask* aTask) {
  if (aTask == nullptr) return;
  yrMutexLocker theLock(mHandlingLock);
  yrAsyncTaskManager* theManager = GetAsyncTaskManager();
  if (theManager == nullptr) {
    // The error has to be set before the delete, as the task is gone afterwards.
    aTask->SetPerformError();
    delete aTask;
  } else if (mfRunning) {
    theManager->AddTask(aTask);
  } else {
    theManager->CannotPerformTask(aTask);
  }
}
