/*
 * Routes commands from one bus connection to many end points through a table with one record per
 * registered word. PrepareAddress joins those words into the connection's address, so registration
 * comes first and Setup after it. From then on the engine thread walks the table in
 * HandleCommandReceived and Idle while owner threads may change it, with mTableLock between them.
 * The lock stays held during calls into end points, so a slow handler delays Register and
 * UnRegister elsewhere. A thread-local mark lets a change made from inside a walk be refused.
 */
#include "yrMultiMBusEngine.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "yrLog.h"

namespace {

constexpr int kLogModule = 12;
constexpr unsigned kInfinite = 0xFFFFFFFFu;
// The multi-engine whose table this thread is walking (a dispatch or Idle): a change of that table from
// inside would pull records from under the walk.
thread_local const yrMultiMBusEngine* sDispatchingEngine = nullptr;

// Marks this thread as walking anEngine's table for the scope (nested walks restore the outer one).
class DispatchScope {
public:
  explicit DispatchScope(const yrMultiMBusEngine* anEngine) : mOuter(sDispatchingEngine) { sDispatchingEngine = anEngine; }
  ~DispatchScope() { sDispatchingEngine = mOuter; }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

private:
  const yrMultiMBusEngine* mOuter;
};

bool IsAdminCommand(const char* aCommand) { return strncmp(aCommand, "mbus.", 5) == 0; }

// Calls aVisit for each blank-separated word of aWords.
template <class Visit>
void ForEachWord(const char* aWords, Visit aVisit) {
  if (aWords == nullptr) return;
  const char* p = aWords;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    const char* theStart = p;
    while (*p != '\0' && *p != ' ') ++p;
    // Trailing blanks lead here with nothing collected: "a b " yields "a", "b" and then an empty
    // stretch that must not become a word.
    if (p > theStart) aVisit(std::string(theStart, static_cast<size_t>(p - theStart)));
  }
}

}  // namespace

// --- end point ----------------------------------------------------------------------------------------------

yrMBusEndPoint::~yrMBusEndPoint() { UnregisterMBus(); }

void yrMBusEndPoint::SetMBusEngine(yrMultiMBusEngine* anEngine) {
  if (anEngine == mMBusEngine) return;
  UnregisterMBus();
  // The new engine gets no words here: the end point has to call RegisterMBus again after the
  // switch.
  mMBusEngine = anEngine;
}

bool yrMBusEndPoint::SendMBusCommand(const char* aDest, const char* aCommand, const char* anArgs) {
  return mMBusEngine != nullptr && mMBusEngine->SendCommand(aDest, aCommand, anArgs, false);
}

void yrMBusEndPoint::RegisterMBus(const char* aWords, bool afReportAdmin) {
  if (mMBusEngine != nullptr) mMBusEngine->Register(aWords, this, afReportAdmin);
}

void yrMBusEndPoint::UnregisterMBus() {
  // mMBusEngine is kept, and the destructor comes through here too, so the engine has to outlive
  // the end point unless SetMBusEngine(nullptr) detached it first.
  if (mMBusEngine != nullptr) mMBusEngine->UnRegister(this);
}

// --- multi-engine -------------------------------------------------------------------------------------------

yrMultiMBusEngine::yrMultiMBusEngine(bool afBroadcast) : yrMBusEngine(afBroadcast) {}

yrMultiMBusEngine::~yrMultiMBusEngine() {
  // The thread calls into the table: it ends before the table goes.
  Terminate();
}

// The mark is per thread: an owner thread gets false even while the engine thread walks the table,
// and then waits at the lock instead of being refused.
bool yrMultiMBusEngine::IsDispatching() const { return sDispatchingEngine == this; }

void yrMultiMBusEngine::Register(const char* aWords, yrMBusEndPoint* anEndPoint, bool afReportAdmin) {
  if (anEndPoint == nullptr) return;
  if (IsDispatching()) {
    yrLogError(kLogModule, "MultiMBusEngine: '%s' not registered: called while handing out a command\n",
               aWords != nullptr ? aWords : "");
    return;
  }
  yrMutexLocker theLock(mTableLock);
  ForEachWord(aWords, [&](const std::string& aWord) {
    // The connection's address was fixed at Setup: only commands naming another word of it reach this one.
    if (mfSetUp)
      yrLogWarning(kLogModule, "MultiMBusEngine: word '%s' registered after Setup is not in the bus address\n",
                   aWord.c_str());
    mTable.push_back(Record{yrCString(aWord.c_str()), anEndPoint, afReportAdmin});
  });
}

