// The SQLite connection of the media database and its two result kinds.
//
// One re-entrant lock per connection serialises every compile, step and finalise. A cursor does not
// keep the lock between rows, so statements of several threads interleave row by row.
// Statements run through yrSQLiteQuery commit one by one: BEGIN, COMMIT and ROLLBACK are compiled and
// dropped, since the updater and the browsing thread share this connection and a transaction of one
// would swallow (or roll back) the statements of the other. A yrSQLiteTransaction keeps the lock for
// its whole life instead, so that nothing of another thread falls inside it.
// Values go into SQL text with SQLite's own %Q, %q and %llu conversions. The one exception is a
// statement run again and again with other values (a page of a view): its text names them ?1, ?2...,
// the values are bound (yrSQLiteBinding), and the compiled statement is kept between runs.
#pragma once

#include <sqlite3.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yrCString.h"
#include "yrMutex.h"
#include "yrTypes.h"

// Logging module of the database layer.
constexpr int kyrSQLite_LogModule = 34;
// Error codes of this layer, beside SQLite's own result codes.
constexpr int kyrSQLite_ErrorRowReturned = 2;  // a statement run for its effect returned a row
constexpr int kyrSQLite_ErrorFormat = 7;       // the SQL text could not be formatted
// Column index answered for a column that is not in the result.
constexpr unsigned kyrSQLite_NoColumn = 0xFFFFFFFFu;

// A value bound to ?<n> of a kept statement: a number, or a text when mfText.
struct yrSQLiteBinding {
  yrSQLiteBinding(int64_t aNumber) : mNumber(aNumber) {}  // NOLINT: numbers read as they are written
  explicit yrSQLiteBinding(std::string aText) : mText(std::move(aText)), mfText(true) {}
  int64_t mNumber = 0;
  std::string mText;
  bool mfText = false;
};

class yrSQLiteDB {
public:
  explicit yrSQLiteDB(bool afExplainQueryPlan);
  virtual ~yrSQLiteDB();
  yrSQLiteDB(const yrSQLiteDB&) = delete;
  yrSQLiteDB& operator=(const yrSQLiteDB&) = delete;

  static yrCString GetInfo();

  // Closes any connection first; opens only when that close succeeded. The SQLite result of the last
  // open stays readable (GetOpenError) for callers that must tell a damaged file from a failing disk.
  bool Open(const char* aPath);
  int GetOpenError() const { return mOpenError; }
  // True at once when closed; a failed close keeps the connection.
  virtual bool Close();
  bool IsOpen() const { return mDB != nullptr; }

  int GetChangeCount();
  int RegisterFunction(const char* aName, int anArgCount, void* aUserData,
                       void (*aFunc)(sqlite3_context*, int, sqlite3_value**),
                       void (*aStep)(sqlite3_context*, int, sqlite3_value**), void (*aFinal)(sqlite3_context*));
  // Whether the table exists. A failed read answers false too: anError (when given) tells them apart,
  // 0 when the schema was read, else the SQLite result of the read.
  bool TableExists(const char* aName, int* anError = nullptr);

  // SQLite's verdict on a file: SQLITE_CORRUPT or SQLITE_NOTADB, whatever extended code carries them.
  static bool IsDamageError(int aCode);
  // Whether a statement of this connection has failed as damaged since the last call (cleared by it).
  bool TakeDamageSeen() { return mfDamageSeen.exchange(false); }
  // Whether a statement of this connection has failed for want of room on the disk since the last call
  // (cleared by it): SQLITE_FULL, or an I/O error whose system error says the disk is full.
  bool TakeNoRoomSeen() { return mfNoRoomSeen.exchange(false); }
  // Called with the result of every compile, step and table read.
  void NoteResult(int aCode) {
    if (IsDamageError(aCode) && !mfDamageSeen.exchange(true)) OnDamageSeen();
    if (IsNoRoomError(aCode)) mfNoRoomSeen = true;
  }
  // Takes the connection's lock once no statement of the connection is in use (the kept ones are
  // dropped), so that it can be closed under the lock; false when statements stay in use past aTimeOutMs.
  bool LockIdle(uint32_t aTimeOutMs);

