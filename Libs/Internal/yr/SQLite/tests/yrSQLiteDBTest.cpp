// The SQLite wrapper: statement runners, results, LATIN1 order, transaction brackets and busy waits.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "yrLog.h"
#include "yrSQLiteDB.h"

namespace {

class SQLiteTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    mDir = std::filesystem::temp_directory_path() /
           ("yrsqlite-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(mDir);
    std::filesystem::create_directories(mDir);
    mPath = (mDir / "test.db").string();
    ASSERT_TRUE(mDB.Open(mPath.c_str()));
    ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "CREATE TABLE T (K INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                      "V TEXT UNIQUE, N INTEGER);"));
  }
  void TearDown() override {
    mDB.Close();
    std::filesystem::remove_all(mDir);
    yrLog_SetLevel(3);
  }
  uint32_t Count() {
    uint32_t theCount = 0;
    EXPECT_TRUE(mDB.GetUInt32At(&theCount, 0, "SELECT COUNT(*) FROM T;"));
    return theCount;
  }

  std::filesystem::path mDir;
  std::string mPath;
  yrSQLiteDB mDB{false};
};

TEST_F(SQLiteTest, ExecuteResultCodes) {
  struct Case {
    const char* mSQL;
    bool mResult;
    int mError;
  } const kCases[] = {
      {"SELECT 1;", false, kyrSQLite_ErrorRowReturned},
      {"SELECT 1 WHERE 0;", true, 0},
      {"  UPDATE T SET N = 1;", true, 0},
      {"SELEC nonsense;", false, SQLITE_ERROR},
  };
  for (const Case& c : kCases) {
    int theError = -1;
    EXPECT_EQ(c.mResult, yrSQLiteQuery::Execute(&mDB, &theError, "%s", c.mSQL)) << c.mSQL;
    EXPECT_EQ(c.mError, theError) << c.mSQL;
  }
  int theError = -1;
  EXPECT_FALSE(yrSQLiteQuery::Execute(&mDB, &theError, nullptr));
  EXPECT_EQ(kyrSQLite_ErrorFormat, theError);
  EXPECT_EQ(nullptr, yrSQLiteQuery::ExecuteCursor(&mDB, &theError, nullptr));
  EXPECT_EQ(kyrSQLite_ErrorFormat, theError);
  EXPECT_EQ(nullptr, yrSQLiteQuery::ExecuteTable(&mDB, &theError, nullptr));
  EXPECT_EQ(kyrSQLite_ErrorFormat, theError);
}

TEST_F(SQLiteTest, InsertGivesRowIdOrZeroWithCode) {
  int theError = -1;
  EXPECT_EQ(1, yrSQLiteQuery::ExecuteInsert(&mDB, &theError, "INSERT INTO T(V) VALUES (%Q);", "it's"));
  EXPECT_EQ(0, theError);
  EXPECT_EQ(2, yrSQLiteQuery::ExecuteInsert(&mDB, &theError, "INSERT INTO T(V) VALUES (%Q);", nullptr));
  EXPECT_EQ(0, yrSQLiteQuery::ExecuteInsert(&mDB, &theError, "INSERT INTO T(V) VALUES (%Q);", "it's"));
  EXPECT_EQ(SQLITE_CONSTRAINT, theError);
  EXPECT_EQ(0, yrSQLiteQuery::ExecuteInsert(&mDB, &theError, "INSERT INTO Missing(V) VALUES (1);"));
  EXPECT_EQ(SQLITE_ERROR, theError);
  // %q keeps quotes inside the literal: the text comes back as written.
  yrCString theText;
  EXPECT_TRUE(mDB.GetStringAt(&theText, 0, "SELECT V FROM T WHERE V = '%q';", "it's"));
  EXPECT_STREQ("it's", theText.c_str());
}

