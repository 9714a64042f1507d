/*
 * Turns typed command lines into manager calls and prints what came of them. The interpreter picks
 * a row of the command table and enters through Call, which refuses most commands while the server
 * is not running. Handlers check typed folders, intervals and media words, call the manager and
 * word its result through Report. Folder arguments pass through CheckedFolder, which yields a full
 * path that can be sent, or through SharedFolder, which also looks it up in the server's list.
 * Both print their own reason and return "" on refusal, so a caller that gets "" just stops or
 * skips that folder.
 */
#include "KuvaroConsole.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "Dormath.h"
#include "KuvaroTexts.h"
#include "yrClock.h"
#include "yrCommandInterpreter.h"
#include "yrKuvaroConfig.h"
#include "yrPathName.h"
#include "yrProcess.h"
#include "yrStoppableThread.h"
#include "yrUlbrin.h"

namespace {

// Every text goes out whole and never as a format: names and paths are the person's or the server's.
void Out(const std::string& aText) { yrUlbrin_Write(aText.c_str()); }
// Given to the interpreter so that its own texts leave through the same output as those of the
// handlers.
void Output(void*, const char* aText) { yrUlbrin_Write(aText); }

// "/media/Music" becomes "/media/Music/" and "/" stays as it is. An empty text would become "/",
// the root folder, so the caller rules out empty paths first.
std::string WithFinalSlash(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/') aPath += '/';
  return aPath;
}

// Frees the manager's folder list on every road.
struct FolderList {
  ~FolderList() { Dormath::FreeSharedFolderList(mList); }
  // Filled through its address by GetSharedFolderList. Entries are read only while this object
  // lives, and a copy of it would hand the same list over to be freed twice.
  yrPtrList* mList = nullptr;
};

}  // namespace

// One instance is made per table row, because the interpreter takes a plain function and cannot
// hold a member pointer. aUser is the console that Run and RunLine pass as "this".
template <KuvaroConsole::Method aMethod, bool afNeedsServer>
void KuvaroConsole::Call(void* aUser, int anArgc, const char* const* anArgv) {
  KuvaroConsole* theConsole = static_cast<KuvaroConsole*>(aUser);
  // The flag is tested first, so "start" and "status" skip ServerReady and its wait; both have to
  // work while the server is stopped.
  if (afNeedsServer && !theConsole->ServerReady()) {
    Out("You need to start the DMS before trying to perform this action.\n");
    return;
  }
  (theConsole->*aMethod)(anArgc, anArgv);
}

using R = yrCommandArgRule;
// Handlers lean on the argument rule in their row: those with kExactly 1 read anArgv[0] without
// looking at the count. Change a rule and its handler together.
const yrCommandEntry KuvaroConsole::kCommands[] = {
    {"start", R::kExactly, 0, Call<&KuvaroConsole::Start, false>, "start:             Start the DMS"},
    {"restart", R::kExactly, 0, Call<&KuvaroConsole::Restart, true>, "restart:           Restart the DMS"},
    {"stop", R::kExactly, 0, Call<&KuvaroConsole::Stop, true>, "stop:              Stop and exit the DMS"},
    {"setFriendlyName", R::kExactly, 1, Call<&KuvaroConsole::SetFriendlyName, true>,
     "setFriendlyName:   Set the name of your DMS"},
    {"getFriendlyName", R::kExactly, 0, Call<&KuvaroConsole::GetFriendlyName, true>,
     "getFriendlyName:   Get the name of your DMS"},
    {"setUpdateInterval", R::kExactly, 1, Call<&KuvaroConsole::SetUpdateInterval, true>,
     "setUpdateInterval: Set the interval between two DMS automatic update (in seconds, 300 to 2147483647, fewer "
     "count as 300; 0 or -1: never)"},
    {"getUpdateInterval", R::kExactly, 0, Call<&KuvaroConsole::GetUpdateInterval, true>,
     "getUpdateInterval: Get the interval between two DMS automatic update"},
    {"add", R::kMinimum, 1, Call<&KuvaroConsole::Add, true>, "add:               Add some folders to share on the DMS"},
    {"remove", R::kMinimum, 1, Call<&KuvaroConsole::Remove, true>,
     "remove:            Remove some folders to share on the DMS"},
    {"getFolders", R::kExactly, 0, Call<&KuvaroConsole::GetFolders, true>, "getFolders:        Get the shared folders"},
    {"update", R::kExactly, 0, Call<&KuvaroConsole::Update, true>, "update:            Update the content of the DMS"},
    {"status", R::kExactly, 0, Call<&KuvaroConsole::Status, false>, "status:            Get the status of the DMS"},
    {"rebuildDataBase", R::kExactly, 0, Call<&KuvaroConsole::RebuildDataBase, true>,
     "rebuildDataBase:   Rebuild the database"},
    {"clearDataBase", R::kExactly, 1, Call<&KuvaroConsole::ClearDataBase, true>,
     "clearDataBase:     Clear the database with one folder"},
    {"getInactivity", R::kExactly, 0, Call<&KuvaroConsole::GetInactivity, true>,
     "getInactivity:     Get DMS inactivity duration (in seconds)"},
    {"setMediaType", R::kMaximum, 3, Call<&KuvaroConsole::SetMediaType, true>,
     "setMediaType:      Set media type shared by the DMS (Arguments accepted Video / Music /Picture)"},
    {"getMediaType", R::kExactly, 0, Call<&KuvaroConsole::GetMediaType, true>,
     "getMediaType:      Get media type shared by the DMS"},
    {"getMediaCount", R::kMaximum, 1, Call<&KuvaroConsole::GetMediaCount, true>,
     "getMediaCount:     Get media count shared by the DMS for a specified shared folder (or for all database if "
     "none specified)"},
};