  // Single-value reads of row 0. The out value is 0 (empty) first; false when there is no row or value.
  bool GetUInt32At(uint32_t* aValue, unsigned aColumn, const char* aFormat, ...);
  bool GetUInt64At(yruint64* aValue, unsigned aColumn, const char* aFormat, ...);
  bool GetStringAt(yrCString* aValue, unsigned aColumn, const char* aFormat, ...);

  void Lock(bool afLock);
  sqlite3* GetDB() const { return mDB; }
  bool ExplainQueryPlan() const { return mfExplainQueryPlan; }

  void LogQueryPlan(const char* aSQL);
  static void LogLastError(sqlite3* aDB, int aCode, const char* aWhat, const char* aSQL);

  // Busy handling: how long a statement waits for another connection's lock before it fails.
  void SetBusyTimeOutMs(uint32_t aMs) { mBusyTimeOutMs = aMs; }
  uint32_t GetBusyTimeOutMs() const { return mBusyTimeOutMs; }

protected:
  // The first damage seen since the last TakeDamageSeen (called under the connection's lock).
  virtual void OnDamageSeen() {}
  bool IsNoRoomError(int aCode) const;

  friend class yrSQLiteQuery;
  friend class yrSQLiteResultCursor;
  friend class yrSQLiteResultTable;

  sqlite3* mDB = nullptr;
  bool mfExplainQueryPlan;
  yrMutex mMutex;
  uint32_t mBusyTimeOutMs = 30000;
  uint64_t mLastBusyLogMs = 0;
  int mOpenError = 0;
  std::atomic<bool> mfDamageSeen{false};
  std::atomic<bool> mfNoRoomSeen{false};

private:
  // Kept statements not in use, the most recently used last (under mMutex).
  static constexpr size_t kKeptStatements = 16;
  std::vector<std::pair<std::string, sqlite3_stmt*>> mKeptStatements;
  sqlite3_stmt* TakeKeptStatement(const char* aSQL);
  void KeepStatement(sqlite3_stmt* aStatement);
  void FinalizeKeptStatements();

  static int BusyHandler(void* aDB, int aCount);
  bool VGetTable(const char* aFormat, va_list anArgs, unsigned aColumn, yrCString* aText);
};

class yrSQLiteResult {
public:
  explicit yrSQLiteResult(yrSQLiteDB* aDB) : mDB(aDB) {}
  virtual ~yrSQLiteResult() = default;
  yrSQLiteResult(const yrSQLiteResult&) = delete;
  yrSQLiteResult& operator=(const yrSQLiteResult&) = delete;
  int GetError() const { return mError; }

protected:
  yrSQLiteDB* mDB;
  int mError = 0;
};

class yrSQLiteResultCursor : public yrSQLiteResult {
public:
  explicit yrSQLiteResultCursor(yrSQLiteDB* aDB) : yrSQLiteResult(aDB) {}
  ~yrSQLiteResultCursor() override;

  bool Execute(const char* aSQL);
  // The same for a statement whose ?1, ?2... take aValues: compiled once, kept with the connection
  // when the cursor goes and reused by the next cursor of the same text.
  bool Execute(const char* aSQL, const std::vector<yrSQLiteBinding>& aValues);
  // Steps one row; false at the end (error 101) or on failure.
  bool Next();
  unsigned GetRowPosition() const { return mCursorPos; }
  unsigned GetColumnCount() const { return mColumnCount; }
  const char* GetColumnName(unsigned anIndex) const;

