// Two managers over the real bus inside the private network namespace. Two engines in one process need
// different interfaces for different unique words: one uses the loop-back interface, the other the local
// link.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "yrClock.h"
#include "yrMultiMBusEngine.h"
#include "yrSBusManager.h"

namespace {

// The constructor is only declared here because it needs the template's address, while the
// template's factory needs the complete type.
struct Note : yrSBusRecord {
  Note();
  yrCString mText;
};
const yrSBusField kNoteFields[] = {YR_SBUS_FIELD(Note, mText, kyrSBusField_Text)};
const yrSBusTemplate kNoteTemplate = {"Note", kNoteFields, 1, []() -> yrSBusRecord* { return new Note(); }};
Note::Note() : yrSBusRecord(&kNoteTemplate) {}

// Polls every 10 ms because the callbacks come on engine threads. The condition is tested before
// the deadline, so one that already holds succeeds even with aMs at 0.
bool WaitFor(const std::function<bool()>& aDone, uint64_t aMs = 12000) {
  const uint64_t theEnd = yrClock_GetMonotonicMs() + aMs;
  while (!aDone()) {
    if (yrClock_GetMonotonicMs() >= theEnd) return false;
    yrClock_SleepMs(10);
  }
  return true;
}

std::atomic<int> sAdded{0};
std::atomic<int> sCommands{0};
std::mutex sLock;
std::string sAnswer;
std::string sSeen;  // the last state the user's follower saw

TEST(SBusOverTheBus, StateCommandAndRequestTravel) {
  char theDir[] = "/tmp/sbusbusXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(theDir));
  const std::string thePathFile = std::string(theDir) + "/ConfigPath.ini";
  // The process id in the brand keeps two test runs on one machine from using the same brand.
  std::ofstream(thePathFile) << "[MBus]\nBrand=sbt" << getpid() << "\n";
  setenv("YR_CONFIG_PATH_FILE", thePathFile.c_str(), 1);
  {
    // The engines are declared before the managers, so they are destroyed after the managers
    // attached to them.
    yrMultiMBusEngine theOwnerEngine(false);
    yrMultiMBusEngine theUserEngine(true);
    yrSBusManager theOwner;
    yrSBusManager theUser;
    static const yrSBusSink kSinks[] = {
        // Sinks run on the engine thread with no service-bus lock held: this one changes its own state.
        {"poke",
         [](yrSBusManager* aManager, const char*, const char* aText, const yrSBusRecord*, void*) {
           // Only the exact text "hi" counts, so a count of 1 also shows that the parameter
           // arrived intact. The count rises before the state changes, which is why the test waits
           // for "poked" separately.
           sCommands += aText != nullptr && strcmp(aText, "hi") == 0 ? 1 : 0;
           Note* theState = static_cast<Note*>(aManager->Lock("Svc", ""));
           ASSERT_NE(nullptr, theState);
           theState->mText = "poked";
           // Passing true publishes the change at once instead of leaving it to the next
           // keep-alive.
           aManager->Unlock(theState, true);
         },
         nullptr},
        {"ask", nullptr,
         [](yrSBusManager* aManager, const char*, const char* anId, const char* aText, const yrSBusRecord*, void*) {
           Note theNote;
           theNote.mText = (std::string("re:") + (aText != nullptr ? aText : "")).c_str();
           aManager->SendResponse(anId, &theNote);
         }},
    };
    ASSERT_TRUE(theOwner.RegisterState("Svc", "", &kNoteTemplate, kSinks, 2, nullptr));
    theUser.RegisterTemplate(&kNoteTemplate);
    theUser.SetRemoteStateCallback(
        // As a manager does: follow the instance from its "added", on the engine thread.
        [](yrSBusManager* aManager, const char* aState, bool afAdded, void*) {
          // The name is the service, a "$" and the instance, so the empty instance of "Svc" is
          // "Svc$".
          if (!afAdded || strcmp(aState, "Svc$") != 0) return;
          aManager->RegisterToStateChange(
              "Svc", "",
              [](yrSBusManager*, const char*, const yrSBusRecord* aRecord, void*) {
                std::lock_guard<std::mutex> theLock(sLock);
                // Written on the engine thread and read by the test thread, hence sLock. The text
                // is copied, so nothing depends on the record afterwards.
                sSeen = static_cast<const Note*>(aRecord)->mText.c_str();
              },
              nullptr);
          // Counted after the follower is registered, so a test that has seen the 1 can rely on
          // the follower being in place.
          ++sAdded;
        },
        nullptr);
    ASSERT_TRUE(theUser.ListenTo("Svc"));
    // Attaching must come before Setup, since a manager is refused by an engine that is already
    // set up.
    ASSERT_TRUE(theOwner.AttachToEngine(&theOwnerEngine));
    ASSERT_TRUE(theUser.AttachToEngine(&theUserEngine));
    ASSERT_EQ(0, theOwnerEngine.Setup());
    ASSERT_EQ(0, theUserEngine.Setup());
    ASSERT_EQ(0, theOwnerEngine.Go(4));
    ASSERT_EQ(0, theUserEngine.Go(4));

    // A command to an instance the user has not yet learned of is refused, so the "added" has to
    // come first.
    ASSERT_TRUE(WaitFor([] { return sAdded.load() == 1; }));
    EXPECT_TRUE(theUser.ExecuteCommand("Svc", "", "poke", "hi", nullptr));
    ASSERT_TRUE(WaitFor([] { return sCommands.load() == 1; }));
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard<std::mutex> theLock(sLock);
      return sSeen == "poked";
    }));
    char* theId = theUser.SendRequest(
        "Svc", "", "ask", "q", nullptr, 5000,
        [](yrSBusManager*, const char*, bool afOk, const char*, void*, const yrSBusRecord* aResult) {
          std::lock_guard<std::mutex> theLock(sLock);
          sAnswer = afOk ? static_cast<const Note*>(aResult)->mText.c_str() : "failed";
        },
        nullptr);
    ASSERT_NE(nullptr, theId);
    // The id belongs to the caller and comes from the C heap, so it takes free and not delete.
    free(theId);
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard<std::mutex> theLock(sLock);
      return !sAnswer.empty();
    }));
    EXPECT_EQ("re:q", sAnswer);
    // The managers shut down while their engines still exist, because an owner's leaving is
    // announced through its engine.
    theUser.Shutdown();
    theOwner.Shutdown();
    theUserEngine.Terminate();
    theOwnerEngine.Terminate();
  }
  unsetenv("YR_CONFIG_PATH_FILE");
  unlink(thePathFile.c_str());
  rmdir(theDir);
}

}  // namespace