TEST_F(SQLiteTest, SingleValueHelpers) {
  EXPECT_TRUE(mDB.TableExists("T"));
  EXPECT_FALSE(mDB.TableExists("Maintenance"));
  EXPECT_FALSE(mDB.TableExists("T' OR '1'='1"));
  uint32_t theValue = 99;
  EXPECT_FALSE(mDB.GetUInt32At(&theValue, 0, "SELECT N FROM T;"));
  EXPECT_EQ(0u, theValue);
  yruint64 theBig = 99;
  EXPECT_TRUE(mDB.GetUInt64At(&theBig, 0, "SELECT %lld;", 5000000000LL));
  EXPECT_EQ(5000000000ULL, theBig);
  yrCString theText("x");
  EXPECT_FALSE(mDB.GetStringAt(&theText, 3, "SELECT 1;"));  // no such column
  EXPECT_TRUE(theText.IsEmpty());
  EXPECT_EQ(0u, yrSQLite_TextToUInt32(nullptr));
  EXPECT_EQ(0u, yrSQLite_TextToUInt32("abc"));
}

// A missing table and a schema that cannot be read both answer false; the error tells them apart, and a
// statement that meets a damaged file is noted once for the owner of the connection.
TEST_F(SQLiteTest, TableExistsTellsAMissingTableFromAnUnreadableFile) {
  int theError = -1;
  EXPECT_FALSE(mDB.TableExists("Maintenance", &theError));
  EXPECT_EQ(0, theError);
  EXPECT_TRUE(mDB.TableExists("T", &theError));
  EXPECT_EQ(0, theError);
  EXPECT_FALSE(mDB.TakeDamageSeen());

  const std::string theNoise = (mDir / "noise.db").string();
  std::ofstream(theNoise, std::ios::binary) << std::string(8192, 'x');
  yrSQLiteDB theOther(false);
  ASSERT_TRUE(theOther.Open(theNoise.c_str()));
  EXPECT_FALSE(theOther.TableExists("T", &theError));
  EXPECT_EQ(SQLITE_NOTADB, theError);
  EXPECT_TRUE(theOther.TakeDamageSeen());
  EXPECT_FALSE(theOther.TakeDamageSeen()) << "cleared by the first call";

  struct Case {
    int mCode;
    bool mfDamage;
  } const kCases[] = {{SQLITE_CORRUPT, true},  {SQLITE_NOTADB, true},   {SQLITE_CORRUPT_INDEX, true},
                      {SQLITE_IOERR, false},   {SQLITE_FULL, false},    {SQLITE_CANTOPEN, false},
                      {SQLITE_BUSY, false},    {SQLITE_PERM, false},    {SQLITE_IOERR_SHMSIZE, false},
                      {SQLITE_READONLY, false}, {SQLITE_OK, false}};
  for (const Case& c : kCases) EXPECT_EQ(c.mfDamage, yrSQLiteDB::IsDamageError(c.mCode)) << c.mCode;
}