  // Field access is valid after Next answered true; before, every field is missing.
  bool HasField(const char* aName, unsigned* anIndex = nullptr) const;
  bool HasFieldNotNull(const char* aName, unsigned* anIndex = nullptr) const;
  // A named column's value when it is there and not NULL (false otherwise), read under one lock: the
  // text as GetField gives it, the number as GetField_RowID.
  bool GetTextNotNull(const char* aName, const char** aText) const;
  bool GetInt64NotNull(const char* aName, int64_t* aValue) const;
  // A named column's value when it is stored as a real number (not NULL, text or an integer).
  bool GetReal(const char* aName, double* aValue) const;
  // A caller's fixed list of column names (a static array, the same address row after row): the index
  // of each (-1 for a name that is not a column), resolved once and kept with the cursor; a column read
  // by index is read with every row from then on. Before the first row every index is -1 and nothing is kept. At most
  // kMaxColumnList names.
  static constexpr size_t kMaxColumnList = 32;
  const int* GetColumnList(const char* const* aNames, size_t aCount) const;
  // The named getters for an index from GetColumnList (-1: missing, false).
  bool GetTextNotNullAt(int anIndex, const char** aText) const;
  bool GetInt64NotNullAt(int anIndex, int64_t* aValue) const;
  bool GetRealAt(int anIndex, double* aValue) const;
  bool IsNullAt(int anIndex) const;

  // A name that is not a column is a programming error: logged, asserted, kyrSQLite_NoColumn.
  unsigned GetFieldIndex(const char* aName) const;
  const char* GetField(unsigned anIndex) const;  // null for SQL NULL or a bad index
  // The same with its length in bytes (text may hold a NUL before its end).
  const char* GetField(unsigned anIndex, size_t* aLength) const;
  int64_t GetField_RowID(unsigned anIndex) const;
  uint32_t GetField_UInt32(unsigned anIndex) const;
  yruint64 GetField_UInt64(unsigned anIndex) const;
  double GetField_Double(unsigned anIndex) const;
  bool IsFieldNull(unsigned anIndex) const;
  int64_t GetInsertRowID() const;

  // Caller data freed with the cursor (set once).
  void SetUserData(void* aData, void (*aDeleteFunc)(void*));
  void* GetUserData() const { return mUserData; }

private:
  bool CheckIndex(unsigned anIndex) const;

  bool Prepare(const char* aSQL, bool afKept);

  sqlite3_stmt* mCursor = nullptr;
  bool mfKept = false;  // the statement goes back to the connection's kept ones
  unsigned mCursorPos = 0;
  unsigned mColumnCount = 0;
  std::unordered_map<std::string, unsigned> mColumns;
  // Names asked for before, by their address (callers name columns with literals, asked row after
  // row): a hit with the same text skips building and hashing a string. -1: not a column.
  struct AskedName {
    const char* mName = nullptr;
    std::string mText;  // the text at the address when it was asked
    int mIndex = -1;
  };
  static constexpr size_t kAskedNames = 32;
  mutable AskedName mAskedNames[kAskedNames];
  mutable size_t mAskedCount = 0;
  // By a hash of the address, open addressed (an address whose place is taken goes to the next free
  // one): the slots of mAskedNames, -1 for a free place. Twice the slots, so a search ends soon.
  static constexpr size_t kAskedHints = 64;
  static_assert(kAskedHints > kAskedNames, "a free place ends every search");
  static size_t AskedHint(const char* aName) {
    const uint64_t theAddress = reinterpret_cast<uintptr_t>(aName);
    return static_cast<size_t>((theAddress * 0x9E3779B97F4A7C15ull) >> 58);
  }
  static_assert(kAskedHints == 64, "AskedHint gives 6 bits");
  mutable int8_t mAskedHints[kAskedHints] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool mfHasColumns = false;
  // The current row as read by Next under the connection's lock: the type of every column asked for by
  // name before, and the value of those stored as integers, reals or text. The named getters answer
  // from it without taking the lock again for each field (a row of a page is read field by field, a
  // dozen or two of them); a column not read with the row (kUnread) is read through the lock.
  static constexpr int kUnread = -1;
  struct Cell {
    int mType = kUnread;
    int64_t mInteger = 0;
    double mReal = 0.0;
    const char* mText = nullptr;
  };
  std::vector<Cell> mRow;
  mutable std::vector<char> mAsked;  // by column: asked for by name, read with every row from then on
  mutable std::vector<unsigned> mAskedColumns;  // the same, as the list of those columns
  struct ColumnList {
    const char* const* mNames = nullptr;
    size_t mCount = 0;
    std::vector<int> mIndexes;
  };
  mutable std::vector<ColumnList> mColumnLists;
  const int* ResolveColumnList(const char* const* aNames, size_t aCount) const;
  void NoteAsked(unsigned anIndex) const;
  bool ReadTextAt(int anIndex, const char** aText) const;
  bool ReadInt64At(int anIndex, int64_t* aValue) const;
  bool ReadRealAt(int anIndex, double* aValue) const;
  bool LookUpField(const char* aName, unsigned* anIndex) const;
  // The column of a name, -1 when it is none (or before the first row): the slot noted for its address
  // answers at once (a row reads its score of names that way); the places after it, and then the
  // columns themselves (LookUpField), are searched out of line.
  int FindField(const char* aName) const;
  int FindFieldProbing(const char* aName) const;
  // The row's cell of a column found by name, read with the row; null while it is not (the caller then
  // reads the column through the lock).
  const Cell* RowCell(int anIndex) const {
    return (mfRowRead && (mRow[static_cast<size_t>(anIndex)].mType != kUnread)) ? &mRow[static_cast<size_t>(anIndex)]
                                                                               : nullptr;
  }
  bool mfRowRead = false;
  void ReadRow();
  void* mUserData = nullptr;
  void (*mUserDataDeleteFunc)(void*) = nullptr;
};

