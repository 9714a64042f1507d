// Response headers and range answers: request header text plus stream facts give the status line and
// the ordered header fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ILibPacket.h"
#include "ILibWebServerStreamingHelper.h"

namespace {

// Feeds request text and stream facts to the streaming helper and compares the status line, the
// ordered header fields and the service number that come out. AnswerFor takes a request along the
// whole path: parse, fill the helper's info, pick a time or byte requester, add the DLNA headers,
// validate, then let the range type finish the response. Two tests share the Cases table, one
// checking status and served headers, the other refusals. The later tests call single helper
// methods on a helper built with a null info. Packets sit in a unique_ptr that releases them with
// ILibDestructPacket.
struct PacketDeleter {
  void operator()(packetheader* p) const { ILibDestructPacket(p); }
};
using Packet = std::unique_ptr<packetheader, PacketDeleter>;

// The defaults describe a seekable 1000-byte video that is not live, so a case sets only the
// members it is about. mSize goes to the byte requester alone; a time request is answered without
// it.
struct Facts {
  const char* mMime = "video/mpeg";
  const char* mProtocolInfo = "";
  bool mfLive = false;
  bool mfByteSeekAllowed = true;
  bool mfTimeSeekAllowed = false;
  yruint64 mSize = 1000;
  // The two LOP flags are independent. With bytes alone the answer lists "bytes=0-999"; with both
  // it lists the npt range first and the bytes after it.
  bool mfByteLOP = false;
  bool mfTimeLOP = false;
};

// Holds copies of the text, because the response packet is destroyed when AnswerFor returns.
struct Answer {
  bool mfServed;
  std::string mStatusLine;
  std::vector<std::string> mFields;  // "Name: value", Date left out
  // In the served cases this is 4 where the transfer mode is Streaming, and 0 for Interactive and
  // for a media type that gets no mode.
  int mQOS;
};

// A refusal does not end the run early: the result of GetDLNAStatusAndHeaders is not looked at,
// and the later steps work on the same response. The status line and fields read at the end are
// therefore what stands after all the steps, and mfServed is the result of the last one,
// HandleRangeType.
Answer AnswerFor(const std::string& aRequest, const Facts& aFacts) {
  // The request strings end after their last header line, so this adds the empty line that closes
  // an HTTP header.
  std::string theText = aRequest + "\r\n";
  Packet theRequest(ILibParsePacketHeader(theText.c_str(), 0, static_cast<int>(theText.size())));
  EXPECT_TRUE(theRequest);
  ILibWebServerStreamingHelper theHelper(new ILibWebServerStreamingHelperInfo());
  ILibWebServerStreamingHelperInfo* theInfo = theHelper.GetInfo();
  // The helper's info gets a bare pointer to the request. theRequest is declared before theHelper,
  // so it is destroyed after it; keep that order.
  theInfo->SetRequesterPacketHeader(theRequest.get());
  theInfo->mMimeType = aFacts.mMime;
  theInfo->mfIsLive = aFacts.mfLive;
  theInfo->mfStreamSupport_ByteSeek_Allowed = aFacts.mfByteSeekAllowed;
  theInfo->mfStreamSupport_TimeSeek_Allowed = aFacts.mfTimeSeekAllowed;
  // Both ends count: 0 to 999 covers the 1000 bytes of the default size. The time range is in
  // milliseconds, so 60000 shows up as npt=0-60, while the duration given to the time requester
  // below is 60 in seconds.
  if (aFacts.mfByteLOP) theInfo->mLOPByteRange.Set(0, 999);
  if (aFacts.mfTimeLOP) theInfo->mLOPTimeRange.Set(0, 60000);
  theHelper.SetProtocolInfo(aFacts.mProtocolInfo);

  std::unique_ptr<yrHTTPRequester> theRequester;
  // Time comes first: only a request without a time range falls back to the byte requester.
  // "Range: bytes=0-499" gives NoTime here and is then parsed against mSize, while "npt=10-20"
  // keeps the time requester, and a byte range is not looked for.
  yrHTTPTimeRequester* theTime = new yrHTTPTimeRequester(theRequest.get(), 60);
  if (theTime->GetRangeType() == kyrRangeRequest_NoTime) {
    delete theTime;
    theRequester.reset(new yrHTTPRangeRequester(theRequest.get(), aFacts.mSize, nullptr));
  } else {
    theRequester.reset(theTime);
  }
  Packet theResponse(theHelper.NewPacketHeader(theRequest.get()));
  Answer theAnswer;
  theHelper.GetDLNAStatusAndHeaders(theRequester.get(), theResponse.get(), &theAnswer.mQOS);
  yrHTTPRangeRequester* theRange = nullptr;
  yrHTTPTimeRequester* theTimeRequester = nullptr;
  // Sorts the requester into one of the two typed pointers, which start as null, and returns the
  // range type that HandleRangeType needs along with them.
  yrRangeRequestType theType = theHelper.ValidateRequester(theRequester.get(), &theRange, &theTimeRequester);
  // The info must have its length before HandleRangeType gets to finish the response. For
  // "bytes=0-499" the expected length is 500, the size of the range and not of the resource.
  theInfo->mContentLength = theRequester->GetContentLength();
  theAnswer.mfServed = theHelper.HandleRangeType(theType, theRange, theTimeRequester, theResponse.get());
  // StatusData may be null, and building a std::string from a null pointer is undefined, so an
  // empty text takes its place.
  theAnswer.mStatusLine = std::to_string(theResponse->StatusCode) + " " +
                          std::string(theResponse->StatusData != nullptr ? theResponse->StatusData : "");
  // Walks the linked fields in the order they were added, since the expected lists fix the order
  // too. Names and values are cut by their stored lengths and do not rely on a terminating zero.
  for (const packetheader_field_node* f = theResponse->FirstField; f != nullptr; f = f->NextField) {
    std::string theName(f->Field, static_cast<size_t>(f->FieldLength));
    // The date changes from run to run and cannot be compared with a fixed text.
    if (theName == "Date") continue;
    theAnswer.mFields.push_back(theName + ": " + std::string(f->FieldData, static_cast<size_t>(f->FieldDataLength)));
  }
  return theAnswer;
}

// One row of the table. For a row with mfServed false, mFields and mQOS are not compared; the
// refusal test looks for particular fields instead.
struct Case {
  const char* mName;
  std::string mRequest;
  Facts mFacts;
  bool mfServed;
  const char* mStatusLine;
  std::vector<std::string> mFields;
  int mQOS;
};

// The fourth colon-separated field is what comes back as contentFeatures.dlna.org. With this text
// a request for Streaming is refused with 406, and one for Interactive is served.
const char kAudioNoStreaming[] = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00900000000000000000000000000000";

// Builds a new table on each call, so the two tests that use it share no state. Each Facts object
// below departs from the defaults only in the members set on it.
std::vector<Case> Cases() {
  Facts theVideo;
  Facts theLive;
  theLive.mfLive = true;
  Facts theAudio;
  theAudio.mMime = "audio/mpeg";
  theAudio.mProtocolInfo = kAudioNoStreaming;
  Facts theNoByteSeek;
  theNoByteSeek.mfByteSeekAllowed = false;
  Facts theByteLOP;
  theByteLOP.mfByteLOP = true;
  Facts theBothLOP;
  theBothLOP.mfByteLOP = true;
  theBothLOP.mfTimeLOP = true;
  Facts theOctet;
  theOctet.mMime = "application/octet-stream";
  Facts theTimeSeek;
  theTimeSeek.mfTimeSeekAllowed = true;
  const std::vector<std::string> kServer = {"Server: Yarro Media Server"};
  // Puts the Server field in front, as the served answers in this table start with it. The list is
  // taken by reference, which holds because the lambda is used only inside this function.
  auto With = [&kServer](std::vector<std::string> aRest) {
    std::vector<std::string> theFields = kServer;
    theFields.insert(theFields.end(), aRest.begin(), aRest.end());
    return theFields;
  };
  // Some rows hang on the numbers. Byte 999 is the last of 1000, so "bytes=1000-" gets 416, as
  // does npt=10-70 on a duration of 60. "bytes=0-,500-" is cut to its first range, so the length
  // is 1000 and not 1500. Live and time-seek answers carry no Content-Length and close the
  // connection even on HTTP/1.1, because the close is then what marks the end of the body.
  return {
      {"http11_length", "GET / HTTP/1.1\r\n", theVideo, true, "200 OK",
       With({"transferMode.dlna.org: Streaming", "Content-Type: video/mpeg", "Accept-Ranges: bytes", "Content-Length: 1000"}),
       4},
      {"http10_length", "GET / HTTP/1.0\r\n", theVideo, true, "200 OK",
       With({"transferMode.dlna.org: Streaming", "Content-Type: video/mpeg", "Accept-Ranges: bytes",
             "Content-Length: 1000", "Connection: close"}),
       4},
      {"live", "GET / HTTP/1.0\r\n", theLive, true, "200 OK",
       With({"transferMode.dlna.org: Streaming", "Content-Type: video/mpeg", "Accept-Ranges: bytes", "Connection: close"}), 4},
      {"http11_live", "GET / HTTP/1.1\r\n", theLive, true, "200 OK",
       With({"transferMode.dlna.org: Streaming", "Content-Type: video/mpeg", "Accept-Ranges: bytes", "Connection: close"}), 4},
      {"partial", "GET / HTTP/1.0\r\nRange: bytes=0-499\r\nAccept-Language: fr\r\n", theVideo, true, "206 Partial Content",
       With({"Content-Language: en", "transferMode.dlna.org: Streaming", "Content-Range: bytes 0-499/1000",
             "Content-Type: video/mpeg", "Content-Length: 500", "Connection: close"}),
       4},
      {"multi_range_first_only", "GET / HTTP/1.0\r\nRange: bytes=0-,500-\r\n", theVideo, true, "206 Partial Content",
       With({"transferMode.dlna.org: Streaming", "Content-Range: bytes 0-999/1000", "Content-Type: video/mpeg",
             "Content-Length: 1000", "Connection: close"}),
       4},
      {"not_satisfiable", "GET / HTTP/1.1\r\nRange: bytes=1000-\r\n", theVideo, false, "416 Requested range not satisfiable", {}, 0},
      {"streaming_refused", "GET / HTTP/1.1\r\ntransferMode.dlna.org: Streaming\r\n", theAudio, false,
       "406 Request Not Acceptable", {}, 0},
      {"interactive_ok", "GET / HTTP/1.1\r\ntransferMode.dlna.org: Interactive\r\n", theAudio, true, "200 OK",
       With({"transferMode.dlna.org: Interactive",
             "contentFeatures.dlna.org: DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00900000000000000000000000000000",
             "Content-Type: audio/mpeg", "Accept-Ranges: bytes", "Content-Length: 1000"}),
       0},
      {"get_seek_range_0", "GET / HTTP/1.1\r\ngetAvailableSeekRange.dlna.org: 0\r\n", theVideo, false, "400 Bad Request", {}, 0},
      {"get_seek_range_0_no_byte_seek", "GET / HTTP/1.1\r\ngetAvailableSeekRange.dlna.org: 0\r\n", theNoByteSeek, false,
       "406 Request Not Acceptable", {}, 0},
      {"background_with_time_seek", "GET / HTTP/1.1\r\ntransferMode.dlna.org: Background\r\nTimeSeekRange.dlna.org: npt=1-\r\n",
       theTimeSeek, false, "400 Bad Request", {}, 0},
      {"byte_lop", "GET / HTTP/1.1\r\n", theByteLOP, true, "200 OK",
       With({"transferMode.dlna.org: Streaming", "availableSeekRange.dlna.org: 0 bytes=0-999", "Content-Type: video/mpeg",
             "Accept-Ranges: bytes", "Content-Length: 1000"}),
       4},
      {"both_lop", "GET / HTTP/1.1\r\n", theBothLOP, true, "200 OK",
       With({"transferMode.dlna.org: Streaming", "availableSeekRange.dlna.org: 0 npt=0-60 bytes=0-999",
             "Content-Type: video/mpeg", "Accept-Ranges: bytes", "Content-Length: 1000"}),
       4},
      {"unknown_media_type", "GET / HTTP/1.1\r\n", theOctet, true, "200 OK",
       With({"Content-Type: application/octet-stream", "Accept-Ranges: bytes", "Content-Length: 1000"}), 0},
      {"time_seek_not_allowed", "GET / HTTP/1.1\r\nTimeSeekRange.dlna.org: npt=10-20\r\n", theVideo, false,
       "406 Request Not Acceptable", {}, 4},
      {"time_seek_native", "GET / HTTP/1.1\r\nTimeSeekRange.dlna.org: npt=10-20\r\nPlaySpeed.dlna.org: speed=1\r\n",
       theTimeSeek, true, "200 OK",
       With({"transferMode.dlna.org: Streaming", "PlaySpeed.dlna.org: speed=1", "Content-Type: video/mpeg",
             "Connection: close", "Accept-Ranges: bytes", "Vary: TimeSeekRange.DLNA.org",
             "TimeSeekRange.DLNA.org: npt=10-20/60"}),
       4},
      {"time_seek_past_duration", "GET / HTTP/1.1\r\nTimeSeekRange.dlna.org: npt=10-70\r\n", theTimeSeek, false,
       "416 Requested range not satisfiable", {}, 0},
  };
}

TEST(StreamingHelper, StatusAndOrderedHeaders) {
  for (const Case& theCase : Cases()) {
    SCOPED_TRACE(theCase.mName);
    Answer theAnswer = AnswerFor(theCase.mRequest, theCase.mFacts);
    EXPECT_EQ(theAnswer.mfServed, theCase.mfServed);
    EXPECT_EQ(theAnswer.mStatusLine, theCase.mStatusLine);
    // A refusal is checked here by its status and result only; its fields are the subject of the
    // next test.
    if (theCase.mfServed) {
      EXPECT_EQ(theAnswer.mFields, theCase.mFields);
      EXPECT_EQ(theAnswer.mQOS, theCase.mQOS);
    }
  }
}

// A refusal has no body and says so, so that the connection goes on; a byte range past the end says
// where the end is (a time past the duration has no byte size to name).
TEST(StreamingHelper, RefusalsHaveAnEmptyBodyAndA416OfBytesTheSize) {
  for (const Case& theCase : Cases()) {
    if (theCase.mfServed) continue;
    SCOPED_TRACE(theCase.mName);
    const Answer theAnswer = AnswerFor(theCase.mRequest, theCase.mFacts);
    // Looks for the whole "Name: value" text, so a field with the right name and another value
    // does not count.
    const auto Has = [&theAnswer](const std::string& aField) {
      return std::find(theAnswer.mFields.begin(), theAnswer.mFields.end(), aField) != theAnswer.mFields.end();
    };
    EXPECT_TRUE(Has("Content-Length: 0"));
    // Comparing two truth values checks both directions: the field must be there for the byte
    // range past the end and absent from the other refusals. The std::string makes this a
    // comparison of text and not of pointers.
    EXPECT_EQ(theCase.mName == std::string("not_satisfiable"), Has("Content-Range: bytes */1000"));
  }
}

// Bytes 10 to 109 are 100 bytes. Reads of at most 64 give 64, then the remaining 36, then the end
// of the stream with size 0. GetRangeRequestReadSize only says how much to read;
// DoneRangeRequestReadSize is what moves the range on, so the two must alternate.
TEST(StreamingHelper, ReadSizesFollowTheRange) {
  std::string theText = "GET / HTTP/1.1\r\nRange: bytes=10-109\r\n\r\n";
  Packet theRequest(ILibParsePacketHeader(theText.c_str(), 0, static_cast<int>(theText.size())));
  yrHTTPRangeRequester theRequester(theRequest.get(), 1000, nullptr);
  ILibWebServerStreamingHelper theHelper(nullptr);
  uint32_t theSize = 0;
  EXPECT_EQ(theHelper.GetRangeRequestReadSize(&theRequester, &theSize, 64), kyrStreamingStatus_NoError);
  EXPECT_EQ(theSize, 64u);
  theHelper.DoneRangeRequestReadSize(&theRequester, 64);
  EXPECT_EQ(theHelper.GetRangeRequestReadSize(&theRequester, &theSize, 64), kyrStreamingStatus_NoError);
  EXPECT_EQ(theSize, 36u);
  theHelper.DoneRangeRequestReadSize(&theRequester, 36);
  EXPECT_EQ(theHelper.GetRangeRequestReadSize(&theRequester, &theSize, 64), kyrStreamingStatus_EOS);
  EXPECT_EQ(theSize, 0u);
}

TEST(StreamingHelper, StallingTimerOnlyWhenStallingIsRefused) {
  // Being static, the variable can be read by the lambda without a capture. The checks rest on
  // differences in time, so a repeated run may start from the value the last one left.
  static uint64_t sNow = 1000;
  ILibWebServerStreamingHelper theHelper(nullptr);
  theHelper.SetClock([] { return sNow; });
  uint32_t theRemaining = 0;
  theHelper.StartStalling();
  // By default stalling is allowed, so StartStalling sets no timer and there is no remaining time
  // to report.
  EXPECT_FALSE(theHelper.GetRemaingStallingTime(&theRemaining));
  theHelper.GetInfo()->mfStreamSupport_ConnectionStalling_Allowed = false;
  theHelper.GetInfo()->mStallingTimeOut = 5;
  theHelper.StartStalling();
  ASSERT_TRUE(theHelper.GetRemaingStallingTime(&theRemaining));
  // The timeout is given in seconds and the clock and remaining time run in milliseconds: 5
  // becomes 5000.
  EXPECT_EQ(theRemaining, 5000u);
  // Probes the edge: after 4999 ms the time is not yet up, at exactly 5000 ms it is.
  sNow += 4999;
  EXPECT_FALSE(theHelper.StallingTimedOut());
  sNow += 1;
  EXPECT_TRUE(theHelper.StallingTimedOut());
  theHelper.StopStalling();
  EXPECT_FALSE(theHelper.StallingTimedOut());
}

// The type and the default transfer mode both follow from the MIME text. Two rows are easy to get
// wrong: application/dash+xml counts as audio and video despite its prefix, and text/plain is
// unknown although text/xml is text.
TEST(StreamingHelper, MediaTypes) {
  ILibWebServerStreamingHelper theHelper(nullptr);
  struct Row {
    const char* mMime;
    yrMediaType mType;
    const char* mMode;
  } const kRows[] = {{"image/jpeg", kyrMediaType_Image, "Interactive"},
                     {"audio/mpeg", kyrMediaType_Audio, "Streaming"},
                     {"video/mp4", kyrMediaType_AudioVideo, "Streaming"},
                     {"application/dash+xml", kyrMediaType_AudioVideo, "Streaming"},
                     {"text/xml", kyrMediaType_Text, "Interactive"},
                     {"text/plain", kyrMediaType_Unknown, "Interactive"},
                     {"", kyrMediaType_Unknown, "Interactive"}};
  for (const Row& theRow : kRows) {
    // A fresh string for each row, so that a mode left over from the row before cannot hide one
    // that was not set.
    yrCString theMode;
    EXPECT_EQ(theHelper.GetMediaType(theRow.mMime, theMode), theRow.mType) << theRow.mMime;
    EXPECT_STREQ(theMode.c_str(), theRow.mMode) << theRow.mMime;
  }
}

// Runs NewPacketHeader and AddDLNAHeaders alone, without requester or range handling, so fields
// such as Content-Type and Accept-Ranges do not appear in the expected lists.
TEST(StreamingHelper, AddDLNAHeadersFromTheRequestAndTheFacts) {
  // Time-based seek (OP first digit) and two play speeds: both mark Vary.
  const char kVideoSeekAndSpeed[] =
      "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=11;DLNA.ORG_PS=-2,2;DLNA.ORG_FLAGS=01700000000000000000000000000000";
  struct Row {
    const char* mName;
    const char* mRequest;  // fields after the request line
    const char* mMime;
    const char* mProtocolInfo;
    bool mfLOP;
    std::vector<std::string> mFields;  // Date left out
  };
  // Vary has two sources: the PlaySpeed and TimeSeekRange fields of the request, as in
  // echo_and_vary, or the protocol info, as in protocol_info_and_lop, where the request has
  // neither. A fourth protocol info field of "*" yields no contentFeatures.dlna.org.
  const Row kRows[] = {
      {"video_plain", "", "video/mpeg", "", false,
       {"Server: Yarro Media Server", "transferMode.dlna.org: Streaming"}},
      {"unknown_type_no_mode", "Accept-Language: de\r\n", "application/octet-stream", "", false,
       {"Server: Yarro Media Server", "Content-Language: en"}},
      {"mode_from_request", "transferMode.dlna.org: Interactive\r\n", "application/octet-stream", "", false,
       {"Server: Yarro Media Server", "transferMode.dlna.org: Interactive"}},
      {"echo_and_vary", "PlaySpeed.dlna.org: speed=2\r\nTimeSeekRange.dlna.org: npt=10-\r\n", "audio/mpeg", "", false,
       {"PlaySpeed.dlna.org: speed=2", "TimeSeekRange.dlna.org: npt=10-", "Server: Yarro Media Server",
        "transferMode.dlna.org: Streaming", "Vary: PlaySpeed.dlna.org,TimeSeekRange.dlna.org"}},
      {"protocol_info_and_lop", "", "video/mpeg", kVideoSeekAndSpeed, true,
       {"Server: Yarro Media Server", "transferMode.dlna.org: Streaming",
        "contentFeatures.dlna.org: DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=11;DLNA.ORG_PS=-2,2;"
        "DLNA.ORG_FLAGS=01700000000000000000000000000000",
        "availableSeekRange.dlna.org: 0 npt=0-60 bytes=0-999", "Vary: PlaySpeed.dlna.org,TimeSeekRange.dlna.org"}},
      {"no_fourth_field", "", "image/jpeg", "http-get:*:image/jpeg:*", false,
       {"Server: Yarro Media Server", "transferMode.dlna.org: Interactive"}},
  };
  for (const Row& theRow : kRows) {
    SCOPED_TRACE(theRow.mName);
    std::string theText = std::string("GET / HTTP/1.1\r\n") + theRow.mRequest + "\r\n";
    Packet theRequest(ILibParsePacketHeader(theText.c_str(), 0, static_cast<int>(theText.size())));
    ASSERT_TRUE(theRequest);
    ILibWebServerStreamingHelper theHelper(nullptr);
    ILibWebServerStreamingHelperInfo* theInfo = theHelper.GetInfo();
    theInfo->SetRequesterPacketHeader(theRequest.get());
    theInfo->mMimeType = theRow.mMime;
    theHelper.SetProtocolInfo(theRow.mProtocolInfo);
    if (theRow.mfLOP) {
      theInfo->mLOPByteRange.Set(0, 999);
      theInfo->mLOPTimeRange.Set(0, 60000);
    }
    Packet theResponse(theHelper.NewPacketHeader(theRequest.get()));
    theHelper.AddDLNAHeaders(theResponse.get());
    std::vector<std::string> theFields;
    // The value of Date cannot be foretold, so only its presence is recorded and checked.
    bool theDate = false;
    for (const packetheader_field_node* f = theResponse->FirstField; f != nullptr; f = f->NextField) {
      std::string theName(f->Field, static_cast<size_t>(f->FieldLength));
      if (theName == "Date") {
        theDate = true;
        continue;
      }
      theFields.push_back(theName + ": " + std::string(f->FieldData, static_cast<size_t>(f->FieldDataLength)));
    }
    EXPECT_TRUE(theDate);
    EXPECT_EQ(theFields, theRow.mFields);
  }
}

}  // namespace
