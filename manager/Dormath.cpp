/*
 * Turns public calls into work for the one DormathMBus object it owns, and turns what comes back
 * into result codes, status words and plain values. Calls that only command the server return once
 * the text is handed to the bus, so 0 means sent, not carried out. Questions go through
 * WaitResponse, which blocks for a text reply that is then parsed here. Status is read from the
 * values DormathMBus has stored, which pings from UpdateStatus or WaitStatus keep fresh. Paths
 * sent as bus commands pass IsSendablePath first, because the bus carries arguments as raw text.
 */
#include "Dormath.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "DormathMBus.h"
#include "DormathProtocol.h"
#include "yrLog.h"
#include "yrMBus.h"
#include "yrPathName.h"
#include "yrProcess.h"
#include "yrSocket.h"

namespace P = DormathProtocol;

namespace {

constexpr int kLogModule = 40;
constexpr unsigned kNeverSeconds = 0xFFFFFFFFu;
constexpr unsigned kLargestInterval = 2147483647u;  // the plug-in reads a signed 32-bit value

// Indexed directly by result code, so the order must follow the kDormath_ enum: 0 is "Success", 5
// is "Not Found". A new code needs its name at the same position, or GetResultName answers
// "Unknown" or a neighbour's name.
constexpr const char* kResultNames[] = {"Success", "Cannot Connect", "Timeout", "Invalid Value", "Not Implemented",
                                        "Not Found"};

// A path the server gets whole: the bus carries the argument raw inside "( )", so an unbalanced
// parenthesis or quote, or a final backslash, would cut or lose the command; "|" separates the folder
// list's fields; control characters have no place in a folder name.
bool IsSendablePath(const char* aPath) {
  if (aPath == nullptr || aPath[0] == '\0') return false;
  for (const char* p = aPath; *p != '\0'; ++p) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // fail the control character test, which would refuse accented folder names.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '|') return false;
  }
  return yrMBus_IsArgumentList(aPath);
}

// The whole text as a decimal number no larger than aMax.
bool ReadDecimal(const char* aText, unsigned long long aMax, unsigned long long& aValue) {
  if (aText == nullptr || aText[0] == '\0') return false;
  unsigned long long theValue = 0;
  for (const char* p = aText; *p != '\0'; ++p) {
    // Signs and blanks are refused too, so "-1" does not read; callers that accept a word such as
    // P::kNever must compare for it before they call.
    if (*p < '0' || *p > '9') return false;
    theValue = theValue * 10 + static_cast<unsigned>(*p - '0');
    // Tested after each digit rather than at the end, so a long text stops early. With aMax
    // 2147483647, "2147483648" is at 214748364 after nine digits and fails on the tenth. aValue is
    // written only when the whole text has passed.
    if (theValue > aMax) return false;
  }
  aValue = theValue;
  return true;
}

}  // namespace

Dormath::Dormath(DormathCallback aCallback, void* aUser) {
  // The outcome is remembered so that the destructor calls yrSocket_Uninit only for an
  // initialisation that succeeded. DormathMBus is built even after a failure; it then marks its
  // set-up as failed and its commands return 1.
  mfSocketInit = yrSocket_Init() == 0;
  mMBus = new DormathMBus(nullptr, aCallback, aUser, mfSocketInit);
}

Dormath::Dormath(yrMultiMBusEngine* anEngine, DormathCallback aCallback, void* aUser) {
  mfSocketInit = yrSocket_Init() == 0;
  mMBus = new DormathMBus(anEngine, aCallback, aUser, mfSocketInit);
}

Dormath::~Dormath() {
  // The end point has to be gone before the sockets are released, since its engine and service bus
  // may still use them.
  mMBus->Terminate();
  delete mMBus;
  mMBus = nullptr;
  if (mfSocketInit) yrSocket_Uninit();
}

const char* Dormath::GetResultName(int aResult) {
  if (aResult < 0 || aResult >= static_cast<int>(sizeof(kResultNames) / sizeof(kResultNames[0]))) return "Unknown";
  return kResultNames[aResult];
}

int Dormath::StartDMS(const char* aPath, const char* anArgs) {
  if (aPath == nullptr || aPath[0] == '\0') return kDormath_NotFound;
  const yrCString theFullPath = yrPathName::MakeFullPath(aPath);
  if (!yrPathName::FileExists(theFullPath.c_str())) return kDormath_NotFound;
  int thePID = 0;
  // The process id goes to the log only; the object does not keep it, so StopDMS and RestartDMS
  // reach the server over the bus and not through the process.
  if (yrProcess_Launch(theFullPath.c_str(), anArgs, &thePID) != 0) return kDormath_Timeout;
  yrLogInfo(kLogModule, "Server process %d started\n", thePID);
  return kDormath_Success;
}

int Dormath::StopDMS() { return mMBus->SendCommand(P::kExit, ""); }
int Dormath::RestartDMS() { return mMBus->SendCommand(P::kRestart, ""); }
int Dormath::UpdateStatus() { return mMBus->SendPingCommand(); }

