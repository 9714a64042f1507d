// The SQLite connection, its lock, the busy handler and the LATIN1 collation.
#include "yrSQLiteDB.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <optional>

#include "yrClock.h"
#include "yrLatin1.h"
#include "yrLog.h"

namespace {

// Busy waits sleep this long between retries; the log line comes at most once a second.
constexpr uint32_t kBusySleepMs = 5;
constexpr uint64_t kBusyLogIntervalMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// LATIN1 collation (the folding is the base library's, shared with Search)

int yrStrNCmpLatin1(const char* aLeft, int aLeftLength, const char* aRight, int aRightLength) {
  // A length of zero or less counts as empty text. Without the test a negative int cast to size_t
  // would become a huge length and the compare would run past the buffer.
  return yrLatin1_CompareFolded(aLeft, aLeftLength > 0 ? static_cast<size_t>(aLeftLength) : 0, aRight,
                                aRightLength > 0 ? static_cast<size_t>(aRightLength) : 0);
}

// SQLite calls this with byte lengths and text that need not end in a zero byte, so the lengths
// alone bound the compare. Unlike yrStrNCmpLatin1 it uses the unfolded compare.
int yrLatin1CollatingFunc(void*, int aLeftLength, const void* aLeft, int aRightLength, const void* aRight) {
  return yrLatin1_Compare(static_cast<const char*>(aLeft), aLeftLength > 0 ? static_cast<size_t>(aLeftLength) : 0,
                          static_cast<const char*>(aRight), aRightLength > 0 ? static_cast<size_t>(aRightLength) : 0);
}

// ---------------------------------------------------------------------------------------------
// Numbers from text

uint32_t yrSQLite_TextToUInt32(const char* aText) {
  uint32_t theValue = 0;
  // Null or text that does not parse gives 0, so a caller cannot tell a stored 0 from a bad value.
  if ((aText == nullptr) || !yrCString::ParseUInt32(aText, theValue)) return 0;
  return theValue;
}

yruint64 yrSQLite_TextToUInt64(const char* aText) {
  yruint64 theValue = 0;
  if ((aText == nullptr) || !yrCString::ParseUInt64(aText, theValue)) return 0;
  return theValue;
}

// ---------------------------------------------------------------------------------------------
// yrSQLiteDB

yrSQLiteDB::yrSQLiteDB(bool afExplainQueryPlan) : mfExplainQueryPlan(afExplainQueryPlan) {
  // The level is tested first so that the info text is not built when it would not be logged.
  if (_yrLog_Level >= kyrLog_Info) yrLogInfo(kyrSQLite_LogModule, "%s\n", GetInfo().c_str());
}

// The qualified call names this class's own Close. It returns false, and the connection stays
// open, if statements of the connection are still alive, so cursors must be gone before the
// database object.
yrSQLiteDB::~yrSQLiteDB() { yrSQLiteDB::Close(); }

yrCString yrSQLiteDB::GetInfo() {
  yrCString theInfo("SQLite Information:");
  theInfo.AppendFormat("\n  Version: %s", sqlite3_libversion());
  // sqlite3_threadsafe tells how the library was built. It says nothing of this connection, which
  // Open creates without SQLite's own connection lock.
  theInfo.AppendFormat("\n   Thread: %s", sqlite3_threadsafe() ? "safe" : "unsafe");
  theInfo.Append("\n      SSE: disabled");
  theInfo.Append("\n    Debug: off");
  theInfo.Append("\n  IOTrace: off");
  return theInfo;
}

// Reopening closes the old connection first and stops if that fails. Close locks mMutex again on
// the same thread, so the mutex has to be recursive.
bool yrSQLiteDB::Open(const char* aPath) {
  yrMutexLocker theLock(mMutex);
  if (!Close()) return false;
  sqlite3* theDB = nullptr;
  // Every call on the connection (statements and cursors included) holds mMutex: SQLite's own lock of
  // the connection, taken again on each step and on each column read, would only be paid twice.
  int theResult = sqlite3_open_v2(aPath, &theDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The code is kept for both outcomes, so the reason for a failed open can still be read after
  // the handle is gone.
  mOpenError = theResult;
  if (theResult != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open failed, and that handle carries the
    // message. It is therefore logged first and closed after.
    LogLastError(theDB, theResult, "sqlite3_open", aPath);
    if (theDB != nullptr) sqlite3_close(theDB);
    return false;
  }
  mDB = theDB;
  // The handler receives this object's address, so the object must not move or go away while the
  // connection is open.
  int theBusy = sqlite3_busy_handler(mDB, &yrSQLiteDB::BusyHandler, this);
  // Collations belong to a connection, not to the file. Each open has to register LATIN1 again, or
  // statements and indexes that name it fail.
  int theCollation = sqlite3_create_collation(mDB, "LATIN1", SQLITE_UTF8, nullptr, &yrLatin1CollatingFunc);
  if (theBusy != SQLITE_OK) LogLastError(mDB, theBusy, "sqlite3_busy_handler", nullptr);
  if (theCollation != SQLITE_OK) LogLastError(mDB, theCollation, "sqlite3_create_collation", nullptr);
  return (theBusy == SQLITE_OK) && (theCollation == SQLITE_OK);
}

// Closing a closed database succeeds. When sqlite3_close refuses, mDB is left set, so the
// connection stays usable and Close can be tried again later.
bool yrSQLiteDB::Close() {
  yrMutexLocker theLock(mMutex);
  if (mDB == nullptr) return true;
  // sqlite3_close refuses with SQLITE_BUSY while prepared statements exist, and the kept ones
  // count as such, so they go first.
  FinalizeKeptStatements();
  int theResult = sqlite3_close(mDB);
  if (theResult != SQLITE_OK) {
    LogLastError(mDB, theResult, "sqlite3_close", nullptr);
    return false;
  }
  mDB = nullptr;
  return true;
}

// Hands out a kept statement for this SQL, or null if there is none. The entry leaves the list, so
// one statement never serves two cursors at once. The caller holds mMutex.
sqlite3_stmt* yrSQLiteDB::TakeKeptStatement(const char* aSQL) {
  // Runs from the newest entry to the oldest. With three entries i takes 2, 1, 0; with none the
  // test fails at once, before i is used as an index.
  for (size_t i = mKeptStatements.size(); i-- > 0;) {
    if (mKeptStatements[i].first != aSQL) continue;
    sqlite3_stmt* theStatement = mKeptStatements[i].second;
    mKeptStatements.erase(mKeptStatements.begin() + static_cast<std::ptrdiff_t>(i));
    return theStatement;
  }
  return nullptr;
}

// A statement back from its cursor: reset and unbound, kept (the oldest one dropped beyond the limit).
void yrSQLiteDB::KeepStatement(sqlite3_stmt* aStatement) {
  const char* theSQL = sqlite3_sql(aStatement);
  // sqlite3_reset repeats the error of a failed last step, so a statement that failed is finalized
  // here and not reused. Clearing the bindings matters because a reset alone keeps the old values.
  if ((mDB == nullptr) || (theSQL == nullptr) || (sqlite3_reset(aStatement) != SQLITE_OK) ||
      (sqlite3_clear_bindings(aStatement) != SQLITE_OK)) {
    sqlite3_finalize(aStatement);
    return;
  }
  // New entries go to the back, so the front one has been kept longest. Two cursors that ran the
  // same SQL may both leave their statement here.
  if (mKeptStatements.size() >= kKeptStatements) {
    sqlite3_finalize(mKeptStatements.front().second);
    mKeptStatements.erase(mKeptStatements.begin());
  }
  mKeptStatements.emplace_back(theSQL, aStatement);
}

// Waits until no statement of the connection is alive. True means mMutex is still held and the
// caller must release it with Lock(false); false means the time ran out and the mutex is not held.
bool yrSQLiteDB::LockIdle(uint32_t aTimeOutMs) {
  const uint64_t theDeadline = yrClock_GetMonotonicMs() + aTimeOutMs;
  for (;;) {
    mMutex.Lock();
    // Kept statements would show up in sqlite3_next_stmt and make the connection look busy for
    // ever, so they are dropped on each try.
    FinalizeKeptStatements();
    if ((mDB == nullptr) || (sqlite3_next_stmt(mDB, nullptr) == nullptr)) return true;
    // The mutex is released before the sleep, since other threads need it to step and finalize
    // their cursors.
    mMutex.Unlock();
    // The deadline is tested after a try, so a timeout of 0 still gives one attempt.
    if (yrClock_GetMonotonicMs() >= theDeadline) return false;
    yrClock_SleepMs(kBusySleepMs);
  }
}

// The caller holds mMutex, or is the last user of the connection.
void yrSQLiteDB::FinalizeKeptStatements() {
  for (auto& theKept : mKeptStatements) sqlite3_finalize(theKept.second);
  mKeptStatements.clear();
}

// The total runs from the opening of the connection, so the changes of one piece of work are the
// difference of two reads. A closed database gives 0.
int yrSQLiteDB::GetChangeCount() {
  yrMutexLocker theLock(mMutex);
  return (mDB != nullptr) ? sqlite3_total_changes(mDB) : 0;
}

// SQLite wants either aFunc alone for a plain function, or aStep with aFinal for an aggregate, the
// others null. The registration ends with the connection and must be repeated after a new Open;
// aUserData has to live as long.
int yrSQLiteDB::RegisterFunction(const char* aName, int anArgCount, void* aUserData,
                                 void (*aFunc)(sqlite3_context*, int, sqlite3_value**),
                                 void (*aStep)(sqlite3_context*, int, sqlite3_value**),
                                 void (*aFinal)(sqlite3_context*)) {
  yrMutexLocker theLock(mMutex);
  yrAssert(mDB != NULL);
  if (mDB == nullptr) return SQLITE_MISUSE;
  return sqlite3_create_function(mDB, aName, anArgCount, SQLITE_UTF8, aUserData, aFunc, aStep, aFinal);
}

// The table name goes in through %Q, which adds the quotes and doubles those inside the name. The
// compare is case-sensitive, and views do not count. A false answer means "no such table" only if
// *anError is 0.
bool yrSQLiteDB::TableExists(const char* aName, int* anError) {
  int theError = 0;
  auto theTable = yrSQLiteQuery::ExecuteTable(
      this, &theError, "SELECT count(name) FROM sqlite_master WHERE ((type = 'table') and (name = %Q))", aName);
  // A count always gives a row: none means the read did not happen.
  if ((theError == 0) && (!theTable || !theTable->HasField(0, 0))) theError = SQLITE_ERROR;
  if (anError != nullptr) *anError = theError;
  // An error code of 0 implies a table with a field at row 0, column 0, by the check above, so the
  // pointer is tested by the first half of this expression.
  return (theError == 0) && (theTable->GetField_UInt32(0, 0) != 0);
}

// Extended result codes keep the primary code in the low byte. SQLITE_CORRUPT_VTAB is 267, and 267
// & 0xFF is 11, which is SQLITE_CORRUPT.
bool yrSQLiteDB::IsDamageError(int aCode) {
  const int thePrimary = aCode & 0xFF;
  return (thePrimary == SQLITE_CORRUPT) || (thePrimary == SQLITE_NOTADB);
}

bool yrSQLiteDB::IsNoRoomError(int aCode) const {
  // SQLITE_IOERR_WRITE, for example, is 778; its low byte is 10, SQLITE_IOERR, and the system
  // error below then decides.
  const int thePrimary = aCode & 0xFF;
  if (thePrimary == SQLITE_FULL) return true;
  // A log or index file that cannot grow is an I/O error of SQLite's; the system says why.
  if ((thePrimary != SQLITE_IOERR) || (mDB == nullptr)) return false;
  // This is the system error of the connection's latest failure, so the question has to be asked
  // before further calls on the connection replace it.
  const int theSystemError = sqlite3_system_errno(mDB);
  return (theSystemError == ENOSPC) || (theSystemError == EDQUOT);
}

// Runs the query and copies the text of one column of the first row. No table, no row, no such
// column and SQL NULL all give false and leave *aText alone. The caller starts and ends anArgs.
bool yrSQLiteDB::VGetTable(const char* aFormat, va_list anArgs, unsigned aColumn, yrCString* aText) {
  auto theTable = yrSQLiteQuery::VExecuteTable(this, nullptr, aFormat, anArgs);
  if (!theTable || !theTable->HasField(0, aColumn)) return false;
  const char* theText = theTable->GetField(0, aColumn);
  if (theText == nullptr) return false;
  *aText = theText;
  return true;
}

bool yrSQLiteDB::GetUInt32At(uint32_t* aValue, unsigned aColumn, const char* aFormat, ...) {
  *aValue = 0;
  yrCString theText;
  va_list theArgs;
  va_start(theArgs, aFormat);
  bool theResult = VGetTable(aFormat, theArgs, aColumn, &theText);
  va_end(theArgs);
  // The result says that a value was there, not that it was a number: text that does not parse
  // gives true with 0.
  if (theResult) *aValue = yrSQLite_TextToUInt32(theText.c_str());
  return theResult;
}

bool yrSQLiteDB::GetUInt64At(yruint64* aValue, unsigned aColumn, const char* aFormat, ...) {
  *aValue = 0;
  yrCString theText;
  va_list theArgs;
  va_start(theArgs, aFormat);
  bool theResult = VGetTable(aFormat, theArgs, aColumn, &theText);
  va_end(theArgs);
  if (theResult) *aValue = yrSQLite_TextToUInt64(theText.c_str());
  return theResult;
}

bool yrSQLiteDB::GetStringAt(yrCString* aValue, unsigned aColumn, const char* aFormat, ...) {
  aValue->Empty();
  va_list theArgs;
  va_start(theArgs, aFormat);
  bool theResult = VGetTable(aFormat, theArgs, aColumn, aValue);
  va_end(theArgs);
  return theResult;
}

// ---------------------------------------------------------------------------------------------
// yrSQLiteTransaction

yrSQLiteTransaction::yrSQLiteTransaction(yrSQLiteDB* aDB) : mDB(aDB) {
  // The lock is held from here to the destructor, also when BEGIN fails, so other threads'
  // statements cannot slip into the transaction. The object must be destroyed on the thread that
  // created it.
  mDB->Lock(true);
  if (mDB->GetDB() == nullptr) return;
  // IMMEDIATE takes the write lock at once, so a wait for another writer happens here and not at
  // the first write in the middle of the work. Inside a running transaction SQLite refuses a
  // second BEGIN, and mfOpen stays false.
  const int theResult = sqlite3_exec(mDB->GetDB(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
  mfOpen = (theResult == SQLITE_OK);
  if (!mfOpen) yrSQLiteDB::LogLastError(mDB->GetDB(), theResult, "BEGIN IMMEDIATE", nullptr);
}

yrSQLiteTransaction::~yrSQLiteTransaction() {
  // A failed statement or commit may have ended the transaction already.
  if (mfOpen && sqlite3_get_autocommit(mDB->GetDB()) == 0) {
    const int theResult = sqlite3_exec(mDB->GetDB(), "ROLLBACK;", nullptr, nullptr, nullptr);
    if (theResult != SQLITE_OK) yrSQLiteDB::LogLastError(mDB->GetDB(), theResult, "ROLLBACK", nullptr);
  }
  // Comes last, so that the rollback still runs under the lock; it pairs with the Lock(true) of
  // the constructor.
  mDB->Lock(false);
}

// After a successful commit mfOpen is false, so a second call does nothing and the destructor does
// not roll back.
bool yrSQLiteTransaction::Commit() {
  if (!mfOpen) return true;
  const int theResult = sqlite3_exec(mDB->GetDB(), "COMMIT;", nullptr, nullptr, nullptr);
  mDB->NoteResult(theResult);
  if (theResult != SQLITE_OK) {
    yrSQLiteDB::LogLastError(mDB->GetDB(), theResult, "COMMIT", nullptr);
    return false;  // the destructor rolls back what is still open
  }
  mfOpen = false;
  return true;
}

// Each Lock(true) needs its own Lock(false) on the same thread. An early return in between would
// leave other threads waiting.
void yrSQLiteDB::Lock(bool afLock) {
  if (afLock)
    mMutex.Lock();
  else
    mMutex.Unlock();
}

// The message is that of the connection's latest call, so this has to be called right after the
// failure. Without a handle, or without a message, "?" is written; code 0 writes nothing.
void yrSQLiteDB::LogLastError(sqlite3* aDB, int aCode, const char* aWhat, const char* aSQL) {
  if (aCode == 0) return;
  const char* theMessage = (aDB != nullptr) ? sqlite3_errmsg(aDB) : nullptr;
  if (theMessage == nullptr) theMessage = "?";
  if (aSQL != nullptr)
    yrLogError(kyrSQLite_LogModule, "%s: Error code=%d (%s) for '%s'\n", aWhat, aCode, theMessage, aSQL);
  else
    yrLogError(kyrSQLite_LogModule, "%s: Error code=%d (%s)\n", aWhat, aCode, theMessage);
}

void yrSQLiteDB::LogQueryPlan(const char* aSQL) {
  if (!mfExplainQueryPlan || (aSQL == nullptr)) return;
  // The compare is exact, so only SQL that starts with these capitals is explained; lower case, a
  // leading blank or a WITH clause is passed over.
  if ((strncmp(aSQL, "SELECT", 6) != 0) && (strncmp(aSQL, "UPDATE", 6) != 0)) return;
  // The text comes from SQLite's allocator and has to go back through sqlite3_free. The explained
  // statement itself is not run.
  char* thePlanSQL = sqlite3_mprintf("EXPLAIN QUERY PLAN %s", aSQL);
  bool theDone = false;
  if (thePlanSQL != nullptr) {
    yrMutexLocker theLock(mMutex);
    sqlite3_stmt* theStatement = nullptr;
    if ((mDB != nullptr) && (sqlite3_prepare_v2(mDB, thePlanSQL, -1, &theStatement, nullptr) == SQLITE_OK) &&
        (theStatement != nullptr)) {
      yrLogDebug(kyrSQLite_LogModule, "QUERY PLAN '%s'\n", aSQL);
      while (sqlite3_step(theStatement) == SQLITE_ROW) {
        // The plan's fourth column is the readable description; the three before it are numbers.
        const unsigned char* theDetail = sqlite3_column_text(theStatement, 3);
        yrLogDebug(kyrSQLite_LogModule, "  %d|%d|%d|%s\n", sqlite3_column_int(theStatement, 0),
                   sqlite3_column_int(theStatement, 1), sqlite3_column_int(theStatement, 2),
                   theDetail ? reinterpret_cast<const char*>(theDetail) : "");
      }
      theDone = true;
    }
    if (theStatement != nullptr) sqlite3_finalize(theStatement);
    sqlite3_free(thePlanSQL);
  }
  if (!theDone) yrLogError(kyrSQLite_LogModule, "Unable to QUERY PLAN of '%s'\n", aSQL);
}

// SQLite calls this while another connection holds a lock it needs: 1 means try again, 0 makes the
// waiting call fail with SQLITE_BUSY. The thread usually holds mMutex here, so other users of this
// connection wait as well.
int yrSQLiteDB::BusyHandler(void* aDB, int aCount) {
  yrSQLiteDB* theDB = static_cast<yrSQLiteDB*>(aDB);
  // The count restarts at 0 for every wait, so it measures this wait only.
  uint64_t theWaitedMs = static_cast<uint64_t>(aCount) * kBusySleepMs;
  // Only the sleeps asked for are counted, not the real time. With a timeout of 1000 ms the counts
  // 0 to 199 sleep, and count 200 gives 200 * 5 = 1000 and stops. A timeout of 0 gives up at the
  // first call.
  if (theWaitedMs >= theDB->mBusyTimeOutMs) {
    yrLogError(kyrSQLite_LogModule, "Busy: gave up after %llu ms (count = %d)\n",
               static_cast<unsigned long long>(theWaitedMs), aCount);
    return 0;
  }
  uint64_t theNow = yrClock_GetMonotonicMs();
  // The first call of each wait logs at once; the later ones log when a second has passed since
  // the last line.
  if ((aCount == 0) || (theNow - theDB->mLastBusyLogMs >= kBusyLogIntervalMs)) {
    theDB->mLastBusyLogMs = theNow;
    yrLogError(kyrSQLite_LogModule, "Busy count = %d\n", aCount);
  }
  yrClock_SleepMs(kBusySleepMs);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// yrSQLiteResultCursor

namespace {

// Duration record of one statement, only built when debug records are written.
void StartTiming(std::optional<yrLogTimingScope>& aScope, const char* aPrefix, const char* aSQL) {
  // The caller owns the scope, so it ends when the caller's function returns, not here. The SQL in
  // the name is cut after 200 bytes.
  if (_yrLog_Level >= kyrLog_Debug) {
    yrCString theName;
    theName.Format("%s: '%.200s'", aPrefix, aSQL);
    aScope.emplace(kyrLog_Debug, kyrSQLite_LogModule, theName.c_str());
  }
}

}  // namespace

// The cursor gives its statement back to mDB here, so the database object must outlive it.
yrSQLiteResultCursor::~yrSQLiteResultCursor() {
  if ((mCursor != nullptr) && mfKept) {
    yrMutexLocker theLock(&mDB->mMutex);
    // A statement run with bound values returns to the kept list for the next cursor with the same
    // SQL; one from the plain Execute is finalized below.
    mDB->KeepStatement(mCursor);
    mCursor = nullptr;
  }
  if (mCursor != nullptr) {
    yrMutexLocker theLock(&mDB->mMutex);
    int theResult = sqlite3_finalize(mCursor);
    // A failed step reports its code again here; that one was logged by Next already.
    if ((theResult != SQLITE_OK) && (theResult != mError))
      yrSQLiteDB::LogLastError(mDB->GetDB(), theResult, "sqlite3_finalize", nullptr);
    mCursor = nullptr;
  }
  if (mUserDataDeleteFunc != nullptr) mUserDataDeleteFunc(mUserData);
}

bool yrSQLiteResultCursor::Execute(const char* aSQL) { return Prepare(aSQL, false); }

// Values are bound in order and nothing is stepped yet; the first Next does that. Parameters
// beyond the given values stay NULL, as a kept statement comes back unbound. More values than
// parameters make the bind fail.
bool yrSQLiteResultCursor::Execute(const char* aSQL, const std::vector<yrSQLiteBinding>& aValues) {
  if (!Prepare(aSQL, true)) return false;
  yrMutexLocker theLock(&mDB->mMutex);
  for (size_t i = 0; i < aValues.size(); ++i) {
    const yrSQLiteBinding& theValue = aValues[i];
    // SQLite numbers parameters from 1, so aValues[0] goes to parameter 1.
    const int theIndex = static_cast<int>(i + 1);
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so aValues may be gone by the
    // time the rows are read.
    mError = theValue.mfText ? sqlite3_bind_text(mCursor, theIndex, theValue.mText.data(),
                                                 static_cast<int>(theValue.mText.size()), SQLITE_TRANSIENT)
                             : sqlite3_bind_int64(mCursor, theIndex, theValue.mNumber);
    if (mError != SQLITE_OK) {
      yrSQLiteDB::LogLastError(mDB->GetDB(), mError, "sqlite3_bind", aSQL);
      // A half-bound statement is finalized, not kept, and both members are reset so that the
      // destructor does not touch it again.
      sqlite3_finalize(mCursor);
      mCursor = nullptr;
      mfKept = false;
      return false;
    }
  }
  return true;
}

// Drops the previous statement with all that was learned about its columns, then takes a kept
// statement or compiles a new one. On success the cursor stands before the first row. A cursor can
// be used again for other SQL this way.
bool yrSQLiteResultCursor::Prepare(const char* aSQL, bool afKept) {
  if (aSQL == nullptr) {
    mError = kyrSQLite_ErrorFormat;
    return false;
  }
  mDB->LogQueryPlan(aSQL);
  std::optional<yrLogTimingScope> theTiming;
  // Started before the lock is taken, so the recorded time includes the wait for it, but not the
  // query plan logged above.
  StartTiming(theTiming, "SQL", aSQL);
  yrMutexLocker theLock(&mDB->mMutex);
  if (mDB->GetDB() == nullptr) {
    mError = SQLITE_MISUSE;
    yrLogError(kyrSQLite_LogModule, "sqlite3_prepare: no open database for '%s'\n", aSQL);
    return false;
  }
  if (mCursor != nullptr) {
    // mfKept still describes the old statement here; the new value is set further down. The old
    // one goes back before the look-up, so running the same SQL again on this cursor can pick it
    // up at once.
    if (mfKept)
      mDB->KeepStatement(mCursor);
    else
      sqlite3_finalize(mCursor);
    mCursor = nullptr;
  }
  mCursorPos = 0;
  mColumnCount = 0;
  mColumns.clear();
  mAskedCount = 0;
  // Fills each byte with 0xFF, which reads as -1 in the one-byte hints and marks the place as
  // free.
  memset(mAskedHints, -1, sizeof(mAskedHints));
  mAsked.clear();
  mAskedColumns.clear();
  mColumnLists.clear();
  mRow.clear();
  // Column indexes of the old statement mean nothing for the new one. Until the first row sets
  // this flag again, name and index look-ups find nothing.
  mfHasColumns = false;
  mfRowRead = false;
  mfKept = afKept;
  mCursor = afKept ? mDB->TakeKeptStatement(aSQL) : nullptr;
  // KeepStatement has already reset and unbound it, so it is ready for new values.
  if (mCursor != nullptr) {
    mError = SQLITE_OK;
    return true;
  }
  // Only the first statement in aSQL is compiled. Blank SQL succeeds with a null statement, which
  // Next treats as having no rows.
  mError = sqlite3_prepare_v2(mDB->GetDB(), aSQL, -1, &mCursor, nullptr);
  mDB->NoteResult(mError);
  if (mError != SQLITE_OK) {
    yrSQLiteDB::LogLastError(mDB->GetDB(), mError, "sqlite3_prepare", aSQL);
    if (mCursor != nullptr) sqlite3_finalize(mCursor);
    mCursor = nullptr;
    mfKept = false;
    return false;
  }
  return true;
}

// Steps to the next row. False means either the end or a failure: mError is SQLITE_DONE for the
// first and an error code for the second.
bool yrSQLiteResultCursor::Next() {
  if (mCursor == nullptr) return false;
  yrMutexLocker theLock(&mDB->mMutex);
  mError = sqlite3_step(mCursor);
  mDB->NoteResult(mError);
  if (mError == SQLITE_ROW) {
    // Columns are collected at the first row, so a query without rows knows no column names at
    // all.
    if (!mfHasColumns) {
      mColumnCount = static_cast<unsigned>(sqlite3_column_count(mCursor));
      for (unsigned i = 0; i < mColumnCount; i++) {
        const char* theName = sqlite3_column_name(mCursor, static_cast<int>(i));
        // The first column of a name wins, as in "SELECT *, ... AS Title" joins.
        if (theName != nullptr) mColumns.emplace(theName, i);
      }
      mRow.assign(mColumnCount, Cell());
      mAsked.assign(mColumnCount, 0);
      mfHasColumns = true;
    }
    // No name can have been resolved before the first row, so that row is read column by column
    // through the lock. Columns asked for then are noted and read here from the second row on.
    ReadRow();
    mCursorPos++;
    return true;
  }
  // The step has ended the life of the old row's text pointers, so the cells must no longer
  // answer.
  mfRowRead = false;
  if ((mError != SQLITE_OK) && (mError != SQLITE_DONE))
    yrSQLiteDB::LogLastError(mDB->GetDB(), mError, "sqlite3_step", sqlite3_sql(mCursor));
  return false;
}

// Under the lock, right after a step gave a row: the columns asked for by name, each through its value
// (one look-up of the column instead of one for its type and one for its value). A text pointer of a
// column stored as text stays valid until the next step (nothing here converts it); the other columns
// stay kUnread and are read through the lock when asked.
void yrSQLiteResultCursor::ReadRow() {
  for (const unsigned theIndex : mAskedColumns) {
    Cell& theCell = mRow[theIndex];
    sqlite3_value* theValue = sqlite3_column_value(mCursor, static_cast<int>(theIndex));
    // The type is taken before the value, and each value is read in its stored type, so SQLite
    // converts nothing and the text pointer stays good.
    theCell.mType = sqlite3_value_type(theValue);
    switch (theCell.mType) {
      case SQLITE_INTEGER: theCell.mInteger = sqlite3_value_int64(theValue); break;
      case SQLITE_FLOAT: theCell.mReal = sqlite3_value_double(theValue); break;
      case SQLITE_TEXT: theCell.mText = reinterpret_cast<const char*>(sqlite3_value_text(theValue)); break;
      // NULL and blobs store just the type. The other members may still hold an earlier row's
      // value, so mType has to be checked before they are used.
      default: break;
    }
  }
  mfRowRead = true;
}

// Before the first row, and for a null name, the answer is false. *anIndex is written only on
// success.
bool yrSQLiteResultCursor::HasField(const char* aName, unsigned* anIndex) const {
  const int theIndex = FindField(aName);
  if (theIndex < 0) return false;
  if (anIndex != nullptr) *anIndex = static_cast<unsigned>(theIndex);
  return true;
}

int yrSQLiteResultCursor::FindFieldProbing(const char* aName) const {
  // Nothing is noted before the columns are known; otherwise the name would be remembered as
  // missing for the whole result.
  if (!mfHasColumns || (aName == nullptr)) return -1;
  // The places from this address's own on: a row reads a score of names, each found at once or after a
  // step or two. The same address may hold another text by now (a caller's buffer): the text decides,
  // and a free place ends the search.
  for (size_t thePlace = AskedHint(aName);; thePlace = (thePlace + 1) & (kAskedHints - 1)) {
    const int theSlot = mAskedHints[thePlace];
    if (theSlot < 0) break;
    const AskedName& theAsked = mAskedNames[theSlot];
    // The cheap address compare comes first. The noted index may be -1, so a name known to be
    // missing is answered here too.
    if ((theAsked.mName == aName) && (strcmp(theAsked.mText.c_str(), aName) == 0)) return theAsked.mIndex;
  }
  unsigned theIndex = 0;
  return LookUpField(aName, &theIndex) ? static_cast<int>(theIndex) : -1;
}

// A name not asked for before (or beyond the noted ones): looked up among the columns, and noted.
bool yrSQLiteResultCursor::LookUpField(const char* aName, unsigned* anIndex) const {
  // Called once the probing has found no match; calling it for a noted name would use up a second
  // slot for it.
  auto theIt = mColumns.find(aName);
  const int theIndex = (theIt != mColumns.end()) ? static_cast<int>(theIt->second) : -1;
  // A buffer's address that holds another text later is caught by the text compare (it keeps its
  // slot; names beyond the slots are looked up each time).
  if (mAskedCount < kAskedNames) {
    size_t thePlace = AskedHint(aName);
    while (mAskedHints[thePlace] >= 0) thePlace = (thePlace + 1) & (kAskedHints - 1);
    // Hints are one byte, so slot numbers must stay within 0 to 127. Entries are not removed
    // singly, as a freed place would cut off the searches that passed over it; Prepare clears them
    // all together.
    mAskedHints[thePlace] = static_cast<int8_t>(mAskedCount);
    AskedName& theAsked = mAskedNames[mAskedCount++];
    theAsked.mName = aName;
    theAsked.mText = aName;
    theAsked.mIndex = theIndex;
  }
  // The missing name was noted above as -1 before this return, so asking again does not search the
  // columns again.
  if (theIndex < 0) return false;
  // Read with the rows that follow (noted once, when the name is first looked up).
  NoteAsked(static_cast<unsigned>(theIndex));
  if (anIndex != nullptr) *anIndex = static_cast<unsigned>(theIndex);
  return true;
}

bool yrSQLiteResultCursor::HasFieldNotNull(const char* aName, unsigned* anIndex) const {
  const int theIndex = FindField(aName);
  if (theIndex < 0) return false;
  const Cell* theCell = RowCell(theIndex);
  // The cell answers if this row's column was read by Next; otherwise the type is asked from
  // SQLite under the lock.
  if ((theCell != nullptr) ? (theCell->mType == SQLITE_NULL) : IsFieldNull(static_cast<unsigned>(theIndex))) return false;
  if (anIndex != nullptr) *anIndex = static_cast<unsigned>(theIndex);
  return true;
}

// The named getters answer from the row read by Next where they can (the By-index getters); a found
// column is one of the statement's (a found name implies a row was stepped), so only the lock path
// checks the index.
bool yrSQLiteResultCursor::GetTextNotNull(const char* aName, const char** aText) const {
  return GetTextNotNullAt(FindField(aName), aText);
}

bool yrSQLiteResultCursor::GetInt64NotNull(const char* aName, int64_t* aValue) const {
  return GetInt64NotNullAt(FindField(aName), aValue);
}

bool yrSQLiteResultCursor::GetReal(const char* aName, double* aValue) const {
  return GetRealAt(FindField(aName), aValue);
}

bool yrSQLiteResultCursor::ReadTextAt(int anIndex, const char** aText) const {
  // A negative index turns into a very large unsigned value and is refused here as out of range.
  if (!CheckIndex(static_cast<unsigned>(anIndex))) return false;
  // The current row is still read through the lock; from the next row on ReadRow fetches this
  // column.
  NoteAsked(static_cast<unsigned>(anIndex));
  yrMutexLocker theLock(&mDB->mMutex);
  // NULL gives false and leaves *aText alone. Otherwise the pointer belongs to SQLite and holds
  // until the next step or a conversion of the column, so a caller who needs it longer must copy
  // it.
  if (sqlite3_column_type(mCursor, anIndex) == SQLITE_NULL) return false;
  *aText = reinterpret_cast<const char*>(sqlite3_column_text(mCursor, anIndex));
  return true;
}

bool yrSQLiteResultCursor::ReadInt64At(int anIndex, int64_t* aValue) const {
  if (!CheckIndex(static_cast<unsigned>(anIndex))) return false;
  NoteAsked(static_cast<unsigned>(anIndex));
  yrMutexLocker theLock(&mDB->mMutex);
  // Anything but NULL is accepted and converted by SQLite: the text "12abc" gives 12.
  if (sqlite3_column_type(mCursor, anIndex) == SQLITE_NULL) return false;
  *aValue = sqlite3_column_int64(mCursor, anIndex);
  return true;
}

bool yrSQLiteResultCursor::ReadRealAt(int anIndex, double* aValue) const {
  if (!CheckIndex(static_cast<unsigned>(anIndex))) return false;
  NoteAsked(static_cast<unsigned>(anIndex));
  yrMutexLocker theLock(&mDB->mMutex);
  // Stricter than the integer reader: a value stored as an integer gives false, with no conversion
  // to double.
  if (sqlite3_column_type(mCursor, anIndex) != SQLITE_FLOAT) return false;
  *aValue = sqlite3_column_double(mCursor, anIndex);
  return true;
}

// A list first asked for: its names looked up among the columns (as LookUpField does, without noting
// the names) and kept by the list's address once there are columns. A column is read with the rows
// once it is first read by index (a list may name columns a row never asks for).
const int* yrSQLiteResultCursor::ResolveColumnList(const char* const* aNames, size_t aCount) const {
  // Shared answer for lists that cannot be resolved. It needs as many entries as kMaxColumnList,
  // since any left out would be 0, which is a valid column.
  static const int kNone[kMaxColumnList] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  yrAssert(aCount <= kMaxColumnList);
  // This answer is not stored, so a list asked for before the first row is resolved properly once
  // there are columns.
  if (!mfHasColumns || (aNames == nullptr) || (aCount > kMaxColumnList)) return kNone;
  ColumnList theList;
  theList.mNames = aNames;
  theList.mCount = aCount;
  // Names that are null or not in the result keep -1, so positions in the index list match those
  // in aNames.
  theList.mIndexes.assign(aCount, -1);
  for (size_t i = 0; i < aCount; i++) {
    if (aNames[i] == nullptr) continue;
    auto theIt = mColumns.find(aNames[i]);
    if (theIt == mColumns.end()) continue;
    theList.mIndexes[i] = static_cast<int>(theIt->second);
  }
  // The names themselves are not noted, so the array must keep its contents while the list is in
  // use. Prepare clears the lists, and a pointer returned from here must not be used after that.
  mColumnLists.push_back(std::move(theList));
  return mColumnLists.back().mIndexes.data();
}

// A column read with the rows that follow (noted once).
void yrSQLiteResultCursor::NoteAsked(unsigned anIndex) const {
  // mAsked holds one flag per column and keeps mAskedColumns free of duplicates, so ReadRow
  // fetches a column once even if several names or getters lead to it. Before the first row it is
  // empty and the size test ends the call.
  if ((anIndex < mAsked.size()) && (mAsked[anIndex] == 0)) {
    mAsked[anIndex] = 1;
    mAskedColumns.push_back(anIndex);
  }
}

// For columns the caller takes for granted: a missing one is logged and asserted. HasField is the
// quiet way to ask.
unsigned yrSQLiteResultCursor::GetFieldIndex(const char* aName) const {
  unsigned theIndex = 0;
  if (HasField(aName, &theIndex)) return theIndex;
  yrLogError(kyrSQLite_LogModule, "Column '%s' not in the result table\n", aName ? aName : "(null)");
  _yrAssert("HasField(aName)", __FILE__, __LINE__);
  return kyrSQLite_NoColumn;
}

// An index is valid only after the first row has been stepped, even though the statement is
// already compiled.
bool yrSQLiteResultCursor::CheckIndex(unsigned anIndex) const {
  if ((mCursor != nullptr) && mfHasColumns && (anIndex < mColumnCount)) return true;
  _yrAssert("anIndex < mColumnCount", __FILE__, __LINE__);
  return false;
}

const char* yrSQLiteResultCursor::GetColumnName(unsigned anIndex) const {
  if (!CheckIndex(anIndex)) return nullptr;
  yrMutexLocker theLock(&mDB->mMutex);
  return sqlite3_column_name(mCursor, static_cast<int>(anIndex));
}

bool yrSQLiteResultCursor::IsFieldNull(unsigned anIndex) const {
  // A bad index counts as NULL, so callers that test for NULL first do not go on to read it.
  if (!CheckIndex(anIndex)) return true;
  if (mfRowRead && (mRow[anIndex].mType != kUnread)) return mRow[anIndex].mType == SQLITE_NULL;
  yrMutexLocker theLock(&mDB->mMutex);
  return sqlite3_column_type(mCursor, static_cast<int>(anIndex)) == SQLITE_NULL;
}

// SQLite turns a number into text inside the column, which can end earlier pointers into it. The
// lock covers the call, not the use of the returned text, which must be over before the next step.
const char* yrSQLiteResultCursor::GetField(unsigned anIndex) const {
  if (!CheckIndex(anIndex)) return nullptr;
  yrMutexLocker theLock(&mDB->mMutex);
  return reinterpret_cast<const char*>(sqlite3_column_text(mCursor, static_cast<int>(anIndex)));
}

const char* yrSQLiteResultCursor::GetField(unsigned anIndex, size_t* aLength) const {
  *aLength = 0;
  if (!CheckIndex(anIndex)) return nullptr;
  yrMutexLocker theLock(&mDB->mMutex);
  const char* theText = reinterpret_cast<const char*>(sqlite3_column_text(mCursor, static_cast<int>(anIndex)));
  // The length is asked after the text, so it is the byte count of the converted UTF-8 form. It
  // lets a caller handle text with zero bytes inside.
  if (theText != nullptr) *aLength = static_cast<size_t>(sqlite3_column_bytes(mCursor, static_cast<int>(anIndex)));
  return theText;
}

int64_t yrSQLiteResultCursor::GetField_RowID(unsigned anIndex) const {
  if (!CheckIndex(anIndex)) return 0;
  yrMutexLocker theLock(&mDB->mMutex);
  return sqlite3_column_int64(mCursor, static_cast<int>(anIndex));
}

uint32_t yrSQLiteResultCursor::GetField_UInt32(unsigned anIndex) const {
  if (!CheckIndex(anIndex)) return 0;
  yrMutexLocker theLock(&mDB->mMutex);
  // Keeps the low 32 bits: a stored 4294967301 gives 5, and -1 gives 4294967295. NULL gives 0.
  return static_cast<uint32_t>(sqlite3_column_int64(mCursor, static_cast<int>(anIndex)));
}

yruint64 yrSQLiteResultCursor::GetField_UInt64(unsigned anIndex) const {
  if (!CheckIndex(anIndex)) return 0;
  yrMutexLocker theLock(&mDB->mMutex);
  // SQLite integers are signed, so a value above the signed range is stored as a negative number
  // and comes back whole: -1 gives 18446744073709551615.
  return static_cast<yruint64>(sqlite3_column_int64(mCursor, static_cast<int>(anIndex)));
}

double yrSQLiteResultCursor::GetField_Double(unsigned anIndex) const {
  if (!CheckIndex(anIndex)) return 0.0;
  yrMutexLocker theLock(&mDB->mMutex);
  return sqlite3_column_double(mCursor, static_cast<int>(anIndex));
}

// The row ID belongs to the connection, not to this cursor. If other threads insert too, the
// caller must hold the database lock from its insert to this call.
int64_t yrSQLiteResultCursor::GetInsertRowID() const {
  yrMutexLocker theLock(&mDB->mMutex);
  return (mDB->GetDB() != nullptr) ? sqlite3_last_insert_rowid(mDB->GetDB()) : 0;
}

// With a delete function the cursor takes over the data and frees it once, on replacement or in
// its destructor. With a null function the data stays the caller's.
void yrSQLiteResultCursor::SetUserData(void* aData, void (*aDeleteFunc)(void*)) {
  yrAssert(mUserDataDeleteFunc == NULL);
  if (mUserDataDeleteFunc != nullptr) mUserDataDeleteFunc(mUserData);
  mUserData = aData;
  mUserDataDeleteFunc = aDeleteFunc;
}

// ---------------------------------------------------------------------------------------------
// yrSQLiteResultTable

yrSQLiteResultTable::~yrSQLiteResultTable() {
  if (mResult != nullptr) sqlite3_free_table(mResult);
}

// Runs the SQL to its end and holds the whole result in memory. Counts and columns are reset
// first, so a failed run leaves an empty table and not the previous result.
bool yrSQLiteResultTable::Execute(const char* aSQL) {
  if (aSQL == nullptr) {
    mError = kyrSQLite_ErrorFormat;
    return false;
  }
  mDB->LogQueryPlan(aSQL);
  std::optional<yrLogTimingScope> theTiming;
  StartTiming(theTiming, "SQLT", aSQL);
  if (mResult != nullptr) sqlite3_free_table(mResult);
  mResult = nullptr;
  mRowCount = mColumnCount = 0;
  mTotalCount = 0;
  mColumns.clear();
  int theRows = 0;
  int theColumns = 0;
  {
    yrMutexLocker theLock(&mDB->mMutex);
    if (mDB->GetDB() == nullptr) {
      mError = SQLITE_MISUSE;
    } else {
      char* theMessage = nullptr;
      // SQLite returns one flat array of text pointers: first a row of column names, then the data
      // rows, with null for SQL NULL.
      mError = sqlite3_get_table(mDB->GetDB(), aSQL, &mResult, &theRows, &theColumns, &theMessage);
      // The message is a separate allocation and is freed unread; LogLastError takes the text from
      // the connection.
      if (theMessage != nullptr) sqlite3_free(theMessage);
      mDB->NoteResult(mError);
    }
    if (mError != SQLITE_OK) {
      yrSQLiteDB::LogLastError(mDB->GetDB(), mError, "sqlite3_get_table", aSQL);
      if (mResult != nullptr) sqlite3_free_table(mResult);
      mResult = nullptr;
      return false;
    }
  }
  // The result is a copy apart from the connection, so from here on, and in the getters below, no
  // lock is needed.
  mRowCount = static_cast<unsigned>(theRows);
  mColumnCount = static_cast<unsigned>(theColumns);
  mTotalCount = static_cast<uint64_t>(mRowCount) * mColumnCount;
  // The first mColumnCount entries are the names. emplace keeps the first of two equal names, as
  // the cursor does.
  for (unsigned i = 0; i < mColumnCount; i++)
    if (mResult[i] != nullptr) mColumns.emplace(mResult[i], i);
  return true;
}

bool yrSQLiteResultTable::HasColumn(const char* aName, unsigned* anIndex) const {
  if (aName == nullptr) return false;
  auto theIt = mColumns.find(aName);
  if (theIt == mColumns.end()) return false;
  if (anIndex != nullptr) *anIndex = theIt->second;
  return true;
}

// Also false before a successful Execute, when mResult is null, so it can be asked at any time.
bool yrSQLiteResultTable::HasField(unsigned aRow, unsigned aColumn) const {
  return (mResult != nullptr) && (aRow < mRowCount) && (aColumn < mColumnCount);
}

const char* yrSQLiteResultTable::GetField(unsigned aRow, unsigned aColumn) const {
  if (!HasField(aRow, aColumn)) {
    _yrAssert("(theIndex < (mTotalCount + mColumnCount)) && (mTotalCount >= mColumnCount)", __FILE__, __LINE__);
    return nullptr;
  }
  // The added 1 skips the row of names. With 3 columns, row 1, column 2 is at (1 + 1) * 3 + 2 = 8:
  // 0 to 2 are names, 3 to 5 row 0, 6 to 8 row 1.
  uint64_t theIndex = (static_cast<uint64_t>(aRow) + 1) * mColumnCount + aColumn;
  return mResult[theIndex];
}

uint32_t yrSQLiteResultTable::GetField_UInt32(unsigned aRow, unsigned aColumn) const {
  // All values are text here, so numbers are parsed. NULL and a field outside the table both
  // arrive as a null pointer and give 0.
  return yrSQLite_TextToUInt32(GetField(aRow, aColumn));
}

yruint64 yrSQLiteResultTable::GetField_UInt64(unsigned aRow, unsigned aColumn) const {
  return yrSQLite_TextToUInt64(GetField(aRow, aColumn));
}
