// String lists and the comma-separated form; pointer lists; property lists.
#include <string.h>

#include "yrMemory.h"
#include "yrPropertyList.h"
#include "yrPtrList.h"
#include "yrStringList.h"

#include <gtest/gtest.h>

#include <memory>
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
