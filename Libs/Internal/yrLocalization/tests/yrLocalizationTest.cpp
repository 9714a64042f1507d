// Message catalogues: MO files of both byte orders written here, locale fall-backs, plural keys, bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "yrLocalization.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes small MO catalogues into a temporary directory tree, loads them through yrLocalization
// and checks the texts, returned pointers and log lines. MakeMO builds a catalogue in memory in
// either byte order, and the fixture's Write stores it where AddModule looks for the given locale.
// The usual order in a test is Write, construct yrLocalization, SetLocale, AddModule, then look
// up. Text that cannot be translated has to come back as the very pointer passed in, so several
// checks compare addresses instead of contents.
const char kUTF8Header[] = "Content-Type: text/plain; charset=UTF-8\n";

// A GNU MO file: header, id table, translation table, then the strings (each NUL-terminated).
std::string MakeMO(const Entries& anEntries, bool afBigEndian, const char* aHeader = kUTF8Header) {
  Entries theEntries;
  // The header is the translation of the empty ID and names the charset. A null aHeader leaves
  // that entry out, which gives a catalogue without any charset.
  if (aHeader != nullptr) theEntries.emplace_back("", aHeader);
  theEntries.insert(theEntries.end(), anEntries.begin(), anEntries.end());
  const uint32_t theCount = static_cast<uint32_t>(theEntries.size());
  // The tables follow the seven header words, 7 * 4 = 28 bytes. An entry takes 8 bytes in each
  // table, a length and an offset. With the header and one text there are 2 entries: IDs at 28,
  // translations at 44, strings from 60.
  const uint32_t theIDTable = 28;
  const uint32_t theTextTable = theIDTable + theCount * 8;
  uint32_t theOffset = theTextTable + theCount * 8;
  std::string theStrings;
  // The words are the magic number, revision, entry count, the positions of the two tables, and a
  // hash table of size 0 at position 0, meaning there is none.
  std::vector<uint32_t> theWords = {0x950412de, 0, theCount, theIDTable, theTextTable, 0, 0};
  std::vector<uint32_t> theIDs, theTexts;
  for (const auto& e : theEntries) {
    // The length leaves out the closing NUL, although the NUL is written. The offset counts from
    // the start of the file.
    theIDs.push_back(static_cast<uint32_t>(e.first.size()));
    theIDs.push_back(theOffset + static_cast<uint32_t>(theStrings.size()));
    theStrings += e.first + '\0';
  }
  for (const auto& e : theEntries) {
    theTexts.push_back(static_cast<uint32_t>(e.second.size()));
    theTexts.push_back(theOffset + static_cast<uint32_t>(theStrings.size()));
    theStrings += e.second + '\0';
  }
  theWords.insert(theWords.end(), theIDs.begin(), theIDs.end());
  theWords.insert(theWords.end(), theTexts.begin(), theTexts.end());
  std::string theFile;
  for (uint32_t w : theWords)
    for (int i = 0; i < 4; i++) {
      // Only the number words depend on the byte order; the strings are appended as they are. The
      // magic number starts with byte DE in a little-endian file and with 95 in a big-endian one,
      // which tells a reader how to take the rest.
      int theShift = afBigEndian ? (24 - 8 * i) : (8 * i);
      theFile.push_back(static_cast<char>((w >> theShift) & 0xFF));
    }
  return theFile + theStrings;
}

class LocalizationTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory is named after the running test, so tests do not share catalogues. Removing it
    // first clears what an interrupted run may have left behind.
    mRoot = fs::temp_directory_path() /
            ("yrloc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(mRoot);
    yrLog_SetSink(&LocalizationTest::Sink, this);
  }
  void TearDown() override {
    yrLog_SetSink(nullptr, nullptr);
    fs::remove_all(mRoot);
  }
  static void Sink(int, int, const char*, int, const char* aText, void* aUser) {
    static_cast<LocalizationTest*>(aUser)->mLog.push_back(aText);
  }
  void Write(const char* aLocaleDir, const std::string& aContent) {
    // The path is root, application, module, "Lang", locale directory, and then the module name
    // with ".mo". A second Write for the same locale replaces the file.
    fs::path theDir = mRoot / "MediaServer" / "TamarelPlugin" / "Lang" / aLocaleDir;
    fs::create_directories(theDir);
    std::ofstream(theDir / "TamarelPlugin.mo", std::ios::binary) << aContent;
  }
  bool Logged(const std::string& aPart) const {
    for (const auto& l : mLog)
      if (l.find(aPart) != std::string::npos) return true;
    return false;
  }
  fs::path mRoot;
  std::vector<std::string> mLog;
};

