// Bytes that XML cannot hold, in tags and in file and folder names, as taggers and old file systems leave
// them: the server program with the content plug-in over a track whose title, artist, album and genre
// hold control bytes (0x01, 0x0B, 0x1B) and a track named in Latin-1 with a control byte, in a folder whose
// name holds 0x1B and a byte that is no UTF-8. The whole tree is browsed and all items searched; every
// answer and every Result must be well-formed for expat and xmllint, and GUPnP-AV's DIDL-Lite parser must
// read every Result whole. The odd texts show with U+FFFD in place of each piece XML cannot hold. Runs
// inside a private network namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;

constexpr const char* kAllMusic = "tmr/C/BI4";
constexpr size_t kMaxBrowses = 400;  // bounds the walk whatever the server answers

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// An ID3v2.3 text frame in ISO-8859-1.
std::string ID3Frame(const char* anID, const std::string& aText) {
  const std::string theData = std::string(1, '\0') + aText;
  std::string theFrame(anID);
  for (int theShift : {24, 16, 8, 0}) theFrame += static_cast<char>((theData.size() >> theShift) & 0xFF);
  return theFrame + std::string(2, '\0') + theData;
}

// The number in <aName>n</aName> of an answer (-1 when there is none).
long NumberIn(const std::string& anAnswer, const std::string& aName) {
  std::smatch theMatch;
  if (!std::regex_search(anAnswer, theMatch, std::regex("<" + aName + ">([0-9]+)</" + aName + ">"))) return -1;
  return std::stol(theMatch[1]);
}

// The Result argument of an answer as its text stands, unescaped by hand: what a lenient client would get.
std::string RawResult(const std::string& aBody) {
  const size_t theStart = aBody.find("<Result>");
  const size_t theEnd = aBody.find("</Result>");
  if (theStart == std::string::npos || theEnd == std::string::npos || theEnd < theStart) return std::string();
  return e2e::UnescapeXML(aBody.substr(theStart + 8, theEnd - theStart - 8));
}

// The titles of a list, for a failure's message.
std::string Joined(const std::set<std::string>& aTitles) {
  std::string theText;
  for (const std::string& theTitle : aTitles) theText += (theText.empty() ? "\"" : ", \"") + theTitle + "\"";
  return theText;
}

class TagBytesE2ETest : public e2e::HelmaroDeviceTest {
protected:
  // One answer: its body and Result kept as files for xmllint and GUPnP-AV; the objects of its Result, as
  // expat reads it; a fault noted when expat refuses the body or the Result.
  std::vector<e2e::DIDLObject> Keep(const std::string& aWhat, const std::string& anAnswer) {
    const std::string theBody = e2e::Body(anAnswer);
    const std::string theName = std::to_string(mKept++);
    std::ofstream(mAnswers / (theName + ".xml"), std::ios::binary) << theBody;
    std::vector<e2e::Element> theElements;
    if (!e2e::ReadXML(theBody, &theElements)) mFaults.push_back(aWhat + ": the answer is not well-formed");
    std::string theResult;
    if (!e2e::ElementText(theBody, "Result", &theResult)) theResult = RawResult(theBody);
    std::ofstream(mAnswers / (theName + ".didl"), std::ios::binary) << theResult;
    if (!e2e::ReadXML(theResult, &theElements)) mFaults.push_back(aWhat + ": the Result is not well-formed");
    const std::vector<e2e::DIDLObject> theObjects = e2e::ObjectsOf(theResult);
    mDocuments.push_back((mAnswers / (theName + ".didl")).string() + ":" + std::to_string(NumberIn(theBody, "NumberReturned")));
    return theObjects;
  }

  unsigned short mPort = 0;
  fs::path mAnswers;
  int mKept = 0;
  std::vector<std::string> mFaults;
  std::vector<std::string> mDocuments;  // "file:count" for GUPnP-AV
};