inline int yrSQLiteResultCursor::FindField(const char* aName) const {
  const int theHinted = mAskedHints[AskedHint(aName)];
  if (theHinted >= 0) {
    const AskedName& theAsked = mAskedNames[theHinted];
    if ((theAsked.mName == aName) && (strcmp(theAsked.mText.c_str(), aName) == 0)) return theAsked.mIndex;
  }
  return FindFieldProbing(aName);
}

inline const int* yrSQLiteResultCursor::GetColumnList(const char* const* aNames, size_t aCount) const {
  for (const ColumnList& theList : mColumnLists)
    if ((theList.mNames == aNames) && (theList.mCount == aCount)) return theList.mIndexes.data();
  return ResolveColumnList(aNames, aCount);
}

// From the row read by Next where the column was read with it; the lock path otherwise.
inline bool yrSQLiteResultCursor::GetTextNotNullAt(int anIndex, const char** aText) const {
  if (anIndex < 0) return false;
  const Cell* theCell = RowCell(anIndex);
  if (theCell != nullptr) {
    if (theCell->mType == SQLITE_NULL) return false;
    if ((theCell->mType == SQLITE_TEXT) && (theCell->mText != nullptr)) {
      *aText = theCell->mText;
      return true;
    }
  }
  return ReadTextAt(anIndex, aText);
}

inline bool yrSQLiteResultCursor::GetInt64NotNullAt(int anIndex, int64_t* aValue) const {
  if (anIndex < 0) return false;
  const Cell* theCell = RowCell(anIndex);
  if (theCell != nullptr) {
    if (theCell->mType == SQLITE_NULL) return false;
    if (theCell->mType == SQLITE_INTEGER) {
      *aValue = theCell->mInteger;
      return true;
    }
  }
  return ReadInt64At(anIndex, aValue);
}

inline bool yrSQLiteResultCursor::GetRealAt(int anIndex, double* aValue) const {
  if (anIndex < 0) return false;
  const Cell* theCell = RowCell(anIndex);
  if (theCell != nullptr) {
    if (theCell->mType != SQLITE_FLOAT) return false;
    *aValue = theCell->mReal;
    return true;
  }
  return ReadRealAt(anIndex, aValue);
}

inline bool yrSQLiteResultCursor::IsNullAt(int anIndex) const {
  if (anIndex < 0) return true;
  const Cell* theCell = RowCell(anIndex);
  return (theCell != nullptr) ? (theCell->mType == SQLITE_NULL) : IsFieldNull(static_cast<unsigned>(anIndex));
}

class yrSQLiteResultTable : public yrSQLiteResult {
public:
  explicit yrSQLiteResultTable(yrSQLiteDB* aDB) : yrSQLiteResult(aDB) {}
  ~yrSQLiteResultTable() override;

