// String lists and the comma-separated form; pointer lists; property lists.
#include <string.h>

#include "yrMemory.h"
#include "yrPropertyList.h"
#include "yrPtrList.h"
#include "yrStringList.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CSVCase {
  const char* mText;
  std::vector<std::string> mItems;
  const char* mWritten;  // null: written back as mText
};

void PrintTo(const CSVCase& aCase, std::ostream* anOut) { *anOut << '"' << aCase.mText << '"'; }

class yrCSVStringListTest : public ::testing::TestWithParam<CSVCase> {};

TEST_P(yrCSVStringListTest, ReadsItemsAndWritesThemBack) {
  const CSVCase& theCase = GetParam();
  yrCSVStringList theList(theCase.mText);
  std::vector<std::string> theItems;
  for (const yrCString& theItem : theList) theItems.push_back(theItem.str());
  EXPECT_EQ(theCase.mItems, theItems);
  EXPECT_EQ(theCase.mWritten != nullptr ? theCase.mWritten : theCase.mText, theList.GetCSV());
  // What is written reads back to the same items.
  yrCSVStringList theAgain(theList.GetCSV().c_str());
  std::vector<std::string> theAgainItems;
  for (const yrCString& theItem : theAgain) theAgainItems.push_back(theItem.str());
  EXPECT_EQ(theItems, theAgainItems);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, yrCSVStringListTest,
    ::testing::Values(CSVCase{"", {}, nullptr}, CSVCase{"a", {"a"}, nullptr},
                      CSVCase{"Xbox/,XBMC/,Windows-Media-Player/", {"Xbox/", "XBMC/", "Windows-Media-Player/"}, nullptr},
                      CSVCase{"a,,b", {"a", "", "b"}, nullptr}, CSVCase{"a,", {"a", ""}, nullptr},
                      CSVCase{",", {"", ""}, nullptr}, CSVCase{" a , b ", {" a ", " b "}, nullptr},
                      CSVCase{"a\\,b,c", {"a,b", "c"}, nullptr}, CSVCase{"a\\\\,b", {"a\\", "b"}, nullptr},
                      CSVCase{"a\\\\\\,b", {"a\\,b"}, nullptr},
                      // A backslash before an ordinary character just keeps it; a last lone one stays.
                      CSVCase{"\\x\\y", {"xy"}, "xy"}, CSVCase{"a\\", {"a\\"}, "a\\\\"}));

TEST(yrCSVStringListOpsTest, FindAppendAndEscape) {
  yrCSVStringList theList("dc:title,upnp:objectUpdateID");
  EXPECT_EQ(1u, theList.Find("upnp:objectUpdateID"));
  EXPECT_EQ(yrStringList::npos, theList.Find("UPNP:OBJECTUPDATEID"));
  EXPECT_EQ(1u, theList.Find("UPNP:OBJECTUPDATEID", true));
  theList.Append("with,comma");
  theList.AppendCSV("x,y");
  EXPECT_EQ(5u, theList.GetCount());
  EXPECT_EQ("dc:title,upnp:objectUpdateID,with\\,comma,x,y", theList.GetCSV());
  EXPECT_EQ("a\\\\b\\,c", yrCSVStringList::Escape("a\\b,c"));
  EXPECT_EQ("", theList.Get(99));
}

TEST(yrStringListOpsTest, EditSortJoinSplit) {
  yrStringList theList = yrStringList::Split("b;A;c;a", ';');
  ASSERT_EQ(4u, theList.GetCount());
  EXPECT_EQ(2u, theList.Remove("A", true));
  theList.Insert(0, "z");
  theList.Insert(99, "m");
  EXPECT_TRUE(theList.Set(1, "B"));
  EXPECT_FALSE(theList.Set(9, "x"));
  EXPECT_EQ("z|B|c|m", theList.Join("|"));
  theList.Sort(true);
  EXPECT_EQ("B,c,m,z", theList.Join(","));
  EXPECT_TRUE(theList.RemoveAt(0));
  EXPECT_FALSE(theList.RemoveAt(5));
  EXPECT_EQ(0u, yrStringList::Split("", ',').GetCount());
}