const char* Dormath::WaitStatus(unsigned ams, int* aPingResult) {
  // The answer to the ping is handled on the bus thread, so waiting there would block the thread
  // that has to deliver it. No ping is sent in this case, and the last known status is returned.
  if (mMBus->IsOnEngineThread()) {
    yrLogError(kLogModule, "Dormath: WaitStatus called on the bus thread: not waiting\n");
    if (aPingResult != nullptr) *aPingResult = kDormath_CannotConnect;
    return GetCurrentStatus();
  }
  const int thePing = UpdateStatus();
  if (aPingResult != nullptr) *aPingResult = thePing;
  // The wait is skipped when the ping could not be sent. When no answer comes in time, ExpirePing
  // records the server as stopped, so the status returned below reflects the silence instead of an
  // old "running".
  if (thePing == 0 && !mMBus->WaitPingAnswer(ams)) mMBus->ExpirePing();
  return GetCurrentStatus();
}

bool Dormath::IsRunning() {
  yrCString theStatus;
  // Needs both channels: a service-bus state from the server and a last bus status of exactly
  // "running". Right after the start either one can still be missing, and the result is then
  // false.
  return mMBus->HasServerState() && mMBus->GetValue(P::kStatus, theStatus) && theStatus == P::kStatusRunning;
}

const char* Dormath::GetCurrentStatus() {
  yrCString theStatus;
  if (!mMBus->GetValue(P::kStatus, theStatus)) return "unknown";
  // Returns one of the constants and never the local string, so the pointer stays valid after the
  // call. A status stored in the error form also comes out as stopped.
  return theStatus == P::kStatusRunning ? P::kStatusRunning : P::kStatusStopped;
}

namespace {

int SendPath(DormathMBus* anMBus, const char* aCommand, const char* aPath) {
  // Shared gate of the path commands: a refused path sends nothing and gives 3, which callers can
  // tell from the 1 of a failed send.
  if (!IsSendablePath(aPath)) {
    yrLogWarning(kLogModule, "Dormath: %s: path refused (empty, control character, '|' or not sendable)\n", aCommand);
    return kDormath_InvalidValue;
  }
  return anMBus->SendCommand(aCommand, aPath);
}

}  // namespace

int Dormath::AddSharedFolder(const char* aPath) { return SendPath(mMBus, P::kAddSharedFolder, aPath); }
int Dormath::RemoveSharedFolder(const char* aPath) { return SendPath(mMBus, P::kRemoveSharedFolder, aPath); }
int Dormath::UpdatePath(const char* aPath) { return SendPath(mMBus, P::kUpdatePath, aPath); }
int Dormath::ClearDatabase(const char* aFolder) {
  // The server drops every shared folder before it shares this one, and says nothing back: a path that
  // is no folder here (the server runs on this machine) would leave it sharing nothing.
  if (IsSendablePath(aFolder) && !yrPathName::DirectoryExists(yrPathName::MakeFullPath(aFolder).c_str())) {
    yrLogWarning(kLogModule, "Dormath: %s: '%s' is not an existing folder\n", P::kClearDatabase, aFolder);
    return kDormath_InvalidValue;
  }
  // A path that is not sendable skips the folder test above and is refused here, so both kinds of
  // bad path end in 3.
  return SendPath(mMBus, P::kClearDatabase, aFolder);
}
int Dormath::Update() { return mMBus->SendCommand(P::kForceUpdate, ""); }
int Dormath::RebuildDatabase() { return mMBus->SendCommand(P::kRebuildDatabase, ""); }

bool Dormath::IsUpdating() {
  yrCString theValue;
  return mMBus->GetValue(P::kUpdating, theValue) && theValue == P::kUpdatingStart;
}

int Dormath::SetUpdateInterval(unsigned aSeconds) {
  // The largest unsigned value stands for never and must be caught before the range test, which
  // would refuse it. So 3600 is sent as "3600", 4294967295 as P::kNever, and 3000000000 gives 3.
  if (aSeconds == kNeverSeconds) return mMBus->SendCommand(P::kSetScanInterval, P::kNever);
  if (aSeconds > kLargestInterval) return kDormath_InvalidValue;
  yrCString theArgs;
  theArgs.Format("%u", aSeconds);
  return mMBus->SendCommand(P::kSetScanInterval, theArgs.c_str());
}

int Dormath::GetUpdateInterval(unsigned* anOut) {
  if (anOut == nullptr) return kDormath_InvalidValue;
  yrCString theReply;
  const int theResult = mMBus->WaitResponse(P::kGetScanInterval, P::kScanInterval, P::kReplyTimeOutMs, theReply, "");
  if (theResult != 0) return theResult;
  if (theReply == P::kNever) {
    *anOut = kNeverSeconds;
    return kDormath_Success;
  }
  unsigned long long theValue = 0;
  // The limit is the largest 32-bit value, so the cast below loses nothing. On failure *anOut
  // keeps what the caller had in it.
  if (!ReadDecimal(theReply.c_str(), kNeverSeconds, theValue)) return kDormath_InvalidValue;
  *anOut = static_cast<unsigned>(theValue);
  return kDormath_Success;
}

