// Printf-style statement runners over one connection.
#include <ctype.h>
#include <string.h>

#include "yrLog.h"
#include "yrSQLiteDB.h"

namespace {

// sqlite3_vmprintf result, freed with the holder.
struct SQLText {
  // Stays null when the format is null or sqlite3_vmprintf runs out of memory; the runners below
  // report either as kyrSQLite_ErrorFormat.
  char* mText = nullptr;
  SQLText(const char* aFormat, va_list anArgs) {
    if (aFormat != nullptr) mText = sqlite3_vmprintf(aFormat, anArgs);
  }
  // The text comes from SQLite's allocator, so it must go back through sqlite3_free, which ignores
  // null.
  ~SQLText() { sqlite3_free(mText); }
  // A copy would free the same text twice.
  SQLText(const SQLText&) = delete;
  SQLText& operator=(const SQLText&) = delete;
};

}  // namespace

namespace {

// The first five characters after leading blanks, upper-cased (fewer when the text is shorter).
void GetStatementPrefix(const char* aSQL, char aPrefix[6]) {
  while ((*aSQL != '\0') && isspace(static_cast<unsigned char>(*aSQL))) aSQL++;
  size_t i = 0;
  // "  commit;" gives "COMMI" and "end" gives "END". Words longer than five letters are cut, so
  // callers must compare with the cut form.
  for (; (i < 5) && (aSQL[i] != '\0'); i++) aPrefix[i] = static_cast<char>(toupper(static_cast<unsigned char>(aSQL[i])));
  aPrefix[i] = '\0';
}

}  // namespace

// Runs one statement for its effect: the prefix decides whether it is stepped and whether the lock
// spans the whole run, then a single step must end without a row. aRowID is written only after a
// successful step, so the caller sets its starting value. A null aSQL is accepted and becomes a
// format error.
bool yrSQLiteQuery::DoExecute(yrSQLiteDB* aDB, const char* aSQL, int* anError, int64_t* aRowID) {
  int theError = 0;
  if (aSQL == nullptr) {
    theError = kyrSQLite_ErrorFormat;
  } else {
    char thePrefix[6];
    GetStatementPrefix(aSQL, thePrefix);
    // Transaction brackets are compiled (so a typo still shows) but never run: each statement commits
    // by itself on this shared connection.
    const bool theStep = (strcmp(thePrefix, "BEGIN") != 0) && (strcmp(thePrefix, "COMMI") != 0) &&
                         (strcmp(thePrefix, "ROLLB") != 0);
    // An insert keeps the lock until its row id is read, so no other thread's insert comes between; the
    // same for any statement whose caller wants the row id.
    const bool theHoldLock = (strcmp(thePrefix, "INSER") == 0) || (aRowID != nullptr);
    // The lock is re-entrant, so the cursor can take it again inside this hold.
    if (theHoldLock) aDB->Lock(true);
    {
      // The inner block destroys the cursor before the lock is released below.
      yrSQLiteResultCursor theCursor(aDB);
      if (!theCursor.Execute(aSQL)) {
        theError = theCursor.GetError();
      } else if (theStep) {
        // One step only. A statement that answers a row, such as a SELECT, is reported as error 2,
        // though whatever that step did has already happened.
        if (theCursor.Next()) {
          theError = kyrSQLite_ErrorRowReturned;
        } else {
          theError = theCursor.GetError();
          // SQLITE_DONE (101) is the normal end of a statement, so callers see 0 for success.
          if (theError == SQLITE_DONE) theError = 0;
        }
        if ((theError == 0) && (aRowID != nullptr)) *aRowID = theCursor.GetInsertRowID();
      }
    }
    if (theHoldLock) aDB->Lock(false);
  }
  // Written on success too, so a caller's old error value does not linger.
  if (anError != nullptr) *anError = theError;
  if (theError != 0) yrLogError(kyrSQLite_LogModule, "Error '%d' in query '%s' \n", theError, aSQL ? aSQL : "(null)");
  return theError == 0;
}