TEST(yrPtrListTest, KeepsOrderAndRemoves) {
  int a = 1, b = 2, c = 3;
  yrPtrList theList;
  theList.Append(&b);
  theList.Prepend(&a);
  theList.Insert(7, &c);
  ASSERT_EQ(3u, theList.GetCount());
  EXPECT_EQ(&a, theList.GetFirst());
  EXPECT_EQ(&c, theList.GetLast());
  EXPECT_EQ(2, *theList.GetAs<int>(1));
  EXPECT_TRUE(theList.Remove(&b));
  EXPECT_FALSE(theList.Remove(&b));
  EXPECT_EQ(nullptr, theList.Get(5));
  EXPECT_EQ(&c, theList.RemoveAt(1));
  EXPECT_EQ(1u, theList.GetCount());
}

TEST(yrPropertyListTest, KeysKeepSetOrderAndTypes) {
  yrPropertyList* theList = yrPropertyList_New();
  ASSERT_NE(nullptr, theList);
  int theObject = 0;
  EXPECT_EQ(1, yrPropertyList_SetString(theList, "Variant", "YarroBlack"));
  EXPECT_EQ(1, yrPropertyList_SetString(theList, "ReadOnlyConfigPath", "/ro"));
  EXPECT_EQ(1, yrPropertyList_SetUInt32(theList, "CTTContext", 2));
  EXPECT_EQ(1, yrPropertyList_SetPointer(theList, "DLNAMediaMapper", nullptr));
  EXPECT_EQ(1, yrPropertyList_SetPointer(theList, "MultiMBusEngine", &theObject));
  // Setting an existing key changes value and type in place, not the order.
  EXPECT_EQ(1, yrPropertyList_SetUInt32(theList, "ReadOnlyConfigPath", 9));
  EXPECT_EQ(0, yrPropertyList_SetString(theList, nullptr, "x"));

  const char* theOrder[] = {"Variant", "ReadOnlyConfigPath", "CTTContext", "DLNAMediaMapper", "MultiMBusEngine"};
  ASSERT_EQ(5u, yrPropertyList_GetCount(theList));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(theOrder[i], yrPropertyList_GetKeyAt(theList, i));
  EXPECT_EQ(nullptr, yrPropertyList_GetKeyAt(theList, 5));

  EXPECT_STREQ("YarroBlack", yrPropertyList_GetString(theList, "Variant"));
  EXPECT_EQ(nullptr, yrPropertyList_GetString(theList, "ReadOnlyConfigPath"));
  uint32_t theValue = 0;
  EXPECT_EQ(1, yrPropertyList_GetUInt32(theList, "ReadOnlyConfigPath", &theValue));
  EXPECT_EQ(9u, theValue);
  EXPECT_EQ(0, yrPropertyList_GetUInt32(theList, "Variant", &theValue));
  EXPECT_EQ(0, yrPropertyList_GetUInt32(theList, "variant", &theValue));  // keys are case-sensitive
  void* thePointer = &theValue;
  EXPECT_EQ(1, yrPropertyList_GetPointer(theList, "DLNAMediaMapper", &thePointer));
  EXPECT_EQ(nullptr, thePointer);  // a null pointer is a value, not a missing key
  EXPECT_EQ(1, yrPropertyList_GetPointer(theList, "MultiMBusEngine", &thePointer));
  EXPECT_EQ(&theObject, thePointer);
  EXPECT_EQ(kyrProperty_Pointer, yrPropertyList_GetType(theList, "DLNAMediaMapper"));
  EXPECT_EQ(kyrProperty_None, yrPropertyList_GetType(theList, "Missing"));

  // A text set from the list's own value survives.
  EXPECT_EQ(1, yrPropertyList_SetString(theList, "Variant", yrPropertyList_GetString(theList, "Variant")));
  EXPECT_STREQ("YarroBlack", yrPropertyList_GetString(theList, "Variant"));

  EXPECT_EQ(1, yrPropertyList_Remove(theList, "CTTContext"));
  EXPECT_EQ(0, yrPropertyList_Has(theList, "CTTContext"));
  EXPECT_STREQ("DLNAMediaMapper", yrPropertyList_GetKeyAt(theList, 2));
  yrPropertyList_Delete(theList);
  yrPropertyList_Delete(nullptr);
}

