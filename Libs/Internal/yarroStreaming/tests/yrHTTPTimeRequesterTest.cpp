// Time-seek requesters: TimeSeekRange text plus a duration gives the range type, the times and the
// answering header value; the time-byte requester queues the mapped bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ILibPacket.h"
#include "yrHTTPTimeRequester.h"

namespace {

struct PacketDeleter {
  void operator()(packetheader* p) const { ILibDestructPacket(p); }
};
using Packet = std::unique_ptr<packetheader, PacketDeleter>;

// Each value becomes its own header line, so two values give a request with the field twice and an
// empty list gives one without it.
Packet MakeRequest(const std::vector<std::string>& aValues) {
  std::string theText = "GET /x HTTP/1.1\r\n";
  for (const std::string& theValue : aValues) theText += "TimeSeekRange.dlna.org: " + theValue + "\r\n";
  theText += "\r\n";
  return Packet(ILibParsePacketHeader(theText.c_str(), 0, static_cast<int>(theText.size())));
}

// Has the requester write into an empty response and reads the field back. A missing header comes
// back as "", which is what the table's failing rows expect.
std::string AnswerValue(const yrHTTPTimeRequester& aRequester) {
  packetheader* theResponse = ILibCreateEmptyPacket();
  aRequester.AddTimeSeekHeaders(theResponse);
  char* theValue = ILibRequestGetHeader(theResponse, "TimeSeekRange.DLNA.org");
  std::string theText = theValue != nullptr ? theValue : "";
  ILibDestructPacket(theResponse);
  return theText;
}

struct TimeCase {
  std::vector<std::string> mValues;
  yruint64 mDuration;  // seconds
  yrRangeRequestType mType;
  // Start and end are in milliseconds while the duration is in seconds: "npt=10-20" must give
  // 10000 and 20000. Both are compared for TimeSeek rows only.
  yruint64 mStart;
  yruint64 mEnd;
  const char* mAnswer;  // "" when nothing is answered
};

TEST(TimeRequester, Table) {
  // An open end takes the duration: 60 s gives 60000. With duration 0 a start of 10 is refused,
  // while 0 is accepted and answered with "*" as the total. An end past the duration is
  // NotSatisfiable, but a reversed pair is InvalidTime. 4294967296 is 2^32, one more than 32-bit
  // seconds can hold.
  const TimeCase kCases[] = {
      {{"npt=10-20"}, 60, kyrRangeRequest_TimeSeek, 10000, 20000, "npt=10-20/60"},
      {{"npt=10-"}, 60, kyrRangeRequest_TimeSeek, 10000, 60000, "npt=10-60/60"},
      {{"npt=10-"}, 0, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{"npt=0-"}, 0, kyrRangeRequest_TimeSeek, 0, 0, "npt=0-0/*"},
      {{"npt=10-70"}, 60, kyrRangeRequest_NotSatisfiable, 0, 0, ""},
      {{"npt=20-10"}, 60, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{"bytes=0-10"}, 60, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{"npt=10"}, 60, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{"npt=10-20", "npt=1-2"}, 60, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{"npt=0:00:01.5-0:01:00"}, 61, kyrRangeRequest_TimeSeek, 1500, 60000, "npt=1.500-60/61"},
      {{"npt=1.5x-"}, 60, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{"npt=" + std::string(5000, '1') + "-"}, 60, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{"npt=4294967296-"}, 60, kyrRangeRequest_InvalidTime, 0, 0, ""},
      {{}, 60, kyrRangeRequest_NoTime, 0, 0, ""},
  };
  for (const TimeCase& theCase : kCases) {
    // The trace is cut to 40 characters because one row holds 5000 digits; the empty list is
    // tested first, as it has no element 0.
    SCOPED_TRACE(theCase.mValues.empty() ? std::string("(none)") : theCase.mValues[0].substr(0, 40));
    Packet theRequest = MakeRequest(theCase.mValues);
    ASSERT_TRUE(theRequest);
    yrHTTPTimeRequester theRequester(theRequest.get(), theCase.mDuration);
    EXPECT_EQ(theRequester.GetRangeType(), theCase.mType);
    yruint64 theStart = 0;
    yruint64 theEnd = 0;
    // The return value itself is checked: a start time may be reported for TimeSeek rows alone.
    EXPECT_EQ(theRequester.GetStartTime(&theStart), theCase.mType == kyrRangeRequest_TimeSeek);
    if (theCase.mType == kyrRangeRequest_TimeSeek) {
      EXPECT_EQ(theStart, theCase.mStart);
      EXPECT_TRUE(theRequester.GetEndTime(&theEnd));
      EXPECT_EQ(theEnd, theCase.mEnd);
    }
    EXPECT_EQ(AnswerValue(theRequester), theCase.mAnswer);
  }
}

TEST(TimeRequester, TimeStringsAndRawHeaders) {
  // Input is in milliseconds. The fraction is padded to three digits, so 61005 gives "61.005" and
  // not "61.5", and it is dropped for whole seconds.
  EXPECT_EQ(std::string(yrTimeRequest::GetTimeString(1500).c_str()), "1.500");
  EXPECT_EQ(std::string(yrTimeRequest::GetTimeString(2000).c_str()), "2");
  EXPECT_EQ(std::string(yrTimeRequest::GetTimeString(61005).c_str()), "61.005");
  Packet theRequest = MakeRequest({"npt=10-20"});
  yrHTTPTimeRequester theRequester(theRequest.get(), 60);
  // A total of kyruint64_max stands for an unknown size and must come out as "*" after the slash.
  theRequester.SetByteRange(100, 199, kyruint64_max);
  // The raw text starts with a line break and ends without one, so it continues a header block
  // whose last line is still open.
  EXPECT_EQ(std::string(theRequester.GetTimeSeekHeaders().c_str()),
            "\r\nVary: TimeSeekRange.DLNA.org\r\nTimeSeekRange.DLNA.org: npt=10-20/60 bytes=100-199/*");
  // The byte range was set after construction, so this shows that a clone carries later state as
  // well as the parsed times.
  std::unique_ptr<yrHTTPTimeRequester> theClone(theRequester.Clone());
  EXPECT_EQ(AnswerValue(*theClone), "npt=10-20/60 bytes=100-199/*");
}

TEST(TimeByteRequester, QueuesMappedBytesEitherOrder) {
  Packet theRequest = MakeRequest({"npt=10-20"});
  yrHTTPTimeByteRequester theRequester(new yrHTTPTimeRequester(theRequest.get(), 60), nullptr);
  EXPECT_STREQ(theRequester.GetType(), "timebyte");
  // The mapped bytes may come in descending order. The queued range then starts at the lower
  // index, 50, and holds 100 - 50 + 1 = 51 bytes, while the header keeps the order given.
  ASSERT_TRUE(theRequester.SetRange(100, 50, 1000));
  ASSERT_NE(theRequester.GetCurrentRange(), nullptr);
  EXPECT_EQ(theRequester.GetCurrentRange()->mStartIndex, 50u);
  EXPECT_EQ(theRequester.GetCurrentRange()->mBytesLeft, 51u);
  EXPECT_EQ(theRequester.GetContentSize(), 1000u);
  EXPECT_NE(std::string(theRequester.GetTimeSeekHeaders().c_str()).find("bytes=100-50/1000"), std::string::npos);

  Packet theBad = MakeRequest({"npt=20-10"});
  yrHTTPTimeByteRequester theInvalid(new yrHTTPTimeRequester(theBad.get(), 60), nullptr);
  // With a refused time range no bytes may be queued, even though the byte positions are valid by
  // themselves.
  EXPECT_FALSE(theInvalid.SetRange(0, 10, 100));
  EXPECT_EQ(theInvalid.GetRangeCount(), 0);
}

}  // namespace

