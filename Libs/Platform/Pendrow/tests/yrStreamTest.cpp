// File and memory streams: copies and zero-copy reads, seeks with 64-bit positions, defaults of the
// base stream, threshold callbacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "yrFakeLiveStream.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrMediaInfo.h"
#include "yrMemory.h"

namespace {

// Reads streams in two ways, PullGet copying into the caller's buffer and PullTake lending a
// pointer that PullRelease gives back, and checks that both deliver the same bytes and advance one
// position. The size argument goes in as the wanted count and comes out as the delivered one. The
// fixture gives each of its tests a fresh directory; the test writes data.bin there and opens a
// stream on it. Memory and base streams are tested without files.
class FileStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char theTemplate[] = "/tmp/pendrow-stream-XXXXXX";
    ASSERT_NE(mkdtemp(theTemplate), nullptr);
    mDirectory = theTemplate;
    mPath = mDirectory + "/data.bin";
  }
  void TearDown() override {
    // The file goes first because rmdir removes empty directories only.
    unlink(mPath.c_str());
    rmdir(mDirectory.c_str());
  }
  // The yrFile passes to the stream and the caller keeps just the stream. EXPECT is used because
  // ASSERT cannot appear in a function that returns a value.
  yrStream* Open() {
    yrFile* theFile = new yrFile();
    EXPECT_TRUE(theFile->Open(mPath.c_str(), yrFile::kOpenRead));
    return yrFileGetStream(theFile, "video/mpeg", mPath.c_str());
  }
  std::string mDirectory;
  std::string mPath;
};

TEST_F(FileStreamTest, CopyAndZeroCopyReadsAgree) {
  std::string theContent;
  // Multiplying by 7 runs through all 256 byte values before repeating, so a read that is off by
  // anything but a multiple of 256 shows up.
  for (int i = 0; i < 700000; ++i) theContent += static_cast<char>(i * 7);
  FILE* theFile = fopen(mPath.c_str(), "wb");
  fwrite(theContent.data(), 1, theContent.size(), theFile);
  fclose(theFile);

  std::unique_ptr<yrStream> theStream(Open());
  EXPECT_STREQ(theStream->GetID(), "yrFile");
  EXPECT_TRUE(theStream->Support(kyrStreamSupport_ByteSeek));
  EXPECT_TRUE(theStream->Support(kyrStreamSupport_ZeroCopy));
  EXPECT_TRUE(theStream->Support(kyrStreamSupport_ByteSeekAllowed));
  EXPECT_EQ(theStream->GetStreamSize(), theContent.size());
  EXPECT_STREQ(theStream->GetFileName().c_str(), "data.bin");
  EXPECT_STREQ(theStream->GetExtension().c_str(), "bin");

  // Alternate copies, takes, partial releases and seeks; the bytes must follow the file.
  std::string theRead;
  uint8_t theBuffer[50000];
  int theRound = 0;
  for (;;) {
    // Sizes cycle through 30000, 37000 and 44000 while copies and takes alternate, so both kinds
    // of read meet every size; the largest still fits theBuffer.
    uint32_t theSize = 30000 + static_cast<uint32_t>(theRound % 3) * 7000;
    yrStreamingStatus theStatus;
    if (theRound % 2 == 0) {
      theStatus = theStream->PullGet(theBuffer, &theSize, theRound % 4 == 0);
      theRead.append(reinterpret_cast<char*>(theBuffer), theSize);
    } else {
      uint8_t* theData = nullptr;
      theStatus = theStream->PullTake(&theData, &theSize, false);
      // Just over half is used: of 37000 bytes, 18501. The extra one matters at the end, where
      // half of a single remaining byte would be 0 and the loop would never advance.
      uint32_t theUsed = theSize / 2 + 1 > theSize ? theSize : theSize / 2 + 1;
      if (theSize == 0) theUsed = 0;
      // The bytes are copied before the release, since the lent pointer is not ours afterwards.
      // What is not released has to come again in the next round.
      theRead.append(reinterpret_cast<char*>(theData), theUsed);
      theStream->PullRelease(theData, theUsed);
    }
    ++theRound;
    if (theStatus == kyrStreamingStatus_EOS) break;
    ASSERT_EQ(theStatus, kyrStreamingStatus_NoError);
    // Full reads finish in about 28 rounds; the limit leaves room for short ones and ends the test
    // if the stream never reports its end.
    ASSERT_LT(theRound, 1000);
    // The position counts bytes copied or released, not bytes merely lent.
    ASSERT_EQ(theStream->GetStreamPosition(), theRead.size());
  }
  EXPECT_EQ(theRead, theContent);

  // The stream has reached its end by now, so this also shows that a seek makes it readable again.
  ASSERT_EQ(theStream->SeekBytes(123457), kyrStreamingStatus_NoError);
  uint32_t theSize = 10;
  ASSERT_EQ(theStream->PullGet(theBuffer, &theSize, true), kyrStreamingStatus_NoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(theBuffer), 10), theContent.substr(123457, 10));
  EXPECT_EQ(theStream->SeekBytes(theContent.size() + 1), kyrStreamingStatus_OutOfRange);
  // The interruption stays in force: it is signalled before the read starts, and the read still
  // reports it.
  theStream->SignalInterrupted();
  EXPECT_EQ(theStream->PullGet(theBuffer, &theSize, false), kyrStreamingStatus_Interrupted);
}