// Keys told apart when they share their first bytes, their length or both, in a list, after a removal
// and in its copy (a look-up compares a packed head and length before the whole key).
TEST(yrPropertyListTest, KeysSharingTheirHeadStayApart) {
  const char* const theKeys[] = {"titl", "title", "tit", "t", "", "?n10", "?n11", "?n1", "res@aaaa", "res@aaab",
                                 "res@bbbb", "id  ", "id"};
  const size_t theCount = sizeof(theKeys) / sizeof(theKeys[0]);
  yrPropertyList* theList = yrPropertyList_NewUnshared();
  for (size_t i = 0; i < theCount; ++i) ASSERT_EQ(1, yrPropertyList_SetUInt32(theList, theKeys[i], static_cast<uint32_t>(i)));
  ASSERT_EQ(theCount, yrPropertyList_GetCount(theList));
  ASSERT_EQ(1, yrPropertyList_Remove(theList, "?n10"));
  ASSERT_EQ(1, yrPropertyList_SetString(theList, "res@aaab", "x"));  // replaced in place
  yrPropertyList* theCopy = yrPropertyList_Duplicate(theList);
  for (yrPropertyList* theOne : {theList, theCopy}) {
    ASSERT_EQ(theCount - 1, yrPropertyList_GetCount(theOne));
    for (size_t i = 0; i < theCount; ++i) {
      SCOPED_TRACE(theKeys[i]);
      uint32_t theValue = 999;
      if (strcmp(theKeys[i], "?n10") == 0) {
        EXPECT_EQ(0, yrPropertyList_Has(theOne, theKeys[i]));
      } else if (strcmp(theKeys[i], "res@aaab") == 0) {
        EXPECT_STREQ("x", yrPropertyList_GetString(theOne, theKeys[i]));
      } else {
        EXPECT_EQ(1, yrPropertyList_GetUInt32(theOne, theKeys[i], &theValue));
        EXPECT_EQ(i, theValue);
      }
    }
    EXPECT_EQ(0, yrPropertyList_Has(theOne, "res@aaac"));
    EXPECT_EQ(0, yrPropertyList_Has(theOne, "titles"));
  }
  yrPropertyList_Delete(theCopy);
  yrPropertyList_Delete(theList);
}