TEST_F(LocalizationTest, LocaleFallsBackFromModifierToCountryToLanguage) {
  // The modifier follows a dot in the directory name, so the locale "fr_FR@euro" is served from
  // "fr_FR.euro". The three catalogues overlap on purpose: A is in all of them, B in two, C only
  // in the last, so each lookup shows how far the search had to go.
  Write("fr_FR.euro", MakeMO({{"A", "A-euro"}}, false));
  Write("fr_FR", MakeMO({{"A", "A-FR"}, {"B", "B-FR"}}, false));
  Write("fr", MakeMO({{"A", "A-fr"}, {"B", "B-fr"}, {"C", "C-fr"}}, true));
  yrLocalization theLoc(mRoot.c_str(), "MediaServer");
  theLoc.SetLocale("fr_FR@euro");
  EXPECT_TRUE(theLoc.AddModule("TamarelPlugin", "TamarelPlugin"));
  EXPECT_STREQ("A-euro", theLoc.GetLocalizedString("A"));
  EXPECT_STREQ("B-FR", theLoc.GetLocalizedString("B"));
  EXPECT_STREQ("C-fr", theLoc.GetLocalizedString("C"));  // the big-endian catalogue
  EXPECT_EQ(L"C-fr", theLoc.GetLocalizedWString("C"));
  // The static call finds the living instance by itself.
  EXPECT_STREQ("C-fr", yrLocalization::GetString("C"));
  // Index 2 is the full locale, 1 is without the modifier, 0 is the language alone.
  EXPECT_EQ("fr_FR@euro", theLoc.GetLocale(2).str());
  EXPECT_EQ("fr_FR", theLoc.GetLocale(1).str());
  EXPECT_EQ("fr", theLoc.GetLocale(0).str());
}

TEST_F(LocalizationTest, BothByteOrdersTranslate) {
  for (bool theBigEndian : {false, true}) {
    Write("de", MakeMO({{"Music", "Musik"}, {"Unknown", "Unbekannt"}}, theBigEndian));
    yrLocalization theLoc(mRoot.c_str(), "MediaServer");
    theLoc.SetLocale("de");
    theLoc.AddModule("TamarelPlugin", "TamarelPlugin");
    EXPECT_STREQ("Musik", theLoc.GetLocalizedString("Music")) << theBigEndian;
    EXPECT_STREQ("Unbekannt", theLoc.GetLocalizedString("Unknown")) << theBigEndian;
  }
}

TEST_F(LocalizationTest, MissesAndNoInstanceGiveTheSamePointer) {
  static const char kText[] = "Not translated";
  // No yrLocalization exists in this test yet, so the static call has nothing to search and hands
  // the argument back. EXPECT_EQ on two char pointers compares addresses, not text.
  EXPECT_EQ(kText, yrLocalization::GetString(kText));
  Write("de", MakeMO({{"Music", "Musik"}}, false));
  yrLocalization theLoc(mRoot.c_str(), "MediaServer");
  theLoc.SetLocale("de");
  theLoc.AddModule("TamarelPlugin", "TamarelPlugin");
  EXPECT_EQ(kText, theLoc.GetLocalizedString(kText));
  EXPECT_TRUE(Logged("No translation available in locale 'de' for string 'Not translated'"));
}