// Both references are kept, not copied, so the manager and the configuration must outlive the
// console.
KuvaroConsole::KuvaroConsole(Dormath& aManager, const yrKuvaroConfig& aConfig) : mManager(aManager), mConfig(aConfig) {}

void KuvaroConsole::Run(FILE* anInput) {
  // The row count comes from the table's size, so a new command needs only its row and its
  // handler.
  yrCommandInterpreter theInterpreter(kCommands, sizeof(kCommands) / sizeof(kCommands[0]), this, Output, nullptr);
  theInterpreter.Run(anInput);
}

void KuvaroConsole::RunLine(const char* aLine) {
  yrCommandInterpreter theInterpreter(kCommands, sizeof(kCommands) / sizeof(kCommands[0]), this, Output, nullptr);
  theInterpreter.RunLine(aLine);
}

// Needs no console object, since the manager can report changes before one is made. Null texts
// print as empty because "%s" must not get a null pointer.
void KuvaroConsole::PrintValueChange(void*, const char* aKey, const char* aValue) {
  yrUlbrin_Printf("Server event '%s' returned '%s'\n", aKey != nullptr ? aKey : "", aValue != nullptr ? aValue : "");
}

bool KuvaroConsole::ServerReady() const {
  if (mManager.IsRunning()) return true;
  // Just after the console came up (commands from a pipe come at once) the ping's answer and the server's
  // service-bus state may still be on their way; a server known to be stopped is refused at once.
  if (strcmp(mManager.GetCurrentStatus(), "stopped") == 0) return false;
  // A monotonic clock keeps a change of the system time from stretching or cutting the wait. With
  // 3000 ms and sleeps of 100 ms, the state is looked at about 30 times while the console thread
  // blocks.
  const uint64_t theEnd = yrClock_GetMonotonicMs() + kStateWaitMs;
  while (!mManager.IsRunning() && yrClock_GetMonotonicMs() < theEnd) yrStoppableThread::ThreadSleep(100);
  // Asked once more because the loop also ends on time, and the state may have arrived during the
  // last sleep.
  return mManager.IsRunning();
}

// A label "Stop" with result 0 prints "Stop: Success"; a code without a name prints "Error,
// unknown".
void KuvaroConsole::Report(const char* aLabel, int aResult) const {
  Out(std::string(aLabel) + ": " + Kuvaro_StatusName(aResult) + "\n");
}