TEST_F(SQLiteTest, CursorAndTableAccess) {
  ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V, N) VALUES ('a', 1), ('b', NULL);"));
  auto theCursor = yrSQLiteQuery::ExecuteCursor(&mDB, nullptr, "SELECT K, V, N FROM T ORDER BY K;");
  ASSERT_NE(nullptr, theCursor);
  unsigned theAsserts = yrAssert_GetCount();
  // Before the first row nothing is there, and asking does not crash.
  EXPECT_FALSE(theCursor->HasField("V"));
  EXPECT_EQ(nullptr, theCursor->GetField(0));
  EXPECT_EQ(0u, theCursor->GetField_UInt32(1));
  EXPECT_GT(yrAssert_GetCount(), theAsserts);
  ASSERT_TRUE(theCursor->Next());
  unsigned theIndex = 0;
  EXPECT_TRUE(theCursor->HasField("V", &theIndex));
  EXPECT_STREQ("a", theCursor->GetField(theIndex));
  EXPECT_TRUE(theCursor->HasFieldNotNull("N"));
  const char* theText = nullptr;
  int64_t theNumber = 0;
  EXPECT_TRUE(theCursor->GetTextNotNull("V", &theText));
  EXPECT_STREQ("a", theText);
  EXPECT_TRUE(theCursor->GetInt64NotNull("N", &theNumber));
  EXPECT_EQ(1, theNumber);
  EXPECT_TRUE(theCursor->GetTextNotNull("N", &theText));  // a number read as text
  EXPECT_STREQ("1", theText);
  EXPECT_FALSE(theCursor->GetTextNotNull("Nope", &theText));
  EXPECT_EQ(kyrSQLite_NoColumn, theCursor->GetFieldIndex("Nope"));
  EXPECT_EQ(nullptr, theCursor->GetField(17));
  ASSERT_TRUE(theCursor->Next());
  EXPECT_FALSE(theCursor->HasFieldNotNull("N"));
  // NULL reads as absent and leaves the caller's value alone.
  theNumber = 7;
  theText = "kept";
  EXPECT_FALSE(theCursor->GetInt64NotNull("N", &theNumber));
  EXPECT_FALSE(theCursor->GetTextNotNull("N", &theText));
  EXPECT_EQ(7, theNumber);
  EXPECT_STREQ("kept", theText);
  EXPECT_EQ(nullptr, theCursor->GetField(2));
  EXPECT_FALSE(theCursor->Next());
  EXPECT_EQ(SQLITE_DONE, theCursor->GetError());
  EXPECT_EQ(2u, theCursor->GetRowPosition());

  auto theTable = yrSQLiteQuery::ExecuteTable(&mDB, nullptr, "SELECT V, N FROM T ORDER BY K;");
  ASSERT_NE(nullptr, theTable);
  EXPECT_EQ(2u, theTable->GetRowCount());
  EXPECT_TRUE(theTable->HasField(1, 1));
  EXPECT_FALSE(theTable->HasField(2, 0));
  EXPECT_FALSE(theTable->HasField(0, 2));
  EXPECT_STREQ("b", theTable->GetField(1, 0));
  EXPECT_EQ(nullptr, theTable->GetField(1, 1));
  EXPECT_EQ(nullptr, theTable->GetField(5, 5));
  unsigned theColumn = 9;
  EXPECT_TRUE(theTable->HasColumn("N", &theColumn));
  EXPECT_EQ(1u, theColumn);

  int theError = 0;
  EXPECT_EQ(nullptr, yrSQLiteQuery::ExecuteCursor(&mDB, &theError, "SELECT * FROM Missing;"));
  EXPECT_EQ(SQLITE_ERROR, theError);
}

TEST_F(SQLiteTest, UserDataIsFreedWithTheCursor) {
  static int sFreed = 0;
  sFreed = 0;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(&mDB, nullptr, "SELECT 1;");
    ASSERT_NE(nullptr, theCursor);
    theCursor->SetUserData(&sFreed, [](void* aData) { (*static_cast<int*>(aData))++; });
    EXPECT_EQ(&sFreed, theCursor->GetUserData());
  }
  EXPECT_EQ(1, sFreed);
}

TEST(SQLiteInfo, Text) {
  yrCString theInfo = yrSQLiteDB::GetInfo();
  EXPECT_TRUE(theInfo.StartsWith("SQLite Information:\n  Version: "));
  EXPECT_TRUE(theInfo.EndsWith("\n      SSE: disabled\n    Debug: off\n  IOTrace: off"));
  EXPECT_TRUE(theInfo.Contains("\n   Thread: safe"));
}

// ---------------------------------------------------------------------------------------------
// LATIN1

int Sign(int aValue) { return (aValue > 0) - (aValue < 0); }
int Collate(const std::string& a, const std::string& b) {
  return Sign(yrLatin1CollatingFunc(nullptr, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
                                    b.data()));
}