// A locale without a catalogue shows the texts as written: said once at info level, not per text.
TEST_F(LocalizationTest, NoCatalogueIsSaidOnceAndTextsStayAsWritten) {
  int theInfoCount = 0;
  // Replaces the fixture's sink. The lambda captures nothing, because it has to convert to a plain
  // function pointer, so the counter comes in as user data.
  yrLog_SetSink(
      [](int aLevel, int, const char*, int, const char* aText, void* aCount) {
        // A message at any level other than info adds 100, so the final count is 1 only if the
        // message came exactly once and at info level.
        if (std::string(aText).find("No localization library for 'TamarelPlugin' in locale 'en'") != std::string::npos)
          *static_cast<int*>(aCount) += aLevel == kyrLog_Info ? 1 : 100;
        EXPECT_EQ(std::string::npos, std::string(aText).find("No translation available")) << aText;
        EXPECT_EQ(std::string::npos, std::string(aText).find("Cannot open")) << aText;
      },
      &theInfoCount);
  yrLocalization theLoc(mRoot.c_str(), "MediaServer");
  theLoc.SetLocale("en");
  EXPECT_FALSE(theLoc.AddModule("TamarelPlugin", "TamarelPlugin"));
  static const char kText[] = "Music";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kText, theLoc.GetLocalizedString(kText));
    EXPECT_EQ(L"Music", theLoc.GetLocalizedWString(kText));
  }
  EXPECT_EQ(1, theInfoCount);
}

TEST_F(LocalizationTest, PluralFormsGetNumberedKeys) {
  // The lengths are given explicitly because a plain literal would end at its first NUL: "file",
  // NUL, "files" is 4 + 1 + 5 = 10, and the three German forms are 5 + 1 + 7 + 1 + 8 = 22.
  Write("de", MakeMO({{std::string("file\0files", 10), std::string("Datei\0Dateien\0Dateien3", 22)}}, false));
  yrLocalization theLoc(mRoot.c_str(), "MediaServer");
  theLoc.SetLocale("de");
  theLoc.AddModule("TamarelPlugin", "TamarelPlugin");
  EXPECT_STREQ("Datei", theLoc.GetLocalizedString("file"));
  // The first form is stored under the singular text, later ones under that text plus a byte with
  // the form's number. There are three forms, so "\x03" is a miss and returns its own pointer.
  EXPECT_STREQ("Dateien", theLoc.GetLocalizedString("file\x01"));
  EXPECT_STREQ("Dateien3", theLoc.GetLocalizedString("file\x02"));
  const char* theMiss = "file\x03";
  EXPECT_EQ(theMiss, theLoc.GetLocalizedString(theMiss));
}

TEST_F(LocalizationTest, BadCataloguesAreRejectedWithoutHarm) {
  const std::string theGood = MakeMO({{"Music", "Musik"}}, false);
  // Overwrites one 32-bit word, low byte first, because theGood is little-endian. The offsets
  // below follow MakeMO's layout for 2 entries: 12 holds the position of the ID table, 28 + 16 =
  // 44 the length of the header text and 28 + 20 = 48 its offset.
  auto thePatched = [&](size_t anOffset, uint32_t aValue) {
    std::string theFile = theGood;
    for (int i = 0; i < 4; i++) theFile[anOffset + i] = static_cast<char>((aValue >> (8 * i)) & 0xFF);
    return theFile;
  };
  struct Case {
    const char* mName;
    std::string mContent;
    const char* mLog;
  } const kCases[] = {
      {"latin1", MakeMO({{"Music", "Musik"}}, false, "Content-Type: text/plain; charset=ISO-8859-1\n"),
       "Unknown charset 'ISO-8859-1'"},
      {"placeholder", MakeMO({{"Music", "Musik"}}, false, "Content-Type: text/plain; charset=CHARSET\n"),
       "No charset specified"},
      {"no header", MakeMO({{"Music", "Musik"}}, false, nullptr), "No charset specified"},
      {"short", theGood.substr(0, 28), "is not a valid localization library"},
      {"bad magic", thePatched(0, 0x12345678), "is not a valid localization library"},
      // Tables or strings outside the file: the catalogue has no header string, hence no charset.
      {"huge count and table", thePatched(12, 0xFFFFFFF8), "No charset specified"},
      {"string past the end", thePatched(28 + 20, static_cast<uint32_t>(theGood.size()) - 1), "No charset"},
      {"string without NUL at the end", thePatched(28 + 16, 0xFFFF), "No charset"},
  };
  for (const Case& c : kCases) {
    // The log is emptied for each case, so a message from an earlier bad file cannot satisfy the
    // check.
    mLog.clear();
    Write("de", c.mContent);
    yrLocalization theLoc(mRoot.c_str(), "MediaServer");
    theLoc.SetLocale("de");
    EXPECT_FALSE(theLoc.AddModule("TamarelPlugin", "TamarelPlugin")) << c.mName;
    EXPECT_STREQ("Music", theLoc.GetLocalizedString("Music")) << c.mName;
    EXPECT_TRUE(Logged(c.mLog)) << c.mName;
  }
  // "Musik" is the file's last string: a length of 6 puts its NUL past the end. Only that entry is lost.
  const uint32_t theMusikLengthWord = 28 + 2 * 8 + 8;
  Write("de", thePatched(theMusikLengthWord, 6));
  yrLocalization theLoc(mRoot.c_str(), "MediaServer");
  theLoc.SetLocale("de");
  // The header entry is intact, so the module loads; the damaged entry just counts as
  // untranslated.
  EXPECT_TRUE(theLoc.AddModule("TamarelPlugin", "TamarelPlugin"));
  EXPECT_STREQ("Music", theLoc.GetLocalizedString("Music"));
}

