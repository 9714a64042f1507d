// Operation records: the names of special rows, and the list of performed synchronous operations.
#include "TamarelDataBaseOperation.h"

#include <string.h>

#include <chrono>

#include "TamarelDataBase.h"
#include "yrLog.h"

namespace {

// Names and types pair one to one except for kTamarelOp_SetParentalLock, which has two rows told
// apart by mfParentalLock.
struct OperationName {
  const char* mName;
  int mType;
  bool mfParentalLock;
};

// Both look-ups and the SQL list are driven by this table. Folder work (types 1-3) has no row
// here, which is why GetName gives null for it.
constexpr OperationName kOperationNames[] = {
    {"ResetParentalLock", kTamarelOp_ResetParentalLock, false},
    {"AddParentalLock", kTamarelOp_SetParentalLock, true},
    {"RemoveParentalLock", kTamarelOp_SetParentalLock, false},
    {"UpdatePath", kTamarelOp_UpdateFolder, false},
    {"DummyUpdate", kTamarelOp_DummyUpdate, false},
    {"SetShared", kTamarelOp_SetShared, false},
    {"StopUpload", kTamarelOp_StopUpload, false},
    {"CreateContainer", kTamarelOp_CreateContainer, false},
    {"CreateUploadItem", kTamarelOp_CreateUploadItem, false},
    {"DestroyItem", kTamarelOp_DestroyItem, false},
    {"RebuildDatabase", kTamarelOp_RebuildDatabase, false},
    {"UpdateItem", kTamarelOp_UpdateItem, false},
};

}  // namespace

const char* TamarelDataBaseOperation::GetName(int anOperation) {
  // For type 5 the row with mfParentalLock false is skipped, so the answer is "AddParentalLock"
  // whatever the order of the rows.
  for (const OperationName& n : kOperationNames)
    if ((n.mType == anOperation) && (n.mfParentalLock || (anOperation != kTamarelOp_SetParentalLock))) return n.mName;
  return nullptr;
}

// The match is case-sensitive. For a null or unknown name *aParentalLock keeps its old value, so
// test the result for 0 first.
int TamarelDataBaseOperation::GetType(const char* aName, bool* aParentalLock) {
  if (aName == nullptr) return 0;
  for (const OperationName& n : kOperationNames)
    if (strcmp(n.mName, aName) == 0) {
      if (aParentalLock != nullptr) *aParentalLock = n.mfParentalLock;
      return n.mType;
    }
  return 0;
}

// Built once, on the first call. Names go between the quotes unescaped, so a table name must not
// contain an apostrophe.
const yrCString& TamarelDataBaseOperation::GetNameListSQL() {
  static const yrCString sList = [] {
    yrCString theList;
    for (const OperationName& n : kOperationNames) theList.AppendFormat("%s'%s'", theList.IsEmpty() ? "" : ", ", n.mName);
    return theList;
  }();
  return sList;
}

// ---------------------------------------------------------------------------------------------

TamarelSpecialOperationList::~TamarelSpecialOperationList() {
  // Runs without mMutex: no other thread may still be using the list.
  for (void* theItem : mList) {
    auto* theOperation = static_cast<TamarelDataBaseOperation*>(theItem);
    yrLogWarning(kTamarelDB_LogModule, "Performed operation %lld was never taken by its caller\n",
                 static_cast<long long>(theOperation->mOperationKey));
    delete theOperation;
  }
}

void TamarelSpecialOperationList::AddPerformedOperation(TamarelDataBaseOperation* anOperation) {
  if (anOperation == nullptr) return;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    // Erasing uses up the abandon mark, so it drops one operation only. Once the list owns the
    // operation the pointer is nulled, which makes the delete below do nothing.
    if (mAbandoned.erase(anOperation->mOperationKey) == 0) {
      mList.Append(anOperation);
      anOperation = nullptr;
    }
  }
  // Waiters for different keys share this condition; waking just one could pick the wrong caller.
  mAdded.notify_all();
  delete anOperation;  // its caller is gone
}

// The caller must hold mMutex, which is not recursive. Ownership passes to whoever receives the
// pointer.
TamarelDataBaseOperation* TamarelSpecialOperationList::TakeLocked(int64_t aKey) {
  for (size_t i = 0; i < mList.GetCount(); i++) {
    auto* theOperation = mList.GetAs<TamarelDataBaseOperation>(i);
    if (theOperation->mOperationKey == aKey) {
      mList.RemoveAt(i);
      return theOperation;
    }
  }
  return nullptr;
}

TamarelDataBaseOperation* TamarelSpecialOperationList::GetOperation(int64_t aKey) {
  std::lock_guard<std::mutex> theLock(mMutex);
  return TakeLocked(aKey);
}

TamarelDataBaseOperation* TamarelSpecialOperationList::WaitOperation(int64_t aKey, uint32_t aTimeOutMs) {
  std::unique_lock<std::mutex> theLock(mMutex);
  TamarelDataBaseOperation* theOperation = nullptr;
  // The predicate itself takes the operation out. It runs before the first sleep and again at the
  // time-out, so a result already in the list returns at once and a time-out of 0 is a plain poll.
  mAdded.wait_for(theLock, std::chrono::milliseconds(aTimeOutMs),
                  [&] { return (theOperation = TakeLocked(aKey)) != nullptr; });
  return theOperation;
}

// Look-up and mark happen under one lock, so an operation arriving meanwhile is either found here
// or meets the mark in AddPerformedOperation.
void TamarelSpecialOperationList::Abandon(int64_t aKey) {
  std::lock_guard<std::mutex> theLock(mMutex);
  // Already performed: drop it now; else when it comes.
  TamarelDataBaseOperation* theOperation = TakeLocked(aKey);
  if (theOperation == nullptr)
    mAbandoned.insert(aKey);
  else
    delete theOperation;
}

size_t TamarelSpecialOperationList::GetCount() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return mList.GetCount();
}
