// The adapter on the UPnP stack parser: the size limit from buffers and streams, the failures it
// reports, the caller's read-only buffer left alone, and files and streams as sources.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VintrelDocument.h"
#include "yrFileStream.h"
#include "yrLog.h"

namespace {

// Gathers the log texts written during its lifetime, one per line. The sink holds the address of
// mText, so the object must stay in place, and the destructor takes the sink away before the
// string dies.
struct LogCapture {
  LogCapture() {
    yrLog_SetSink([](int, int, const char*, int, const char* aText, void* aUser) {
      static_cast<std::string*>(aUser)->append(aText).append("\n");
    }, &mText);
  }
  ~LogCapture() { yrLog_SetSink(nullptr, nullptr); }
  bool Has(const char* aText) const { return mText.find(aText) != std::string::npos; }
  std::string mText;
};

// A document of exactly aSize bytes: one element around filler text.
std::string DocumentOfSize(size_t aSize) {
  // The two tags take 7 bytes, so aSize must be at least 7 or the subtraction wraps. For 10485760
  // the filler is 10485753 bytes.
  std::string theText = "<a>";
  theText.append(aSize - 7, 'x');
  return theText + "</a>";
}

TEST(VintrelDocumentTest, TenMebibytesLoadOneByteMoreIsRefused) {
  // Not const, so data() yields char* and picks the constructor for a writable buffer.
  std::string theLimit = DocumentOfSize(VintrelDocument::kMaxSize);
  VintrelDocument theDocument(theLimit.data(), theLimit.size(), yrCString());
  ASSERT_TRUE(theDocument.IsOk());
  EXPECT_EQ(VintrelDocument::kMaxSize - 7, theDocument.GetRoot()->GetText().GetLength());

  LogCapture theLog;
  std::string theOver = DocumentOfSize(VintrelDocument::kMaxSize + 1);
  EXPECT_FALSE(VintrelDocument(theOver.data(), theOver.size(), yrCString()).IsOk());
  EXPECT_TRUE(theLog.Has("Unable to load XML: buffer is too large (10485761)"));
  // The same oversized bytes come through a stream, whose size check logs a text of its own. That
  // tells the two paths apart in one capture.
  yrMemoryStream theStream(reinterpret_cast<uint8_t*>(&theOver[0]), theOver.size(), "text/xml", false);
  EXPECT_FALSE(VintrelDocument(&theStream, yrCString()).IsOk());
  EXPECT_TRUE(theLog.Has("Unable to load XML: stream size is too large (10485761)"));
}

// Each element is the only child of the one before: 2 gives "<e><e></e></e>".
std::string Nested(int aDepth) {
  std::string theText;
  for (int i = 0; i < aDepth; ++i) theText += "<e>";
  for (int i = 0; i < aDepth; ++i) theText += "</e>";
  return theText;
}

TEST(VintrelDocumentTest, TagCountIsBounded) {
  // Gives exactly aTags tags for aTags of 2 or more: the loop starts at 2 because <r> and </r>
  // count too, and each <a/> counts once.
  auto theDocument = [](size_t aTags) {
    std::string theText = "<r>";
    for (size_t i = 2; i < aTags; ++i) theText += "<a/>";
    return theText + "</r>";
  };
  std::string theLimit = theDocument(VintrelDocument::kMaxMarkups);
  VintrelDocument theLoaded(theLimit.data(), theLimit.size(), yrCString());
  ASSERT_TRUE(theLoaded.IsOk());
  EXPECT_EQ(VintrelDocument::kMaxMarkups - 2, theLoaded.GetRoot()->GetChildCount());

  LogCapture theLog;
  // About 1 MiB of text, far below kMaxSize, so only the tag limit can refuse it.
  std::string theOver = theDocument(VintrelDocument::kMaxMarkups + 1);
  EXPECT_FALSE(VintrelDocument(theOver.data(), theOver.size(), yrCString()).IsOk());
  EXPECT_TRUE(theLog.Has("Unable to load XML: more than 262144 tags"));
}

TEST(VintrelDocumentTest, FailuresAreLoggedAndLeaveNoRoot) {
  struct {
    std::string mXML;
    const char* mMessage;
  } kCases[] = {
      {"", "VintrelDocument::Load: Unable to read stream"},
      {"no tags here", "VintrelDocument::Load: ILibParseXML failed"},
      {"<a><b></a>", "VintrelDocument::Load: XML malformed"},
      {"<a/><a/>", "VintrelDocument::Load: XML malformed"},
      {Nested(yrXMLDocument::kMaxDepth + 1),
       "VintrelDocument::Load: Unable to create nodes recursively"},
  };
  for (const auto& c : kCases) {
    // Cut to 20 characters because the nested case is 1799 long.
    SCOPED_TRACE(c.mXML.substr(0, 20));
    // A fresh capture for each case, so a message from an earlier one cannot satisfy the check.
    LogCapture theLog;
    VintrelDocument theDocument(c.mXML.data(), c.mXML.size(), yrCString());
    EXPECT_FALSE(theDocument.IsOk());
    // Searches the whole log, not the load error: a load may log several failures and GetLoadError
    // keeps just the first. Too deep a nesting logs this message as well as the one naming the
    // depth limit.
    EXPECT_TRUE(theLog.Has(c.mMessage)) << theLog.mText;
  }
}

TEST(VintrelDocumentTest, ReadOnlyBufferIsNotModified) {
  // Entities stand in both the attribute and the text, since resolving them in place would shorten
  // the buffer and show up in the final comparison.
  const std::string kText = "<a:b c:d=\"1 &amp; 2\">x &lt; y</a:b>";
  std::string theCopy = kText;
  // The cast selects the copying constructor; theCopy is not const, so plain data() would pick the
  // char* one.
  VintrelDocument theDocument(static_cast<const char*>(theCopy.data()), theCopy.size(), yrCString());
  ASSERT_TRUE(theDocument.IsOk());
  EXPECT_EQ(yrCString("a:b"), theDocument.GetRoot()->GetName());
  EXPECT_EQ(yrCString("1 & 2"), theDocument.GetRoot()->GetProperty("c:d"));
  EXPECT_EQ(yrCString("x < y"), theDocument.GetRoot()->GetText());
  EXPECT_EQ(kText, theCopy);
  EXPECT_TRUE(theDocument.GetVersion().IsEmpty());
  EXPECT_TRUE(theDocument.GetContentEncoding().IsEmpty());
}

// A stream that claims more bytes than it ever delivers and then keeps answering "no error, nothing".
class StingyStream : public yrStream {
public:
  // Claims 64 bytes while PullGet delivers 8 in total.
  yruint64 GetStreamSize() const override { return 64; }
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool) override {
    ++mReads;
    // From the second call on there is neither data nor an end of stream, so a loader waiting for
    // either would never finish.
    if (mfSent) {
      *aSize = 0;
      return kyrStreamingStatus_NoError;
    }
    mfSent = true;
    const std::string kText = "<a>t</a>";
    *aSize = (uint32_t)kText.size();
    memcpy(aBuffer, kText.data(), kText.size());
    return kyrStreamingStatus_NoError;
  }
  int mReads = 0;
  bool mfSent = false;
};

