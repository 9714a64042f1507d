/*
 * Drives the module life cycle with a fake module and checks event copying. The fake's slots and
 * the program's callback write to one shared Journal, so a test compares the exact order of slot
 * calls and reported events as text lines. NewFake wires a FakeModule to a Program; the test then
 * calls Start, Loop, Stop and Delete and empties the journal between steps. The Program has to
 * outlive its module, because deleting the module still writes a line. The last test leaves
 * modules aside and checks that yrEvent owns its text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yrCondition.h"
#include "yrEvent.h"
#include "yrModule.h"

namespace {

// What the fake module and the program's callback saw, in order.
struct Journal {
  // Needed because one test reports events from a second thread while the main thread runs the
  // loop.
  std::mutex mMutex;
  std::vector<std::string> mLines;
  void Add(const std::string& aLine) {
    std::lock_guard<std::mutex> theLock(mMutex);
    mLines.push_back(aLine);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> theLock(mMutex);
    std::vector<std::string> theLines;
    // Swapping leaves the journal empty, so the next Take returns just the lines added since this
    // one.
    theLines.swap(mLines);
    return theLines;
  }
};

struct FakeModule {
  yrModule_t mModule;  // first member, as a module library lays its record out
  int mStartResult;
  int mLoopTurns;      // turns before mLoop reports the end; negative: no loop slot
  // Points into the Program and is not owned; FakeDelete still writes through it.
  Journal* mJournal;
};

// The cast works because mModule is the first member, so both records share one address.
Journal* JournalOf(yrModule_t* aModule) { return reinterpret_cast<FakeModule*>(aModule)->mJournal; }

int FakeStart(yrModule_t* aModule, int argc, char** argv) {
  (void)argv;
  JournalOf(aModule)->Add("start " + std::to_string(argc));
  return reinterpret_cast<FakeModule*>(aModule)->mStartResult;
}
// Post-decrement gives mLoopTurns calls that return 1 before the first 0. With 1 turn, the first
// call sees 1 and returns 1, the second sees 0 and returns 0.
int FakeLoop(yrModule_t* aModule) {
  FakeModule* theFake = reinterpret_cast<FakeModule*>(aModule);
  theFake->mJournal->Add("loop");
  return theFake->mLoopTurns-- > 0 ? 1 : 0;
}
int FakeTerminate(yrModule_t* aModule) {
  JournalOf(aModule)->Add("terminate");
  return 0;
}
void FakeDelete(yrModule_t* aModule) { JournalOf(aModule)->Add("delete"); }
void FakePostEvent(yrModule_t* aModule, yrData* anEvent) {
  // Writes the whole header value in decimal, part count included, unlike the hexadecimal lines of
  // ProgramCallback.
  JournalOf(aModule)->Add("post " + std::to_string(static_cast<unsigned>(anEvent[0].value)));
}

struct Program {
  Journal mJournal;
  yrCondition mCondition;
};

// Receives the Program as user data, the pointer NewFake gave to yrModule_Init. It can run on
// whichever thread reports the event, so it touches just the locked journal and the condition.
void ProgramCallback(yrModule_t* aModule, yrData* anEvent, void* aUserData) {
  (void)aModule;
  Program* theProgram = static_cast<Program*>(aUserData);
  const unsigned theCode = static_cast<unsigned>(anEvent[0].value);
  char theLine[64];
  // Shifting drops the part count in the low byte: 0x6501 becomes 0x65. Record 1 is read in this
  // branch alone, since the other events reported here carry no part.
  if ((theCode >> 8) == 0x65) {
    // Going through intptr_t brings back the sign of a negative result such as -104.
    snprintf(theLine, sizeof(theLine), "event %04x %d", theCode, static_cast<int>(static_cast<intptr_t>(anEvent[1].value)));
  } else {
    snprintf(theLine, sizeof(theLine), "event %04x", theCode);
  }
  theProgram->mJournal.Add(theLine);
  // Signals after the line is written, so a thread woken by it finds the line in the journal.
  if ((theCode >> 8) == 0x66) theProgram->mCondition.Signal();
}

// Builds a module ready for yrModule_Start. A negative aLoopTurns leaves the loop slot null, which
// yrModule_Loop treats as a module that keeps running until it is stopped.
yrModule_t* NewFake(Program& aProgram, int aStartResult, int aLoopTurns = -1) {
  // Zeroed memory is required: yrModule_Init refuses a record whose mutex or table pointer is not
  // null. It must also come from the C allocator, as yrModule_Delete ends with free().
  FakeModule* theFake = static_cast<FakeModule*>(calloc(1, sizeof(FakeModule)));
  yrModule_Init(&theFake->mModule, "DMS", ProgramCallback, &aProgram);
  theFake->mModule.mStart = FakeStart;
  theFake->mModule.mLoop = aLoopTurns >= 0 ? FakeLoop : nullptr;
  theFake->mModule.mDelete = FakeDelete;
  theFake->mModule.mPostEvent = FakePostEvent;
  theFake->mModule.mTerminate = FakeTerminate;
  theFake->mStartResult = aStartResult;
  theFake->mLoopTurns = aLoopTurns;
  theFake->mJournal = &aProgram.mJournal;
  return &theFake->mModule;
}

using Lines = std::vector<std::string>;

}  // namespace

// A start slot returning -104 makes yrModule_Start do the whole teardown itself, before it
// returns.
TEST(yrModule, FailedStartTerminatesThenReportsResultAndWakeUp) {
  Program theProgram;
  yrModule_t* theModule = NewFake(theProgram, -104);
  char* theArgv[] = {const_cast<char*>("prog"), nullptr};
  EXPECT_EQ(yrModule_Start(theModule, 1, theArgv), -104);
  // The result comes after terminate, and the wake-up last, so the program hears of the failure
  // when the module is already torn down.
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"start 1", "terminate", "event 6501 -104", "event 6600"}));
  // The callback signalled during yrModule_Start; a wait of 0 expects that signal to be still
  // pending.
  EXPECT_TRUE(theProgram.mCondition.Wait(0));
  // The Terminated bit is set, so both calls return 0 without calling a slot or reporting
  // anything.
  EXPECT_EQ(yrModule_Loop(theModule), 0);
  EXPECT_EQ(yrModule_Loop(theModule), 0);
  yrModule_Delete(theModule);
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"delete"}));  // no second terminate, no second result
}

// Stopping and ending are separate steps: yrModule_Stop just marks the request and wakes the
// program, and the next yrModule_Loop terminates and reports.
TEST(yrModule, StopEndsTheLoopWithOneResultEvent) {
  Program theProgram;
  yrModule_t* theModule = NewFake(theProgram, 0);
  EXPECT_EQ(yrModule_Start(theModule, 0, nullptr), 0);
  EXPECT_EQ(yrModule_Start(theModule, 0, nullptr), -1);  // a second start does nothing
  EXPECT_NE(yrModule_Loop(theModule), 0);
  EXPECT_NE(yrModule_Loop(theModule), 0);
  // A single start line shows that the refused second start never reached the slot.
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"start 0"}));

  yrModule_Stop(theModule);
  yrModule_Stop(theModule);
  EXPECT_TRUE(yrModule_IsStopRequested(theModule));
  // Each stop reports its own wake-up, even a repeated one, and no terminate line appears yet.
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"event 6600", "event 6600"}));
  EXPECT_EQ(yrModule_Loop(theModule), 0);
  EXPECT_EQ(yrModule_Loop(theModule), 0);
  // The first loop call after the stop wrote both lines; the second found the module terminated
  // and added none.
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"terminate", "event 6501 0"}));
  yrModule_Delete(theModule);
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"delete"}));
}

// The code travels from yrModule_StopWithCode through the module record into the result event sent
// by yrModule_Loop.
TEST(yrModule, StopWithCodeReportsThatCode) {
  Program theProgram;
  yrModule_t* theModule = NewFake(theProgram, 0);
  ASSERT_EQ(yrModule_Start(theModule, 0, nullptr), 0);
  yrModule_StopWithCode(theModule, 3);
  yrModule_StopWithCode(theModule, 4);  // the first code wins
  EXPECT_EQ(yrModule_Loop(theModule), 0);
  // The second call loses its code 4 because 3 is already stored, yet it still produces a wake-up.
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"start 0", "event 6600", "event 6600", "terminate", "event 6501 3"}));
  yrModule_Delete(theModule);
}

// With one turn the slot returns 1 and then 0, and the 0 ends the module within that same
// yrModule_Loop call. No "event 6600" is expected, since the loop sets the stop bit itself instead
// of calling yrModule_Stop.
TEST(yrModule, LoopSlotEndingTheModuleActsAsStop) {
  Program theProgram;
  yrModule_t* theModule = NewFake(theProgram, 0, 1);
  ASSERT_EQ(yrModule_Start(theModule, 0, nullptr), 0);
  EXPECT_NE(yrModule_Loop(theModule), 0);
  EXPECT_EQ(yrModule_Loop(theModule), 0);
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"start 0", "loop", "loop", "terminate", "event 6501 0"}));
  yrModule_Delete(theModule);
}

TEST(yrModule, DeleteOfRunningModuleTerminatesOnceAndDeleteOfUnstartedOneDoesNot) {
  Program theProgram;
  yrModule_t* theRunning = NewFake(theProgram, 0);
  ASSERT_EQ(yrModule_Start(theRunning, 0, nullptr), 0);
  yrModule_Delete(theRunning);
  // Deleting terminates first and then calls the delete slot, but sends no result event.
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"start 0", "terminate", "delete"}));

  yrModule_t* theIdle = NewFake(theProgram, 0);
  yrModule_Delete(theIdle);
  // The Started bit was never set, so the terminate slot is skipped.
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"delete"}));
  yrModule_Delete(nullptr);
}

// The main thread loops and waits while another thread reports an event and then stops the module.
TEST(yrModule, ProgramLoopEndsWhenAnotherThreadStopsAndRestartEventPassesThrough) {
  Program theProgram;
  yrModule_t* theModule = NewFake(theProgram, 0);
  ASSERT_EQ(yrModule_Start(theModule, 0, nullptr), 0);
  std::thread theServer([&] {
    // What the server does on a restart request: report 0x6700, then stop.
    yrData theRestart[1] = {{1, 2, 0x6700}};
    // Reported before the stop, so its line must come ahead of the terminate line. The callback
    // just records 0x6700; it does not signal the condition for it.
    yrModule_ReportEvent(theModule, theRestart, 1);
    yrModule_Stop(theModule);
  });
  // Limits the loop to 50 waits, so a lost stop fails the check below instead of hanging the test.
  int theRounds = 0;
  while (yrModule_Loop(theModule) != 0 && theRounds++ < 50) theProgram.mCondition.Wait(100);
  // The other thread may still be inside yrModule_Stop when the loop ends; joining first keeps the
  // journal complete and the module alive for it.
  theServer.join();
  EXPECT_LT(theRounds, 50);
  // The wake-up may be reported after the main thread already saw the stop request, so only the
  // order that matters is checked: restart before the end, terminate before the result.
  Lines theLines = theProgram.mJournal.Take();
  ASSERT_EQ(theLines.size(), 5u);
  // A missing line gives the index 5, the size of the list, so the "less than 5" checks below
  // prove that a line is present.
  auto thePosition = [&](const char* aLine) { return std::find(theLines.begin(), theLines.end(), aLine) - theLines.begin(); };
  EXPECT_EQ(thePosition("start 0"), 0);
  EXPECT_EQ(thePosition("event 6700"), 1);
  EXPECT_LT(thePosition("event 6600"), 5);
  EXPECT_LT(thePosition("terminate"), thePosition("event 6501 0"));
  EXPECT_LT(thePosition("event 6501 0"), 5);
  yrModule_Delete(theModule);
}

// Covers the table operations: a missing key reads as null, a second set replaces the value,
// setting null removes the entry, and a null key is refused with -1.
TEST(yrModule, UserDataTableAndPostEvent) {
  Program theProgram;
  yrModule_t* theModule = NewFake(theProgram, 0);
  EXPECT_STREQ(yrModule_GetName(theModule), "DMS");
  int theParser = 0;
  int theOther = 0;
  EXPECT_EQ(yrModule_GetUserData(theModule, ".commandLineParser"), nullptr);
  EXPECT_EQ(yrModule_SetUserData(theModule, ".commandLineParser", &theParser), 0);
  EXPECT_EQ(yrModule_SetUserData(theModule, "other", &theOther), 0);
  EXPECT_EQ(yrModule_GetUserData(theModule, ".commandLineParser"), &theParser);
  EXPECT_EQ(yrModule_GetUserData(theModule, ".CommandLineParser"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(yrModule_SetUserData(theModule, "other", &theParser), 0);
  EXPECT_EQ(yrModule_GetUserData(theModule, "other"), &theParser);
  EXPECT_EQ(yrModule_SetUserData(theModule, "other", nullptr), 0);
  EXPECT_EQ(yrModule_GetUserData(theModule, "other"), nullptr);
  EXPECT_EQ(yrModule_SetUserData(theModule, nullptr, &theOther), -1);

  yrData theEvent[1] = {{1, 2, 1000u << 8}};
  yrModule_PostEvent(theModule, theEvent);
  // The header holds number 1000 and no parts, so the slot sees 1000 * 256 = 256000 and writes
  // "post 256000".
  EXPECT_EQ(theProgram.mJournal.Take(), (Lines{"post " + std::to_string(1000u << 8)}));
  yrModule_Delete(theModule);
}

// The header (1007 << 8) | 2 announces two parts, so three records are copied: the header, a text
// and the number -5.
TEST(yrEvent, CopyDuplicatesTextPartsAndKeepsNumbers) {
  char thePath[] = "/music/a.mp3";
  yrData thePosted[3] = {
      {kyrData_HeaderType, kyrData_HeaderProp, (1007u << 8) | 2u},
      {kyrData_KindText, kyrData_PropText, reinterpret_cast<uintptr_t>(thePath)},
      {kyrData_KindNumber, kyrData_PropNumber, static_cast<uintptr_t>(static_cast<intptr_t>(-5))},
  };
  yrEvent theEvent(thePosted);
  // The poster reuses its records at once.
  thePath[1] = 'X';
  thePosted[1].value = 0;
  ASSERT_EQ(theEvent.GetRecordCount(), 3u);
  EXPECT_EQ(theEvent.GetNumber(), 1007u);
  EXPECT_EQ(theEvent.GetPartCount(), 2u);
  ASSERT_NE(theEvent.GetPartText(1), nullptr);
  EXPECT_STREQ(theEvent.GetPartText(1), "/music/a.mp3");
  // Equal text at a different address shows a duplicate, not a shared pointer.
  EXPECT_NE(theEvent.GetPartText(1), thePath);
  EXPECT_EQ(theEvent.GetPartText(2), nullptr);  // a number part has no text
  EXPECT_EQ(static_cast<int>(static_cast<intptr_t>(theEvent.GetPartValue(2))), -5);
  // Valid part indexes are 1 and 2 here; 3 is out of range and reads as 0.
  EXPECT_EQ(theEvent.GetPartValue(3), 0u);
  EXPECT_EQ(yrData_EventNumber(theEvent.GetData()), 1007u);
  EXPECT_EQ(yrData_EventPartCount(theEvent.GetData()), 2u);

  yrEvent theCopy(theEvent);
  yrEvent theAssigned(nullptr);
  EXPECT_TRUE(theAssigned.IsEmpty());
  theAssigned = theCopy;
  EXPECT_STREQ(theCopy.GetPartText(1), "/music/a.mp3");
  // Each copy has its own text, so destroying one event cannot leave another with a dangling
  // pointer.
  EXPECT_NE(theCopy.GetPartText(1), theEvent.GetPartText(1));
  EXPECT_STREQ(theAssigned.GetPartText(1), "/music/a.mp3");

  yrData theBare[1] = {{1, 2, 1000u << 8}};
  // A part count of 0 still copies the header record, so the event is not empty.
  yrEvent theNoParts(theBare);
  EXPECT_EQ(theNoParts.GetRecordCount(), 1u);
  EXPECT_EQ(theNoParts.GetPartText(1), nullptr);
}