  bool Execute(const char* aSQL);
  unsigned GetRowCount() const { return mRowCount; }
  unsigned GetColumnCount() const { return mColumnCount; }
  bool HasColumn(const char* aName, unsigned* anIndex = nullptr) const;
  bool HasField(unsigned aRow, unsigned aColumn) const;
  const char* GetField(unsigned aRow, unsigned aColumn) const;  // null for SQL NULL or out of bounds
  uint32_t GetField_UInt32(unsigned aRow, unsigned aColumn) const;
  yruint64 GetField_UInt64(unsigned aRow, unsigned aColumn) const;

private:
  char** mResult = nullptr;
  unsigned mRowCount = 0;
  unsigned mColumnCount = 0;
  uint64_t mTotalCount = 0;
  std::unordered_map<std::string, unsigned> mColumns;
};

// One transaction of the calling thread, run past the statement runners (which drop BEGIN, COMMIT and
// ROLLBACK). It holds the connection's lock from its BEGIN to its end, so that no statement of another
// thread runs inside it, and none is taken back by its rollback: keep it short. Not committed, it is rolled
// back when it goes. Not open (BEGIN refused), statements still run, each committed by itself.
class yrSQLiteTransaction {
public:
  explicit yrSQLiteTransaction(yrSQLiteDB* aDB);
  ~yrSQLiteTransaction();
  yrSQLiteTransaction(const yrSQLiteTransaction&) = delete;
  yrSQLiteTransaction& operator=(const yrSQLiteTransaction&) = delete;

  bool IsOpen() const { return mfOpen; }
  // True when committed (or when no transaction was open); a failed commit is rolled back.
  bool Commit();

private:
  yrSQLiteDB* mDB;
  bool mfOpen = false;
};

// Printf-style statement runners (sqlite3_vmprintf: %Q, %q, %s, %d, %u, %lld, %llu...).
class yrSQLiteQuery {
public:
  static bool Execute(yrSQLiteDB* aDB, int* anError, const char* aFormat, ...);
  // The new row id, or 0 on failure.
  static int64_t ExecuteInsert(yrSQLiteDB* aDB, int* anError, const char* aFormat, ...);
  static std::unique_ptr<yrSQLiteResultCursor> ExecuteCursor(yrSQLiteDB* aDB, int* anError, const char* aFormat, ...);
  static std::unique_ptr<yrSQLiteResultTable> ExecuteTable(yrSQLiteDB* aDB, int* anError, const char* aFormat, ...);
  // A cursor over a kept statement (see yrSQLiteResultCursor::Execute with values).
  static std::unique_ptr<yrSQLiteResultCursor> ExecuteCursorBound(yrSQLiteDB* aDB, int* anError,
                                                                  const std::vector<yrSQLiteBinding>& aValues,
                                                                  const char* aFormat, ...);
  static std::unique_ptr<yrSQLiteResultCursor> VExecuteCursor(yrSQLiteDB* aDB, int* anError, const char* aFormat,
                                                              va_list anArgs);
  static std::unique_ptr<yrSQLiteResultTable> VExecuteTable(yrSQLiteDB* aDB, int* anError, const char* aFormat,
                                                            va_list anArgs);
  static bool DoExecute(yrSQLiteDB* aDB, const char* aSQL, int* anError, int64_t* aRowID);
};

// Text to number as the database reads them: null or junk gives 0.
uint32_t yrSQLite_TextToUInt32(const char* aText);
yruint64 yrSQLite_TextToUInt64(const char* aText);

// The "LATIN1" collation: ASCII case and the accents of U+00C0..U+00FF folded away (yrLatin1.h).
// A consistent order: the folded texts compare byte by byte (a prefix first), then the byte lengths.
int yrStrNCmpLatin1(const char* aLeft, int aLeftLength, const char* aRight, int aRightLength);
int yrLatin1CollatingFunc(void* aUserData, int aLeftLength, const void* aLeft, int aRightLength, const void* aRight);
