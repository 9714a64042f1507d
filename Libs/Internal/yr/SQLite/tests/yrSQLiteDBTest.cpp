// The SQLite wrapper: statement runners, results, LATIN1 order, transactions and busy waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
  EXPECT_EQ(kyrSQLite_NoColumn, theCursor->GetFieldIndex("Nope"));
  EXPECT_EQ(nullptr, theCursor->GetField(17));
  ASSERT_TRUE(theCursor->Next());
  EXPECT_FALSE(theCursor->HasFieldNotNull("N"));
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

TEST_F(SQLiteTest, TransactionsAreReal) {
  struct Case {
    const char* mBegin;
    const char* mEnd;
    uint32_t mRowsAfter;
  } const kCases[] = {
      {"BEGIN IMMEDIATE;", "COMMIT;", 1},
      {"BEGIN IMMEDIATE;", "ROLLBACK;", 0},
      {"  begin;", "  rollback;", 0},
      {"begin immediate;", "commit;", 1},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "DELETE FROM T;"));
    ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "%s", c.mBegin));
    ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('x');"));
    ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "%s", c.mEnd));
    EXPECT_EQ(c.mRowsAfter, Count()) << c.mBegin << " " << c.mEnd;
  }
  // A COMMIT without a transaction fails visibly.
  int theError = 0;
  EXPECT_FALSE(yrSQLiteQuery::Execute(&mDB, &theError, "COMMIT;"));
  EXPECT_EQ(SQLITE_ERROR, theError);
}

TEST_F(SQLiteTest, OtherThreadsStayOutOfAnOpenTransaction) {
  ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "BEGIN IMMEDIATE;"));
  ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('mine');"));
  std::atomic<bool> theStarted{false};
  std::atomic<bool> theDone{false};
  std::thread theOther([&] {
    theStarted = true;
    EXPECT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('other');"));
    theDone = true;
  });
  while (!theStarted) std::this_thread::yield();
  // The other thread is now blocked on the connection lock, not inside the transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(theDone);
  ASSERT_TRUE(yrSQLiteQuery::Execute(&mDB, nullptr, "ROLLBACK;"));
  theOther.join();
  yrCString theText;
  EXPECT_TRUE(mDB.GetStringAt(&theText, 0, "SELECT group_concat(V) FROM T;"));
  EXPECT_STREQ("other", theText.c_str());
}

TEST_F(SQLiteTest, BusyWaitEndsWhenTheOtherConnectionCommits) {
  yrSQLiteDB theOther(false);
  ASSERT_TRUE(theOther.Open(mPath.c_str()));
  ASSERT_TRUE(yrSQLiteQuery::Execute(&theOther, nullptr, "BEGIN IMMEDIATE;"));
  ASSERT_TRUE(yrSQLiteQuery::Execute(&theOther, nullptr, "INSERT INTO T(V) VALUES ('held');"));
  std::atomic<bool> theStarted{false};
  bool theResult = false;
  std::thread theWriter([&] {
    theStarted = true;
    theResult = yrSQLiteQuery::Execute(&mDB, nullptr, "INSERT INTO T(V) VALUES ('waited');");
  });
  while (!theStarted) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(yrSQLiteQuery::Execute(&theOther, nullptr, "COMMIT;"));
  theWriter.join();
  EXPECT_TRUE(theResult);
  EXPECT_EQ(2u, Count());

  // With a short limit the wait gives up with SQLITE_BUSY instead of hanging.
  mDB.SetBusyTimeOutMs(40);
  ASSERT_TRUE(yrSQLiteQuery::Execute(&theOther, nullptr, "BEGIN IMMEDIATE;"));
  int theError = 0;
  EXPECT_FALSE(yrSQLiteQuery::Execute(&mDB, &theError, "INSERT INTO T(V) VALUES ('late');"));
  EXPECT_EQ(SQLITE_BUSY, theError);
  ASSERT_TRUE(yrSQLiteQuery::Execute(&theOther, nullptr, "ROLLBACK;"));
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