TEST(Latin1, PairsCompareAsFolded) {
  struct Case {
    const char* mLeft;
    const char* mRight;
    int mSign;
  } const kCases[] = {
      {"A", "a", 0},
      {"abc", "ABC", 0},
      {"a", "ab", -1},
      {"ab", "b", -1},
      {"e", "\xC3\xA9", -1},          // e before é: same folded text, fewer bytes
      {"\xC3\x89", "\xC3\xA9", 0},     // É = é
      {"\xC3\xA9", "ea", -1},          // é folds to "e", a prefix of "ea"
      {"\xC3\xA9", "eb", -1},
      {"ea", "eb", -1},
      {"caf\xC3\xA9", "cafe", 1},
      {"\xC3\x9F", "s", 1},            // ß folds to s, longer
      {"\xC3\xB7", "/", 1},            // division sign folds to "/"
      {"\xC3", "c", 1},                // a lone lead byte stays itself
      {"", "", 0},
      {"", "a", -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.mSign, Collate(c.mLeft, c.mRight)) << c.mLeft << " vs " << c.mRight;
    EXPECT_EQ(-c.mSign, Collate(c.mRight, c.mLeft)) << c.mRight << " vs " << c.mLeft;
  }
}

TEST(Latin1, IsATotalOrder) {
  const std::vector<std::string> kTexts = {"", "a", "A", "ab", "b", "e", "\xC3\xA9", "\xC3\x89", "ea", "eb",
                                           "E", "\xC3\xA9" "a", "eA", "\xC3", "\xC3\x28", "z", "\xC3\xBF", "y"};
  for (const auto& a : kTexts)
    for (const auto& b : kTexts)
      for (const auto& c : kTexts) {
        if ((Collate(a, b) <= 0) && (Collate(b, c) <= 0)) {
          EXPECT_LE(Collate(a, c), 0) << a << "|" << b << "|" << c;
        }
        if ((Collate(a, b) == 0) && (Collate(b, c) == 0)) {
          EXPECT_EQ(Collate(a, c), 0) << a << "|" << b << "|" << c;
        }
      }
}

TEST_F(SQLiteTest, Latin1OrderInSQL) {
  for (const char* theText : {"b", "A", "ab", "\xC3\xA9", "e"})
    ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES (%Q);", theText));
  ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('a');"));
  auto theTable = yrSQLiteQuery::ExecuteTable(&mDB, nullptr, "SELECT V FROM T ORDER BY V COLLATE LATIN1, V;");
  ASSERT_NE(nullptr, theTable);
  std::vector<std::string> theOrder;
  for (unsigned i = 0; i < theTable->GetRowCount(); i++) theOrder.push_back(theTable->GetField(i, 0));
  EXPECT_EQ((std::vector<std::string>{"A", "a", "ab", "b", "e", "\xC3\xA9"}), theOrder);
}

// ---------------------------------------------------------------------------------------------
// Transactions and busy waits