std::string KuvaroConsole::CheckedFolder(const char* aTyped, bool afMustExist) const {
  // The home folder goes in before the path is made full, or "~" would be taken for an ordinary
  // relative name. With HOME set to "/home/u", "~/Music" gives "/home/u/Music". The checks below
  // then judge the text that is really sent.
  std::string thePath = yrPathName::MakeFullPath(Kuvaro_ExpandHome(aTyped, getenv("HOME")).c_str()).c_str();
  KuvaroPathProblem theProblem = Kuvaro_CheckPath(thePath.c_str());
  if (theProblem != KuvaroPathProblem::kNone) {
    Out(Kuvaro_PathProblemText(thePath.c_str(), theProblem));
    return std::string();
  }
  // Not asked for by SharedFolder: a folder already gone from the disk can still be in the
  // server's list and must stay removable.
  if (afMustExist && !yrPathName::DirectoryExists(thePath.c_str())) {
    Out("Folder '" + thePath + "' does not exist or is not a folder.\n");
    return std::string();
  }
  return thePath;
}

std::string KuvaroConsole::SharedFolder(const char* aTyped) const {
  std::string thePath = CheckedFolder(aTyped, false);
  if (thePath.empty()) return thePath;
  // The server compares the text as it stored it, with its final "/".
  thePath = WithFinalSlash(thePath);
  FolderList theList;
  int theResult = mManager.GetSharedFolderList(&theList.mList);
  if (theResult != kDormath_Success) {
    Report("Get shared folder list", theResult);
    return std::string();
  }
  for (size_t i = 0; i < theList.mList->GetCount(); ++i) {
    const DormathSharedFolder* theFolder = theList.mList->GetAs<const DormathSharedFolder>(i);
    // The match is exact, letter case included: "/media/Music" typed finds the entry
    // "/media/Music/", while "/media" does not find it. Entries without a path are passed over.
    if (theFolder->path != nullptr && thePath == theFolder->path) return thePath;
  }
  Out("Folder '" + thePath + "' is not shared.\n");
  return std::string();
}

// Each check prints its own reason and leaves before anything is launched: server already running,
// program not found, program not executable.
void KuvaroConsole::Start(int, const char* const*) {
  // Asked first: a server not yet seen would otherwise be started twice.
  // Also a server that answers pings but whose service-bus state has not come yet.
  const std::string theStatus = mManager.WaitStatus(kStatusWaitMs);
  if (mManager.IsRunning() || theStatus == "running") {
    Out("Can't start the DMS, it's already running.\n");
    return;
  }
  std::string theProgram = mConfig.GetServerProgramPath().c_str();
  if (!yrPathName::FileExists(theProgram.c_str())) {
    Out("Media Server application not found.\n");
    return;
  }
  if (!yrProcess_IsExecutable(theProgram.c_str())) {
    Out("Media Server application '" + theProgram + "' is not executable.\n");
    return;
  }
  int theResult = mManager.StartDMS(theProgram.c_str(), "-s");
  Report("Start", theResult);
  // Has the manager refresh its status, on which ServerReady judges the commands that follow.
  if (theResult == kDormath_Success) mManager.UpdateStatus();
}

// SetFriendlyName calls this with no arguments and a null array, so the parameters must stay
// unread.
void KuvaroConsole::Restart(int, const char* const*) {
  int theResult = mManager.RestartDMS();
  Report("Restart", theResult);
  if (theResult == kDormath_Success) mManager.UpdateStatus();
}

// Ends the server only; the interpreter goes on reading, and "start" can bring the server back.
void KuvaroConsole::Stop(int, const char* const*) {
  int theResult = mManager.StopDMS();
  Report("Stop", theResult);
  if (theResult == kDormath_Success) mManager.UpdateStatus();
}

void KuvaroConsole::SetFriendlyName(int, const char* const* anArgv) {
  yrCString theName(anArgv[0]);
  int theResult = mManager.SetFriendlyName(theName);
  if (theResult == kDormath_Success) {
    // The name travels on the service bus and the restart on the message bus: a restart handled first
    // would lose the name, so it waits until the server publishes it.
    const uint64_t theEnd = yrClock_GetMonotonicMs() + kNameWaitMs;
    // Polls every 100 ms for up to 5000 ms. If the server already publishes this name, the loop
    // ends at once and the restart still follows.
    while (mManager.GetFriendlyName() != theName && yrClock_GetMonotonicMs() < theEnd) {
      yrStoppableThread::ThreadSleep(100);
    }
    // The loop ends on a match or on time, so the name is compared again. One that arrived in the
    // last sleep counts; otherwise the timeout replaces the earlier success and holds back the
    // restart.
    if (mManager.GetFriendlyName() != theName) theResult = kDormath_Timeout;
  }
  Report("Set friendly name", theResult);
  if (theResult == kDormath_Success) Restart(0, nullptr);
}