TEST_F(FileStreamTest, PositionsBeyond4GB) {
  // A sparse file: positions above 32 bits must work on a 32-bit target too.
  int theFd = open(mPath.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(theFd, 0);
  // Cut to 32 bits, 5 GiB becomes 1 GiB, which lies in the hole and reads as zeros, so a truncated
  // position could not produce "tail".
  const yruint64 kFar = 5ull * 1024 * 1024 * 1024;
  if (pwrite(theFd, "tail", 4, static_cast<off_t>(kFar)) != 4) {
    close(theFd);
    FAIL() << "no sparse file support here";
  }
  close(theFd);
  std::unique_ptr<yrStream> theStream(Open());
  EXPECT_EQ(theStream->GetStreamSize(), kFar + 4);
  ASSERT_EQ(theStream->SeekBytes(kFar), kyrStreamingStatus_NoError);
  uint8_t* theData = nullptr;
  // Asking for 100 with 4 left succeeds with a size of 4; the end is reported by the next take,
  // once those bytes are released.
  uint32_t theSize = 100;
  ASSERT_EQ(theStream->PullTake(&theData, &theSize, false), kyrStreamingStatus_NoError);
  ASSERT_EQ(theSize, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(theData), 4), "tail");
  theStream->PullRelease(theData, 4);
  EXPECT_EQ(theStream->GetStreamPosition(), kFar + 4);
  EXPECT_EQ(theStream->PullTake(&theData, &theSize, false), kyrStreamingStatus_EOS);
}

TEST(FileStream, UnopenedFileIsInvalid) {
  yrFile* theFile = new yrFile();
  EXPECT_FALSE(theFile->Open("/nonexistent/pendrow/x", yrFile::kOpenRead));
  // A file that failed to open still yields a stream object. It reports itself invalid, and
  // reading gives an error and not an end of stream, which would look like an empty file.
  std::unique_ptr<yrStream> theStream(yrFileGetStream(theFile, "audio/mpeg", ""));
  EXPECT_FALSE(theStream->IsValid());
  uint8_t theBuffer[4];
  uint32_t theSize = 4;
  EXPECT_EQ(theStream->PullGet(theBuffer, &theSize, false), kyrStreamingStatus_ReadError);
}

TEST_F(FileStreamTest, FakeLiveLoopsTheFileWithoutEnd) {
  FILE* theFile = fopen(mPath.c_str(), "wb");
  fwrite("abcdefg", 1, 7, theFile);
  fclose(theFile);
  yrFile* theOpened = new yrFile();
  ASSERT_TRUE(theOpened->Open(mPath.c_str(), yrFile::kOpenRead));
  yrFakeLiveStream theStream(theOpened, "video/mpeg", "");
  EXPECT_TRUE(theStream.IsLive());
  EXPECT_EQ(kyruint64_max, theStream.GetStreamSize());
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_ByteSeek));
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_ByteSeekAllowed));
  EXPECT_EQ(mPath, theStream.GetFilePath().c_str());

  // Copies cross the end at most once per pass unless asked for an exact count.
  uint8_t theBuffer[32];
  uint32_t theSize = 5;
  ASSERT_EQ(kyrStreamingStatus_NoError, theStream.PullGet(theBuffer, &theSize, false));
  EXPECT_EQ("abcde", std::string(reinterpret_cast<char*>(theBuffer), theSize));
  // Five of the seven bytes are used up, so 20 bytes are "fg", two whole passes of 7 and then
  // "abcd".
  theSize = 20;
  ASSERT_EQ(kyrStreamingStatus_NoError, theStream.PullGet(theBuffer, &theSize, true));
  EXPECT_EQ("fgabcdefgabcdefgabcd", std::string(reinterpret_cast<char*>(theBuffer), theSize));
  EXPECT_EQ(kyrStreamingStatus_NotSupported, theStream.SeekBytes(0));

  // Takes: bytes not released come again, across the file's end too.
  uint8_t* theData = nullptr;
  // 25 bytes have been read, and 25 modulo 7 is 4, so the take starts at "e" and runs over the end
  // of the file.
  theSize = 6;
  ASSERT_EQ(kyrStreamingStatus_NoError, theStream.PullTake(&theData, &theSize, true));
  EXPECT_EQ("efgabc", std::string(reinterpret_cast<char*>(theData), theSize));
  // Giving back just "ef" leaves the next take to start at "g", the last byte of the file.
  theStream.PullRelease(theData, 2);
  theSize = 6;
  ASSERT_EQ(kyrStreamingStatus_NoError, theStream.PullTake(&theData, &theSize, true));
  EXPECT_EQ("gabcde", std::string(reinterpret_cast<char*>(theData), theSize));
  theStream.PullRelease(theData, 6);
  // The position keeps growing across passes: 33 here, not the offset 5 within the file.
  EXPECT_EQ(5u + 20u + 2u + 6u, theStream.GetStreamPosition());

  theStream.SignalInterrupted();
  theSize = 4;
  EXPECT_EQ(kyrStreamingStatus_Interrupted, theStream.PullGet(theBuffer, &theSize, true));
  // An interrupted read resets the size, so the caller does not take the 4 it asked for as
  // delivered.
  EXPECT_EQ(0u, theSize);
}