// A yrSQLiteTransaction is a real one: committed whole or taken back whole; another thread's statement
// waits for its end and is neither inside it nor taken back with it.
TEST_F(SQLiteTest, TransactionObjectCommitsOrRollsBackWholeAndKeepsOtherThreadsOut) {
  {
    yrSQLiteTransaction theBatch(&mDB);
    ASSERT_TRUE(theBatch.IsOpen());
    EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('kept1');"));
    EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('kept2');"));
    EXPECT_TRUE(theBatch.Commit());
  }
  EXPECT_EQ(2u, Count());
  std::atomic<bool> theOtherDone{false};
  std::thread theOther;
  {
    yrSQLiteTransaction theBatch(&mDB);
    ASSERT_TRUE(theBatch.IsOpen());
    EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('gone');"));
    theOther = std::thread([&] {
      EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('other');"));
      theOtherDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(theOtherDone.load());  // waits for the transaction's end
    EXPECT_EQ(3u, Count());
  }  // not committed: rolled back
  theOther.join();
  EXPECT_TRUE(theOtherDone.load());
  uint32_t theGone = 1;
  EXPECT_TRUE(mDB.GetUInt32At(&theGone, 0, "SELECT COUNT(*) FROM T WHERE V = 'gone';"));
  EXPECT_EQ(0u, theGone);
  EXPECT_EQ(3u, Count());  // kept1, kept2 and the other thread's row
  EXPECT_NE(0, sqlite3_get_autocommit(mDB.GetDB()));
}

TEST_F(SQLiteTest, TransactionStatementsAreCompiledButNeverRun) {
  // Each bracket answers success, and the insert between them is committed at once: a second
  // connection sees it before the "COMMIT", and a "ROLLBACK" takes nothing back.
  yrSQLiteDB theReader(false);
  ASSERT_TRUE(theReader.Open(mPath.c_str()));
  const char* const kBrackets[][2] = {
      {"BEGIN IMMEDIATE;", "ROLLBACK;"},
      {"begin immediate;", "commit;"},
      {"   \t BEGIN;", "\n  rollback;"},
      {"Begin Transaction;", "  COMMIT;"},
  };
  uint32_t theRows = 0;
  for (const auto& b : kBrackets) {
    int theError = -1;
    EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, &theError, "%s", b[0])) << b[0];
    EXPECT_EQ(0, theError);
    EXPECT_NE(0, sqlite3_get_autocommit(mDB.GetDB())) << b[0];
    EXPECT_EQ(++theRows, static_cast<uint32_t>(yrSQLiteQuery::ExecuteInsert(&mDB, nullptr, "INSERT INTO T(V) VALUES (%Q);", b[0])));
    uint32_t theSeen = 0;
    EXPECT_TRUE(theReader.GetUInt32At(&theSeen, 0, "SELECT COUNT(*) FROM T;"));
    EXPECT_EQ(theRows, theSeen) << b[0];
    EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, &theError, "%s", b[1])) << b[1];
    EXPECT_EQ(0, theError);
    EXPECT_EQ(theRows, Count()) << b[1];
  }
  // "COMMIT" with no transaction open is not an error either: nothing is run.
  EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "COMMIT;"));
  // A bracket that does not compile still fails, and short texts are no brackets.
  int theError = 0;
  EXPECT_FALSE(yrSQLiteQuery::Execute(&mDB, &theError, "BEGIN NONSENSE;"));
  EXPECT_EQ(SQLITE_ERROR, theError);
  EXPECT_FALSE(yrSQLiteQuery::Execute(&mDB, &theError, "BEG"));
  EXPECT_EQ(SQLITE_ERROR, theError);
}

TEST_F(SQLiteTest, InsertsOfTwoThreadsGetTheirOwnRowIds) {
  constexpr int kPerThread = 200;
  std::vector<int64_t> theIDs[2];
  std::thread theThreads[2];
  for (int t = 0; t < 2; t++)
    theThreads[t] = std::thread([&, t] {
      for (int i = 0; i < kPerThread; i++)
        theIDs[t].push_back(yrSQLiteQuery::ExecuteInsert(&mDB, nullptr, "INSERT INTO T(V, N) VALUES ('%d-%d', %d);", t, i, t));
    });
  for (auto& theThread : theThreads) theThread.join();
  for (int t = 0; t < 2; t++)
    for (int64_t theID : theIDs[t]) {
      uint32_t theOwner = 9;
      ASSERT_TRUE(mDB.GetUInt32At(&theOwner, 0, "SELECT N FROM T WHERE K = %lld;", static_cast<long long>(theID)));
      EXPECT_EQ(static_cast<uint32_t>(t), theOwner);
    }
}

