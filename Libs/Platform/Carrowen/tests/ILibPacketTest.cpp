/*
 * Checks how HTTP headers are read, refused, changed and written, and how Host values are
 * normalised. Literal texts go through the parser with an explicit offset and length, and the
 * resulting packet is compared field by field or, for packets built by hand, as the raw text made
 * from it. Much of the weight lies on input that must be refused, where the parser answers with
 * null. A packet belongs to the test and ends with ILibDestructPacket; raw buffers and copied
 * header lines are released with free().
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <string>

#include "ILibPacket.h"

namespace {

// Packet texts come as pointer and length, so the length limits the copy; a null pointer shows as
// "<null>", which keeps it apart from an empty text.
std::string sText(const char* aText, int aLength) { return aText ? std::string(aText, (size_t)aLength) : "<null>"; }

// The buffer is allocated by ILibGetRawPacket and is the caller's to free, hence the copy into a
// string first.
std::string sRaw(const packetheader* aPacket)
{
  char* theBuffer = nullptr;
  int theLength = ILibGetRawPacket(aPacket, &theBuffer);
  std::string theText(theBuffer, (size_t)theLength);
  free(theBuffer);
  return theText;
}

TEST(ILibPacket, ParsesRequestWithFieldsInOrder)
{
  // The MAN value has blanks on both sides to be trimmed, MX has none after its colon, and the
  // folded line must join with a single blank. The body holds a line without a colon, which would
  // refuse the packet if it were read as a header.
  const std::string kText =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN:  \"ssdp:discover\"  \r\nMX:3\r\nST: ssdp:all\r\n"
      "X-Folded: a\r\n  b\r\n\r\nbody\r\nno colon line\r";
  packetheader* thePacket = ILibParsePacketHeader(kText.data(), 0, (int)kText.size());
  ASSERT_NE(nullptr, thePacket);
  EXPECT_EQ("M-SEARCH", sText(thePacket->Directive, thePacket->DirectiveLength));
  EXPECT_EQ("*", sText(thePacket->DirectiveObj, thePacket->DirectiveObjLength));
  EXPECT_EQ("1.1", sText(thePacket->Version, thePacket->VersionLength));
  EXPECT_EQ(ILibHTTPMethod_MSEARCH, ILibRequestGetMethod(thePacket));
  std::string theFields;
  // Joining the whole list checks names, values, order and number of fields in one comparison.
  for (packetheader_field_node* theField = thePacket->FirstField; theField; theField = theField->NextField)
    theFields += sText(theField->Field, theField->FieldLength) + "=" +
                 sText(theField->FieldData, theField->FieldDataLength) + ";";
  EXPECT_EQ("HOST=239.255.255.250:1900;MAN=\"ssdp:discover\";MX=3;ST=ssdp:all;X-Folded=a b;", theFields);
  // Found although the text says "MX": header names are compared without regard to case.
  EXPECT_STREQ("3", ILibRequestGetHeader(thePacket, "mx"));
  ILibDestructPacket(thePacket);
}

TEST(ILibPacket, ParsesStatusLineAndRejectsNonHTTP)
{
  const std::string kResponse = "HTTP/1.0 412 Precondition Failed\r\nSID: uuid:1\r\n\r\n";
  packetheader* thePacket = ILibParsePacketHeader(kResponse.data(), 0, (int)kResponse.size());
  ASSERT_NE(nullptr, thePacket);
  EXPECT_EQ(412, thePacket->StatusCode);
  EXPECT_EQ("Precondition Failed", sText(thePacket->StatusData, thePacket->StatusDataLength));
  // A null Directive marks a response; a request has its method there.
  EXPECT_EQ(nullptr, thePacket->Directive);
  ILibDestructPacket(thePacket);

  // Covers request lines cut short at each part, a foreign protocol, a missing version, status
  // codes of four digits or of letters, a control byte in the method, text after the version, and
  // a header with no first line.
  const char* kBad[] = {"", "GET", "GET /", "GET / FTP/1.0", "GET / HTTP/", "HTTP/1.1 2000 OK", "HTTP/1.1 abc OK",
                        "G\x01T / HTTP/1.1", "GET / HTTP/1.1 x", "\r\n\r\n"};
  for (const char* theText : kBad)
    EXPECT_EQ(nullptr, ILibParsePacketHeader(theText, 0, (int)strlen(theText))) << theText;
  // Offset and length are honoured: the bytes around are not read.
  const std::string kFramed = "xxGET /a HTTP/1.1\r\nA: 1yy";
  // Starts after "xx" and ends before "yy". Reading on would make the value "1yy" instead of "1".
  // The header also stops without an empty line and is still accepted.
  thePacket = ILibParsePacketHeader(kFramed.data(), 2, (int)kFramed.size() - 4);
  ASSERT_NE(nullptr, thePacket);
  EXPECT_STREQ("1", ILibRequestGetHeader(thePacket, "A"));
  ILibDestructPacket(thePacket);
}

// A header line the parser cannot read as a field refuses the whole header: skipping it would let
// this server and a proxy or client before it read different fields from the same bytes.
TEST(ILibPacket, RefusesMalformedFieldLines)
{
  // The text is a std::string rather than a plain pointer so that the last case can carry a NUL
  // inside its counted length.
  const struct {
    const char* mName;
    std::string mText;
  } kBad[] = {
      {"line without a colon", "GET / HTTP/1.1\r\nHost: a\r\nno colon line\r\n\r\n"},
      {"LF-only line without a colon", "GET / HTTP/1.1\nHost: a\nnocolon\n\n"},
      {"empty name", "GET / HTTP/1.1\r\n: value\r\n\r\n"},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n"},
      {"tab before the colon", "GET / HTTP/1.1\r\nHost\t: a\r\n\r\n"},
      {"blank inside the name", "GET / HTTP/1.1\r\nX Y: a\r\n\r\n"},
      {"control byte in the name", "GET / HTTP/1.1\r\nX\x01Y: a\r\n\r\n"},
      {"DEL in the name", "GET / HTTP/1.1\r\nX\x7fY: a\r\n\r\n"},
      {"bare CR in a value", "GET / HTTP/1.1\r\nHost: a\rX-Smuggled: b\r\n\r\n"},
      {"bare CR in a name", "GET / HTTP/1.1\r\nHo\rst: a\r\n\r\n"},
      {"bare CR alone on a line", "GET / HTTP/1.1\r\nHost: a\r\n\r\r\n\r\n"},
      {"CR CR LF", "GET / HTTP/1.1\r\nHost: a\r\r\n\r\n"},
      {"bare CR in a folded line", "GET / HTTP/1.1\r\nX: a\r\n b\rc\r\n\r\n"},
      {"bare CR in the request line", "GET /\r HTTP/1.1\r\n\r\n"},
      {"bare CR in a reason phrase", "HTTP/1.1 200 O\rK\r\nA: b\r\n\r\n"},
      {"colon-less line in a response", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n"},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: a") + '\0' + "b\r\n\r\n"},
  };
  for (const auto& theCase : kBad) {
    packetheader* thePacket = ILibParsePacketHeader(theCase.mText.data(), 0, (int)theCase.mText.size());
    EXPECT_EQ(nullptr, thePacket) << theCase.mName;
    // Expected to be null here, which the call must accept; if a bad header was parsed after all,
    // its packet is still released.
    ILibDestructPacket(thePacket);
  }

  // Still read: LF-only lines, a colon inside the value, an empty value, a blank after the colon,
  // bytes above 127 in a name, anything after the empty line.
  const std::string kGood =
      std::string("GET / HTTP/1.1\nHost: a:80\r\nX-Empty:\r\nX-Tight:v\r\nX-\xc3\xa9: e\r\n\r\nno colon\rbody") + '\0';
  packetheader* thePacket = ILibParsePacketHeader(kGood.data(), 0, (int)kGood.size());
  ASSERT_NE(nullptr, thePacket);
  // Only the first colon separates name and value, so the port stays in the value.
  EXPECT_STREQ("a:80", ILibRequestGetHeader(thePacket, "Host"));
  // A field with an empty value is present and yields "", not the null of a missing field.
  EXPECT_STREQ("", ILibRequestGetHeader(thePacket, "X-Empty"));
  EXPECT_STREQ("v", ILibRequestGetHeader(thePacket, "X-Tight"));
  EXPECT_STREQ("e", ILibRequestGetHeader(thePacket, "X-\xc3\xa9"));
  ILibDestructPacket(thePacket);
}

TEST(ILibPacket, BuildsRawPacketWithoutInjectedLines)
{
  packetheader* thePacket = ILibCreateEmptyPacket();
  ILibSetDirective(thePacket, "NOTIFY", 6, "/evt", 4);
  // The address is taken in network byte order: 0xC0, 0xA8, 0x01, 0x02 are 192, 168, 1, 2.
  ILibAddHeaderIPAddress(thePacket, "Host", 4, htonl(0xC0A80102), 8080);
  ILibAddHeader(thePacket, "NT", 2, "upnp:event", 10);
  // The largest 32-bit value, which would come out as -1 if it were formatted as signed.
  ILibAddHeaderUInt32(thePacket, "SEQ", 3, 4294967295u);
  // CR and LF are left out of the value when it is written, so the rest stays inside X-Bad and
  // cannot become a header line of its own.
  ILibAddHeaderEx(thePacket, "X-Bad", "a\r\nInjected: 1");
  EXPECT_EQ(
      "NOTIFY /evt HTTP/1.1\r\nHost: 192.168.1.2:8080\r\nNT: upnp:event\r\nSEQ: 4294967295\r\n"
      "X-Bad: aInjected: 1\r\n\r\n",
      sRaw(thePacket));

  packetheader* theClone = ILibClonePacket(thePacket);
  // The original goes first, so the clone must hold its own copies of the texts to pass the checks
  // that follow.
  ILibDestructPacket(thePacket);
  // Each call returns the number removed, one apiece. A length of -1 stands for a NUL-terminated
  // name, and case does not matter.
  EXPECT_EQ(2, ILibRemoveHeader(theClone, "x-bad", 5) + ILibRemoveHeader(theClone, "seq", -1));
  ILibReplaceHeader(theClone, "nt", 2, "other", 5);
  // Setting a status turns the cloned request into a response: the first line becomes a status
  // line and NOTIFY is gone. The replaced field carries the spelling of the new name, "nt".
  ILibSetStatusCode(theClone, 200, "OK", 2);
  EXPECT_EQ("HTTP/1.1 200 OK\r\nHost: 192.168.1.2:8080\r\nnt: other\r\n\r\n", sRaw(theClone));
  ILibDestructPacket(theClone);
}

TEST(ILibPacket, RequestProperties)
{
  const struct {
    const char* mText;
    int mV11;
    int mClose;
    int mPragma;  // has pragma getIfoFileURI.dlna.org
  } kCases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 1, 0, 0},
      {"GET / HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", 1, 1, 0},
      {"GET / HTTP/1.0\r\n\r\n", 0, 1, 0},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, 0, 0},
      {"GET / HTTP/2.0\r\nPragma: no-cache , getIfoFileURI.dlna.org\r\n\r\n", 1, 0, 1},
      {"GET / HTTP/1.1\r\nPragma: getIfoFileURI.dlna.orgx\r\n\r\n", 1, 0, 0},
  };
  for (const auto& theCase : kCases) {
    packetheader* thePacket = ILibParsePacketHeader(theCase.mText, 0, (int)strlen(theCase.mText));
    ASSERT_NE(nullptr, thePacket) << theCase.mText;
    EXPECT_EQ(theCase.mV11, ILibRequestIsV11OrBetter(thePacket)) << theCase.mText;
    EXPECT_EQ(theCase.mClose, ILibRequestHasConnectionClose(thePacket)) << theCase.mText;
    EXPECT_EQ(theCase.mPragma, ILibRequestHasPragma(thePacket, "getIfoFileURI.dlna.org")) << theCase.mText;
    packetheader* theResponse = ILibCreateEmptyPacket();
    ILibSetNoCacheHeaders(theResponse, 1, thePacket);
    EXPECT_EQ(1, ILibRequestHasHeader(theResponse, theCase.mV11 ? "Cache-Control" : "Pragma")) << theCase.mText;
    ILibDestructPacket(theResponse);
    ILibDestructPacket(thePacket);
  }
  // 22 is the full length: 14 for the request line, 4 for "A: v" and two line ends of 2 each.
  packetheader* thePacket = ILibParsePacketHeader("GET / HTTP/1.1\r\nA: v\r\n", 0, 22);
  char* theCopy = ILibGetHeaderLine(thePacket, "a", 1);
  EXPECT_STREQ("v", theCopy);
  free(theCopy);
  EXPECT_EQ(nullptr, ILibGetHeaderLine(thePacket, "b", 1));
  ILibDestructPacket(thePacket);
}

// Host values as a browser (or a rebinding page, or a tool) sends them: the name a server compares, or
// no host at all. IPv4 forms read as a browser reads them, so that no spelling of an address hides it.
TEST(ILibPacket, HostValues)
{
  const struct {
    const char* mText;
    int mResult;
    const char* mName;
    // 0 when the value names no port, also when a colon is there with nothing after it.
    unsigned mPort;
    bool mfIPv4;
  } kCases[] = {
      {"", 0, "", 0, false},
      {"Media-Box", 0, "media-box", 0, false},
      {"media-box.local.:8200", 0, "media-box.local", 8200, false},
      {"my_nas.home.lan:", 0, "my_nas.home.lan", 0, false},
      {"192.168.1.20", 0, "192.168.1.20", 0, true},
      {"192.168.1.20.:80", 0, "192.168.1.20", 80, true},
      {"0xC0.0250.1.20", 0, "192.168.1.20", 0, true},
      {"0XC0A80114", 0, "192.168.1.20", 0, true},
      {"3232235796:65535", 0, "192.168.1.20", 65535, true},
      {"192.168.276", 0, "192.168.1.20", 0, true},
      {"127.1", 0, "127.0.0.1", 0, true},
      {"0x", 0, "0.0.0.0", 0, true},
      {"rebind.example.0x", -1, "", 0, false},  // ends in a number, yet no address
      {"192.168.1.256", -1, "", 0, false},
      {"192.168.1.20.5", -1, "", 0, false},
      {"1.2.3.08", -1, "", 0, false},
      {"4294967296", -1, "", 0, false},
      {"0x100000000", -1, "", 0, false},
      {"rebind.example.20", -1, "", 0, false},
      {"192.168.1.20..", -1, "", 0, false},
      {"[::1]:8200", -1, "", 0, false},
      {"::1", -1, "", 0, false},
      {":8200", -1, "", 0, false},
      {"host:65536", -1, "", 0, false},
      {"host:80a", -1, "", 0, false},
      {"host:+80", -1, "", 0, false},
      {"host:123456", -1, "", 0, false},
      {"host:80:80", -1, "", 0, false},
      {"user@host", -1, "", 0, false},
      {"host name", -1, "", 0, false},
      {"host/path", -1, "", 0, false},
      {"h\xC3\xB6st", -1, "", 0, false},
      {".", -1, "", 0, false},
  };
  for (const auto& theCase : kCases) {
    SCOPED_TRACE(theCase.mText);
    ILibHTTPHost theHost;
    const int theResult = ILibHTTP_ParseHost(theCase.mText, (int)strlen(theCase.mText), &theHost);
    EXPECT_EQ(theCase.mResult, theResult);
    // The fields of theHost are compared only when the parse succeeded and was meant to.
    if (theResult != 0 || theCase.mResult != 0)
      continue;
    EXPECT_STREQ(theCase.mName, theHost.mName);
    EXPECT_EQ(theCase.mPort, theHost.mPort);
    EXPECT_EQ(theCase.mfIPv4 ? 1 : 0, theHost.mfIPv4);
    if (theCase.mfIPv4) {
      // Room for the longest dotted form, 15 characters, and its NUL.
      char theDotted[16];
      // Converts the binary address back, proving that mAddress, in network byte order, agrees
      // with the normalised name.
      EXPECT_STREQ(theCase.mName, inet_ntop(AF_INET, &theHost.mAddress, theDotted, sizeof(theDotted)));
    }
  }
  // A name of the longest length is read; one byte more is not.
  const std::string theLongest = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                 std::string(61, 'd');
  // theLongest has 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes. One more "d" makes the last label
  // 62, still within the 63 a label may have, so it is the total length that is refused.
  ILibHTTPHost theHost;
  EXPECT_EQ(0, ILibHTTP_ParseHost(theLongest.data(), (int)theLongest.size(), &theHost));
  EXPECT_EQ(theLongest, theHost.mName);
  EXPECT_EQ(-1, ILibHTTP_ParseHost((theLongest + "d").data(), (int)theLongest.size() + 1, &theHost));
  // The value's own length counts: what follows it is not read.
  EXPECT_EQ(0, ILibHTTP_ParseHost("hostname rest", 8, &theHost));
  // Had the blank after the eighth byte been read, the value would be refused as "host name" is
  // above.
  EXPECT_STREQ("hostname", theHost.mName);
}

}  // namespace
