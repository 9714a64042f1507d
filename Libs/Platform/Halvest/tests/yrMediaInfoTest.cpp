#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "yrMediaInfo.h"

namespace {

// An info with every kind of value and text that fights the serialised form.
yrMediaInfo MakeAwkwardInfo() {
  yrMediaInfo theInfo;
  theInfo.SetString("mt", "audio/mpeg");
  theInfo.SetString("dl", "DLNA.ORG_PN=MP3");
  theInfo.SetString("odd", std::string("a=b\\c\nd\re;f,g\"h'i\xC3\xA9\xE2\x82\xAC", 22).c_str());
  theInfo.SetString("nul", yrCString(std::string("x\0y", 3)));
  theInfo.SetString("k=\\ey\n", "value");
  theInfo.SetString("empty", "");
  theInfo.SetUInt32("du", 4294967295u);
  theInfo.SetUInt64("fs", 18446744073709551615ull);
  theInfo.SetInt32("vr", -1);
  theInfo.SetInt32("min", INT32_MIN);
  theInfo.SetTitle("Title with \\n and \n newline");
  theInfo.SetCreator("Bj\xC3\xB6rk");
  theInfo.SetGenre("Rock=Roll");
  theInfo.SetAlbum("\\");
  theInfo.SetDiscTrack(2, 5);
  theInfo.SetName("song");
  theInfo.SetFileName("song.mp3");
  theInfo.SetEmbeddedPicture("image/jpeg", 0, 1234);  // offset 0 is a real offset
  return theInfo;
}

TEST(yrMediaInfoTest, TypedValuesConvertOnlyWithoutLoss) {
  yrMediaInfo theInfo;
  theInfo.SetUInt32("u", 7);
  theInfo.SetUInt64("big", 1ull << 40);
  theInfo.SetInt32("neg", -1);
  theInfo.SetString("s", "text");
  EXPECT_EQ(theInfo.GetUInt64("u"), 7u);                 // u32 widens
  EXPECT_EQ(theInfo.GetUInt32("big", 9), 9u);            // u64 too large for u32: default
  EXPECT_EQ(theInfo.GetUInt32("neg"), 0xFFFFFFFFu);      // -1 reads as "unknown"
  EXPECT_EQ(theInfo.GetInt32("neg"), -1);
  EXPECT_EQ(theInfo.GetUInt32("s", 3), 3u);              // text is not a number
  EXPECT_EQ(theInfo.GetString("u", "d"), "d");
  EXPECT_EQ(theInfo.GetString("missing"), "");
  EXPECT_EQ(theInfo.GetType("big"), yrMediaInfo::kTypeUInt64);
  theInfo.SetString("u", "now text");  // replacing changes the kind, keeps the position
  EXPECT_EQ(theInfo.GetType("u"), yrMediaInfo::kTypeString);
  EXPECT_STREQ(theInfo.GetKeyAt(0), "u");
  EXPECT_TRUE(theInfo.Remove("u"));
  EXPECT_FALSE(theInfo.Has("u"));
  EXPECT_FALSE(theInfo.Remove("u"));
}

TEST(yrMediaInfoTest, DiscAndTrackArePacked) {
  yrMediaInfo theInfo;
  theInfo.SetDiscTrack(2, 5);
  EXPECT_EQ(theInfo.GetTrackNumber(), 0x00020005u);
  theInfo.SetDiscTrack(70000, 70000);  // capped, never spilling into the other half
  EXPECT_EQ(theInfo.GetTrackNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(theInfo.GetDisc(), 0xFFFFu);
}

TEST(yrMediaInfoTest, SerialisationRoundTripsExactly) {
  yrMediaInfo theInfo = MakeAwkwardInfo();
  theInfo.SetFilePath("/m/song.mp3");
  yrCString theText = theInfo.Serialize();
  EXPECT_EQ(theText.str().find('\0'), std::string::npos);  // safe for SQL text

  yrMediaInfo theCopy;
  ASSERT_TRUE(theCopy.Deserialize(theText.c_str()));
  EXPECT_TRUE(theCopy == theInfo);
  EXPECT_EQ(theCopy.GetString("nul").str(), std::string("x\0y", 3));
  EXPECT_EQ(theCopy.GetString("k=\\ey\n"), "value");
  EXPECT_TRUE(theCopy.Has("empty"));
  EXPECT_TRUE(theCopy.HasEmbeddedPicture());
  EXPECT_EQ(theCopy.GetEmbeddedPictureOffset(), 0u);
  EXPECT_EQ(theCopy.GetFilePath(), "");  // the location is not metadata
  EXPECT_EQ(theCopy.Serialize(), theText);

  // Key order is kept, so a second round gives the same text.
  yrMediaInfo theThird;
  ASSERT_TRUE(theThird.Deserialize(theCopy.Serialize().c_str()));
  EXPECT_EQ(theThird.Serialize(), theText);
}

TEST(yrMediaInfoTest, EmptyInfoAndNoPictureRoundTrip) {
  yrMediaInfo theEmpty;
  yrMediaInfo theCopy;
  theCopy.SetString("junk", "x");
  ASSERT_TRUE(theCopy.Deserialize(theEmpty.Serialize().c_str()));
  EXPECT_EQ(theCopy.GetCount(), 0u);
  EXPECT_FALSE(theCopy.HasEmbeddedPicture());
  EXPECT_EQ(theCopy.GetEmbeddedPictureOffset(), yrMediaInfo::kNoPictureOffset);
}

TEST(yrMediaInfoTest, DeserializeRefusesDamagedText) {
  std::string theGood = MakeAwkwardInfo().Serialize().str();
  const std::string theCases[] = {
      "",
      "garbage",
      theGood.substr(0, theGood.size() - 1),  // last line cut
      "yrMI1\nu" "du=12x\n",
      "yrMI1\nudu=4294967296\n",  // too large for u32
      "yrMI1\nidu=-2147483649\n",
      "yrMI1\nsno-separator\n",
      "yrMI1\nsk=bad\\escape\n",
      "yrMI1\nXk=v\n",
      "yrMI1\nidu=-\n",
      "yrMI1\nudu=\n",
      "yrMI1\nudu=1\\n\n",          // an escape is no digit
      "yrMI1\n@tr=x\n",
      "yrMI1\n@zz=bad\\escape\n",  // an unknown member is skipped, but only when sound
      "yrMI1\nsk\\x=v\n",          // a bad escape in a key
      "yrMI1\nsmt=a\n@ti=T\nudu=x\n",  // what came before the bad line goes too
  };
  for (const std::string& theText : theCases) {
    yrMediaInfo theInfo;
    theInfo.SetString("before", "x");
    EXPECT_FALSE(theInfo.Deserialize(theText.c_str())) << theText;
    EXPECT_EQ(theInfo.GetCount(), 0u) << theText;
    EXPECT_EQ(theInfo.GetTitle(), "") << theText;
  }
}

// Every byte of a good text replaced by each byte that means something to the reader: each result is
// refused whole, or read into an info that round-trips exactly.
TEST(yrMediaInfoTest, DamagedTextsAreRefusedOrReadSoundly) {
  const std::string theGood = MakeAwkwardInfo().Serialize().str();
  const char kBytes[] = {'\\', '=', '\n', '0', '9', '-', 'q', 's', 'u', 'U', 'i', '@', '\x7F'};
  size_t theRead = 0;
  for (size_t i = 0; i < theGood.size(); ++i) {
    for (char theByte : kBytes) {
      std::string theText = theGood;
      theText[i] = theByte;
      yrMediaInfo theInfo;
      theInfo.SetTitle("before");
      if (!theInfo.Deserialize(theText.c_str())) {
        ASSERT_EQ(theInfo.GetCount(), 0u) << theText;
        ASSERT_EQ(theInfo.GetTitle(), "") << theText;
        continue;
      }
      ++theRead;
      yrMediaInfo theCopy;
      ASSERT_TRUE(theCopy.Deserialize(theInfo.Serialize().c_str())) << theText;
      ASSERT_TRUE(theCopy == theInfo) << theText;
    }
  }
  EXPECT_GT(theRead, 0u);  // plenty of replacements are harmless (inside texts)
}

// DeserializeValues refuses what Deserialize refuses, and reads what it reads but the text members:
// checked on a good text, on texts with sound and unsound escapes in those members, and on every
// one-byte damage of the good text.
// A good text, texts with sound and unsound escapes in the members, and every one-byte damage of the
// good text.
std::vector<std::string> GoodAndDamagedTexts() {
  const std::string theGood = MakeAwkwardInfo().Serialize().str();
  std::vector<std::string> theTexts = {
      theGood,
      "yrMI1\n@ti=a\\nb\n@cr=c\n@ge=g\n@al=al\n@na=n\n@fn=n.mp3\nudu=3\n@tr=7\n",
      "yrMI1\n@ti=bad\\escape\nudu=3\n",
      "yrMI1\nudu=3\n@fn=bad\\\n",
      "yrMI1\n@al=x\nsmt=a\n@po=1\n@ps=2\n@pm=image/jpeg\n",
      "yrMI1\nudu=1\nsdu=two\n@zz=x\\qy\n",
  };
  const char kBytes[] = {'\\', '=', '\n', '0', '@', '\x7F'};
  for (size_t i = 0; i < theGood.size(); ++i) {
    for (char theByte : kBytes) {
      theTexts.push_back(theGood);
      theTexts.back()[i] = theByte;
    }
  }
  return theTexts;
}

TEST(yrMediaInfoTest, DeserializeValuesReadsAllButTheTextMembers) {
  size_t theRead = 0;
  for (const std::string& theText : GoodAndDamagedTexts()) {
    yrMediaInfo theWhole;
    yrMediaInfo theValues;
    theValues.SetTitle("before");
    theValues.SetString("before", "x");
    const bool fWhole = theWhole.Deserialize(theText.c_str());
    ASSERT_EQ(theValues.DeserializeValues(theText.c_str()), fWhole) << theText;
    EXPECT_EQ(theValues.GetTitle(), "") << theText;
    if (!fWhole) {
      EXPECT_EQ(theValues.GetCount(), 0u) << theText;
      continue;
    }
    ++theRead;
    for (auto theSetter : {&yrMediaInfo::SetTitle, &yrMediaInfo::SetCreator, &yrMediaInfo::SetGenre,
                           &yrMediaInfo::SetAlbum, &yrMediaInfo::SetName, &yrMediaInfo::SetFileName})
      (theWhole.*theSetter)("");
    ASSERT_TRUE(theValues == theWhole) << theText;  // values, track, picture
  }
  EXPECT_GT(theRead, 3u);
}

// ReadValues refuses what Deserialize refuses, and hands out what it reads: the values set one after
// the other in text order make the same values, and the members are there as the info keeps them.
TEST(yrMediaInfoTest, ReadValuesHandsOutWhatDeserializeReads) {
  struct Handed {
    yrMediaInfo mInfo;
    std::vector<std::string> mMembers;  // "<key>=<text or number>"
  };
  auto theVisit = [](void* aUser, const yrMediaInfo::RawValue& aValue) {
    Handed& theHanded = *static_cast<Handed*>(aUser);
    const std::string theKey(aValue.mKey, aValue.mKeyLength);
    std::string theText;
    yrMediaInfo::GetRawText(aValue, theText);
    if (aValue.mfMember) {
      const bool fText = aValue.mType == yrMediaInfo::kTypeString;
      theHanded.mMembers.push_back(theKey + "=" + (fText ? theText : std::to_string(aValue.mNumber)));
      return;
    }
    const char* k = theKey.c_str();
    switch (aValue.mType) {
      case yrMediaInfo::kTypeString: theHanded.mInfo.SetString(k, yrCString(theText)); break;
      case yrMediaInfo::kTypeUInt32: theHanded.mInfo.SetUInt32(k, static_cast<uint32_t>(aValue.mNumber)); break;
      case yrMediaInfo::kTypeUInt64: theHanded.mInfo.SetUInt64(k, aValue.mNumber); break;
      case yrMediaInfo::kTypeInt32: theHanded.mInfo.SetInt32(k, static_cast<int32_t>(static_cast<uint32_t>(aValue.mNumber))); break;
      default: ADD_FAILURE() << theKey; break;
    }
  };
  size_t theRead = 0;
  for (const std::string& theText : GoodAndDamagedTexts()) {
    yrMediaInfo theWhole;
    Handed theHanded;
    const bool fWhole = theWhole.Deserialize(theText.c_str());
    ASSERT_EQ(yrMediaInfo::ReadValues(theText.c_str(), theVisit, &theHanded), fWhole) << theText;
    if (!fWhole) continue;
    ++theRead;
    ASSERT_EQ(theHanded.mInfo.GetCount(), theWhole.GetCount()) << theText;
    for (size_t i = 0; i < theWhole.GetCount(); ++i)
      EXPECT_TRUE(*theHanded.mInfo.GetValueAt(i) == *theWhole.GetValueAt(i)) << theText << " value " << i;
    std::vector<std::string> theKept;
    if (!theWhole.GetTitle().IsEmpty()) theKept.push_back("ti=" + theWhole.GetTitle().str());
    if (!theWhole.GetAlbum().IsEmpty()) theKept.push_back("al=" + theWhole.GetAlbum().str());
    if (theWhole.GetTrackNumber() != 0) theKept.push_back("tr=" + std::to_string(theWhole.GetTrackNumber()));
    for (const std::string& theLine : theKept) {
      EXPECT_NE(std::find(theHanded.mMembers.begin(), theHanded.mMembers.end(), theLine), theHanded.mMembers.end())
          << theText << " " << theLine;
    }
  }
  EXPECT_GT(theRead, 3u);
  EXPECT_FALSE(yrMediaInfo::ReadValues(nullptr, theVisit, nullptr));
  // The getters' conversions, for a reader of handed-out numbers.
  EXPECT_EQ(yrMediaInfo::ToUInt32(yrMediaInfo::kTypeUInt64, 1ull << 32, 7), 7u);
  EXPECT_EQ(yrMediaInfo::ToUInt32(yrMediaInfo::kTypeInt32, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(yrMediaInfo::ToUInt64(yrMediaInfo::kTypeInt32, 5, 9), 9u);
  EXPECT_EQ(yrMediaInfo::ToUInt64(yrMediaInfo::kTypeString, 5), 0u);
}

TEST(yrMediaInfoTest, DeserializeReplacesEverythingButThePath) {
  yrMediaInfo theInfo = MakeAwkwardInfo();
  theInfo.SetFilePath("/m/old.mp3");
  // A repeated key keeps its first place and takes its last value; an unknown member is skipped.
  ASSERT_TRUE(theInfo.Deserialize("yrMI1\nsmt=a\nudu=5\nsmt=b\\nc\n@zz=later\n@ti=T\n"));
  EXPECT_EQ(theInfo.GetCount(), 2u);
  EXPECT_STREQ(theInfo.GetKeyAt(0), "mt");
  EXPECT_EQ(theInfo.GetString("mt"), "b\nc");
  EXPECT_EQ(theInfo.GetUInt32("du"), 5u);
  EXPECT_EQ(theInfo.GetTitle(), "T");
  for (const yrCString* theMember : {&theInfo.GetCreator(), &theInfo.GetGenre(), &theInfo.GetAlbum(),
                                     &theInfo.GetName(), &theInfo.GetFileName(), &theInfo.GetEmbeddedPictureMimeType()})
    EXPECT_EQ(*theMember, "");
  EXPECT_EQ(theInfo.GetTrackNumber(), 0u);
  EXPECT_FALSE(theInfo.HasEmbeddedPicture());
  EXPECT_EQ(theInfo.GetFilePath(), "/m/old.mp3");

  // A picture's offset and size count only with its MIME type.
  ASSERT_TRUE(theInfo.Deserialize("yrMI1\n@po=10\n@ps=20\n"));
  EXPECT_EQ(theInfo.GetEmbeddedPictureOffset(), yrMediaInfo::kNoPictureOffset);
  EXPECT_EQ(theInfo.GetEmbeddedPictureSize(), 0u);
  ASSERT_TRUE(theInfo.Deserialize("yrMI1\n@po=10\n@ps=20\n@pm=image/png\n"));
  EXPECT_TRUE(theInfo.HasEmbeddedPicture());
  EXPECT_EQ(theInfo.GetEmbeddedPictureOffset(), 10u);
  EXPECT_EQ(theInfo.GetFilePath(), "/m/old.mp3");
}

TEST(yrMediaInfoTest, KeysOfAnyLengthAndTheWalkOverValues) {
  // Keys that share their first bytes, around the length a packed word holds whole.
  const char* const kKeys[] = {"a", "ab", "abcdefg", "abcdefgh", "abcdefgi", "abcdefghijklmnop", "abcdefghijklmnoq", ""};
  yrMediaInfo theInfo;
  uint32_t theNumber = 0;
  for (const char* theKey : kKeys) theInfo.SetUInt32(theKey, ++theNumber);
  theInfo.SetString("ab", "text");  // replaced in place
  ASSERT_EQ(theInfo.GetCount(), 8u);
  yrMediaInfo theCopy;
  ASSERT_TRUE(theCopy.Deserialize(theInfo.Serialize().c_str()));
  ASSERT_TRUE(theCopy == theInfo);
  theNumber = 0;
  for (size_t i = 0; i < theCopy.GetCount(); ++i) {
    ++theNumber;
    const yrMediaInfo::Value* theValue = theCopy.GetValueAt(i);
    ASSERT_NE(theValue, nullptr);
    EXPECT_STREQ(theValue->GetKey(), kKeys[i]);
    EXPECT_EQ(theValue->GetPackedKey(), yrMediaInfo::PackKey(kKeys[i], strlen(kKeys[i])));
    if (i == 1) {
      EXPECT_STREQ(theValue->ToText(), "text");
      EXPECT_EQ(theValue->ToUInt32(9), 9u);
      continue;
    }
    EXPECT_EQ(theCopy.GetUInt32(kKeys[i]), theNumber) << kKeys[i];
    EXPECT_EQ(theValue->ToUInt64(), theNumber);
    EXPECT_EQ(theValue->ToText(), nullptr);
  }
  EXPECT_EQ(theCopy.GetValueAt(8), nullptr);
  EXPECT_FALSE(theCopy.Has("abcdefghijklmnor"));
  EXPECT_FALSE(theCopy.Has("abcdefgj"));
  EXPECT_TRUE(theCopy.Remove("abcdefgh"));
  EXPECT_EQ(theCopy.GetUInt32("abcdefgi"), 5u);
  EXPECT_FALSE(theCopy.Has("abcdefgh"));
}

TEST(yrMediaInfoTest, LongTextsRoundTrip) {
  // More lines than a read notes ahead; the members come last.
  yrMediaInfo theInfo = MakeAwkwardInfo();
  for (uint32_t i = 0; i < 100; ++i) {
    const std::string theKey = "k" + std::to_string(i);
    if (i % 3 == 0) theInfo.SetString(theKey.c_str(), std::to_string(i * 7).c_str());
    else theInfo.SetUInt32(theKey.c_str(), i * 7);
  }
  yrMediaInfo theCopy;
  ASSERT_TRUE(theCopy.Deserialize(theInfo.Serialize().c_str()));
  EXPECT_TRUE(theCopy == theInfo);
  EXPECT_EQ(theCopy.GetUInt32("k98"), 686u);
  EXPECT_EQ(theCopy.GetString("k99"), "693");
  EXPECT_EQ(theCopy.GetTitle(), theInfo.GetTitle());
  // A cut far down is refused as one near the top.
  const std::string theText = theInfo.Serialize().str();
  EXPECT_FALSE(theCopy.Deserialize(theText.substr(0, theText.size() - 1).c_str()));
  EXPECT_EQ(theCopy.GetCount(), 0u);
}

TEST(yrMediaInfoTest, PeekReadsOneTextKey) {
  yrMediaInfo theInfo = MakeAwkwardInfo();
  theInfo.SetString("dl2", "other");
  theInfo.SetString("x", "line\nsdl=fake");  // a value that looks like a line of its own
  yrCString theText = theInfo.Serialize();
  yrCString theValue;
  ASSERT_TRUE(yrMediaInfo::PeekString(theText.c_str(), "dl", theValue));
  EXPECT_EQ(theValue, "DLNA.ORG_PN=MP3");
  ASSERT_TRUE(yrMediaInfo::PeekString(theText.c_str(), "k=\\ey\n", theValue));
  EXPECT_EQ(theValue, "value");
  EXPECT_FALSE(yrMediaInfo::PeekString(theText.c_str(), "du", theValue));  // a number, not text
  EXPECT_FALSE(yrMediaInfo::PeekString(theText.c_str(), "absent", theValue));
  EXPECT_FALSE(yrMediaInfo::PeekString("not serialised", "dl", theValue));
  EXPECT_FALSE(yrMediaInfo::PeekString(nullptr, "dl", theValue));
}

// The file size a rescan compares is read the same way, as a 64-bit number only.
TEST(yrMediaInfoTest, PeekReadsOneNumberKey) {
  yrMediaInfo theInfo = MakeAwkwardInfo();
  theInfo.SetUInt64("fs", 5000000000ull);
  theInfo.SetUInt32("u3", 7);
  theInfo.SetString("st", "12");
  theInfo.SetString("x", "line\nUfs=1");  // a value that looks like a line of its own
  const yrCString theText = theInfo.Serialize();
  yruint64 theValue = 0;
  ASSERT_TRUE(yrMediaInfo::PeekUInt64(theText.c_str(), "fs", theValue));
  EXPECT_EQ(5000000000ull, theValue);
  for (const char* theKey : {"u3", "st", "absent"}) EXPECT_FALSE(yrMediaInfo::PeekUInt64(theText.c_str(), theKey, theValue)) << theKey;
  EXPECT_FALSE(yrMediaInfo::PeekUInt64("yrMI1\nUfs=12x\n", "fs", theValue));
  EXPECT_FALSE(yrMediaInfo::PeekUInt64(nullptr, "fs", theValue));
  EXPECT_EQ(5000000000ull, theValue);
}

TEST(yrMediaInfoTest, FinalizeDerivesNamesFromThePath) {
  yrMediaInfo theInfo;
  ASSERT_TRUE(theInfo.Deserialize(yrMediaInfo().Serialize().c_str()));
  theInfo.SetFilePath("/music/a b/Track 01.flac");
  EXPECT_EQ(theInfo.GetName(), "Track 01");
  EXPECT_EQ(theInfo.GetFileName(), "Track 01.flac");
  yrMediaInfo theOther;
  theOther.SetName("kept");
  ASSERT_TRUE(theOther.Deserialize(theOther.Serialize().c_str()));
  theOther.Finalize();  // no path: nothing to derive
  EXPECT_EQ(theOther.GetName(), "kept");
}

}  // namespace
