// The expat adapter on streams that deliver in pieces or late: text merging across chunks, the XML
// declaration, waiting for a live stream (and giving up when it is interrupted), a document cut short,
// encodings, and loading a file.
#include <gtest/gtest.h>

#include <stdint.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "GorvaneXMLDocument.h"
#include "yrLog.h"
#include "yrStream.h"

namespace {

// Hands out the given chunks one take at a time; an empty chunk means "nothing yet". After the last
// chunk: the end, or, with afInterruptWhenDry, an interruption once it has said "nothing yet" 5 times.
class ChunkStream : public yrStream {
public:
  explicit ChunkStream(std::vector<std::string> aChunks, bool afNeverEnds = false)
      : mChunks(std::move(aChunks)), mfNeverEnds(afNeverEnds) {}
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool) override {
    ++mTakes;
    *aBuffer = nullptr;
    *aSize = 0;
    if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
    if (mNext >= mChunks.size()) {
      if (!mfNeverEnds) return kyrStreamingStatus_EOS;
      if (++mDryTakes >= 5) SignalInterrupted();
      return kyrStreamingStatus_NoError;
    }
    mCurrent = mChunks[mNext++];
    *aBuffer = reinterpret_cast<uint8_t*>(&mCurrent[0]);
    *aSize = (uint32_t)mCurrent.size();
    return kyrStreamingStatus_NoError;
  }
  yrStreamingStatus PullRelease(uint8_t*, uint32_t) override { return kyrStreamingStatus_NoError; }
  int mTakes = 0;

private:
  std::vector<std::string> mChunks;
  bool mfNeverEnds;
  size_t mNext = 0;
  int mDryTakes = 0;
  std::string mCurrent;
};

struct LogCapture {
  LogCapture() {
    yrLog_SetSink([](int, int, const char*, int, const char* aText, void* aUser) {
      static_cast<std::string*>(aUser)->append(aText).append("\n");
    }, &mText);
  }
  ~LogCapture() { yrLog_SetSink(nullptr, nullptr); }
  std::string mText;
};

TEST(GorvaneXMLDocumentTest, CharacterDataMergesAcrossChunksUntilMarkupIntervenes) {
  ChunkStream theStream({"<a><b>x", "y</b><c>x<!--n-->", "y</c>\n  \n</a>"});
  GorvaneXMLDocument theDocument(&theStream, yrCString());
  ASSERT_TRUE(theDocument.IsOk());
  yrXMLNode* theRoot = theDocument.GetRoot();
  ASSERT_EQ(2u, theRoot->GetChildCount());  // the indentation made no text node
  EXPECT_EQ(yrCString("xy"), theRoot->GetFirstChild("b")->GetText());
  yrXMLNode* c = theRoot->GetFirstChild("c");
  ASSERT_EQ(3u, c->GetChildCount());
  EXPECT_EQ(yrXMLNode::kText, c->GetChildAt(0)->GetKind());
  EXPECT_EQ(yrXMLNode::kComment, c->GetChildAt(1)->GetKind());
  EXPECT_EQ(yrCString("comment"), c->GetChildAt(1)->GetName());
  EXPECT_EQ(yrCString("n"), c->GetChildAt(1)->GetContent());
  EXPECT_EQ(yrCString("y"), c->GetChildAt(2)->GetContent());
}