TEST(VintrelDocumentTest, LoadsFromFilesAndStreamsThatFallShort) {
  StingyStream theStream;
  VintrelDocument theDocument(&theStream, yrCString());
  ASSERT_TRUE(theDocument.IsOk());
  EXPECT_EQ(yrCString("t"), theDocument.GetRoot()->GetText());
  // One read for the 8 bytes and one that brings nothing, which has to end the loading.
  EXPECT_EQ(2, theStream.mReads);

  // The process id keeps test runs going on at the same time out of each other's folder.
  std::filesystem::path theFolder = std::filesystem::temp_directory_path() / ("vintrel-" + std::to_string(getpid()));
  std::filesystem::create_directories(theFolder);
  std::string thePath = (theFolder / "d.xml").string();
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(thePath) << "<?xml version=\"1.0\"?>\n<root><x>1</x><y>2</y></root>\n";
  VintrelDocument theFile(yrCString(thePath.c_str()), yrCString());
  ASSERT_TRUE(theFile.IsOk());
  // y is the second child, so this lookup has to go by name.
  EXPECT_EQ(yrCString("2"), theFile.GetRoot()->GetFirstChild("y")->GetText());

  LogCapture theLog;
  // Opening and dropping the stream leaves a file of zero bytes.
  std::ofstream((theFolder / "empty.xml").string());
  EXPECT_FALSE(VintrelDocument(yrCString((theFolder / "empty.xml").c_str()), yrCString()).IsOk());
  EXPECT_TRUE(theLog.Has("VintrelDocument::Load: Unable to read stream"));
  EXPECT_FALSE(VintrelDocument(yrCString((theFolder / "none.xml").c_str()), yrCString()).IsOk());
  std::filesystem::remove_all(theFolder);
}

}  // namespace
