// LastChange of ScheduledRecording over a device that keeps the moderation timer for the test to fire:
// the documents evented, how changes are grouped, escaping, refused names, a refused timer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SRSUpdateInfo.h"
#include "fixtures/CDSTestParts.h"

namespace {

// Expected documents are compared character by character, so the namespaces, the attribute order
// and the single spaces here are part of what is tested.
const std::string kStart =
    "<StateEvent xmlns=\"urn:schemas-upnp-org:av:srs-event\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"urn:schemas-upnp-org:av:srs-event http://www.upnp.org/schemas/av/srs-event.xsd\">";
const std::string kEnd = "</StateEvent>";

// Stands in for the real device and keeps what it is given: state values go to mStates in order,
// and accepted timers wait in mTimers until Fire or DropAll is called. No clock runs, so a test
// decides when the second is over.
class TimerKeepingDevice : public RecordingUPnPDevice {
public:
  bool AddTimer(void* aData, uint64_t aMilliseconds, void (*aCallback)(void*), void (*aDrop)(void*)) override {
    // A refused timer leaves no trace and neither of its functions is called, so mDelays lists
    // accepted timers only.
    if (mfRefuse) return false;
    mTimers.push_back({aData, aCallback, aDrop});
    mDelays.push_back(aMilliseconds);
    return true;
  }
  void SetState(DMSStateVariable aVariable, const char* aValue) override {
    // A null value is kept as "(null)", which tells it apart from an empty one; building a
    // std::string from null would be undefined.
    mStates.emplace_back(aVariable, aValue != nullptr ? aValue : "(null)");
  }

  // Fires the oldest timer; false when none waits.
  bool Fire() {
    if (mTimers.empty()) return false;
    const Timer theTimer = mTimers.front();
    // The timer is copied and removed before its callback runs, so the callback may add a new one
    // and the fired one cannot fire twice.
    mTimers.erase(mTimers.begin());
    theTimer.mCallback(theTimer.mData);
    return true;
  }
  void DropAll() {
    // Calls the drop functions in place of the callbacks. The loop walks mTimers itself, so a drop
    // function must not add a timer meanwhile.
    for (const Timer& theTimer : mTimers) theTimer.mDrop(theTimer.mData);
    mTimers.clear();
  }
  // The LastChange values evented since the last call.
  std::vector<std::string> TakeLastChanges() {
    std::vector<std::string> theValues;
    for (const auto& theState : mStates)
      if (theState.first == DMSStateVariable::SRS_LastChange) theValues.push_back(theState.second);
    // The SRS_LastChange_All values are thrown away here too, though only SRS_LastChange values
    // are returned.
    mStates.clear();
    return theValues;
  }

