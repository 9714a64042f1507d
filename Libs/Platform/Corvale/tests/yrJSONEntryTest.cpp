// The JSON value: what it writes for every kind (texts escaped, bytes that are no UTF-8 replaced, numbers
// that are not finite as null), what it reads back, and the texts it refuses.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <string>

#include "yrJSONEntry.h"

namespace {

TEST(yrJSONEntryTest, WritesEveryKindAsCompactJSON) {
  yrJSONEntry theEntry;
  EXPECT_EQ("null", theEntry.ToJSON().str());
  theEntry.SetObject();
  theEntry.Set("t", yrJSONEntry("x"));
  // Set() with a name alone returns the new member, a null until it is filled through the
  // reference.
  theEntry.Set("n").SetNumber(12);
  theEntry.Set("f").SetNumber(-0.5);
  theEntry.Set("big").SetNumber(1e300);
  // JSON has no way to write NaN or infinity, so these come out as null and the text stays valid.
  theEntry.Set("nan").SetNumber(NAN);
  theEntry.Set("inf").SetNumber(-INFINITY);
  theEntry.Set("b").SetBool(true);
  yrJSONEntry& theList = theEntry.Set("a");
  theList.Append(yrJSONEntry("1"));
  theList.Append().SetBool(false);
  theList.Append().SetObject();
  theList.Append().SetArray();
  // An element appended without a value stays null and still counts, which makes five elements
  // below.
  theList.Append();
  theEntry.Set("t", yrJSONEntry("y"));  // replaces in place
  EXPECT_EQ(R"({"t":"y","n":12,"f":-0.5,"big":1e+300,"nan":null,"inf":null,"b":true,"a":["1",false,{},[],null]})",
            theEntry.ToJSON().str());
  EXPECT_EQ(8u, theEntry.GetCount());
  EXPECT_EQ("a", theEntry.GetNameAt(7).str());
  // Index 8 is one past the last member; it gives an empty name, as do the elements of an array,
  // which have none.
  EXPECT_EQ("", theEntry.GetNameAt(8).str());
  EXPECT_EQ(nullptr, theEntry.Find("missing"));
  EXPECT_EQ(5u, theEntry.Find("a")->GetCount());
  EXPECT_EQ("", theEntry.Find("a")->GetNameAt(0).str());
  // Asking a number for its string gives an empty text and no conversion.
  EXPECT_EQ("", theEntry.Find("n")->GetString().str());
}

TEST(yrJSONEntryTest, TextsAreEscapedAndAlwaysValidUTF8) {
  struct Case {
    const char* mName;
    std::string mText;
    const char* mJSON;
  } kCases[] = {
      {"QuoteAndBackslash", "a\"b\\c/", R"("a\"b\\c/")"},
      {"ControlBytes", std::string("\n\r\t\b\f\x01\x1f", 7) + std::string(1, '\0') + "\x7f", R"("\n\r\t\b\f\u0001\u001f\u0000)" "\x7f\""},
      {"ValidUTF8KeptAsIs", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\""},
      {"LoneContinuationByte", "a\x80z", R"("a\ufffdz")"},
      {"Latin1Byte", "caf\xe9", R"("caf\ufffd")"},
      {"CutSequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"OverlongSlash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"Surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"BeyondUnicode", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  // Each byte that belongs to no valid sequence is replaced on its own, so the cut three-byte
  // sequence gives two marks. Decoded naively, c0 af would be "/", ed a0 80 the surrogate U+D800
  // and f4 90 80 80 U+110000, just past the last code point; all their bytes are replaced.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    const yrJSONEntry theEntry{yrCString(c.mText)};
    EXPECT_EQ(c.mJSON, theEntry.ToJSON().str());
    yrJSONEntry theBack;
    ASSERT_TRUE(theBack.Parse(theEntry.ToJSON()));
    // Only the kind is checked, because replaced bytes do not come back as they were.
    EXPECT_EQ(yrJSONEntry::kString, theBack.GetKind());
  }
  // Every byte value, alone and after a lead byte, writes text that reads back.
  for (int theFirst = 0; theFirst < 256; ++theFirst) {
    // -1 stands for no second byte. 0x80 and 0xbf are the ends of the continuation range, and 0x41
    // is a plain letter that leaves a lead byte incomplete.
    for (int theSecond : {-1, 0x80, 0xbf, 0x41}) {
      std::string theText(1, static_cast<char>(theFirst));
      if (theSecond >= 0) theText += static_cast<char>(theSecond);
      yrJSONEntry theBack;
      EXPECT_TRUE(theBack.Parse(yrJSONEntry(yrCString(theText)).ToJSON())) << theFirst << " " << theSecond;
    }
  }
}

TEST(yrJSONEntryTest, ReadsJSONAndWritesItBackCanonically) {
  struct Case {
    const char* mText;
    const char* mWritten;
  } kCases[] = {
      {" {\"a\" : [1, -2.5e1, 0.125, true, false, null, \"x\"] } ", R"({"a":[1,-25,0.125,true,false,null,"x"]})"},
      {R"("\u00e9\ud83c\udfb5\/\n")", "\"\xc3\xa9\xf0\x9f\x8e\xb5/\\n\""},
      {R"({"k":1,"j":2,"k":3})", R"({"k":3,"j":2})"},  // the last value wins, at the first place
      {"[[[]],{}]", "[[[]],{}]"},
      {"0", "0"},
      {"-0.0", "0"},
      {"1E400", "null"},  // beyond a double: infinite, written as null
      {"1e-400", "0"},
      {"\"\"", "\"\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mText);
    yrJSONEntry theEntry;
    ASSERT_TRUE(theEntry.Parse(yrCString(c.mText)));
    EXPECT_EQ(c.mWritten, theEntry.ToJSON().str());
  }
  yrJSONEntry theFirst;
  yrJSONEntry theSecond;
  ASSERT_TRUE(theFirst.Parse(yrCString(R"({"a":[1,"b",{"c":null}]})")));
  ASSERT_TRUE(theSecond.Parse(theFirst.ToJSON()));
  EXPECT_TRUE(theFirst == theSecond);
  // Changes one value three levels down, from null to false, so the comparison has to go through
  // the whole tree to notice it.
  theSecond.Find("a")->GetAt(2)->Set("c").SetBool(false);
  EXPECT_TRUE(theFirst != theSecond);
}

TEST(yrJSONEntryTest, RefusesWhatIsNotOneJSONValue) {
  // One level beyond the limit has to be refused, while kDeepest, exactly at the limit, has to
  // parse. Both are well formed, so depth alone decides.
  const std::string kDeep = std::string(yrJSONEntry::kMaxDepth + 1, '[') + std::string(yrJSONEntry::kMaxDepth + 1, ']');
  const std::string kDeepest = std::string(yrJSONEntry::kMaxDepth, '[') + std::string(yrJSONEntry::kMaxDepth, ']');
  for (const std::string& theText :
       {std::string(""), std::string(" "), std::string("{"), std::string("[1,]"), std::string("{\"a\":1,}"),
        std::string("{a:1}"), std::string("{\"a\" 1}"), std::string("01"), std::string("1."), std::string(".5"),
        std::string("-"), std::string("+1"), std::string("1e"), std::string("NaN"), std::string("tru"),
        std::string("nul"), std::string("1 2"), std::string("\"a"), std::string("\"\\x\""), std::string("\"\\u12\""),
        std::string("\"\\ud800\""), std::string("\"\\udc00\""), std::string("\"\\ud800\\u0041\""),
        std::string("\"a\tb\""), std::string("\"\xff\""), std::string("\"\xc0\xaf\""), std::string("\"a\0b\"", 5),
        std::string("[1]x"), std::string("'a'"), kDeep}) {
    yrJSONEntry theEntry;
    // Starts from a value that is not null, so IsNull() below proves that a failed parse resets
    // the entry.
    theEntry.SetBool(true);
    EXPECT_FALSE(theEntry.Parse(yrCString(theText))) << theText;
    EXPECT_TRUE(theEntry.IsNull()) << theText;
  }
  yrJSONEntry theEntry;
  // A null pointer is refused even though the length claims four bytes.
  EXPECT_FALSE(theEntry.Parse(nullptr, 4));
  EXPECT_TRUE(theEntry.Parse(yrCString(kDeepest)));
  // The reader stops at the given length, not at a terminator.
  EXPECT_TRUE(theEntry.Parse("[1]garbage", 3));
}

}  // namespace