TEST_F(LocalizationTest, TextsStayValidAcrossSetLocale) {
  Write("de", MakeMO({{"Music", "Musik"}}, false));
  Write("fr", MakeMO({{"Music", "Musique"}}, false));
  yrLocalization theLoc(mRoot.c_str(), "MediaServer");
  theLoc.SetLocale("de");
  theLoc.AddModule("TamarelPlugin", "TamarelPlugin");
  // This pointer is kept across the change of locale: texts handed out earlier must not be freed
  // when other catalogues are loaded.
  const char* theGerman = theLoc.GetLocalizedString("Music");
  theLoc.SetLocale("fr");
  // AddModule is not called again; SetLocale loads the catalogues of the modules already added.
  EXPECT_STREQ("Musique", theLoc.GetLocalizedString("Music"));
  EXPECT_STREQ("Musik", theGerman);  // still readable (ASan checks it)
  mLog.clear();
  // An empty locale and one without a language are logged and refused, and the last good one,
  // "fr", stays in force.
  theLoc.SetLocale("");
  EXPECT_TRUE(Logged("No locale specified"));
  theLoc.SetLocale("@euro");
  EXPECT_TRUE(Logged("Invalid locale '@euro'"));
  EXPECT_EQ("fr", theLoc.GetLocale(2).str());
}

TEST(LocaleText, ParseAndMake) {
  struct Case {
    const char* mLocale;
    bool mResult;
    const char* mLanguage;
    const char* mCountry;
    const char* mModifier;
  } const kCases[] = {
      {"fr_FR.UTF-8@euro", true, "fr", "FR.UTF-8", "euro"},
      {"fr_FR", true, "fr", "FR", ""},
      {"de", true, "de", "", ""},
      {"de@x", true, "de", "", "x"},
      {"_FR", false, "", "FR", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : kCases) {
    yrCString l, co, m;
    EXPECT_EQ(c.mResult, yrLocalization::ParseLocale(c.mLocale, l, co, m)) << c.mLocale;
    EXPECT_STREQ(c.mLanguage, l.c_str()) << c.mLocale;
    EXPECT_STREQ(c.mCountry, co.c_str()) << c.mLocale;
    EXPECT_STREQ(c.mModifier, m.c_str()) << c.mLocale;
    // Only texts that parsed are put together again; they must give exactly the original.
    if (c.mResult) {
      EXPECT_STREQ(c.mLocale, yrLocalization::MakeLocale(l, co, m).c_str());
    }
  }
  // The directory need not exist, since only the locale names are looked at here.
  yrLocalization theLoc("/nonexistent", "MediaServer");
  theLoc.SetLocale("fr_FR.UTF-8@euro");
  EXPECT_EQ("fr_FR.UTF-8", theLoc.GetLocale(1).str());
  EXPECT_EQ(std::wstring(), yrLocalization::GetWString(nullptr));
}

}  // namespace