void KuvaroConsole::GetFriendlyName(int, const char* const*) {
  yrCString theName = mManager.GetFriendlyName();
  Out("Friendly name : " + std::string(theName.c_str()) + "\n");
  // This text must go through Out: given to yrUlbrin_Printf as a format, its percent signs would
  // be read as conversions.
  if (theName.Contains("%hostname%")) Out("\nThe string %hostname% will be replaced by the actual host name\n");
}

void KuvaroConsole::SetUpdateInterval(int, const char* const* anArgv) {
  unsigned theSeconds = 0;
  if (!Kuvaro_ParseInterval(anArgv[0], &theSeconds)) {
    Out("Invalid interval '" + std::string(anArgv[0]) + "': give a number of seconds (0 to 2147483647) or -1.\n");
    return;
  }
  // The 300-second minimum named in the help is not applied here: "10" is passed on as 10, and
  // "-1" as 4294967295.
  Report("Set update interval", mManager.SetUpdateInterval(theSeconds));
}

void KuvaroConsole::GetUpdateInterval(int, const char* const*) {
  unsigned theSeconds = 0;
  int theResult = mManager.GetUpdateInterval(&theSeconds);
  Report("Get update interval", theResult);
  if (theResult != kDormath_Success) return;
  // The value Kuvaro_ParseInterval makes of "-1", so that setting reads back as "Never".
  if (theSeconds == 4294967295U) {
    Out("Interval update : Never\n");
  } else {
    yrUlbrin_Printf("Interval update : %u\n", theSeconds);
  }
}

void KuvaroConsole::Add(int anArgc, const char* const* anArgv) {
  bool theAnyAdded = false;
  for (int i = 0; i < anArgc; ++i) {
    std::string thePath = CheckedFolder(anArgv[i], true);
    // A refused folder does not stop the others; its reason has already been printed.
    if (thePath.empty()) continue;
    int theResult = mManager.AddSharedFolder(thePath.c_str());
    Report("Add folder", theResult);
    // Keeps an earlier success: one folder added and the next refused still leaves this true.
    theAnyAdded = theAnyAdded || theResult == kDormath_Success;
  }
  // One update after the loop serves all the new folders, and none is asked for when nothing was
  // added.
  if (theAnyAdded) mManager.Update();
}

void KuvaroConsole::Remove(int anArgc, const char* const* anArgv) {
  bool theAnyRemoved = false;
  for (int i = 0; i < anArgc; ++i) {
    // The list is fetched anew for each argument, so every folder is checked against what the
    // server reports after the removals before it.
    std::string thePath = SharedFolder(anArgv[i]);
    if (thePath.empty()) continue;
    // Sends the form with the final "/", the one that matched the server's entry.
    int theResult = mManager.RemoveSharedFolder(thePath.c_str());
    Report("Remove folder", theResult);
    theAnyRemoved = theAnyRemoved || theResult == kDormath_Success;
  }
  if (theAnyRemoved) mManager.Update();
}

void KuvaroConsole::GetFolders(int, const char* const*) {
  FolderList theList;
  int theResult = mManager.GetSharedFolderList(&theList.mList);
  Report("Get shared folder list", theResult);
  // The list is touched only after a success, since mList may still be null after a failure.
  if (theResult != kDormath_Success) return;
  const size_t theCount = theList.mList->GetCount();
  if (theCount == 0) {
    Out("No folders shared.\n");
    return;
  }
  yrUlbrin_Printf("Numbers of shared folders : %u\n\n", static_cast<unsigned>(theCount));
  Out("Shared folders list : \n");
  for (size_t i = 0; i < theCount; ++i) {
    const DormathSharedFolder* theFolder = theList.mList->GetAs<const DormathSharedFolder>(i);
    // A null path gives an empty line, as a std::string cannot be built from null.
    Out(std::string(theFolder->path != nullptr ? theFolder->path : "") + "\n");
  }
}

