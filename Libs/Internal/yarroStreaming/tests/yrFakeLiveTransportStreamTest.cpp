// The fake-live transport stream over small streams made here: three loops read through the stream in
// uneven takes (so that reads cut packets), with the clocks of every later loop following on from the
// loop before across the 33-bit wrap; broken packets pass untouched, and bad files are refused.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "yrFakeLiveTransportStream.h"
#include "yrFile.h"
#include "yrMediaInfo.h"

namespace {

constexpr uint32_t kPTSStep = 3000;           // 45 kHz ticks between packets
constexpr uint32_t kTimeStampStep = 1800000;  // the same in 27 MHz ticks
constexpr size_t kPackets = 400;              // > 64 KiB: a read block ends inside a packet
constexpr uint32_t kFirstPTS = 0xFFFFFFFFu - 100 * kPTSStep;  // wraps within the first loop
constexpr uint32_t kFirstTimeStamp = 0xFFFFFFFFu - 100 * kTimeStampStep;
constexpr uint32_t kPCRLag = 9000;

// Packets that must go out as they are: broken ones, and PES headers that are not to be touched.
enum Broken { kGood, kLongAdaptation, kShortPESHeader, kCutPESHeader, kTransportError, kScrambled, kLowPID };
Broken BrokenAt(size_t k) {
  static const Broken kAt[] = {kLongAdaptation, kShortPESHeader, kCutPESHeader, kTransportError, kScrambled, kLowPID};
  return k >= 5 && k < 5 + sizeof(kAt) / sizeof(kAt[0]) ? kAt[k - 5] : kGood;
}

uint32_t PTSAt(size_t k) { return kFirstPTS + static_cast<uint32_t>(k) * kPTSStep; }

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
  p[3] = static_cast<uint8_t>(v);
}
uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// A five-byte time stamp of 45 kHz value v, with the 90 kHz odd bit set.
void PutTimeStamp(uint8_t* p, uint8_t aPrefix, uint32_t v) {
  const uint64_t t = (uint64_t(v) << 1) | 1;
  p[0] = static_cast<uint8_t>((aPrefix << 4) | ((t >> 29) & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(t >> 22);
  p[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(t >> 7);
  p[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}
uint64_t GetTimeStamp(const uint8_t* p) {
  return (uint64_t((p[0] >> 1) & 7) << 30) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] >> 1) << 15) |
         (uint64_t(p[3]) << 7) | (p[4] >> 1);
}

// One 188-byte packet k: PCR in an adaptation field, a video PES header with PTS (and DTS on even k).
std::string MakePacket(size_t k) {
  uint8_t p[188];
  memset(p, 0xFF, sizeof(p));
  const Broken theBroken = BrokenAt(k);
  const unsigned thePID = theBroken == kLowPID ? 0x11 : 0x100;
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(0x40 | (thePID >> 8) | (theBroken == kTransportError ? 0x80 : 0));
  p[2] = static_cast<uint8_t>(thePID);
  p[3] = static_cast<uint8_t>((theBroken == kScrambled ? 0x80 : 0) | (theBroken == kLowPID ? 0x10 : 0x30) | (k & 0x0F));
  size_t thePayload = 4;
  if (theBroken != kLowPID) {
    const uint8_t theLength = theBroken == kLongAdaptation ? 200 : theBroken == kCutPESHeader ? 180 : 7;
    p[4] = theLength;
    // A PCR only where it must stay as it is too; the broken PES headers have none to move.
    p[5] = theBroken == kCutPESHeader || theBroken == kShortPESHeader ? 0 : 0x10;
    const uint64_t thePCR = (uint64_t(PTSAt(k) - kPCRLag) << 1) | 1;
    PutBE32(p + 6, static_cast<uint32_t>(thePCR >> 1));
    p[10] = static_cast<uint8_t>(((thePCR & 1) << 7) | 0x7E | 0x01);  // odd bit, reserved, extension 0x123
    p[11] = 0x23;
    thePayload = theBroken == kLongAdaptation ? 12 : 5 + theLength;
  }
  uint8_t* e = p + thePayload;
  e[0] = 0, e[1] = 0, e[2] = 1;
  if (theBroken == kCutPESHeader) return std::string(reinterpret_cast<char*>(p), sizeof(p));
  e[3] = 0xE0, e[4] = 0, e[5] = 0, e[6] = 0x80;
  const bool fDTS = k % 2 == 0 || theBroken == kShortPESHeader;
  e[7] = fDTS ? 0xC0 : 0x80;
  e[8] = theBroken == kShortPESHeader ? 3 : fDTS ? 10 : 5;
  PutTimeStamp(e + 9, fDTS ? 3 : 2, PTSAt(k));
  if (fDTS) PutTimeStamp(e + 14, 1, PTSAt(k) - 1500);
  return std::string(reinterpret_cast<char*>(p), sizeof(p));
}

// The whole file: kPackets packets, each behind a 4-byte time stamp when timestamped.
std::string MakeStream(bool afTimeStamped, bool afZeroTimeStamps = false) {
  std::string theStream;
  for (size_t k = 0; k < kPackets; ++k) {
    if (afTimeStamped) {
      uint8_t theStamp[4];
      PutBE32(theStamp, afZeroTimeStamps ? 0 : kFirstTimeStamp + static_cast<uint32_t>(k) * kTimeStampStep);
      theStream.append(reinterpret_cast<char*>(theStamp), 4);
    }
    theStream += MakePacket(k);
  }
  return theStream;
}

class FakeLiveTransportStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device theRandom;
    mPath = (std::filesystem::temp_directory_path() / ("fakelive-" + std::to_string(theRandom()) + ".ts")).string();
  }
  void TearDown() override { std::filesystem::remove(mPath); }

  std::unique_ptr<yrFakeLiveTransportStream> Open(const std::string& aContent, const char* aMimeType) {
    std::ofstream(mPath, std::ios::binary) << aContent;
    yrFile* theFile = new yrFile();
    EXPECT_TRUE(theFile->Open(mPath.c_str(), yrFile::kOpenRead));
    EXPECT_TRUE(yrFakeLiveTransportStream::IsUsable(theFile, aMimeType));
    return std::unique_ptr<yrFakeLiveTransportStream>(new yrFakeLiveTransportStream(theFile, aMimeType, ""));
  }
  // aSize bytes of the stream, taken in uneven pieces with some bytes handed back each time.
  static std::string Read(yrStream& aStream, size_t aSize) {
    std::string theRead;
    const uint32_t kTakes[] = {1000, 70000, 188, 5, 40000, 12345};
    for (size_t i = 0; theRead.size() < aSize && i < 10000; ++i) {
      uint8_t* theData = nullptr;
      uint32_t theSize = kTakes[i % 6];
      if (aStream.PullTake(&theData, &theSize, i % 2 == 0) != kyrStreamingStatus_NoError) break;
      const uint32_t theUsed = theSize > 100 && i % 3 == 0 ? theSize - 100 : theSize;
      theRead.append(reinterpret_cast<char*>(theData), theUsed);
      aStream.PullRelease(theData, theUsed);
    }
    theRead.resize(std::min(theRead.size(), aSize));
    return theRead;
  }

  std::string mPath;
};