#include "yrConvert.h"

namespace {

TEST(NptParser, BoundedTable) {
  // Fractions become whole milliseconds and further digits are cut: "0.123456" gives 123.
  // "1:02:03.4" is 3600 + 120 + 3 = 3723 s and 400 ms. The clock form needs all three fields, with
  // two-digit minutes and seconds below 60. "1193047:00:00" would be 4294969200 s, above the
  // 32-bit limit.
  struct Row {
    const char* mText;
    int mResult;
    uint32_t mSeconds;
    uint32_t mMs;
  } const kRows[] = {
      {"10", 0, 10, 0},           {"1.5", 0, 1, 500},          {"61.005", 0, 61, 5},
      {"1:02:03.4", 0, 3723, 400}, {" 7 ", 0, 7, 0},            {"0.123456", 0, 0, 123},
      {"1:2:03", -1, 0, 0},        {"1:60:00", -1, 0, 0},       {"1:02", -1, 0, 0},
      {"", -1, 0, 0},              {".5", -1, 0, 0},            {"1.", -1, 0, 0},
      {"-1", -1, 0, 0},            {"4294967296", -1, 0, 0},    {"1193047:00:00", -1, 0, 0},
      {"now", -1, 0, 0},
  };
  for (const Row& theRow : kRows) {
    // No row expects 99, so a parser that reports success without writing its results fails here.
    uint32_t theSeconds = 99;
    uint32_t theMs = 99;
    int theResult = yrConvert_dlnanptstrtouint32(theRow.mText, &theSeconds, &theMs);
    EXPECT_EQ(theResult != 0 ? -1 : 0, theRow.mResult) << theRow.mText;
    if (theRow.mResult == 0) {
      EXPECT_EQ(theSeconds, theRow.mSeconds) << theRow.mText;
      EXPECT_EQ(theMs, theRow.mMs) << theRow.mText;
    }
  }
  // Only the given length is read.
  uint32_t theSeconds = 0;
  uint32_t theMs = 0;
  // The text goes on with "-34" after the two characters, as a range does between its start and
  // end.
  EXPECT_EQ(yrConvert_dlnanptnstrtouint32("12-34", 2, &theSeconds, &theMs), 0);
  EXPECT_EQ(theSeconds, 12u);
}

}  // namespace