TEST_F(TagBytesE2ETest, OddBytesInTagsAndNamesLeaveEveryAnswerWellFormed) {
  const fs::path theShared = mRoot / "media";
  const fs::path theFolder = theShared / "Odd\x1B\xFF Folder";
  fs::create_directories(theFolder);
  const fs::path theFixtures(DMS_MEDIA_FIXTURES);
  {
    const std::string theFrames = ID3Frame("TIT2", "Ti\x01tle") + ID3Frame("TPE1", "Ar\x1Btist") +
                                  ID3Frame("TALB", "Al\x0B" "bum") + ID3Frame("TCON", "Ge\x01nre");
    std::string theTag = std::string("ID3\x03\0\0", 6);
    for (int theShift : {21, 14, 7, 0}) theTag += static_cast<char>((theFrames.size() >> theShift) & 0x7F);
    std::ofstream(theFolder / "tagged.mp3", std::ios::binary) << theTag << theFrames << ReadFile(theFixtures / "notag.mp3");
  }
  fs::copy_file(theFixtures / "notag.mp3", theFolder / "Caf\xE9\x0B.mp3");
  mAnswers = mRoot / "answers";
  fs::create_directories(mAnswers);

  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  // Both tracks scanned (the count alone: the list itself is what is under test).
  ASSERT_TRUE(e2e::WaitUntil([&] { return NumberIn(e2e::Browse(mPort, kAllMusic), "TotalMatches") == 2; },
                             std::chrono::milliseconds(50)))
      << ReadFile(mRoot / "err.txt");

  // The whole tree, breadth first; the titles listed under each container (by its title, and All Music by
  // its ID).
  std::map<std::string, std::set<std::string>> theListed;
  std::vector<std::pair<std::string, std::string>> theQueue = {{"0", "root"}};
  std::set<std::string> theSeen = {"0"};
  size_t theBrowses = 0;
  for (size_t i = 0; i < theQueue.size() && theBrowses < kMaxBrowses; ++i, ++theBrowses) {
    const auto [theID, theTitle] = theQueue[i];
    for (const e2e::DIDLObject& theObject : Keep("Browse " + theID, e2e::Browse(mPort, e2e::EscapeXML(theID)))) {
      theListed[theID == kAllMusic ? "All Music" : theTitle].insert(theObject.mTitle);
      if (theObject.mfContainer && theSeen.insert(theObject.mID).second) theQueue.emplace_back(theObject.mID, theObject.mTitle);
    }
  }
  EXPECT_LT(theBrowses, kMaxBrowses);

  const std::string theSearch = e2e::ContentDirectoryAction(
      mPort, "Search",
      "<ContainerID>0</ContainerID><SearchCriteria>" + e2e::EscapeXML("upnp:class derivedfrom \"object.item\"") +
          "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
          "<SortCriteria></SortCriteria>");
  for (const e2e::DIDLObject& theObject : Keep("Search", theSearch)) theListed["search"].insert(theObject.mTitle);

  EXPECT_TRUE(mFaults.empty()) << mFaults.size() << " faults, the first: " << mFaults.front();

  // Each odd text shows with U+FFFD where XML could not hold it, on every road that lists the tracks.
  const std::string theTitle = "Ti" + R + "tle";
  const std::string theCafe = "Caf\xC3\xA9" + R;  // the scan reads a name that is no UTF-8 as Latin-1
  const std::string theFolderTitle = "Odd" + R + R + " Folder";
  for (const std::string& theList : {std::string("All Music"), "Al" + R + "bum", "Ar" + R + "tist", "Ge" + R + "nre",
                                     theFolderTitle, std::string("search")})
    EXPECT_EQ(1u, theListed[theList].count(theTitle)) << "no \"" << theTitle << "\" under \"" << theList << "\": " << Joined(theListed[theList]);
  for (const std::string& theList : {theFolderTitle, std::string("search")})
    EXPECT_EQ(1u, theListed[theList].count(theCafe)) << "no \"" << theCafe << "\" under \"" << theList << "\": " << Joined(theListed[theList]);

  // A strict parser of its own: xmllint over every answer and every Result.
  std::vector<std::string> theLint = {"xmllint", "--noout"};
  for (int k = 0; k < mKept; ++k) {
    theLint.push_back((mAnswers / (std::to_string(k) + ".xml")).string());
    theLint.push_back((mAnswers / (std::to_string(k) + ".didl")).string());
  }
  EXPECT_EQ(0, e2e::RunProgram(theLint, mRoot / "xmllint.txt")) << ReadFile(mRoot / "xmllint.txt");

  // A real control point's DIDL-Lite parser reads every object of every Result.
  std::vector<std::string> theParse = {"/usr/bin/python3", DIDL_LITE_PARSE_SCRIPT};
  theParse.insert(theParse.end(), mDocuments.begin(), mDocuments.end());
  const int theCode = e2e::RunProgram(theParse, mRoot / "gupnp.txt");
  const std::string theOutput = ReadFile(mRoot / "gupnp.txt");
  EXPECT_EQ(0, theCode) << theOutput;
  EXPECT_EQ(std::string::npos, theOutput.find("error")) << theOutput;

  EXPECT_EQ(0, Stop());
}

}  // namespace