// Checks every packet of three loops against the file: clocks moved on by the loop's number times the
// loop duration (wrapping), broken packets as they were.
void CheckLoops(const std::string& aFile, const std::string& aRead, size_t aPacketSize, uint32_t aLoopDuration,
                bool afTimeStampsMove) {
  const size_t theMarker = aPacketSize - 188;
  ASSERT_EQ(aFile.size() * 3, aRead.size());
  for (size_t j = 0; j < 3; ++j) {
    for (size_t k = 0; k < kPackets; ++k) {
      SCOPED_TRACE("loop " + std::to_string(j) + " packet " + std::to_string(k));
      const uint8_t* f = reinterpret_cast<const uint8_t*>(aFile.data()) + k * aPacketSize;
      const uint8_t* r = reinterpret_cast<const uint8_t*>(aRead.data()) + (j * kPackets + k) * aPacketSize;
      if (theMarker != 0) {
        const uint32_t theExpected =
            afTimeStampsMove ? kFirstTimeStamp + static_cast<uint32_t>(j * kPackets + k) * kTimeStampStep : GetBE32(f);
        ASSERT_EQ(theExpected, GetBE32(r));
      }
      f += theMarker, r += theMarker;
      if (BrokenAt(k) != kGood) {
        ASSERT_EQ(0, memcmp(f, r, 188));
        continue;
      }
      const uint32_t theShift = static_cast<uint32_t>(j) * aLoopDuration;
      // PCR: the 45 kHz part moves; the odd bit, reserved bits and extension stay.
      ASSERT_EQ(PTSAt(k) - kPCRLag + theShift, GetBE32(r + 6));
      ASSERT_EQ(0, memcmp(f + 10, r + 10, 2));
      const uint8_t* e = r + 12;
      ASSERT_EQ((uint64_t(PTSAt(k) + theShift) << 1) | 1, GetTimeStamp(e + 9));
      ASSERT_EQ(f[12 + 9] & 0xF1, e[9] & 0xF1);  // prefix and marker bits
      if (k % 2 == 0) {
        ASSERT_EQ((uint64_t(PTSAt(k) - 1500 + theShift) << 1) | 1, GetTimeStamp(e + 14));
      }
      ASSERT_EQ(0, memcmp(f + 12 + 19, r + 12 + 19, 188 - 12 - 19));
    }
  }
}