void yrMultiMBusEngine::UnRegister(yrMBusEndPoint* anEndPoint) {
  if (IsDispatching()) {
    yrLogError(kLogModule, "MultiMBusEngine: end point not unregistered: called while handing out a command\n");
    return;
  }
  // Waits for a walk in progress on another thread; once the records are gone, later walks no
  // longer find this end point.
  yrMutexLocker theLock(mTableLock);
  mTable.erase(std::remove_if(mTable.begin(), mTable.end(),
                              [&](const Record& aRecord) { return aRecord.mEndPoint == anEndPoint; }),
               mTable.end());
}

yrCString yrMultiMBusEngine::GetRegisteredWords() {
  yrMutexLocker theLock(mTableLock);
  yrCString theWords;
  for (const Record& theRecord : mTable) {
    if (!theWords.IsEmpty()) theWords += " ";
    theWords += theRecord.mWord;
  }
  return theWords;
}

void yrMultiMBusEngine::PrepareAddress() {
  yrMutexLocker theLock(mTableLock);
  // Set under the same lock as the joining below, so a word is either in the address or logged by
  // Register as late.
  mfSetUp = true;
  mfReportAdmin = std::any_of(mTable.begin(), mTable.end(), [](const Record& r) { return r.mfReportAdmin; });
  // GetRegisteredWords takes mTableLock again on this thread, so this relies on yrMutex being
  // recursive.
  SetMBusAddress(GetRegisteredWords().c_str());
  yrMBusEngine::SetReportAdminCommand(mfReportAdmin);
}

int yrMultiMBusEngine::Setup() {
  PrepareAddress();
  return yrMBusEngine::Setup();
}

unsigned yrMultiMBusEngine::Idle() {
  yrMutexLocker theLock(mTableLock);
  DispatchScope theScope(this);
  unsigned theIdle = kInfinite;
  // The shortest wish wins, and a 0 ends the walk: with 200, 0 and 50 the result is 0 and the
  // third is not asked this turn. An end point with two words has two records and can be asked
  // twice.
  for (size_t i = 0; i < mTable.size() && theIdle != 0; ++i) theIdle = std::min(theIdle, mTable[i].mEndPoint->Idle());
  return theIdle;
}

void yrMultiMBusEngine::HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs,
                                              const char* aDest) {
  if (aCommand == nullptr) return;
  const char* theDest = aDest != nullptr ? aDest : "";
  yrMutexLocker theLock(mTableLock);
  DispatchScope theScope(this);
  std::vector<yrMBusEndPoint*> theCalled;
  auto Deliver = [&](yrMBusEndPoint* anEndPoint) {
    if (std::find(theCalled.begin(), theCalled.end(), anEndPoint) != theCalled.end()) return;
    theCalled.push_back(anEndPoint);
    anEndPoint->HandleMBusCommand(aSource, aCommand, anArgs, aDest);
  };
  // "mbus.pim" counts as administrative whatever its destination, other "mbus." commands only when
  // the destination is null or empty.
  const bool fAdmin = strcmp(aCommand, "mbus.pim") == 0 || (theDest[0] == '\0' && IsAdminCommand(aCommand));
  if (fAdmin) {
    for (size_t i = 0; i < mTable.size(); ++i)
      if (mTable[i].mfReportAdmin) Deliver(mTable[i].mEndPoint);
    return;
  }
  std::string theWords(theDest);
  // "(a:1 b:2)" becomes "a:1 b:2"; the size test keeps front and back away from an empty string.
  if (theWords.size() >= 2 && theWords.front() == '(' && theWords.back() == ')')
    theWords = theWords.substr(1, theWords.size() - 2);
  ForEachWord(theWords.c_str(), [&](const std::string& aWord) {
    // One shared word is enough: "a:1 b:2" reaches an end point registered for a:1 and another for
    // b:2. One that holds both matches twice, and theCalled stops the second call.
    for (size_t i = 0; i < mTable.size(); ++i)
      if (MatchAddress(mTable[i].mWord.c_str(), aWord.c_str())) Deliver(mTable[i].mEndPoint);
  });
}

void yrMultiMBusEngine::SetReportAdminCommand(bool /*afReport*/) {
  yrMutexLocker theLock(mTableLock);
  // Passes on what PrepareAddress computed, false until then; naming the base class keeps this
  // override from calling itself.
  yrMBusEngine::SetReportAdminCommand(mfReportAdmin);
}
