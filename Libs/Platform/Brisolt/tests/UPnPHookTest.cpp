/*
 * Checks the answers a hook set gives through UPnPHook_Hook, where the point number decides which
 * arguments follow, and the numbered switches that steer some of those answers. Each test works on
 * a set of its own, so switches and properties don't carry over from one test to another. Texts
 * that come back through a char** are malloc'd and pass through sTake, which frees them after
 * copying.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "UPnPHook.h"

namespace {

// Ties a hook set to a scope: a failing ASSERT returns from the test at once, and the destructor
// still deletes the set.
struct Hooks {
  Hooks() : mHooks(UPnPHook_New()) {}
  ~Hooks() { UPnPHook_Delete(mHooks); }
  UPnPHook* mHooks;
};

// Copies a malloc'd answer and frees it, so one expression can both compare and release it. A null
// becomes "<null>", so a missing answer shows up as a failed comparison and not as a crash.
std::string sTake(char* aText)
{
  std::string theText = aText != nullptr ? aText : "<null>";
  free(aText);
  return theText;
}

TEST(UPnPHook, FeaturesAreNumberedSwitches)
{
  Hooks h;
  for (int theFeature : {0, 2, 27, 39, 63})
    EXPECT_EQ(0, UPnPHook_SupportFeature(h.mHooks, theFeature));
  UPnPHook_SetSupportFeature(h.mHooks, 39, 1);
  UPnPHook_SetSupportFeature(h.mHooks, 0, 7);  // any non-zero is on
  EXPECT_EQ(1, UPnPHook_SupportFeature(h.mHooks, 39));
  EXPECT_EQ(1, UPnPHook_SupportFeature(h.mHooks, 0));
  // The neighbour of a switch that is on must stay off.
  EXPECT_EQ(0, UPnPHook_SupportFeature(h.mHooks, 38));
  UPnPHook_SetSupportFeature(h.mHooks, 39, 0);
  EXPECT_EQ(0, UPnPHook_SupportFeature(h.mHooks, 39));
  // Switches run from 0 to 63. Setting one just outside is ignored, and reading it gives 0.
  UPnPHook_SetSupportFeature(h.mHooks, 64, 1);
  UPnPHook_SetSupportFeature(h.mHooks, -1, 1);
  EXPECT_EQ(0, UPnPHook_SupportFeature(h.mHooks, 64));
  EXPECT_EQ(0, UPnPHook_SupportFeature(h.mHooks, -1));
  EXPECT_EQ(0, UPnPHook_SupportFeature(nullptr, 0));
  // The hook call reports failure with -1, for a null set as well as for point 6 on a valid set.
  EXPECT_EQ(-1, UPnPHook_Hook(nullptr, 2, "ua", nullptr));
  EXPECT_EQ(-1, UPnPHook_Hook(h.mHooks, 6, "ua", nullptr));
}

// Each optional part: its tag, and the feature that brings it (-1: never offered, -2: always).
const struct {
  const char* mTag;
  int mFeature;
} kTags[] = {
    {":search", 2},          {":upload", 0},          {":featurelist", 5},        {":ffq", 6},
    {":updateobject", 13},   {":hdlnk", 21},          {":containerupdateids", 15}, {":basicmanagement", 25},
    {":configurationmanagement", 27}, {":energymanagement", 23}, {":srs", 8},      {":msregistrar", 9},
    {":srsext", 20},         {":pfc", -1},            {":extra", -1},             {":dlnabm", -1},
    {":unknown", -2},        {"", -2},
};

TEST(UPnPHook, SlotsFragmentsAndEventsFollowTheTagsFeature)
{
  for (const auto& theTag : kTags) {
    EXPECT_EQ(theTag.mFeature, UPnPHook_FeatureOfTag(theTag.mTag)) << theTag.mTag;
    for (int theOn = 0; theOn <= 1; ++theOn) {
      Hooks h;
      // Every other feature on, so that only the tag's own feature decides.
      for (int f = 0; f < 64; ++f)
        UPnPHook_SetSupportFeature(h.mHooks, f, f == theTag.mFeature ? theOn : 1);
      // With all other switches on, -1 must stay off and -2 must stay on in both rounds; a real
      // feature number follows theOn.
      bool theExpected = theTag.mFeature == -2 || (theTag.mFeature >= 0 && theOn);
      const char* const kFragments[] = {"<x/>", ""};
      const char* const kTagList[] = {theTag.mTag, ""};
      const int kLengths[] = {4, 0};
      char* theText = nullptr;
      // Starts at a length no text can have, so an answer that leaves it unwritten fails below.
      int theLength = -1;
      ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 5, nullptr, "MediaServer_ContentDirectory", "a%@b", 4, kFragments,
                                 kTagList, kLengths, &theText, &theLength));
      std::string theSCPD = sTake(theText);
      EXPECT_EQ(theExpected ? "a<x/>b" : "ab", theSCPD) << theTag.mTag << " on=" << theOn;
      EXPECT_EQ((int)theSCPD.size(), theLength);
      theText = nullptr;
      ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 12, "ua", kFragments, kTagList, kLengths, "[%@]", &theText));
      EXPECT_EQ(theExpected ? "[<x/>]" : "[]", sTake(theText)) << theTag.mTag;
      // Starts at 1, so a tag that is switched off passes only if the hook really writes 0.
      int theSend = 1;
      ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 14, theTag.mTag, &theSend));
      EXPECT_EQ(theExpected ? 1 : 0, theSend) << theTag.mTag;
    }
  }
}

TEST(UPnPHook, TemplatesFillSlotsInOrderAndStopAtTheListEnd)
{
  Hooks h;
  // Only 9 and 2 are on, so the first block, whose tag needs feature 25, is the one left out.
  UPnPHook_SetSupportFeature(h.mHooks, 9, 1);
  UPnPHook_SetSupportFeature(h.mHooks, 2, 1);
  const char* const kBlocks[] = {"<bm/>", "<reg/>", "<search-and-more/>", nullptr};
  const char* const kTags[] = {":basicmanagement", ":msregistrar", ":search", nullptr};
  const int kLengths[] = {5, 6, 8, 0};  // the third is cut to its given length
  char* theText = nullptr;
  // A fourth "%@" has no block: it stays empty. "%" alone is text.
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 12, "ua", kBlocks, kTags, kLengths, "%@|%@|%@|%@|100%", &theText));
  // The block that is off leaves its slot empty but still uses it up, so the later blocks don't
  // move forward. The third block keeps 8 bytes, "<search-", and the fourth slot lies past the end
  // of the list.
  EXPECT_EQ("|<reg/>|<search-||100%", sTake(theText));
  // Null lengths: each text's own length. A template length limits the template.
  char* theSCPD = nullptr;
  int theLength = 0;
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 5, nullptr, "S", "%@-%@tail", 5, kBlocks, kTags, (const int*)nullptr,
                             &theSCPD, &theLength));
  // Length 5 covers just "%@-%@", so "tail" never reaches the result. The first slot is empty and
  // the second takes all of "<reg/>", which makes 7 bytes.
  EXPECT_EQ("-<reg/>", sTake(theSCPD));
  EXPECT_EQ(7, theLength);
}

TEST(UPnPHook, ChunkingIsRefusedToTheListedUserAgents)
{
  Hooks h;
  // An empty property is not the same as null: it sets an empty list, so even an Xbox gets chunks.
  const struct {
    const char* mProperty;  // null: the default list
    const char* mUserAgent;
    int mChunk;
  } kCases[] = {
      {nullptr, "Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0", 0},
      {nullptr, "Windows-Media-Player/12.0.7601.17514", 0},
      {nullptr, "Platinum/1.0 XBMC/12.0", 0},
      {nullptr, "VLC/3.0.18 LibVLC/3.0.18", 1},
      {nullptr, "MyXbox/1.0", 1},  // a token must begin a piece
      {nullptr, nullptr, 1},
      {" VLC/ , Foo/", "vlc/3.0", 0},  // blanks trimmed, case ignored
      {" VLC/ , Foo/", "Xbox/2.0", 1},
      {"", "Xbox/2.0", 1},
  };
  for (const auto& theCase : kCases) {
    // The cases share one hook set, so each round writes property 4 again, and a null case puts
    // the default list back.
    UPnPHook_SetProperty(h.mHooks, 4, theCase.mProperty != nullptr ? theCase.mProperty
                                                                   : kUPnPHook_DefaultDoNotChunkUserAgents);
    // 7 is neither answer, so an output left untouched is noticed.
    int theChunk = 7;
    ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 13, theCase.mUserAgent, &theChunk));
    EXPECT_EQ(theCase.mChunk, theChunk) << (theCase.mUserAgent ? theCase.mUserAgent : "(null)");
  }
  EXPECT_NE(0, UPnPHook_SetProperty(h.mHooks, 3, "x"));
}

TEST(UPnPHook, NeutralAnswersAreAlwaysWritten)
{
  Hooks h;
  char* theID = nullptr;
  // A non-null marker that is never dereferenced: it proves that the hook writes null when it gets
  // no filter.
  char* theFilter = reinterpret_cast<char*>(1);
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 1, "ua", "0$1", nullptr, &theID, &theFilter));
  EXPECT_EQ("0$1", sTake(theID));
  EXPECT_EQ(nullptr, theFilter);
  // A filter that is passed in comes back as a separate malloc'd text, which the caller frees like
  // the ID.
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 1, "ua", "7", "dc:title,res", &theID, &theFilter));
  EXPECT_EQ("7", sTake(theID));
  EXPECT_EQ("dc:title,res", sTake(theFilter));

  const struct {
    int mPoint;
    int mAnswer;
  } kFlags[] = {{2, 1}, {3, 0}, {17, 1}};
  for (const auto& theFlag : kFlags) {
    int theValue = 42;
    ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, theFlag.mPoint, "ua", &theValue));
    EXPECT_EQ(theFlag.mAnswer, theValue) << theFlag.mPoint;
  }
  char* theClass = reinterpret_cast<char*>(1);
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 4, "ua", "object.item.videoItem", &theClass));
  EXPECT_EQ(nullptr, theClass);
  // The count goes in and out through the same variable, and the neutral answer leaves it at 25.
  uint32_t theCount = 25;
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 11, "ua", &theCount, "0"));
  EXPECT_EQ(25u, theCount);
  char* thePage = nullptr;
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 9, "ua", &thePage));
  // Position 0 means the page must begin with "<html>"; the "<null>" text of a missing page would
  // not match.
  EXPECT_EQ(0u, sTake(thePage).find("<html>"));
  int theSortSpec = 0;
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 10, &theSortSpec));
  EXPECT_EQ(0, theSortSpec);
  // Point 10 answers with the state of switch 3, so the same call now gives 1.
  UPnPHook_SetSupportFeature(h.mHooks, 3, 1);
  ASSERT_EQ(0, UPnPHook_Hook(h.mHooks, 10, &theSortSpec));
  EXPECT_EQ(1, theSortSpec);
}

}  // namespace