TEST_F(SQLiteTest, BusyWaitEndsWhenTheOtherConnectionCommits) {
  // The other connection holds a write lock through SQLite itself: the wrapper runs no transactions.
  yrSQLiteDB theOther(false);
  ASSERT_TRUE(theOther.Open(mPath.c_str()));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(theOther.GetDB(), "BEGIN IMMEDIATE; INSERT INTO T(V) VALUES ('held');", nullptr,
                                    nullptr, nullptr));
  std::atomic<bool> theStarted{false};
  bool theResult = false;
  std::thread theWriter([&] {
    theStarted = true;
    theResult = yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('waited');");
  });
  while (!theStarted) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(theOther.GetDB(), "COMMIT;", nullptr, nullptr, nullptr));
  theWriter.join();
  EXPECT_TRUE(theResult);
  EXPECT_EQ(2u, Count());

  // With a short limit the wait gives up with SQLITE_BUSY instead of hanging.
  mDB.SetBusyTimeOutMs(40);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(theOther.GetDB(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr));
  int theError = 0;
  EXPECT_FALSE(yrSQLiteQuery::Execute(&mDB, &theError, "INSERT INTO T(V) VALUES ('late');"));
  EXPECT_EQ(SQLITE_BUSY, theError);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(theOther.GetDB(), "ROLLBACK;", nullptr, nullptr, nullptr));
}

// A statement with bound values is kept when its cursor goes and runs again with other values: every
// run sees its own window and text, a cursor left half read or two alive at once do not mix, a changed
// table is seen, and the kept statements never hold the connection open.
TEST_F(SQLiteTest, KeptStatementsRunAgainWithNewValues) {
  for (int i = 1; i <= 12; ++i)
    ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T (V, N) VALUES ('v%02d', %d);", i, i));
  const char kSQL[] = "SELECT N FROM T WHERE V >= ?3 ORDER BY V LIMIT ?1 OFFSET ?2;";
  auto Run = [&](int64_t aLimit, int64_t anOffset, const std::string& aFrom, int aRows = -1) {
    auto theCursor = yrSQLiteQuery::ExecuteCursorBound(&mDB, nullptr, {aLimit, anOffset, yrSQLiteBinding(aFrom)}, "%s", kSQL);
    std::vector<int> theRows;
    while (theCursor && (aRows < 0 || static_cast<int>(theRows.size()) < aRows) && theCursor->Next())
      theRows.push_back(static_cast<int>(theCursor->GetField_UInt32(0)));
    return theRows;
  };
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Run(3, 0, ""));
  EXPECT_EQ((std::vector<int>{5, 6}), Run(2, 4, ""));
  EXPECT_EQ((std::vector<int>{11, 12}), Run(-1, 1, "v10"));
  EXPECT_EQ((std::vector<int>{1}), Run(-1, 0, "", 1));  // left half read
  EXPECT_EQ((std::vector<int>{7, 8, 9}), Run(3, 6, ""));
  {
    auto theFirst = yrSQLiteQuery::ExecuteCursorBound(&mDB, nullptr, {2, 0, yrSQLiteBinding(std::string("v05"))}, "%s", kSQL);
    auto theSecond = yrSQLiteQuery::ExecuteCursorBound(&mDB, nullptr, {2, 0, yrSQLiteBinding(std::string("v11"))}, "%s", kSQL);
    ASSERT_TRUE(theFirst && theSecond);
    ASSERT_TRUE(theFirst->Next() && theSecond->Next());
    EXPECT_EQ(5u, theFirst->GetField_UInt32(0));
    EXPECT_EQ(11u, theSecond->GetField_UInt32(0));
    ASSERT_TRUE(theFirst->Next() && theSecond->Next());
    EXPECT_EQ(6u, theFirst->GetField_UInt32(0));
    EXPECT_EQ(12u, theSecond->GetField_UInt32(0));
  }
  ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "DELETE FROM T WHERE N < 3;"));
  EXPECT_EQ((std::vector<int>{3, 4}), Run(2, 0, ""));
  // Many texts: the oldest kept ones give way, each still answers.
  for (int i = 0; i < 40; ++i) {
    auto theCursor = yrSQLiteQuery::ExecuteCursorBound(&mDB, nullptr, {static_cast<int64_t>(i)}, "SELECT ?1 + %d;", i);
    ASSERT_TRUE(theCursor && theCursor->Next());
    EXPECT_EQ(static_cast<uint32_t>(2 * i), theCursor->GetField_UInt32(0));
  }
  EXPECT_EQ((std::vector<int>{12}), Run(5, 0, "v12"));
  EXPECT_TRUE(mDB.Close());
  ASSERT_TRUE(mDB.Open(mPath.c_str()));
  EXPECT_EQ((std::vector<int>{10, 11}), Run(2, 0, "v10"));
}

