// Packed records: round trip, typed reads, and byte forms that are cut short or malformed.
#include "yrPackedData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

yrPackedData Sample() {
  yrPackedData theData;
  const uint32_t theItem = theData.AddEntry();
  theData.SetString(theItem, 0, "Song.mp3");
  theData.SetString(theItem, 10, "object.item.audioItem");
  theData.SetString(theItem, 3, "");
  const uint32_t theRes = theData.AddEntry();
  theData.SetUInt32(theRes, 3, 215);
  theData.SetUInt64(theRes, 6, 0x123456789ULL);
  theData.SetUInt64(theRes, 7, 1);
  return theData;
}

TEST(yrPackedDataTest, RoundTripAndTypedReads) {
  const std::vector<uint8_t> theBytes = Sample().GetBytes();
  yrPackedData theData;
  ASSERT_TRUE(theData.SetBytes(theBytes.data(), theBytes.size()));
  EXPECT_EQ(2u, theData.GetEntryCount());
  yrCString theText("kept");
  EXPECT_TRUE(theData.GetString(0, 0, &theText));
  EXPECT_STREQ("Song.mp3", theText.c_str());
  EXPECT_TRUE(theData.GetString(0, 3, &theText));
  EXPECT_STREQ("", theText.c_str());
  uint32_t the32 = 7;
  yruint64 the64 = 7;
  EXPECT_TRUE(theData.GetUInt32(1, 3, &the32));
  EXPECT_EQ(215u, the32);
  EXPECT_TRUE(theData.GetUInt64(1, 3, &the64));  // 32-bit reads as 64-bit
  EXPECT_EQ(215u, the64);
  EXPECT_TRUE(theData.GetUInt64(1, 6, &the64));
  EXPECT_EQ(0x123456789ULL, the64);
  EXPECT_TRUE(theData.GetUInt32(1, 7, &the32));  // 64-bit that fits
  EXPECT_EQ(1u, the32);
  // Misses leave the output alone.
  the32 = 9;
  EXPECT_FALSE(theData.GetUInt32(1, 6, &the32));  // does not fit
  EXPECT_FALSE(theData.GetUInt32(0, 0, &the32));  // a text
  EXPECT_FALSE(theData.GetString(1, 3, &theText));  // a number
  EXPECT_FALSE(theData.GetString(0, 99, &theText));
  EXPECT_FALSE(theData.GetString(2, 0, &theText));  // no such entry
  EXPECT_EQ(9u, the32);
  EXPECT_STREQ("", theText.c_str());
  // A setter replaces the field; texts with a NUL byte and missing entries are refused.
  EXPECT_TRUE(theData.SetUInt32(0, 0, 5));
  EXPECT_TRUE(theData.GetUInt32(0, 0, &the32));
  EXPECT_FALSE(theData.SetString(0, 1, "a\0b", 3));
  EXPECT_FALSE(theData.SetUInt32(5, 1, 1));
}

TEST(yrPackedDataTest, EveryCutAndMalformedFormIsRefused) {
  const std::vector<uint8_t> theBytes = Sample().GetBytes();
  yrPackedData theData;
  // Every proper prefix is refused and leaves an empty record (the suite also runs under ASan).
  for (size_t theSize = 0; theSize < theBytes.size(); theSize++) {
    std::vector<uint8_t> theCut(theBytes.begin(), theBytes.begin() + static_cast<long>(theSize));
    ASSERT_TRUE(theData.SetBytes(Sample().GetBytes().data(), theBytes.size()));
    EXPECT_FALSE(theData.SetBytes(theCut.data(), theCut.size())) << theSize;
    EXPECT_EQ(0u, theData.GetEntryCount()) << theSize;
  }
  EXPECT_FALSE(theData.SetBytes(nullptr, 10));

  // Offsets in the sample: magic 0, entry count 4, entry 0 field count 8, its first field's tag 12,
  // type 14, length 15, text 19 ("Song.mp3").
  struct Case {
    const char* mName;
    size_t mOffset;
    std::vector<uint8_t> mBytes;  // written over the sample at the offset
  } const kCases[] = {
      {"magic", 0, {'x'}},
      {"huge entry count", 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"one entry too many", 4, {3}},
      {"huge field count", 8, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"unknown type", 14, {9}},
      {"length past the end", 15, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"NUL inside a text", 21, {0}},
      {"32-bit number of 8 bytes", 14, {2}},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> theBad = theBytes;
    std::copy(c.mBytes.begin(), c.mBytes.end(), theBad.begin() + static_cast<long>(c.mOffset));
    EXPECT_FALSE(theData.SetBytes(theBad.data(), theBad.size())) << c.mName;
    EXPECT_EQ(0u, theData.GetEntryCount()) << c.mName;
  }
  std::vector<uint8_t> theTrailing = theBytes;
  theTrailing.push_back(0);
  EXPECT_FALSE(theData.SetBytes(theTrailing.data(), theTrailing.size()));

  // A tag given twice in one entry.
  yrPackedData theTwice;
  theTwice.AddEntry();
  theTwice.SetString(0, 1, "a");
  theTwice.SetString(0, 2, "b");
  std::vector<uint8_t> theTwiceBytes = theTwice.GetBytes();
  ASSERT_TRUE(theData.SetBytes(theTwiceBytes.data(), theTwiceBytes.size()));
  theTwiceBytes[12 + 7 + 1] = 1;  // the second field's tag becomes 1 too
  EXPECT_FALSE(theData.SetBytes(theTwiceBytes.data(), theTwiceBytes.size()));
  // The same tag in two entries is fine.
  yrPackedData theTwoEntries;
  theTwoEntries.AddEntry();
  theTwoEntries.AddEntry();
  theTwoEntries.SetUInt32(0, 1, 1);
  theTwoEntries.SetUInt32(1, 1, 2);
  const std::vector<uint8_t> theTwoBytes = theTwoEntries.GetBytes();
  EXPECT_TRUE(theData.SetBytes(theTwoBytes.data(), theTwoBytes.size()));
}

}  // namespace