void KuvaroConsole::Update(int, const char* const*) {
  int theResult = mManager.Update();
  Report("Update", theResult);
  if (theResult == kDormath_Success) Out("Update launched.\n");
}

void KuvaroConsole::Status(int, const char* const*) {
  // Waits for the answer: printing right after the ping would show the previous round.
  int thePing = kDormath_Success;
  // The ping's result and the status are separate answers, and both are printed. A ping that
  // cannot be sent gives "Get Status: Error Cannot Connect" and then still a status line such as
  // "DMS status : unknown".
  const std::string theStatus = mManager.WaitStatus(kStatusWaitMs, &thePing);
  Report("Get Status", thePing);
  Out("DMS status : " + theStatus + "\n");
}

void KuvaroConsole::RebuildDataBase(int, const char* const*) { Report("Rebuild database", mManager.RebuildDatabase()); }

void KuvaroConsole::ClearDataBase(int, const char* const* anArgv) {
  // The folder must exist on disk but need not be shared already, so the server's list is not
  // consulted.
  std::string thePath = CheckedFolder(anArgv[0], true);
  if (thePath.empty()) return;
  int theResult = mManager.ClearDatabase(thePath.c_str());
  Report("Clear database", theResult);
  if (theResult == kDormath_Success) Out("DMS has cleared the database with the chosen folder : " + thePath + "\n");
}

void KuvaroConsole::GetInactivity(int, const char* const*) {
  unsigned theSeconds = 0;
  int theResult = mManager.GetInactivityDuration(&theSeconds);
  // Only a failure goes through Report; a success prints just the duration.
  if (theResult != kDormath_Success) {
    Report("Get inactivity duration", theResult);
    return;
  }
  yrUlbrin_Printf("Inactivity duration: %u seconds\n", theSeconds);
}

// Nothing is sent until every word is recognised, so "Video Foo" changes nothing. Without
// arguments the mask stays 0 and all three types are sent as not shared.
void KuvaroConsole::SetMediaType(int anArgc, const char* const* anArgv) {
  int theMask = 0;
  for (int i = 0; i < anArgc; ++i) {
    int theBit = Kuvaro_MediaTypeBit(anArgv[i]);
    // An unknown word would send 0 for it and unshare every type.
    if (theBit == 0) {
      Out("Unknown media type '" + std::string(anArgv[i]) + "': use Video, Music or Picture.\n");
      return;
    }
    theMask |= theBit;
  }
  // "Video Picture" gives 1 | 4 = 5, sent as true, false, true; repeating a word changes nothing.
  // The bits from Kuvaro_MediaTypeBit must agree with the kDormath_Media constants.
  Report("Share media type", mManager.SetMediaTypeShared((theMask & kDormath_MediaVideo) != 0,
                                                         (theMask & kDormath_MediaMusic) != 0,
                                                         (theMask & kDormath_MediaPicture) != 0));
}

// A failure comes back as the mask -1, which has its own sentence, so there is no Report line.
void KuvaroConsole::GetMediaType(int, const char* const*) { Out(Kuvaro_MediaTypeSentence(mManager.GetMediaTypeShared())); }

void KuvaroConsole::GetMediaCount(int anArgc, const char* const* anArgv) {
  std::string thePath;
  if (anArgc == 1) {
    thePath = SharedFolder(anArgv[0]);
    // An empty path means the whole database in the call below. Without this return, a mistyped
    // folder would get the counts of everything.
    if (thePath.empty()) return;
  }
  unsigned theAudio = 0, theVideo = 0, thePicture = 0, thePlaylist = 0;
  int theResult = mManager.GetSharedMediaCount(thePath.c_str(), &theAudio, &theVideo, &thePicture, &thePlaylist);
  Report("Get shared media count", theResult);
  if (theResult != kDormath_Success) return;
  Out(thePath.empty() ? std::string("For all database:\n") : "For path '" + thePath + "':\n");
  yrUlbrin_Printf("    %u audio, %u video, %u picture, %u playlist\n", theAudio, theVideo, thePicture, thePlaylist);
}