int Dormath::GetSharedFolderList(yrPtrList** anOut) {
  if (anOut == nullptr) return kDormath_InvalidValue;
  *anOut = nullptr;
  yrCString theReply;
  const int theResult =
      mMBus->WaitResponse(P::kGetSharedFolderList, P::kSharedFolderList, P::kReplyTimeOutMs, theReply,
                          P::kParentalLockArgument);
  if (theResult != 0) return theResult;
  yrPtrList* theList = new yrPtrList();
  // Tokens alternate path and flag; the empty token after the last "|" is no record.
  const std::string theText = theReply.c_str();
  // For "/a/|0|/b/|1|" the tokens are "/a/", "0", "/b/" and "1"; the start then equals the text's
  // length and the loop ends. Empty tokens in the middle are kept, because dropping one would
  // shift paths and flags against each other. An empty reply gives an empty list and success.
  std::vector<std::string> theTokens;
  size_t theStart = 0;
  while (theStart < theText.size()) {
    const size_t theBar = theText.find('|', theStart);
    const size_t theEnd = theBar == std::string::npos ? theText.size() : theBar;
    theTokens.push_back(theText.substr(theStart, theEnd - theStart));
    if (theBar == std::string::npos) break;
    theStart = theBar + 1;
  }
  // Steps by two, path then flag. In the example above the first folder has flag 0 and the second,
  // with flag 1, is locked.
  for (size_t i = 0; i < theTokens.size(); i += 2) {
    DormathSharedFolder* theFolder = static_cast<DormathSharedFolder*>(calloc(1, sizeof(DormathSharedFolder)));
    if (theFolder == nullptr) break;
    theFolder->path = strdup(theTokens[i].c_str());
    unsigned long long theFlag = 0;
    theFolder->locked = i + 1 < theTokens.size() && ReadDecimal(theTokens[i + 1].c_str(), ~0ULL / 10, theFlag) &&
                        theFlag != 0;
    theList->Append(theFolder);
  }
  *anOut = theList;
  return kDormath_Success;
}

void Dormath::FreeSharedFolderList(yrPtrList* aList) {
  if (aList == nullptr) return;
  // Mirrors how GetSharedFolderList allocates: records and paths come from calloc and strdup and
  // go to free, while the list object comes from new and goes to delete.
  for (size_t i = 0; i < aList->GetCount(); ++i) {
    DormathSharedFolder* theFolder = aList->GetAs<DormathSharedFolder>(i);
    if (theFolder == nullptr) continue;
    free(theFolder->path);
    free(theFolder);
  }
  delete aList;
}

yrCString Dormath::GetSharedFolderListAsString() {
  yrCString theReply;
  // Asks without the parental lock argument that GetSharedFolderList sends, and returns the text
  // unparsed.
  if (mMBus->WaitResponse(P::kGetSharedFolderList, P::kSharedFolderList, P::kReplyTimeOutMs, theReply, "") != 0)
    return "ERROR";
  return theReply;
}

int Dormath::SetMediaTypeShared(bool afVideo, bool afMusic, bool afPicture) {
  // One bit for each type: video and pictures without music make 1 + 4 = 5, sent as "5". All three
  // false send "0".
  const unsigned theMask = (afVideo ? static_cast<unsigned>(kDormath_MediaVideo) : 0u) |
                           (afMusic ? static_cast<unsigned>(kDormath_MediaMusic) : 0u) |
                           (afPicture ? static_cast<unsigned>(kDormath_MediaPicture) : 0u);
  yrCString theArgs;
  theArgs.Format("%u", theMask);
  return mMBus->SendCommand(P::kSetMediaType, theArgs.c_str());
}

int Dormath::GetMediaTypeShared() {
  yrCString theReply;
  if (mMBus->WaitResponse(P::kGetMediaType, P::kMediaType, P::kReplyTimeOutMs, theReply, "") != 0) return -1;
  unsigned long long theMask = 0;
  // The limit is the largest positive int, so a mask can never come out negative and be mistaken
  // for the -1 of a failure.
  if (!ReadDecimal(theReply.c_str(), 2147483647ULL, theMask)) return -1;
  return static_cast<int>(theMask);
}

int Dormath::SetFriendlyName(const yrCString& aName) { return mMBus->SetFriendlyName(aName.c_str()); }
yrCString Dormath::GetFriendlyName() { return mMBus->GetFriendlyName(); }

unsigned Dormath::GetInactivityDuration() {
  unsigned theSeconds = 0;
  // Every failure becomes 0, which also means activity just now; callers that must tell them apart
  // use the overload with the pointer.
  return mMBus->GetInactivityDuration(&theSeconds) == 0 ? theSeconds : 0;
}

int Dormath::GetInactivityDuration(unsigned* aSeconds) { return mMBus->GetInactivityDuration(aSeconds); }

int Dormath::GetSharedMediaCount(const char* aPath, unsigned* anAudio, unsigned* aVideo, unsigned* aPicture,
                                 unsigned* aPlaylist) {
  return mMBus->GetSharedMediaCount(aPath, anAudio, aVideo, aPicture, aPlaylist);
}

ServerRequest* Dormath::WaitServerRequest(int ams) { return mMBus->WaitServerRequest(ams); }
