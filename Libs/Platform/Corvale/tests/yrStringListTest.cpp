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
          ASSERT_EQ(1, yrPropertyList_SetString(theList, theKey.c_str(), theText.c_str()));
          Set(theKey, "=" + theText);
          break;
        }
        case 3:  // another key's text, or the end of it (the key itself too)
          if (theOwn == nullptr) break;
          {
            const size_t theSkip = strlen(theOwn) / 3;
            const std::string theText = theOwn + theSkip;
            ASSERT_EQ(1, yrPropertyList_SetString(theList, theKey.c_str(), theOwn + theSkip));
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
