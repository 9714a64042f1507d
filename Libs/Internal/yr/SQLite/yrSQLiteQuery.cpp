// Printf-style statement runners over one connection.
#include <ctype.h>
#include <string.h>

#include "yrLog.h"
#include "yrSQLiteDB.h"

namespace {

// sqlite3_vmprintf result, freed with the holder.
struct SQLText {
  char* mText = nullptr;
  SQLText(const char* aFormat, va_list anArgs) {
    if (aFormat != nullptr) mText = sqlite3_vmprintf(aFormat, anArgs);
  }
  ~SQLText() { sqlite3_free(mText); }
  SQLText(const SQLText&) = delete;
  SQLText& operator=(const SQLText&) = delete;
};

}  // namespace

bool yrSQLiteQuery::DoExecute(yrSQLiteDB* aDB, const char* aSQL, int* anError, int64_t* aRowID) {
  int theError = 0;
  if (aSQL == nullptr) {
    theError = kyrSQLite_ErrorFormat;
  } else {
    // The whole statement runs under the connection lock: an INSERT's row id is read before any other
    // thread's statement, and a BEGIN keeps the lock on this thread until the transaction ends.
    yrMutexLocker theLock(&aDB->mMutex);
    bool theWasAutoCommit = (aDB->GetDB() == nullptr) || (sqlite3_get_autocommit(aDB->GetDB()) != 0);
    {
      yrSQLiteResultCursor theCursor(aDB);
      if (!theCursor.Execute(aSQL)) {
        theError = theCursor.GetError();
      } else if (theCursor.Next()) {
        theError = kyrSQLite_ErrorRowReturned;
      } else {
        theError = theCursor.GetError();
        if (theError == SQLITE_DONE) theError = 0;
      }
      if ((theError == 0) && (aRowID != nullptr)) *aRowID = sqlite3_last_insert_rowid(aDB->GetDB());
    }
    aDB->NoteTransactionState(theWasAutoCommit);
  }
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
  int64_t theRowID = 0;
  if (!DoExecute(aDB, theSQL.mText, anError, &theRowID)) return 0;
  return theRowID;
}

std::unique_ptr<yrSQLiteResultCursor> yrSQLiteQuery::VExecuteCursor(yrSQLiteDB* aDB, int* anError,
                                                                    const char* aFormat, va_list anArgs) {
  SQLText theSQL(aFormat, anArgs);
  if (theSQL.mText == nullptr) {
    if (anError != nullptr) *anError = kyrSQLite_ErrorFormat;
    return nullptr;
  }
  auto theCursor = std::make_unique<yrSQLiteResultCursor>(aDB);
  bool theResult = theCursor->Execute(theSQL.mText);
  if (anError != nullptr) *anError = theCursor->GetError();
  if (!theResult) return nullptr;
  return theCursor;
}

std::unique_ptr<yrSQLiteResultCursor> yrSQLiteQuery::ExecuteCursor(yrSQLiteDB* aDB, int* anError,
                                                                   const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  auto theCursor = VExecuteCursor(aDB, anError, aFormat, theArgs);
  va_end(theArgs);
  return theCursor;
}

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