// Column names asked row after row are answered from what was asked before; a buffer that names
// another column later is answered for its new text.
TEST_F(SQLiteTest, ColumnNamesAskedAgain) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(&mDB, nullptr, "SELECT 1 AS A, 2 AS B, 3 AS A;");
  ASSERT_TRUE(theCursor && theCursor->Next());
  char theName[8] = "A";
  unsigned theIndex = 99;
  for (int theRound = 0; theRound < 2; ++theRound) {
    strcpy(theName, "A");
    EXPECT_TRUE(theCursor->HasField(theName, &theIndex));
    EXPECT_EQ(0u, theIndex);  // the first column of a name
    strcpy(theName, "B");
    EXPECT_TRUE(theCursor->HasField(theName, &theIndex));
    EXPECT_EQ(1u, theIndex);
    strcpy(theName, "C");
    EXPECT_FALSE(theCursor->HasField(theName, &theIndex));
    EXPECT_TRUE(theCursor->HasField("B", &theIndex));
    EXPECT_EQ(1u, theIndex);
    EXPECT_FALSE(theCursor->HasField("Z"));
  }
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(theCursor->HasField(("X" + std::to_string(i)).c_str()));
  EXPECT_TRUE(theCursor->HasField("A", &theIndex));
  EXPECT_EQ(0u, theIndex);
}

// A column's value read with each row keeps up with its stored type row by row (the same column an
// integer, a text, NULL, a real or a blob), for columns asked from the first row and from a later one.
TEST_F(SQLiteTest, NamedColumnsFollowTheTypeOfEachRow) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      &mDB, nullptr,
      "SELECT * FROM (SELECT 1 AS R, 42 AS V, 'later' AS W UNION ALL SELECT 2, 'text', 7 UNION ALL "
      "SELECT 3, NULL, NULL UNION ALL SELECT 4, 2.5, 'w' UNION ALL SELECT 5, x'41', 3) ORDER BY R;");
  ASSERT_NE(nullptr, theCursor);
  struct Row {
    int64_t mInteger;   // as a number (text and blobs give 0, a real its whole part)
    const char* mText;  // null: NULL
    bool mfReal;
  };
  const Row kRows[] = {{42, "42", false}, {0, "text", false}, {0, nullptr, false}, {2, "2.5", true}, {0, "A", false}};
  for (const Row& theRow : kRows) {
    ASSERT_TRUE(theCursor->Next());
    SCOPED_TRACE(theCursor->GetRowPosition());
    int64_t theInteger = -1;
    EXPECT_EQ(theRow.mText != nullptr, theCursor->GetInt64NotNull("V", &theInteger));
    EXPECT_EQ(theRow.mText != nullptr ? theRow.mInteger : -1, theInteger);
    double theReal = 0.0;
    EXPECT_EQ(theRow.mfReal, theCursor->GetReal("V", &theReal));
    if (theRow.mfReal) {
      EXPECT_EQ(2.5, theReal);
    }
    const char* theText = nullptr;
    EXPECT_EQ(theRow.mText != nullptr, theCursor->GetTextNotNull("V", &theText));
    if (theRow.mText != nullptr) {
      EXPECT_STREQ(theRow.mText, theText);
    }
    EXPECT_EQ(theRow.mText == nullptr, theCursor->IsFieldNull(theCursor->GetFieldIndex("V")));
    // W asked from the second row on only.
    if (theCursor->GetRowPosition() >= 2) {
      const bool fNull = theCursor->GetRowPosition() == 3;
      EXPECT_EQ(!fNull, theCursor->HasFieldNotNull("W"));
      EXPECT_EQ(!fNull, theCursor->GetTextNotNull("W", &theText));
      if (!fNull) {
        EXPECT_STREQ(theCursor->GetField(2), theText);
      }
    }
  }
  EXPECT_FALSE(theCursor->Next());
}