TEST_F(FakeLiveTransportStreamTest, ClocksOfLaterLoopsFollowOnFromTheLoopBefore) {
  // With the bit rate known, the loop lasts exactly its packets: the clocks run on without a jump.
  const std::string theFile = MakeStream(false);
  auto theStream = Open(theFile, "video/mpeg");
  ASSERT_TRUE(theStream->IsValid());
  EXPECT_STREQ("yrFakeLiveTransportStream", theStream->GetID());
  yrMediaInfo* theInfo = new yrMediaInfo();
  theInfo->SetUInt32("br", 188 * 1500 * 8 / 100);  // one packet per kPTSStep
  theStream->SetInfo(theInfo);
  CheckLoops(theFile, Read(*theStream, theFile.size() * 3), 188, kPackets * kPTSStep, false);
}

TEST_F(FakeLiveTransportStreamTest, TimeStampedPacketsFollowOnToo) {
  const std::string theFile = MakeStream(true);
  auto theStream = Open(theFile, "video/vnd.dlna.mpeg-tts");
  ASSERT_TRUE(theStream->IsValid());
  yrMediaInfo* theInfo = new yrMediaInfo();
  theInfo->SetUInt32("br", 192 * 1500 * 8 / 100);
  theStream->SetInfo(theInfo);
  CheckLoops(theFile, Read(*theStream, theFile.size() * 3), 192, kPackets * kPTSStep, true);
}

TEST_F(FakeLiveTransportStreamTest, ZeroTimeStampsStayAndAnUnknownRateStillMovesOn) {
  const std::string theFile = MakeStream(true, true);
  auto theStream = Open(theFile, "video/vnd.dlna.mpeg-tts");
  ASSERT_TRUE(theStream->IsValid());
  // Without a rate the tail after the latest time stamp counts in proportion to its bytes.
  const uint32_t theSpan = (kPackets - 1) * kPTSStep;
  const uint32_t theDuration = static_cast<uint32_t>(theSpan * (1.0 + 192.0 / (192.0 * kPackets)));
  EXPECT_GT(theDuration, theSpan);
  CheckLoops(theFile, Read(*theStream, theFile.size() * 3), 192, theDuration, false);
}

TEST_F(FakeLiveTransportStreamTest, BadFilesAreRefused) {
  const std::string theGood = MakeStream(false);
  std::string theUnsynced = theGood;
  theUnsynced[2 * 188] = 0x00;
  struct Case {
    const char* mName;
    std::string mContent;
    const char* mMimeType;
  } const kCases[] = {
      {"wrong MIME type", theGood, "video/mp4"},
      {"shorter than one packet", theGood.substr(0, 100), "video/mpeg"},
      {"too short to assess", theGood.substr(0, 4 * 188), "video/mpeg"},
      {"empty", "", "video/mpeg"},
      {"third packet out of sync", theUnsynced, "video/mpeg"},
      {"not a whole number of packets", theGood + "12345", "video/mpeg"},
      {"timestamped file said plain", MakeStream(true), "video/mpeg"},
      {"plain file said timestamped", theGood, "video/vnd.dlna.mpeg-tts"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    std::ofstream(mPath, std::ios::binary | std::ios::trunc) << c.mContent;
    yrFile* theFile = new yrFile();
    ASSERT_TRUE(theFile->Open(mPath.c_str(), yrFile::kOpenRead));
    EXPECT_FALSE(yrFakeLiveTransportStream::IsUsable(theFile, c.mMimeType));
    yrFakeLiveTransportStream theStream(theFile, c.mMimeType, mPath.c_str());
    EXPECT_FALSE(theStream.IsValid());
    uint8_t theBuffer[16];
    uint32_t theSize = sizeof(theBuffer);
    EXPECT_NE(kyrStreamingStatus_NoError, theStream.PullGet(theBuffer, &theSize, false));
  }
}

TEST_F(FakeLiveTransportStreamTest, GarbageBehindTheSyncBytesIsSurvived) {
  // Random packet contents (sync bytes where they belong, for the construction check), looped three
  // times: nothing read or written outside the packets (the sanitizer build checks), bytes all there.
  std::mt19937 theRandom(7);
  for (const size_t thePacketSize : {size_t(188), size_t(192)}) {
    std::string theFile(thePacketSize * 600, '\0');
    for (char& c : theFile) c = static_cast<char>(theRandom());
    for (size_t k = 0; k < 600; ++k)
      if (k < 4 || theRandom() % 8 != 0) theFile[k * thePacketSize + thePacketSize - 188] = 0x47;
    auto theStream = Open(theFile, thePacketSize == 188 ? "video/mpeg" : "video/vnd.dlna.mpeg-tts");
    ASSERT_TRUE(theStream->IsValid());
    const std::string theRead = Read(*theStream, theFile.size() * 3);
    EXPECT_EQ(theFile.size() * 3, theRead.size());
  }
}

}  // namespace