  struct Timer {
    void* mData;
    void (*mCallback)(void*);
    void (*mDrop)(void*);
  };
  std::vector<Timer> mTimers;
  std::vector<uint64_t> mDelays;
  std::vector<std::pair<DMSStateVariable, std::string>> mStates;
  bool mfRefuse = false;
};

std::string Doc(const std::string& aChanges) { return kStart + aChanges + kEnd; }

TEST(SRSUpdateInfoTest, StartsWithEmptyLastChangeAndItsInitialCopy) {
  TimerKeepingDevice theDevice;
  SRSUpdateInfo theInfo(nullptr, &theDevice);
  const std::vector<std::pair<DMSStateVariable, std::string>> theExpected = {
      {DMSStateVariable::SRS_LastChange, ""}, {DMSStateVariable::SRS_LastChange_All, ""}};
  EXPECT_EQ(theExpected, theDevice.mStates);
}

// Each step: a change to report (name empty: fire the timer instead), then the documents evented.
struct Step {
  const char* mName;  // null: fire the moderation timer
  const char* mObjectID;
  unsigned mUpdateID;
  std::vector<std::string> mEvented;
};

struct Case {
  const char* mTitle;
  std::vector<Step> mSteps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& aCase, std::ostream* anOut) { *anOut << aCase.mTitle; }

class SRSUpdateInfoTable : public ::testing::TestWithParam<Case> {};

TEST_P(SRSUpdateInfoTable, EventsAsModerated) {
  TimerKeepingDevice theDevice;
  SRSUpdateInfo theInfo(nullptr, &theDevice);
  // Throws away the initial values set by the constructor, so the first step sees only its own
  // events.
  theDevice.TakeLastChanges();
  size_t theIndex = 0;
  for (const Step& theStep : GetParam().mSteps) {
    SCOPED_TRACE("step " + std::to_string(theIndex++));
    if (theStep.mName == nullptr)
      EXPECT_TRUE(theDevice.Fire());
    else
      theInfo.ReportChange(theStep.mName, theStep.mObjectID, theStep.mUpdateID);
    // The whole list is compared, so a step with an empty mEvented fails when anything is sent,
    // even a change that belongs to a later step.
    EXPECT_EQ(theStep.mEvented, theDevice.TakeLastChanges());
  }
  // Delays are in milliseconds: each accepted timer must ask for one second.
  for (uint64_t theDelay : theDevice.mDelays) EXPECT_EQ(1000u, theDelay);
  // Timers still waiting get their drop call while theInfo is alive; it is destroyed at the end of
  // this scope.
  theDevice.DropAll();
}

// In the first case change 1 goes out at once, changes 2 and 3 are held, and the fired timer sends
// both in one document in the order reported. Refused names must arm nothing: "ok_name-1.2" comes
// after four of them and still goes out at once.
const Case kCases[] = {
    {"FirstAtOnceLaterOnesTogetherAtTheEndOfTheSecond",
     {{"taskCreated", "t1", 1, {Doc("<taskCreated updateID=\"1\" objectID=\"t1\"/>")}},
      {"taskModified", "t1", 2, {}},
      {"scheduleDeleted", "s9", 3, {}},
      {nullptr, nullptr, 0,
       {Doc("<taskModified updateID=\"2\" objectID=\"t1\"/><scheduleDeleted updateID=\"3\" objectID=\"s9\"/>")}},
      // The sink does not re-arm: a quiet second later the next change goes out at once.
      {"taskDeleted", "t1", 4, {Doc("<taskDeleted updateID=\"4\" objectID=\"t1\"/>")}}}},
    {"TimerWithNothingWaitingSendsNothing",
     {{"a", "x", 1, {Doc("<a updateID=\"1\" objectID=\"x\"/>")}}, {nullptr, nullptr, 0, {}},
      {"b", "y", 2, {Doc("<b updateID=\"2\" objectID=\"y\"/>")}}}},
    {"ObjectIDEscapedNullAsEmptyFullUnsignedRange",
     {{"recordTaskModified", "a&b<c\"d>", 4294967295u,
       {Doc("<recordTaskModified updateID=\"4294967295\" objectID=\"a&amp;b&lt;c&quot;d&gt;\"/>")}},
      {"x", nullptr, 0, {}},
      {nullptr, nullptr, 0, {Doc("<x updateID=\"0\" objectID=\"\"/>")}}}},
    {"NamesThatCannotBeElementNamesAreDropped",
     {{"", "x", 1, {}},
      {"a b", "x", 1, {}},
      {"a\"/><evil", "x", 1, {}},
      {"t<", "x", 1, {}},
      {"ok_name-1.2", "x", 7, {Doc("<ok_name-1.2 updateID=\"7\" objectID=\"x\"/>")}}}},
};

// The titles become test names, so each must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Changes, SRSUpdateInfoTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& anInfo) { return std::string(anInfo.param.mTitle); });

TEST(SRSUpdateInfoTest, NullNameIsRefused) {
  TimerKeepingDevice theDevice;
  SRSUpdateInfo theInfo(nullptr, &theDevice);
  theDevice.TakeLastChanges();
  theInfo.ReportChange(nullptr, "x", 1);
  EXPECT_TRUE(theDevice.TakeLastChanges().empty());
  // A refused name must not arm the timer either, or the next valid change would be held back.
  EXPECT_TRUE(theDevice.mTimers.empty());
}

// Without timers (the stack is going) each change is evented at once instead of waiting for ever.
TEST(SRSUpdateInfoTest, RefusedTimerLeavesNoChangeStuck) {
  TimerKeepingDevice theDevice;
  // Set before SRSUpdateInfo is constructed, so no timer is accepted at any point of this test.
  theDevice.mfRefuse = true;
  SRSUpdateInfo theInfo(nullptr, &theDevice);
  theDevice.TakeLastChanges();
  theInfo.ReportChange("a", "1", 1);
  theInfo.ReportChange("b", "2", 2);
  const std::vector<std::string> theExpected = {Doc("<a updateID=\"1\" objectID=\"1\"/>"),
                                                Doc("<b updateID=\"2\" objectID=\"2\"/>")};
  EXPECT_EQ(theExpected, theDevice.TakeLastChanges());
}

// A timer dropped by the stack clears the moderation as its firing would.
TEST(SRSUpdateInfoTest, DroppedTimerClearsTheModeration) {
  TimerKeepingDevice theDevice;
  SRSUpdateInfo theInfo(nullptr, &theDevice);
  theDevice.TakeLastChanges();
  theInfo.ReportChange("a", "1", 1);
  // Nothing is fired here: "b" goes out at once only if the drop ended the wait begun by "a".
  theDevice.DropAll();
  theInfo.ReportChange("b", "2", 2);
  EXPECT_EQ(std::vector<std::string>({Doc("<a updateID=\"1\" objectID=\"1\"/>"), Doc("<b updateID=\"2\" objectID=\"2\"/>")}),
            theDevice.TakeLastChanges());
  theDevice.DropAll();
}

}  // namespace