// A fixed list of names resolves once to the columns' indexes (-1 for none, all -1 before a row);
// the by-index getters follow each row's types as the named ones do.
TEST_F(SQLiteTest, ColumnListGivesIndexesForTheByIndexGetters) {
  static const char* const kNames[] = {"V", "Z", "A", "W"};
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      &mDB, nullptr,
      "SELECT * FROM (SELECT 1 AS A, 42 AS V, 'w' AS W UNION ALL SELECT 2, NULL, 2.5 UNION ALL "
      "SELECT 3, 'text', NULL) ORDER BY A;");
  ASSERT_NE(nullptr, theCursor);
  const int* theNone = theCursor->GetColumnList(kNames, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(-1, theNone[i]);
  struct Row {
    bool mfInteger;
    const char* mText;  // V as text, null: NULL
    bool mfRealW;
  };
  const Row kRows[] = {{true, "42", false}, {false, nullptr, true}, {false, "text", false}};
  for (const Row& theRow : kRows) {
    ASSERT_TRUE(theCursor->Next());
    SCOPED_TRACE(theCursor->GetRowPosition());
    const int* theColumns = theCursor->GetColumnList(kNames, 4);
    EXPECT_EQ(theColumns, theCursor->GetColumnList(kNames, 4));  // kept, not resolved again
    EXPECT_EQ(1, theColumns[0]);
    EXPECT_EQ(-1, theColumns[1]);
    EXPECT_EQ(0, theColumns[2]);
    EXPECT_EQ(2, theColumns[3]);
    int64_t theInteger = -1;
    EXPECT_EQ(theRow.mText != nullptr, theCursor->GetInt64NotNullAt(theColumns[0], &theInteger));
    if (theRow.mfInteger) {
      EXPECT_EQ(42, theInteger);
    }
    const char* theText = nullptr;
    EXPECT_EQ(theRow.mText != nullptr, theCursor->GetTextNotNullAt(theColumns[0], &theText));
    if (theRow.mText != nullptr) {
      EXPECT_STREQ(theRow.mText, theText);
    }
    EXPECT_EQ(theRow.mText == nullptr, theCursor->IsNullAt(theColumns[0]));
    double theReal = 0.0;
    EXPECT_EQ(theRow.mfRealW, theCursor->GetRealAt(theColumns[3], &theReal));
    if (theRow.mfRealW) {
      EXPECT_EQ(2.5, theReal);
    }
    EXPECT_EQ(theCursor->GetRowPosition() == 3, theCursor->IsNullAt(theColumns[3]));
    // A name that is no column: missing for every getter.
    EXPECT_FALSE(theCursor->GetTextNotNullAt(theColumns[1], &theText));
    EXPECT_FALSE(theCursor->GetInt64NotNullAt(theColumns[1], &theInteger));
    EXPECT_FALSE(theCursor->GetRealAt(theColumns[1], &theReal));
    EXPECT_TRUE(theCursor->IsNullAt(theColumns[1]));
  }
  EXPECT_FALSE(theCursor->Next());
}

TEST_F(SQLiteTest, CloseAndReopen) {
  EXPECT_TRUE(mDB.Close());
  EXPECT_TRUE(mDB.Close());
  int theError = 0;
  EXPECT_FALSE(yrSQLiteQuery::Execute(&mDB, &theError, "SELECT 1 WHERE 0;"));
  EXPECT_EQ(SQLITE_MISUSE, theError);
  ASSERT_TRUE(mDB.Open(mPath.c_str()));
  EXPECT_TRUE(mDB.TableExists("T"));
}

}  // namespace
