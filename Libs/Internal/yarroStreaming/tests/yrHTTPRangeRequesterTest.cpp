// Byte-range and Content-Range requesters: header text on a 1000-byte resource gives a range type and
// the queued ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ILibPacket.h"
#include "yrHTTPRangeRequester.h"

namespace {

// Parses small GET requests and checks what the byte-range and Content-Range requesters make of
// their headers: a range type, a content length and a queue of ranges. MakeRequest turns name and
// value pairs into a packet, which each test keeps alive in a unique_ptr while the requester works
// on it. The queue is read from the front: GetCurrentRange shows a range and CurrentRangeComplete
// moves on to the next.
struct PacketDeleter {
  void operator()(packetheader* p) const { ILibDestructPacket(p); }
};
using Packet = std::unique_ptr<packetheader, PacketDeleter>;

// Fields are written in the order given, and an empty list leaves just the request line and the
// closing empty line.
Packet MakeRequest(const std::vector<std::pair<std::string, std::string>>& aFields, const char* aVersion = "1.1") {
  std::string theText = std::string("GET /x HTTP/") + aVersion + "\r\n";
  for (const auto& theField : aFields) theText += theField.first + ": " + theField.second + "\r\n";
  theText += "\r\n";
  return Packet(ILibParsePacketHeader(theText.c_str(), 0, static_cast<int>(theText.size())));
}

struct RangeCase {
  const char* mField;  // null: no header
  const char* mValue;
  yrRangeRequestType mType;
  // The second number is a count of bytes, not an end index: "bytes=500-" on 1000 bytes is {500,
  // 500}.
  std::vector<std::pair<yruint64, yruint64>> mRanges;  // start, left
};

TEST(RangeRequester, ParsesOn1000Bytes) {
  // An end past the resource is clipped: 900-2000 leaves bytes 900 to 999, so 100. A bad start is
  // Invalid, while a bad end after a good start is NotSatisfiable. The form "-100" is Invalid
  // here, and so is a start too large for 64 bits. Two closed ranges give Partial, but two open
  // ones give Multipart.
  const RangeCase kCases[] = {
      {"Range", "bytes=0-499", kyrRangeRequest_Partial, {{0, 500}}},
      {"RANGE", "bytes=500-", kyrRangeRequest_Partial, {{500, 500}}},
      {"range", "bytes=900-2000", kyrRangeRequest_Partial, {{900, 100}}},
      {"Range", "bytes=1000-", kyrRangeRequest_NotSatisfiable, {}},
      {"Range", "bytes=5-x", kyrRangeRequest_NotSatisfiable, {}},
      {"Range", "bytes=x-5", kyrRangeRequest_Invalid, {}},
      {"Range", "bytes=-100", kyrRangeRequest_Invalid, {}},
      {"Range", "bytes=-", kyrRangeRequest_Invalid, {}},
      {"Range", "bytes=10-5", kyrRangeRequest_Invalid, {}},
      {"Range", "items=0-5", kyrRangeRequest_Invalid, {}},
      {"Range", "bytes=99999999999999999999999-", kyrRangeRequest_Invalid, {}},
      {"Range", "bytes=0-99,200-299", kyrRangeRequest_Partial, {{0, 100}, {200, 100}}},
      {"Range", "bytes=0-,500-", kyrRangeRequest_Multipart, {{0, 1000}, {500, 500}}},
      // A bad item ends the list; ranges queued before it stay.
      {"Range", "bytes=0-9,x-5,20-29", kyrRangeRequest_Invalid, {{0, 10}}},
      {"availableSeekRange.dlna.org", "bytes=10-19", kyrRangeRequest_Partial, {{10, 10}}},
      {nullptr, nullptr, kyrRangeRequest_All, {{0, 1000}}},
  };
  for (const RangeCase& theCase : kCases) {
    SCOPED_TRACE(theCase.mValue != nullptr ? theCase.mValue : "(none)");
    Packet theRequest = theCase.mField != nullptr ? MakeRequest({{theCase.mField, theCase.mValue}}) : MakeRequest({});
    ASSERT_TRUE(theRequest);
    yrHTTPRangeRequester theRequester(theRequest.get(), 1000, nullptr);
    EXPECT_EQ(theRequester.GetRangeType(), theCase.mType);
    // Has to stop the test on a mismatch, since the loop below takes one queued range for each
    // expected one.
    ASSERT_EQ(theRequester.GetRangeCount(), static_cast<int>(theCase.mRanges.size()));
    for (const auto& theExpected : theCase.mRanges) {
      const yrByteRangeRequest* theRange = theRequester.GetCurrentRange();
      ASSERT_NE(theRange, nullptr);
      EXPECT_EQ(theRange->mStartIndex, theExpected.first);
      EXPECT_EQ(theRange->mBytesLeft, theExpected.second);
      theRequester.CurrentRangeComplete();
    }
  }
}

TEST(RangeRequester, ContentLengthAndContentRangeValue) {
  Packet theRequest = MakeRequest({{"Range", "bytes=0-99,200-299"}});
  yrHTTPRangeRequester theRequester(theRequest.get(), 1000, nullptr);
  EXPECT_EQ(theRequester.GetContentLength(), 200u);
  // For the 100-byte range 0-99 this is 99, so it must not be used as a byte count;
  // GetContentLength adds up full counts, 100 + 100 = 200.
  EXPECT_EQ(theRequester.GetCurrentRangeSize(), 99u);
  theRequester.KeepFirstRangeOnly();
  EXPECT_EQ(theRequester.GetRangeCount(), 1);
  EXPECT_EQ(theRequester.GetContentLength(), 100u);
  EXPECT_TRUE(theRequester.IsRangeSpecified());
  // Completing the one range that is left returns true.
  EXPECT_TRUE(theRequester.CurrentRangeComplete());
}

// When the second argument is a range type and not a size, the Range header is ignored: the type
// is kept as given and the queue stays empty, yet the requester is valid.
TEST(RangeRequester, GivenTypeParsesNothing) {
  Packet theRequest = MakeRequest({{"Range", "bytes=0-1"}});
  yrHTTPRangeRequester theRedirect(theRequest.get(), kyrRangeRequest_RedirectLocal, nullptr);
  EXPECT_EQ(theRedirect.GetRangeType(), kyrRangeRequest_RedirectLocal);
  EXPECT_EQ(theRedirect.GetRangeCount(), 0);
  EXPECT_TRUE(theRedirect.Valid());
  yrHTTPRangeRequester theEmpty(yruint64(5));
  EXPECT_FALSE(theEmpty.Valid());
}

struct ContentRangeCase {
  const char* mValue;  // null: no CONTENT-RANGE
  yrRangeRequestType mType;
  yruint64 mContentLength;
  int mRangeCount;
};

// The length is the total after the slash when that is a number, even if the range itself is bad:
// "bytes 50-10/1000" is Invalid with 1000. With "*", "abc" or no slash it stays at the 100 of
// CONTENT-LENGTH. Only the Partial row queues a range; without a Content-Range field the type is
// All and the queue is still empty.
TEST(ContentRangeRequester, Table) {
  const ContentRangeCase kCases[] = {
      {"bytes 0-99/1000", kyrRangeRequest_Partial, 1000, 1},
      {"bytes 0-99/*", kyrRangeRequest_NotSatisfiable, 100, 0},
      {"bytes 0-99/abc", kyrRangeRequest_NotSatisfiable, 100, 0},
      {"bytes 1000-1001/1000", kyrRangeRequest_NotSatisfiable, 1000, 0},
      {"bytes 50-10/1000", kyrRangeRequest_Invalid, 1000, 0},
      {"bytes 0-99", kyrRangeRequest_Invalid, 100, 0},
      {"items 0-99/1000", kyrRangeRequest_Invalid, 100, 0},
      {nullptr, kyrRangeRequest_All, 100, 0},
  };
  for (const ContentRangeCase& theCase : kCases) {
    std::vector<std::pair<std::string, std::string>> theFields = {{"CONTENT-LENGTH", "100"}};
    if (theCase.mValue != nullptr) theFields.push_back({"Content-Range", theCase.mValue});
    Packet theRequest = MakeRequest(theFields);
    yrHTTPContentRangeRequester theRequester(theRequest.get(), 0);
    SCOPED_TRACE(theCase.mValue != nullptr ? theCase.mValue : "(none)");
    EXPECT_EQ(theRequester.GetRangeType(), theCase.mType);
    EXPECT_EQ(theRequester.GetContentLength(), theCase.mContentLength);
    EXPECT_EQ(theRequester.GetRangeCount(), theCase.mRangeCount);
  }
  // Without a CONTENT-LENGTH field the range is queued all the same.
  Packet theRequest = MakeRequest({{"Content-Range", "bytes 0-99/1000"}});
  yrHTTPContentRangeRequester theRequester(theRequest.get(), 0);
  ASSERT_NE(theRequester.GetCurrentRange(), nullptr);
  EXPECT_EQ(theRequester.GetCurrentRange()->mStartIndex, 0u);
}

}  // namespace