// Looping over no bytes could never satisfy an exact count, so both kinds of read have to report
// the end instead of starting over.
TEST_F(FileStreamTest, FakeLiveOfAnEmptyFileEnds) {
  FILE* theFile = fopen(mPath.c_str(), "wb");
  fclose(theFile);
  yrFile* theOpened = new yrFile();
  ASSERT_TRUE(theOpened->Open(mPath.c_str(), yrFile::kOpenRead));
  yrFakeLiveStream theStream(theOpened, "video/mpeg", mPath.c_str());
  uint8_t theBuffer[8];
  uint32_t theSize = 8;
  EXPECT_EQ(kyrStreamingStatus_EOS, theStream.PullGet(theBuffer, &theSize, true));
  uint8_t* theData = nullptr;
  theSize = 8;
  EXPECT_EQ(kyrStreamingStatus_EOS, theStream.PullTake(&theData, &theSize, true));
}

TEST(MemoryStream, ReadsSeeksAndInfo) {
  // The buffer comes from yrMalloc and is not freed here because the stream takes it over.
  uint8_t* theBytes = static_cast<uint8_t*>(yrMalloc(10));
  memcpy(theBytes, "0123456789", 10);
  yrMemoryStream theStream(theBytes, 10, "");
  uint8_t* theData = nullptr;
  uint32_t theSize = 4;
  ASSERT_EQ(theStream.PullTake(&theData, &theSize, false), kyrStreamingStatus_NoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(theData), theSize), "0123");
  theStream.PullRelease(theData, 0);  // kept: the next read starts at 0 again
  uint8_t theBuffer[16];
  theSize = 16;
  ASSERT_EQ(theStream.PullGet(theBuffer, &theSize, false), kyrStreamingStatus_NoError);
  // A request beyond the end is cut to what is there and still succeeds; the following read
  // reports the end.
  EXPECT_EQ(theSize, 10u);
  EXPECT_EQ(theStream.PullGet(theBuffer, &theSize, false), kyrStreamingStatus_EOS);
  EXPECT_EQ(theStream.SeekBytes(11), kyrStreamingStatus_OutOfRange);

  // Duration and live state are read from the media info attached to the stream, here after the
  // data has already been read to its end.
  yrMediaInfo* theInfo = new yrMediaInfo();
  theInfo->SetUInt32("du", 42);
  theInfo->SetUInt32("lv", 1);
  theStream.SetInfo(theInfo);
  EXPECT_EQ(theStream.GetDuration(), 42u);
  EXPECT_TRUE(theStream.IsLive());
}

TEST(BaseStream, DefaultsAndForcedSupport) {
  yrStream theStream;
  EXPECT_TRUE(theStream.IsValid());
  EXPECT_EQ(theStream.GetStreamSize(), kyruint64_max);
  EXPECT_EQ(theStream.GetDuration(), 0u);
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_ByteSeek));
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_TimeSeekAllowed));
  EXPECT_TRUE(theStream.Support(kyrStreamSupport_ConnectionStallingAllowed));
  // A support value can be forced or left to its default. Clearing removes the forced value and
  // brings back the default, which is true for this one.
  theStream.SetSupport(kyrStreamSupport_ConnectionStallingAllowed, false);
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_ConnectionStallingAllowed));
  theStream.ClearSupport(kyrStreamSupport_ConnectionStallingAllowed);
  EXPECT_TRUE(theStream.Support(kyrStreamSupport_ConnectionStallingAllowed));
  // A number that names no known support is answered with false.
  EXPECT_FALSE(theStream.Support(99));
  EXPECT_FALSE(theStream.GetAvailableSeekRangeByte(nullptr, nullptr));
  uint32_t theSize = 5;
  // The base stream has no data, so it reports the end at once, sets the size to 0 and leaves the
  // null buffer untouched.
  EXPECT_EQ(theStream.PullGet(nullptr, &theSize, false), kyrStreamingStatus_EOS);
  EXPECT_EQ(theSize, 0u);

  int theCalls = 0;
  // Without captures the lambda can serve as a plain function pointer, so the counter travels
  // through the user pointer.
  auto theCallBack = [](yrStream*, void* aUser) { ++*static_cast<int*>(aUser); };
  theStream.PushThresholdCallBack(theCallBack, &theCalls);
  theStream.NotifyThreshold();
  EXPECT_TRUE(theStream.PopThresholdCallBack(theCallBack, &theCalls));
  // A callback is found by function and user pointer together. It was pushed once, so the second
  // pop finds nothing, and the notification after it leaves the count at 1.
  EXPECT_FALSE(theStream.PopThresholdCallBack(theCallBack, &theCalls));
  theStream.NotifyThreshold();
  EXPECT_EQ(theCalls, 1);
}

}  // namespace