// Texts set, replaced by shorter and longer ones (past any room kept for them), set from the list's own
// texts (a whole value, the end of one, another key's), keys removed and set again, other types set over
// texts and texts over them, the list cleared and filled again: after every step the list, and a copy
// taken now and then, hold what a plain map says, in set order. Lists of a few keys, of a couple of dozen
// and of many.
TEST(yrPropertyListTest, TextsFollowEveryChange) {
  for (const unsigned theKeys : {6u, 24u, 90u}) {
    const bool fShared = theKeys != 24;
    SCOPED_TRACE(theKeys);
    yrPropertyList* theList = fShared ? yrPropertyList_New() : yrPropertyList_NewUnshared();
    std::vector<std::pair<std::string, std::string>> theModel;  // key, text ("#n": a number n)
    auto Find = [&](const std::string& aKey) {
      for (size_t i = 0; i < theModel.size(); ++i)
        if (theModel[i].first == aKey) return i;
      return theModel.size();
    };
    auto Set = [&](const std::string& aKey, const std::string& aText) {
      const size_t i = Find(aKey);
      if (i < theModel.size())
        theModel[i].second = aText;
      else
        theModel.emplace_back(aKey, aText);
    };
    auto Check = [&](const yrPropertyList* aList) {
      ASSERT_EQ(theModel.size(), yrPropertyList_GetCount(aList));
      for (uint32_t i = 0; i < theModel.size(); ++i) {
        const char* theKey = nullptr;
        yrPropertyType theType = kyrProperty_None;
        const char* theText = nullptr;
        uint64_t theValue = 0;
        ASSERT_EQ(1, yrPropertyList_GetEntryAt(aList, i, &theKey, &theType, &theText, &theValue));
        EXPECT_EQ(theModel[i].first, theKey);
        if (theModel[i].second[0] == '#') {
          EXPECT_EQ(kyrProperty_UInt64, theType);
          EXPECT_EQ(nullptr, theText);
          EXPECT_EQ(std::stoull(theModel[i].second.substr(1)), theValue);
        } else {
          EXPECT_EQ(kyrProperty_String, theType);
          ASSERT_NE(nullptr, theText);
          EXPECT_EQ(theModel[i].second.substr(1), theText);
          EXPECT_STREQ(theText, yrPropertyList_GetString(aList, theKey));
        }
      }
      // The same entries read in pages, a short last one included.
      yrPropertyEntry thePage[7];
      uint32_t theFirst = 0;
      for (;;) {
        const uint32_t theTaken = yrPropertyList_GetEntries(aList, theFirst, thePage, 7);
        ASSERT_LE(theTaken, 7u);
        for (uint32_t i = 0; i < theTaken; ++i) {
          const yrPropertyEntry& theEntry = thePage[i];
          const std::pair<std::string, std::string>& theWanted = theModel[theFirst + i];
          EXPECT_EQ(theWanted.first, theEntry.mKey);
          if (theWanted.second[0] == '#') {
            EXPECT_EQ(kyrProperty_UInt64, theEntry.mType);
            EXPECT_EQ(nullptr, theEntry.mText);
            EXPECT_EQ(std::stoull(theWanted.second.substr(1)), theEntry.mValue);
          } else {
            EXPECT_EQ(kyrProperty_String, theEntry.mType);
            ASSERT_NE(nullptr, theEntry.mText);
            EXPECT_EQ(theWanted.second.substr(1), theEntry.mText);
            EXPECT_EQ(0u, theEntry.mValue);
          }
        }
        theFirst += theTaken;
        if (theTaken < 7) break;
      }
      EXPECT_EQ(theModel.size(), theFirst);
    };
    std::mt19937 theRandom(7);
    const size_t kLengths[] = {0, 1, 3, 15, 16, 40, 200, 2047, 2048, 5000};
    for (int theStep = 0; theStep < 4000; ++theStep) {
      const std::string theKey = "key" + std::to_string(theRandom() % theKeys);
      const std::string theOther = "key" + std::to_string(theRandom() % theKeys);
      const size_t theLength = kLengths[theRandom() % (sizeof(kLengths) / sizeof(kLengths[0]))];
      const char* theOwn = yrPropertyList_GetString(theList, theOther.c_str());
      switch (theRandom() % 8) {
        case 0: case 1: case 2: {  // a new text
          const std::string theText(theLength, static_cast<char>('a' + theStep % 26));
          if (theStep % 3 == 0) {
            // With a number in one change, the other key perhaps the same (the number wins) and
            // perhaps holding the text whose end is set.
            const yrPropertyEntry theEntries[] = {{theKey.c_str(), theText.c_str(), 0, kyrProperty_String},
                                                  {theOther.c_str(), nullptr, theLength + 1, kyrProperty_UInt64}};
            ASSERT_EQ(1, yrPropertyList_SetEntries(theList, theEntries, 2));
            Set(theKey, "=" + theText);
            Set(theOther, "#" + std::to_string(theLength + 1));
            break;
          }
          ASSERT_EQ(1, yrPropertyList_SetString(theList, theKey.c_str(), theText.c_str()));
          Set(theKey, "=" + theText);
          break;
        }
        case 3:  // another key's text, or the end of it (the key itself too)
          if (theOwn == nullptr) break;
          {
            const size_t theSkip = strlen(theOwn) / 3;
            const std::string theText = theOwn + theSkip;
            if (theStep % 2 == 0) {
              ASSERT_EQ(1, yrPropertyList_SetString(theList, theKey.c_str(), theOwn + theSkip));
            } else {
              const yrPropertyEntry theEntry = {theKey.c_str(), theOwn + theSkip, 0, kyrProperty_String};
              ASSERT_EQ(1, yrPropertyList_SetEntries(theList, &theEntry, 1));
            }
            Set(theKey, "=" + theText);
          }
          break;
        case 4:
          ASSERT_EQ(1, yrPropertyList_SetUInt64(theList, theKey.c_str(), theLength));
          Set(theKey, "#" + std::to_string(theLength));
          break;
        case 5: {
          if ((theKeys > 24) && (theRandom() % 4 != 0)) break;  // many keys: mostly growing
          const size_t i = Find(theKey);
          EXPECT_EQ(i < theModel.size() ? 1 : 0, yrPropertyList_Remove(theList, theKey.c_str()));
          if (i < theModel.size()) theModel.erase(theModel.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
        case 6:
          if (theRandom() % 50 == 0) {
            yrPropertyList_Clear(theList);
            theModel.clear();
          }
          break;
        default: {
          // A copy of a copy, checked once the first copy is gone: nothing of it points into the other.
          yrPropertyList* theFirst = yrPropertyList_Duplicate(theList);
          ASSERT_NE(nullptr, theFirst);
          yrPropertyList* theCopy = yrPropertyList_Duplicate(theFirst);
          yrPropertyList_Delete(theFirst);
          ASSERT_NE(nullptr, theCopy);
          Check(theCopy);
          // A copy takes more keys and texts of its own, the list staying as it was.
          ASSERT_EQ(1, yrPropertyList_SetString(theCopy, "key0", std::string(300, 'z').c_str()));
          ASSERT_EQ(1, yrPropertyList_SetString(theCopy, "extra", "x"));
          yrPropertyList_Delete(theCopy);
          break;
        }
      }
      Check(theList);
      if (::testing::Test::HasFailure()) break;
    }
    yrPropertyList_Delete(theList);
  }
}

// Objects: cloned into a copy (a key without a clone function stays behind), freed once each when
// replaced, removed, cleared or deleted; a failed clone fails the copy and frees the clones made.
TEST(yrPropertyListTest, ObjectsAreClonedAndFreedOnce) {
  static int sLive = 0;
  static int sClonesLeft = 0;
  struct Object {
    static void* Clone(const void* anObject) {
      if (sClonesLeft-- <= 0) return nullptr;
      ++sLive;
      return new int(*static_cast<const int*>(anObject));
    }
    static void Free(void* anObject) {
      --sLive;
      delete static_cast<int*>(anObject);
    }
    static void* Make(int aValue) {
      ++sLive;
      return new int(aValue);
    }
  };
  yrPropertyList* theList = yrPropertyList_New();
  ASSERT_EQ(1, yrPropertyList_SetObject(theList, "a", Object::Make(1), &Object::Clone, &Object::Free));
  ASSERT_EQ(1, yrPropertyList_SetString(theList, "t", "text"));
  ASSERT_EQ(1, yrPropertyList_SetObject(theList, "b", Object::Make(2), nullptr, &Object::Free));
  ASSERT_EQ(1, yrPropertyList_SetObject(theList, "c", Object::Make(3), &Object::Clone, &Object::Free));
  EXPECT_EQ(0, yrPropertyList_SetObject(theList, "d", nullptr, &Object::Clone, &Object::Free));
  EXPECT_EQ(3, sLive);

  sClonesLeft = 2;
  yrPropertyList* theCopy = yrPropertyList_Duplicate(theList);
  ASSERT_NE(nullptr, theCopy);
  EXPECT_EQ(5, sLive);
  ASSERT_EQ(3u, yrPropertyList_GetCount(theCopy));
  EXPECT_STREQ("c", yrPropertyList_GetKeyAt(theCopy, 2));
  EXPECT_EQ(3, *static_cast<int*>(yrPropertyList_GetObject(theCopy, "c")));
  EXPECT_NE(yrPropertyList_GetObject(theList, "c"), yrPropertyList_GetObject(theCopy, "c"));
  EXPECT_EQ(nullptr, yrPropertyList_GetObject(theCopy, "t"));

  // Replaced by another object, by a text, removed, cleared.
  ASSERT_EQ(1, yrPropertyList_SetObject(theCopy, "a", Object::Make(9), &Object::Clone, &Object::Free));
  EXPECT_EQ(5, sLive);
  ASSERT_EQ(1, yrPropertyList_SetString(theCopy, "a", "now a text"));
  EXPECT_EQ(4, sLive);
  EXPECT_EQ(nullptr, yrPropertyList_GetObject(theCopy, "a"));
  EXPECT_STREQ("now a text", yrPropertyList_GetString(theCopy, "a"));
  EXPECT_EQ(1, yrPropertyList_Remove(theCopy, "c"));
  EXPECT_EQ(3, sLive);
  yrPropertyList_Delete(theCopy);
  EXPECT_EQ(3, sLive);

  sClonesLeft = 1;  // the second clone fails
  EXPECT_EQ(nullptr, yrPropertyList_Duplicate(theList));
  EXPECT_EQ(3, sLive);
  yrPropertyList_Clear(theList);
  EXPECT_EQ(0, sLive);
  EXPECT_EQ(0u, yrPropertyList_GetCount(theList));
  ASSERT_EQ(1, yrPropertyList_SetObject(theList, "a", Object::Make(1), &Object::Clone, &Object::Free));
  yrPropertyList_Delete(theList);
  EXPECT_EQ(0, sLive);
}

}  // namespace

// Setting in one change is setting one by one: a key already there or given twice keeps its first
// place and takes the last value; an entry that cannot be set is skipped, the others are set.
TEST(yrPropertyListTest, EntriesSetInOneChangeAsOneByOne) {
  struct Case {
    const char* mName;
    bool mfShared;
    std::vector<yrPropertyEntry> mBefore;  // set one by one first
    std::vector<yrPropertyEntry> mEntries;
    int mResult;
    std::vector<yrPropertyEntry> mAfter;  // the whole list then, in order
  };
  const yrPropertyType S = kyrProperty_String, U32 = kyrProperty_UInt32, U64 = kyrProperty_UInt64;
  const Case kCases[] = {
      {"into an empty list", false, {}, {{"wdth", nullptr, 640, U32}, {"ntsi", nullptr, 1ull << 40, U64}, {"mime", "video/mp4", 0, S}},
       1, {{"wdth", nullptr, 640, U32}, {"ntsi", nullptr, 1ull << 40, U64}, {"mime", "video/mp4", 0, S}}},
      {"keys already there change in place", true, {{"mime", "audio/mpeg", 0, S}, {"size", nullptr, 5, U64}, {"uri", "http://h/1", 0, S}},
       {{"size", "big", 0, S}, {"new", nullptr, 3, U32}, {"mime", nullptr, 7, U32}},
       1, {{"mime", nullptr, 7, U32}, {"size", "big", 0, S}, {"uri", "http://h/1", 0, S}, {"new", nullptr, 3, U32}}},
      {"a key given twice is set twice", false, {},
       {{"dlna", "a", 0, S}, {"wdth", nullptr, 1, U32}, {"dlna", "bb", 0, S}, {"wdth", nullptr, 2, U64}},
       1, {{"dlna", "bb", 0, S}, {"wdth", nullptr, 2, U64}}},
      {"a 32-bit value keeps 32 bits; a null text is empty", true, {},
       {{"dura", nullptr, 0x100000002ull, U32}, {"ext ", nullptr, 0, S}},
       1, {{"dura", nullptr, 2, U32}, {"ext ", "", 0, S}}},
      {"a null key or another type is skipped", false, {{"keep", "k", 0, S}},
       {{nullptr, "x", 0, S}, {"ptr", nullptr, 0, kyrProperty_Pointer}, {"keep", nullptr, 4, U64}, {"none", nullptr, 0, kyrProperty_None}, {"last", "l", 0, S}},
       0, {{"keep", nullptr, 4, U64}, {"last", "l", 0, S}}},
      {"nothing to set", true, {{"keep", "k", 0, S}}, {}, 1, {{"keep", "k", 0, S}}},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    yrPropertyList* theList = theCase.mfShared ? yrPropertyList_New() : yrPropertyList_NewUnshared();
    ASSERT_NE(nullptr, theList);
    for (const yrPropertyEntry& theEntry : theCase.mBefore)
      ASSERT_EQ(1, theEntry.mType == S ? yrPropertyList_SetString(theList, theEntry.mKey, theEntry.mText)
                                       : yrPropertyList_SetUInt64(theList, theEntry.mKey, theEntry.mValue));
    EXPECT_EQ(theCase.mResult, yrPropertyList_SetEntries(theList, theCase.mEntries.data(),
                                                          static_cast<uint32_t>(theCase.mEntries.size())));
    yrPropertyEntry theRead[8];
    const uint32_t theCount = yrPropertyList_GetEntries(theList, 0, theRead, 8);
    ASSERT_EQ(theCase.mAfter.size(), theCount);
    EXPECT_EQ(theCount, yrPropertyList_GetCount(theList));
    for (uint32_t i = 0; i < theCount; ++i) {
      const yrPropertyEntry& theWanted = theCase.mAfter[i];
      EXPECT_STREQ(theWanted.mKey, theRead[i].mKey);
      EXPECT_EQ(theWanted.mType, theRead[i].mType);
      EXPECT_EQ(theWanted.mValue, theRead[i].mValue);
      if (theWanted.mText == nullptr)
        EXPECT_EQ(nullptr, theRead[i].mText);
      else
        EXPECT_STREQ(theWanted.mText, theRead[i].mText);
      // The single getters agree.
      EXPECT_EQ(theWanted.mType, yrPropertyList_GetType(theList, theWanted.mKey));
    }
    EXPECT_EQ(0u, yrPropertyList_GetEntries(theList, theCount, theRead, 8));
    yrPropertyList_Delete(theList);
  }
  yrPropertyEntry theEntry = {"key", "text", 0, kyrProperty_String};
  EXPECT_EQ(0, yrPropertyList_SetEntries(nullptr, &theEntry, 1));
  EXPECT_EQ(0u, yrPropertyList_GetEntries(nullptr, 0, &theEntry, 1));
  yrPropertyList* theList = yrPropertyList_New();
  EXPECT_EQ(0, yrPropertyList_SetEntries(theList, nullptr, 1));
  EXPECT_EQ(1, yrPropertyList_SetEntries(theList, &theEntry, 1));
  EXPECT_EQ(0u, yrPropertyList_GetEntries(theList, 0, nullptr, 1));
  EXPECT_EQ(0u, yrPropertyList_GetEntries(theList, 0, &theEntry, 0));
  yrPropertyList_Delete(theList);
}

// Entries read in one call from a shared list that another thread keeps adding to: each read is a
// run of whole entries in order, never a table moved away under the reader.
TEST(yrPropertyListTest, EntriesReadWhileAnotherThreadAdds) {
  yrPropertyList* theList = yrPropertyList_New();
  constexpr uint32_t kKeys = 3000;
  std::vector<std::string> theKeys;
  for (uint32_t i = 0; i < kKeys; ++i) theKeys.push_back("K" + std::to_string(i));
  std::thread theWriter([&] {
    for (uint32_t i = 0; i < kKeys; i += 2) {
      const yrPropertyEntry theEntries[] = {{theKeys[i].c_str(), nullptr, i, kyrProperty_UInt32},
                                            {theKeys[i + 1].c_str(), nullptr, i + 1, kyrProperty_UInt64}};
      yrPropertyList_SetEntries(theList, theEntries, 2);
    }
  });
  std::vector<yrPropertyEntry> theRead(kKeys);
  uint32_t theLast = 0;
  for (int theRound = 0; theRound < 2000 && theLast < kKeys; ++theRound) {
    const uint32_t theCount = yrPropertyList_GetEntries(theList, 0, theRead.data(), kKeys);
    ASSERT_GE(theCount, theLast);
    for (uint32_t i = 0; i < theCount; ++i) {
      ASSERT_STREQ(theKeys[i].c_str(), theRead[i].mKey);
      ASSERT_EQ(i, theRead[i].mValue);
    }
    theLast = theCount;
  }
  theWriter.join();
  EXPECT_EQ(kKeys, yrPropertyList_GetEntries(theList, 0, theRead.data(), kKeys));
  yrPropertyList_Delete(theList);
}

// A key that changes while another thread reads it (the PIN of the URI locks) is read by copy: each
// copy is one whole value, never a text freed or half written under the reader.
TEST(yrPropertyListTest, CopiesOfAChangingTextAreWholeValues) {
  yrPropertyList* theList = yrPropertyList_New();
  EXPECT_EQ(nullptr, yrPropertyList_CopyString(theList, "PinCode"));
  yrPropertyList_SetUInt32(theList, "Number", 7);
  EXPECT_EQ(nullptr, yrPropertyList_CopyString(theList, "Number"));
  EXPECT_EQ(nullptr, yrPropertyList_CopyString(nullptr, "PinCode"));
  EXPECT_EQ(nullptr, yrPropertyList_CopyString(theList, nullptr));

  const std::string kShort = "1";
  const std::string kLong(200, '9');  // longer than any short-string buffer: each set reallocates
  yrPropertyList_SetString(theList, "PinCode", kShort.c_str());
  std::thread theWriter([&] {
    for (int i = 0; i < 20000; ++i) {
      yrPropertyList_SetString(theList, "PinCode", (i % 2 == 0 ? kLong : kShort).c_str());
      if (i % 1000 == 0) yrPropertyList_SetUInt32(theList, ("Key" + std::to_string(i)).c_str(), 1);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    std::unique_ptr<char, void (*)(void*)> theCopy(yrPropertyList_CopyString(theList, "PinCode"), &yrFree);
    ASSERT_NE(nullptr, theCopy);
    const std::string theValue = theCopy.get();
    ASSERT_TRUE(theValue == kShort || theValue == kLong) << theValue.size();
  }
  theWriter.join();
  yrPropertyList_Delete(theList);
}