bool yrSQLiteQuery::Execute(yrSQLiteDB* aDB, int* anError, const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  SQLText theSQL(aFormat, theArgs);
  va_end(theArgs);
  return DoExecute(aDB, theSQL.mText, anError, nullptr);
}

int64_t yrSQLiteQuery::ExecuteInsert(yrSQLiteDB* aDB, int* anError, const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  SQLText theSQL(aFormat, theArgs);
  va_end(theArgs);
  // Remains 0 when the statement succeeds without being stepped, as a BEGIN does.
  int64_t theRowID = 0;
  if (!DoExecute(aDB, theSQL.mText, anError, &theRowID)) return 0;
  return theRowID;
}

// Returns a cursor that the caller owns and that has not been stepped: the first row comes with
// the first Next. Failure gives null, with the reason only in anError; unlike DoExecute, nothing
// is logged here. The SQL text is freed on return, while the cursor lives on.
std::unique_ptr<yrSQLiteResultCursor> yrSQLiteQuery::VExecuteCursor(yrSQLiteDB* aDB, int* anError,
                                                                    const char* aFormat, va_list anArgs) {
  SQLText theSQL(aFormat, anArgs);
  if (theSQL.mText == nullptr) {
    if (anError != nullptr) *anError = kyrSQLite_ErrorFormat;
    return nullptr;
  }
  auto theCursor = std::make_unique<yrSQLiteResultCursor>(aDB);
  bool theResult = theCursor->Execute(theSQL.mText);
  // Copied before the failure return below, which destroys the cursor and its error with it.
  if (anError != nullptr) *anError = theCursor->GetError();
  if (!theResult) return nullptr;
  return theCursor;
}

// Two stages: aFormat and its arguments make the SQL text first, then aValues fill ?1, ?2... in
// it. Kept statements are found by that text, so a value that changes from run to run belongs in
// aValues; formatted into the text, it would make a different statement each time.
std::unique_ptr<yrSQLiteResultCursor> yrSQLiteQuery::ExecuteCursorBound(yrSQLiteDB* aDB, int* anError,
                                                                        const std::vector<yrSQLiteBinding>& aValues,
                                                                        const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  SQLText theSQL(aFormat, theArgs);
  va_end(theArgs);
  if (theSQL.mText == nullptr) {
    if (anError != nullptr) *anError = kyrSQLite_ErrorFormat;
    return nullptr;
  }
  auto theCursor = std::make_unique<yrSQLiteResultCursor>(aDB);
  const bool theResult = theCursor->Execute(theSQL.mText, aValues);
  if (anError != nullptr) *anError = theCursor->GetError();
  if (!theResult) return nullptr;
  return theCursor;
}

std::unique_ptr<yrSQLiteResultCursor> yrSQLiteQuery::ExecuteCursor(yrSQLiteDB* aDB, int* anError,
                                                                   const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  // The list is used up by this call, so it is only ended afterwards and not read again.
  auto theCursor = VExecuteCursor(aDB, anError, aFormat, theArgs);
  va_end(theArgs);
  return theCursor;
}

// Follows the same contract as VExecuteCursor: null on failure, the reason in anError, and the
// caller owns the result.
std::unique_ptr<yrSQLiteResultTable> yrSQLiteQuery::VExecuteTable(yrSQLiteDB* aDB, int* anError,
                                                                  const char* aFormat, va_list anArgs) {
  SQLText theSQL(aFormat, anArgs);
  if (theSQL.mText == nullptr) {
    if (anError != nullptr) *anError = kyrSQLite_ErrorFormat;
    return nullptr;
  }
  auto theTable = std::make_unique<yrSQLiteResultTable>(aDB);
  bool theResult = theTable->Execute(theSQL.mText);
  if (anError != nullptr) *anError = theTable->GetError();
  if (!theResult) return nullptr;
  return theTable;
}

std::unique_ptr<yrSQLiteResultTable> yrSQLiteQuery::ExecuteTable(yrSQLiteDB* aDB, int* anError,
                                                                 const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  auto theTable = VExecuteTable(aDB, anError, aFormat, theArgs);
  va_end(theArgs);
  return theTable;
}