TEST(GorvaneXMLDocumentTest, DeclarationSetsVersionAndEncoding) {
  ChunkStream theStream({"<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xe9</a>"});
  GorvaneXMLDocument theDocument(&theStream, yrCString());
  ASSERT_TRUE(theDocument.IsOk());
  EXPECT_EQ(yrCString("1.0"), theDocument.GetVersion());
  EXPECT_EQ(yrCString("ISO-8859-1"), theDocument.GetContentEncoding());
  EXPECT_EQ(yrCString("caf\xc3\xa9"), theDocument.GetRoot()->GetText());  // handed over as UTF-8

  ChunkStream theBare({"<a/>"});
  GorvaneXMLDocument theGiven(&theBare, "UTF-8");
  ASSERT_TRUE(theGiven.IsOk());
  EXPECT_EQ(yrCString("UTF-8"), theGiven.GetContentEncoding());  // no declaration: the given one stays
  EXPECT_TRUE(theGiven.GetVersion().IsEmpty());

  LogCapture theLog;
  ChunkStream theUnknown({"<?xml version='1.0' encoding='x-unheard-of'?><a/>"});
  GorvaneXMLDocument theRefused(&theUnknown, yrCString());
  EXPECT_FALSE(theRefused.IsOk());
  EXPECT_NE(std::string::npos, theLog.mText.find("XML parsing error: 'unknown encoding' at line 1"));
}

TEST(GorvaneXMLDocumentTest, LiveStreamIsWaitedForAndAbandonedWhenInterrupted) {
  ChunkStream theLate({"", "", "", "<a>t</a>"});
  auto theStart = std::chrono::steady_clock::now();
  GorvaneXMLDocument theDocument(&theLate, yrCString());
  EXPECT_TRUE(theDocument.IsOk());
  EXPECT_GE(std::chrono::steady_clock::now() - theStart, std::chrono::milliseconds(30));
  EXPECT_EQ(5, theLate.mTakes);  // three empty takes, the data, the end

  LogCapture theLog;
  ChunkStream theDry({"<a>t"}, true);
  GorvaneXMLDocument theAbandoned(&theDry, yrCString());
  EXPECT_FALSE(theAbandoned.IsOk());
  EXPECT_LE(theDry.mTakes, 8);
}

TEST(GorvaneXMLDocumentTest, DocumentCutShortKeepsTheElementsRead) {
  ChunkStream theStream({"<a><b>t</b><c x='1'>"});
  GorvaneXMLDocument theDocument(&theStream, yrCString());
  ASSERT_TRUE(theDocument.IsOk());
  EXPECT_FALSE(theDocument.IsComplete());
  EXPECT_EQ(2u, theDocument.GetRoot()->GetChildCount());
  EXPECT_EQ(yrCString("1"), theDocument.GetRoot()->GetFirstChild("c")->GetProperty("x"));
}

TEST(GorvaneXMLDocumentTest, EntityDeclarationIsRefusedWithItsPosition) {
  LogCapture theLog;
  ChunkStream theStream({"<!DOCTYPE a [\n<!ENTITY e \"x\">]><a>&e;</a>"});
  GorvaneXMLDocument theDocument(&theStream, yrCString());
  EXPECT_FALSE(theDocument.IsOk());
  EXPECT_NE(std::string::npos, theLog.mText.find("XML parsing error: 'entity declarations are not accepted' at line 2"));
}

TEST(GorvaneXMLDocumentTest, LoadsAFileAndRefusesAMissingOrEmptyOne) {
  std::filesystem::path theFolder = std::filesystem::temp_directory_path() / ("gorvane-" + std::to_string(getpid()));
  std::filesystem::create_directories(theFolder);
  std::string thePath = (theFolder / "lib.xml").string();
  std::ofstream(thePath) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist><dict><key>Tracks</key></dict></plist>\n";
  GorvaneXMLDocument theDocument(yrCString(thePath.c_str()), yrCString());
  ASSERT_TRUE(theDocument.IsOk());
  EXPECT_TRUE(theDocument.IsComplete());
  EXPECT_EQ(yrCString("Tracks"), theDocument.GetRoot()->GetFirstChild("dict")->GetFirstChild("key")->GetText());

  LogCapture theLog;
  std::ofstream((theFolder / "empty.xml").string());
  EXPECT_FALSE(GorvaneXMLDocument(yrCString((theFolder / "empty.xml").c_str()), yrCString()).IsOk());
  EXPECT_FALSE(GorvaneXMLDocument(yrCString((theFolder / "none.xml").c_str()), yrCString()).IsOk());
  std::filesystem::remove_all(theFolder);
}

}  // namespace
