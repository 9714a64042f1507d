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

struct Note : yrSBusRecord {
  Note();
  yrCString mText;
};
const yrSBusField kNoteFields[] = {YR_SBUS_FIELD(Note, mText, kyrSBusField_Text)};
const yrSBusTemplate kNoteTemplate = {"Note", kNoteFields, 1, []() -> yrSBusRecord* { return new Note(); }};
Note::Note() : yrSBusRecord(&kNoteTemplate) {}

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

TEST(SBusOverTheBus, StateCommandAndRequestTravel) {
  char theDir[] = "/tmp/sbusbusXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(theDir));
  const std::string thePathFile = std::string(theDir) + "/ConfigPath.ini";
  std::ofstream(thePathFile) << "[MBus]\nBrand=sbt" << getpid() << "\n";
  setenv("YR_CONFIG_PATH_FILE", thePathFile.c_str(), 1);
  {
    yrMultiMBusEngine theOwnerEngine(false);
    yrMultiMBusEngine theUserEngine(true);
    yrSBusManager theOwner;
    yrSBusManager theUser;
    static const yrSBusSink kSinks[] = {
        {"poke", [](yrSBusManager*, const char*, const char* aText, const yrSBusRecord*,
                    void*) { sCommands += aText != nullptr && strcmp(aText, "hi") == 0 ? 1 : 0; },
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
        [](yrSBusManager*, const char* aState, bool afAdded, void*) {
          if (afAdded && strcmp(aState, "Svc$") == 0) ++sAdded;
        },
        nullptr);
    ASSERT_TRUE(theUser.ListenTo("Svc"));
    ASSERT_TRUE(theOwner.AttachToEngine(&theOwnerEngine));
    ASSERT_TRUE(theUser.AttachToEngine(&theUserEngine));
    ASSERT_EQ(0, theOwnerEngine.Setup());
    ASSERT_EQ(0, theUserEngine.Setup());
    ASSERT_EQ(0, theOwnerEngine.Go(4));
    ASSERT_EQ(0, theUserEngine.Go(4));

    ASSERT_TRUE(WaitFor([] { return sAdded.load() == 1; }));
    EXPECT_TRUE(theUser.ExecuteCommand("Svc", "", "poke", "hi", nullptr));
    ASSERT_TRUE(WaitFor([] { return sCommands.load() == 1; }));
    char* theId = theUser.SendRequest(
        "Svc", "", "ask", "q", nullptr, 5000,
        [](yrSBusManager*, const char*, bool afOk, const char*, void*, const yrSBusRecord* aResult) {
          std::lock_guard<std::mutex> theLock(sLock);
          sAnswer = afOk ? static_cast<const Note*>(aResult)->mText.c_str() : "failed";
        },
        nullptr);
    ASSERT_NE(nullptr, theId);
    free(theId);
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard<std::mutex> theLock(sLock);
      return !sAnswer.empty();
    }));
    EXPECT_EQ("re:q", sAnswer);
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
