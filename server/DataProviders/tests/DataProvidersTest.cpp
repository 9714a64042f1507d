// The data providers' own rules without a network: the PIN lock of URIs, play speed and method of a
// request, the vendor query keys, trick-mode files, resource URIs and protocolInfo, address order.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CDSDP.h"
#include "CDSDP_HTTP.h"
#include "CDSDP_HTTP_File.h"
#include "CDSHTTPStreamer.h"
#include "CDSPluginBases.h"
#include "CDSRTManager.h"
#include "DLNAMediaMapper.h"
#include "ILibPacket.h"
#include "yrBase64.h"
#include "yrDLNAProtocolInfo.h"
#include "yrLog.h"
#include "yrMD5.h"
#include "yrURI.h"

namespace {

namespace fs = std::filesystem;

// A media mapper whose files section pins "pinned.mp4" to a protocolInfo of its own.
constexpr char kPinnedProtocolInfo[] = "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_HD_720p_AAC;DLNA.ORG_OP=01";
// Gives null when the load fails, so callers assert on the result before using it. The process ID
// in the folder name keeps test processes that run side by side out of each other's files.
std::unique_ptr<DLNAMediaMapper> PinningMapper() {
  const fs::path theFolder = fs::temp_directory_path() / ("dataproviders-mapper-" + std::to_string(getpid()));
  fs::create_directories(theFolder);
  // The stream is a temporary: it is flushed and closed at the end of this statement. A named
  // stream would still be open at the Load below, which could then find an empty or partial file.
  std::ofstream(theFolder / "MediaMapper.txt") << "[Files]\npinned.mp4=" << kPinnedProtocolInfo << "\n";
  std::unique_ptr<DLNAMediaMapper> theMapper(new DLNAMediaMapper(nullptr, theFolder.c_str(), "", "MediaMapper", "MediaMapper.txt"));
  // The outcome is kept as a flag so that the folder goes whether the load worked or not. From
  // then on the mapper has to answer from what it has read, since its file no longer exists.
  const bool fLoaded = !theMapper->Load().IsError();
  fs::remove_all(theFolder);
  if (!fLoaded) theMapper.reset();
  return theMapper;
}

// aUserData must be the vector of strings given to yrLog_SetSink together with this function. The
// text is copied into the vector, so it need not outlive the call.
void LogSink(int, int, const char*, int, const char* aText, void* aUserData) {
  static_cast<std::vector<std::string>*>(aUserData)->push_back(aText);
}

// The bytes are laid down in reading order, so the value is in network byte order on whatever host
// runs the test. On a little-endian machine IP(127, 0, 0, 1) is the number 0x0100007F, which is
// why addresses are compared through this helper and not as written-out integers.
uint32_t IP(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t theBytes[4] = {a, b, c, d};
  uint32_t theAddress;
  memcpy(&theAddress, theBytes, sizeof(theAddress));
  return theAddress;
}

// The caller owns the header and frees it with ILibDestructPacket. The text has to bring its own
// request line, field line ends and closing empty line; nothing is added here.
packetheader* Request(const std::string& aText) {
  return ILibParsePacketHeader(aText.c_str(), 0, static_cast<int>(aText.size()));
}

// A provider with nothing but the shared rules.
class BareProvider : public CDSDP {
public:
  // The environment is only passed on: the test that makes a list also deletes it. Tests that need
  // no PIN pass null.
  explicit BareProvider(yrPropertyList* anEnvironment) : CDSDP(nullptr, anEnvironment, "dp/test") {}
  bool Register(CDSResourceProviderHandler, const char*) override { return true; }
  uint16_t GetPortNumber() override { return 0; }
};

// Encodes the raw 16 bytes of the MD5 digest, not their hexadecimal text. The URI test uses it to
// work out lock values on its own, independently of the provider's code.
std::string Notes(const std::string& aText) {
  uint8_t theDigest[kyrMD5_DigestSize];
  yrMD5_Digest(aText.data(), aText.size(), theDigest);
  return yrBase64_Encode(theDigest, sizeof(theDigest)).c_str();
}

// The digest covers the path with its leading "/" and then the PIN, with no separator. The two
// adjacent literals below are joined by the compiler, so the text hashed for the good lock is
// "/tmr/I/AM2/5.mp37315".
TEST(CDSDPTest, URILockNeedsTheDigestOfPathAndPin) {
  yrPropertyList* theEnvironment = yrPropertyList_New();
  yrPropertyList_SetString(theEnvironment, "PinCode", "7315");
  BareProvider theProvider(theEnvironment);
  const std::string theGood = Notes("/tmr/I/AM2/5.mp3" "7315");
  // Seventeen bytes, so that values one byte shorter and one byte longer than an MD5 digest can be
  // encoded from the same array. Both decode as base64 and still must not unlock.
  uint8_t theBytes[17] = {1};
  struct Case {
    std::string mURI;
    bool mfUnlocked;
  };
  // The lock key is what brings the check in. Without it a URI counts as unlocked although a PIN
  // is set, as the last two rows show; with it, a missing value, undecodable text, another PIN or
  // another path's digest is refused. The good digest fits with and without the leading "/" in the
  // URI, because the slash belongs to the hashed text in both cases.
  const Case theCases[] = {
      {"tmr/I/AM2/5.mp3?lock=" + theGood, true},       // path handed on without its "/"
      {"/tmr/I/AM2/5.mp3?lock=" + theGood, true},      // and with it
      {"tmr/I/AM2/5.mp3?lock=" + Notes("/tmr/I/AM2/5.mp3" "0000"), false},
      {"tmr/I/AM2/5.mp3?lock=" + Notes("/tmr/I/AM2/6.mp3" "7315"), false},
      {std::string("tmr/I/AM2/5.mp3?lock=") + yrBase64_Encode(theBytes, 15).c_str(), false},
      {std::string("tmr/I/AM2/5.mp3?lock=") + yrBase64_Encode(theBytes, 17).c_str(), false},
      {"tmr/I/AM2/5.mp3?lock", false},                 // as resource lists publish it
      {"tmr/I/AM2/5.mp3?lock=%%%", false},
      {"tmr/I/AM2/5.mp3?x=1", true},
      {"tmr/I/AM2/5.mp3", true},
  };
  for (const Case& theCase : theCases) EXPECT_EQ(theCase.mfUnlocked, theProvider.IsURIUnlocked(yrURI(theCase.mURI.c_str()))) << theCase.mURI;
  yrPropertyList_Delete(theEnvironment);
}

TEST(CDSDPTest, PlaySpeedTimeSeekAndMethod) {
  struct SpeedCase {
    const char* mFields;
    float mSpeed;
  };
  // No field means normal speed, 1. A field that is there but can't be read gives 0, so a caller
  // can tell a bad request from a plain one; 1/0 falls under this too instead of giving infinity.
  // Fractions and negative speeds are read as numbers, the field name matches in any case, and of
  // two fields the first counts: 2, not 4.
  for (const SpeedCase& theCase : {SpeedCase{"", 1.0f}, SpeedCase{"PlaySpeed.dlna.org: speed=1/2\r\n", 0.5f},
                                   SpeedCase{"playspeed.DLNA.org: speed=-4\r\n", -4.0f},
                                   SpeedCase{"PlaySpeed.dlna.org: rate=2\r\n", 0.0f},
                                   SpeedCase{"PlaySpeed.dlna.org: speed=abc\r\n", 0.0f},
                                   SpeedCase{"PlaySpeed.dlna.org: speed=1/0\r\n", 0.0f},
                                   SpeedCase{"PlaySpeed.dlna.org: speed=2\r\nPlaySpeed.dlna.org: speed=4\r\n", 2.0f}}) {
    // The field texts end their own lines, so the last "\r\n" is the empty line that closes the
    // header. With the empty first case the request line is followed by it directly.
    packetheader* theHeader = Request(std::string("GET /x HTTP/1.1\r\n") + theCase.mFields + "\r\n");
    EXPECT_FLOAT_EQ(theCase.mSpeed, CDSDP::GetPlaySpeed(theHeader)) << theCase.mFields;
    ILibDestructPacket(theHeader);
  }
  // The range has a start and no end, and the field name is in lower case: both still count as a
  // time seek.
  packetheader* theSeek = Request("GET /x HTTP/1.1\r\ntimeseekrange.dlna.org: npt=1-\r\n\r\n");
  EXPECT_TRUE(CDSDP::HasTimeSeek(theSeek));
  ILibDestructPacket(theSeek);

  BareProvider theProvider(nullptr);
  struct MethodCase {
    const char* mMethod;
    int mCode;
  };
  // The method is compared without regard to case but as a whole word: "GETX" begins with GET and
  // still gives 0, the answer for a method that isn't handled.
  for (const MethodCase& theCase : {MethodCase{"get", 1}, MethodCase{"HEAD", 2}, MethodCase{"POST", 3},
                                    MethodCase{"GETX", 0}, MethodCase{"PUT", 0}}) {
    packetheader* theHeader = Request(std::string(theCase.mMethod) + " /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(theCase.mCode, theProvider.GetRequestMethod(theHeader)) << theCase.mMethod;
    ILibDestructPacket(theHeader);
  }
}

TEST(CDSDPTest, ManagerFindsTheFirstOfAnIDAndSkipsFailedSetups) {
  // Writes its calls into a log shared by the providers of the test, so that the order across
  // providers can be checked and not just the number of calls. The setup result is given from
  // outside to play a provider that fails.
  struct Provider : BareProvider {
    Provider(const char* anID, int aSetup, std::vector<std::string>* aLog) : BareProvider(nullptr), mSetup(aSetup), mLog(aLog) {
      mID = anID;
    }
    int Setup() override { mLog->push_back("setup " + std::string(mID.c_str())); return mSetup; }
    void Execute() override { mLog->push_back("execute " + std::string(mID.c_str())); }
    void Terminate() override { mLog->push_back("terminate " + std::string(mID.c_str())); }
    int mSetup;
    std::vector<std::string>* mLog;
  };
  // Declared before the manager and so destroyed after it: a provider call made while the manager
  // goes away would still find the log.
  std::vector<std::string> theLog;
  CDSDPManager theManager(nullptr, nullptr);
  Provider* theFirst = new Provider("a", 0, &theLog);
  theManager.Add(theFirst);
  theManager.Add(new Provider("a", -1, &theLog));
  EXPECT_EQ(theFirst, theManager.Get("a"));
  // IDs are compared with case.
  EXPECT_EQ(nullptr, theManager.Get("A"));
  theManager.Start();
  theManager.Stop();
  // Setup and execute run provider by provider in the order they were added, not all setups first.
  // The second provider's setup returns -1, so it gets no execute, yet it does get its terminate.
  // A Terminate must therefore cope with a Setup that failed. Both share the ID "a", so the log
  // does not tell which one was terminated first.
  EXPECT_EQ((std::vector<std::string>{"setup a", "execute a", "setup a", "terminate a", "terminate a"}), theLog);
}

// Plug-ins get the request path as they published it, before the server percent-encoded it.
TEST(CDSDPTest, RequestPathIsPercentDecoded) {
  // Query and fragment are cut off, and hex digits count in either case: "%C3%a9" becomes the two
  // bytes C3 A9, left as bytes without any character set conversion. An escape with a digit
  // missing, such as "%2" at the end, stays as text.
  const std::pair<const char*, std::string> theCases[] = {
      {"tmr/C/MM6/The%20Album.m3u?lock=x#top", "tmr/C/MM6/The Album.m3u"},
      {"thj_tmr/C/MM6/Caf%C3%a9.jpg", "thj_tmr/C/MM6/Caf\xC3\xA9.jpg"},
      {"rdA/a+b%2", "rdA/a+b%2"},                        // "+" is no space; a broken escape stays
      {"tmr/I/AL4/1.mp3%00.jpg", "tmr/I/AL4/1.mp3%00.jpg"},  // no path holds a NUL byte
  };
  for (const auto& theCase : theCases)
    EXPECT_EQ(theCase.second, std::string(CDSDP::GetUnescapedURIWithoutQueryAndFragment(yrURI(theCase.first)).c_str()))
        << theCase.first;
}

TEST(CDSDPTest, ErrorTextsAndVendorKeys) {
  for (const auto& theCase : std::vector<std::pair<int, std::string>>{{400, "Not Supported"}, {401, "Unauthorized"},
                                                                       {403, "Forbidden"}, {404, "File Not Found or File Is Locked"},
                                                                       {406, "Not Acceptable"}, {500, "Internal Error"}})
    EXPECT_EQ(theCase.second, CDSDP_HTTP::GetErrorText(theCase.first));

  struct Case {
    const char* mQuery;
    std::vector<std::string> mFields;
  };
  // Query keys become the header fields a client would have sent, with the prefix the field needs:
  // "0-99" turns into "bytes=0-99" and "10-" into "npt=10-". The permissive field comes last and
  // is "yes" once a vendor key was found, unless the query sets it itself. A query with no vendor
  // key, such as "lock=x", adds nothing.
  const Case theCases[] = {
      {"com.yarro.range=0-99", {"Range: bytes=0-99", "com.yarro.permissive: yes"}},
      {"com.yarro.speed=2&com.yarro.npt=10-", {"PlaySpeed.dlna.org: speed=2", "TimeSeekRange.dlna.org: npt=10-", "com.yarro.permissive: yes"}},
      {"com.yarro.npt=5-&com.yarro.permissive=no", {"TimeSeekRange.dlna.org: npt=5-", "com.yarro.permissive: no"}},
      {"lock=x", {}},
  };
  for (const Case& theCase : theCases) {
    packetheader* theHeader = Request("GET /x HTTP/1.1\r\n\r\n");
    CDSDP_HTTP_File::ApplyVendorKeys(yrURI((std::string("tmr/a.mp3?") + theCase.mQuery).c_str()), theHeader);
    std::vector<std::string> theFields;
    // The request was made without fields, so what this list holds came from ApplyVendorKeys, and
    // comparing the whole of it also catches a field too many. Names and values are read by their
    // lengths, not up to a NUL byte.
    for (packetheader_field_node* f = theHeader->FirstField; f != nullptr; f = f->NextField)
      theFields.push_back(std::string(f->Field, f->FieldLength) + ": " + std::string(f->FieldData, f->FieldDataLength));
    EXPECT_EQ(theCase.mFields, theFields) << theCase.mQuery;
    ILibDestructPacket(theHeader);
  }
}

TEST(CDSDPTest, TrickModeFilesAndLocalURLs) {
  // The trick-mode files of a video lie in a folder named after it, below ".trickmodes" beside the
  // video. The speed is part of the file name with its sign and six decimals, so the text must
  // match to the digit: 2 is "2.000000".
  EXPECT_EQ("/m/v/.trickmodes/a.mpg.d/2.000000_decim.mpg", std::string(CDSDP_HTTP_File::GetTrickModePath("/m/v/a.mpg", 2.0f).c_str()));
  EXPECT_EQ("/m/v/.trickmodes/a.mpg.d/-0.500000_decim.mpg",
            std::string(CDSDP_HTTP_File::GetTrickModePath("/m/v/a.mpg", -0.5f).c_str()));
  // Speeds below 1 keep the duration instead of dividing by zero.
  EXPECT_EQ(600u, CDSDP_HTTP_File::GetTrickModeDuration(600, 0.5f));
  // Reverse play is as short as forward play: only the size of the speed counts, 600 / 2 = 300.
  EXPECT_EQ(300u, CDSDP_HTTP_File::GetTrickModeDuration(600, -2.0f));
  // The fraction of the speed is cut before dividing: 4.5 counts as 4, and 600 / 4 = 150, where an
  // exact division would give 133. The same cut makes 0.5 a 0, hence the case of its own above.
  EXPECT_EQ(150u, CDSDP_HTTP_File::GetTrickModeDuration(600, 4.5f));
  EXPECT_EQ("file:///m/a%20b.mp3", std::string(CDSDP_HTTP_File::GetLocalFileURL("/m/a b.mp3").c_str()));
  // A path without a leading "/" is given one, so that the URL keeps its empty host part. The line
  // break is escaped byte by byte and can't end a header line.
  EXPECT_EQ("file:///c%0D%0A.mp3", std::string(CDSDP_HTTP_File::GetLocalFileURL("c\r\n.mp3").c_str()));
  // A whole URI (an IFO file's in a header) keeps its delimiters and escapes: it still names its file.
  EXPECT_EQ("http://10.0.0.1:9000/tmr/I/AM2/3.ifo?a=1&b=%20#f",
            std::string(CDSDPURI::EscapeURI("http://10.0.0.1:9000/tmr/I/AM2/3.ifo?a=1&b=%20#f").c_str()));
  // What can't stand in a URI is escaped, each byte of a UTF-8 character by itself: "\xC3\xA9"
  // gives "%C3%A9". The "%" in the case above is left alone, as escaping it again would turn "%20"
  // into "%2520" and name another file.
  EXPECT_EQ("http://h/a%20%22b%22%0D%0A%C3%A9.ifo", std::string(CDSDPURI::EscapeURI("http://h/a \"b\"\r\n\xC3\xA9.ifo").c_str()));
}

// --- resource URIs and protocolInfo ----------------------------------------------------------------------

class CDSRTManagerTest : public ::testing::Test {
protected:
  // The request's address ends in .20 and is deliberately not one of the server's two. Tests that
  // don't set mOnAddress themselves therefore run with an address the manager doesn't know. The
  // UDN shows up later in the play-single URI.
  void SetUp() override {
    yrPropertyList_SetString(mEnvironment, "MediaServerUDN", "uuid:rt-test");
    mManager.SetIPAddressList({IP(192, 168, 1, 10), IP(10, 0, 0, 5)});
    mInfo = CDSRPResourceInfo_New(nullptr);
    mInfo->mIPInfo.mOnAddress = IP(192, 168, 1, 20);
    mList = CDSResourceList_New();
  }
  void TearDown() override {
    CDSResourceList_Delete(mList);
    CDSRPResourceInfo_Delete(mInfo);
    yrPropertyList_Delete(mEnvironment);
  }
  // A value stays for later builds until it is overwritten or removed, so the steps of a test
  // build on one another. It is gone once the info's list has been handed to a resource.
  void Set(const char* aTag, const char* aValue) { yrPropertyList_SetString(mInfo->mPropertyList, aTag, aValue); }
  // Starts from an empty list on each call, since building adds to the list it is given. The pairs
  // returned are copies of the URI and protocolInfo and outlast the next call; pointers into mList
  // do not.
  std::vector<std::pair<std::string, std::string>> Build() {
    CDSResourceList_Delete(mList);
    mList = CDSResourceList_New();
    mManager.BuildResourceList(mList, mInfo);
    std::vector<std::pair<std::string, std::string>> theResult;
    for (CDSResource* r = mList->mFirstResource; r != nullptr; r = r->mNextResource)
      theResult.emplace_back(CDSTag_GetString(r->mPropertyList, kCDSTag_URI), CDSTag_GetString(r->mPropertyList, kCDSTag_ProtocolInfo));
    return theResult;
  }

  // Must stay above mManager: members are initialised in the order of declaration, and the
  // manager's initialiser already takes this pointer.
  yrPropertyList* mEnvironment = yrPropertyList_New();
  CDSRTManager mManager{nullptr, mEnvironment, false};
  CDSRPResourceInfo* mInfo = nullptr;
  CDSResourceList* mList = nullptr;
};

TEST_F(CDSRTManagerTest, AddressOrderForARequest) {
  // The request's .20 address is not in the list, and the answer here is the list's first address.
  // The URIs made for the same request do name .20, so this call can't stand in for them.
  EXPECT_EQ(IP(192, 168, 1, 10), mManager.GetBestIPAddress(mInfo));
  // The request's own address comes first, in a copy; an unknown one takes the first place of the copy.
  const std::vector<uint32_t> theShared = {IP(192, 168, 1, 10), IP(10, 0, 0, 5)};
  EXPECT_EQ((std::vector<uint32_t>{IP(10, 0, 0, 5), IP(192, 168, 1, 10)}), CDSRTManager::ReorderForRequest(theShared, IP(10, 0, 0, 5)));
  EXPECT_EQ((std::vector<uint32_t>{IP(172, 16, 0, 1), IP(10, 0, 0, 5)}), CDSRTManager::ReorderForRequest(theShared, IP(172, 16, 0, 1)));
  // The loopback address in the first place gives way to the request's own, unknown address, while
  // the second entry stays where it is.
  EXPECT_EQ((std::vector<uint32_t>{IP(192, 168, 1, 10), IP(10, 0, 0, 5)}),
            CDSRTManager::ReorderForRequest({IP(127, 0, 0, 1), IP(10, 0, 0, 5)}, IP(192, 168, 1, 10)));
  // Zero stands for a request whose address isn't known, and leaves the order alone when no
  // loopback address leads it.
  EXPECT_EQ(theShared, CDSRTManager::ReorderForRequest(theShared, 0));
  // A loopback requester is named loopback (the address it reached us on); an unknown one never is while
  // there is another address.
  EXPECT_EQ((std::vector<uint32_t>{IP(127, 0, 0, 1), IP(10, 0, 0, 5)}),
            CDSRTManager::ReorderForRequest(theShared, IP(127, 0, 0, 1)));
  // Without a request address a leading loopback address moves to the back. It is kept, not
  // removed, so a machine with no other address still has one to offer, as the next check shows.
  EXPECT_EQ((std::vector<uint32_t>{IP(10, 0, 0, 5), IP(127, 0, 0, 1)}),
            CDSRTManager::ReorderForRequest({IP(127, 0, 0, 1), IP(10, 0, 0, 5)}, 0));
  EXPECT_EQ((std::vector<uint32_t>{IP(127, 0, 0, 1)}), CDSRTManager::ReorderForRequest({IP(127, 0, 0, 1)}, 0));

  // Building for a request on the second address leaves the shared list as it was.
  Set(kCDSTag_URI, "tmr/I/AM2/5.mp3");
  mInfo->mGenerateURIMode = kGenerateURI_HTTP;
  mInfo->mIPInfo.mOnAddress = IP(172, 16, 0, 1);
  ASSERT_EQ(1u, Build().size());
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // "begins with". The port is 0 because the manager was made without a data provider to ask.
  EXPECT_EQ(0u, Build()[0].first.rfind("http://172.16.0.1:0/", 0));
  mInfo->mIPInfo.mOnAddress = IP(10, 0, 0, 5);
  EXPECT_EQ(0u, Build()[0].first.rfind("http://10.0.0.5:0/", 0));
  mInfo->mIPInfo.mOnAddress = 0;
  EXPECT_EQ(0u, Build()[0].first.rfind("http://192.168.1.10:0/", 0));
}

// A resource list and the single URI of a playlist or an import name the same server address for one
// requester, wherever it stands.
TEST_F(CDSRTManagerTest, ListsAndSingleURIsNameOneAddress) {
  Set(kCDSTag_URI, "tmr/I/AM2/5.mp3");
  mInfo->mGenerateURIMode = kGenerateURI_HTTP;
  struct Case {
    uint32_t mOnAddress;
    const char* mHost;
  } const kCases[] = {
      {IP(192, 168, 1, 10), "192.168.1.10"}, {IP(10, 0, 0, 5), "10.0.0.5"},   {IP(192, 168, 1, 20), "192.168.1.20"},
      {IP(127, 0, 0, 1), "127.0.0.1"},       {0, "192.168.1.10"},
  };
  // The list and the single URI are made by separate calls, so both are held against the same
  // expected prefix and not just against each other.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mHost);
    mInfo->mIPInfo.mOnAddress = c.mOnAddress;
    const std::string thePrefix = std::string("http://") + c.mHost + ":0/";
    const auto theResources = Build();
    ASSERT_EQ(1u, theResources.size());
    EXPECT_EQ(0u, theResources[0].first.rfind(thePrefix, 0)) << theResources[0].first;
    EXPECT_EQ(thePrefix + "tmr/I/AM2/5.mp3", std::string(mManager.GetURIStr(mInfo).c_str()));
  }
  // An external address is every requester's.
  mManager.SetExternalIPInfo(IP(192, 168, 1, 1), IP(203, 0, 113, 7));
  mInfo->mIPInfo.mOnAddress = IP(127, 0, 0, 1);
  EXPECT_EQ("http://203.0.113.7:0/tmr/I/AM2/5.mp3", Build()[0].first);
  EXPECT_EQ("http://203.0.113.7:0/tmr/I/AM2/5.mp3", std::string(mManager.GetURIStr(mInfo).c_str()));
}

// URIs made one after another, each differing from the one before in a single part of its
// "scheme://address:port/" (made once and then reused while nothing in it changes).
TEST_F(CDSRTManagerTest, EachURIHasItsOwnSchemeAddressAndPort) {
  Set(kCDSTag_URI, "tmr/I/AM2/5.mp3");
  struct Case {
    uint32_t mOnAddress;
    uint32_t mPort;  // 0: the data provider's (none here: 0)
    uint32_t mMode;
    const char* mExpected;
  } const kCases[] = {
      {IP(192, 168, 1, 10), 8200, kGenerateURI_HTTP, "http://192.168.1.10:8200/tmr/I/AM2/5.mp3"},
      {IP(192, 168, 1, 10), 8200, kGenerateURI_HTTP, "http://192.168.1.10:8200/tmr/I/AM2/5.mp3"},
      {IP(192, 168, 1, 10), 0, kGenerateURI_HTTP, "http://192.168.1.10:0/tmr/I/AM2/5.mp3"},
      {IP(192, 168, 1, 10), 8200, kGenerateURI_HTTP, "http://192.168.1.10:8200/tmr/I/AM2/5.mp3"},
      {IP(192, 168, 1, 10), 820, kGenerateURI_HTTP, "http://192.168.1.10:820/tmr/I/AM2/5.mp3"},
      {IP(10, 0, 0, 5), 820, kGenerateURI_HTTP, "http://10.0.0.5:820/tmr/I/AM2/5.mp3"},
      {IP(10, 0, 0, 5), 820, kGenerateURI_RTSP, "rtsp://10.0.0.5:820/tmr/I/AM2/5.mp3"},
      {IP(10, 0, 0, 5), 820, kGenerateURI_HTTP, "http://10.0.0.5:820/tmr/I/AM2/5.mp3"},
      {IP(10, 0, 0, 50), 820, kGenerateURI_HTTP, "http://10.0.0.50:820/tmr/I/AM2/5.mp3"},
      {IP(10, 0, 0, 50), 4294967295u, kGenerateURI_HTTP, "http://10.0.0.50:4294967295/tmr/I/AM2/5.mp3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mExpected);
    mInfo->mIPInfo.mOnAddress = c.mOnAddress;
    mInfo->mGenerateURIMode = static_cast<CDSRP_GenerateURIMode>(c.mMode);
    yrPropertyList_SetUInt32(mInfo->mPropertyList, "port", c.mPort);
    EXPECT_EQ(c.mExpected, std::string(mManager.GetURIStr(mInfo).c_str()));
    if (c.mMode == kGenerateURI_HTTP) {  // never RTSP in lists
      const auto theResources = Build();
      ASSERT_EQ(1u, theResources.size());
      EXPECT_EQ(c.mExpected, theResources[0].first);
    }
  }
}

TEST_F(CDSRTManagerTest, ResourcesPerModeWithURIAndProtocolInfo) {
  // One of the server's own addresses, so the list is used as it stands. With the .20 from SetUp
  // the first place would go to that address, and the two-address check below would not see .10.
  mInfo->mIPInfo.mOnAddress = IP(192, 168, 1, 10);
  Set(kCDSTag_URI, "tmr/I/AM2/5.mp3");
  Set(kCDSTag_MimeType, "audio/mpeg");
  Set(kCDSTag_DLNAInfo, "DLNA.ORG_PN=MP3");
  Set(kCDSTag_DLNAFlags, "01700000000000000000000000000000");
  mInfo->mGenerateURIMode = static_cast<CDSRP_GenerateURIMode>(kGenerateURI_HTTP | kGenerateURI_RTSP);
  auto theResources = Build();
  ASSERT_EQ(1u, theResources.size());  // never RTSP in lists
  EXPECT_EQ("http://192.168.1.10:0/tmr/I/AM2/5.mp3", theResources[0].first);
  // The fourth field is put together from two tags, the DLNA text and the flags, joined by ";".
  EXPECT_EQ("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_FLAGS=01700000000000000000000000000000", theResources[0].second);

  // Every address, and a text that must be escaped.
  mInfo->mfGenerateAllIP = 1;
  // The tag holds the plain path with its space; escaping is done while the URI is made. A path
  // escaped beforehand would not be the text this test describes.
  Set(kCDSTag_URI, "tmr/I/MM7/A b/5.mp3");
  theResources = Build();
  ASSERT_EQ(2u, theResources.size());
  EXPECT_EQ("http://10.0.0.5:0/tmr/I/MM7/A%20b/5.mp3", theResources[0].first);  // prepended: last first
  EXPECT_EQ("http://192.168.1.10:0/tmr/I/MM7/A%20b/5.mp3", theResources[1].first);
  mInfo->mfGenerateAllIP = 0;

  // The lock marker: an empty lock key and never a file URI.
  Set(kCDSTag_URI, "tmr/I/AM2/5.mp3");
  Set(kCDSTag_Protection, kCDSResource_MD5LockMarker);
  Set(kCDSTag_FilePath, "/m/5.mp3");
  // HTTP and file mode are both asked for and a file path is set, yet a single resource is
  // expected: the marker rules out the file URI.
  mInfo->mGenerateURIMode = static_cast<CDSRP_GenerateURIMode>(kGenerateURI_HTTP | kGenerateURI_FileOnly);
  theResources = Build();
  ASSERT_EQ(1u, theResources.size());
  EXPECT_EQ("http://192.168.1.10:0/tmr/I/AM2/5.mp3?lock", theResources[0].first);

  // No description, no resource; an external address is used for all and makes no file URI.
  yrPropertyList_Remove(mInfo->mPropertyList, kCDSTag_Protection);
  // The protection was removed first, so that the missing file URI is now down to the external
  // address and not to the lock.
  mManager.SetExternalIPInfo(IP(192, 168, 1, 1), IP(203, 0, 113, 7));
  theResources = Build();
  ASSERT_EQ(1u, theResources.size());
  EXPECT_EQ("http://203.0.113.7:0/tmr/I/AM2/5.mp3", theResources[0].first);
  // The MIME type and file path are still set: it is the URI tag alone that decides whether there
  // is a resource at all.
  yrPropertyList_Remove(mInfo->mPropertyList, kCDSTag_URI);
  EXPECT_TRUE(Build().empty());
}

TEST_F(CDSRTManagerTest, ProtocolInfoTextsPerMode) {
  struct Case {
    uint32_t mMode;
    const char* mMime;
    const char* mDLNA;
    const char* mFlags;
    const char* mExpected;
  };
  // An empty MIME type or DLNA text becomes "*", so that the result has its four fields in any
  // case. The mode only changes the first of them.
  const Case theCases[] = {
      {kGenerateURI_HTTP, "video/mpeg", "", "", "http-get:*:video/mpeg:*"},
      {kGenerateURI_HTTP, "", "", "", "http-get:*:*:*"},
      {kGenerateURI_PlaySingle_HTTP, "audio/mpeg", "DLNA.ORG_PN=MP3", "", "playsingle-http-get:*:audio/mpeg:DLNA.ORG_PN=MP3"},
      {kGenerateURI_RTSP, "audio/mpeg", "", "", "rtsp-rtp-udp:*:audio/mpeg:*"},
      {kGenerateURI_FileOnly, "image/jpeg", "DLNA.ORG_PN=JPEG_SM", "", "file:*:image/jpeg:DLNA.ORG_PN=JPEG_SM"},
  };
  for (const Case& theCase : theCases) {
    yrPropertyList* r = yrPropertyList_New();
    yrPropertyList_SetString(r, kCDSTag_MimeType, theCase.mMime);
    yrPropertyList_SetString(r, kCDSTag_DLNAInfo, theCase.mDLNA);
    yrPropertyList_SetString(r, kCDSTag_DLNAFlags, theCase.mFlags);
    EXPECT_EQ(theCase.mExpected, std::string(mManager.FetchProtocolInfo(r, theCase.mMode).c_str()));
    // Fetching has a side effect: the text returned is also stored in the list it was made from,
    // where resource building and this check read it.
    EXPECT_STREQ(theCase.mExpected, CDSTag_GetString(r, kCDSTag_ProtocolInfo));
    yrPropertyList_Delete(r);
  }
}

// A resource with a ready protocolInfo gets its text with the mode's protocol (and CI=1 when
// transcoded); texts made before are reused only for the same fields.
TEST_F(CDSRTManagerTest, ReadyProtocolInfoTextsFollowEveryField) {
  struct Case {
    const char* mReady;
    uint32_t mMode;
    bool mfTranscoded;
    const char* mExpected;
  };
  // Most rows change a single field of the first one: mode, transcoding, OP, flags or MIME type. A
  // kept text looked up by too few of them would come back for the wrong row. "MP3X" does the same
  // for a profile name that only begins alike. CI=1 goes between OP and FLAGS, not at the end. Raw
  // text without DLNA fields is passed through, but once transcoded it is replaced by CI=1 alone.
  const Case theCases[] = {
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       kGenerateURI_HTTP, false,
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       kGenerateURI_RTSP, false,
       "rtsp-rtp-udp:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       kGenerateURI_HTTP, true,
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       kGenerateURI_HTTP, false,
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=21700000000000000000000000000000",
       kGenerateURI_HTTP, false,
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=21700000000000000000000000000000"},
      {"http-get:*:audio/L16:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       kGenerateURI_HTTP, false,
       "http-get:*:audio/L16:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3X", kGenerateURI_HTTP, false, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3X"},
      {"http-get:*:audio/mpeg:some raw text", kGenerateURI_HTTP, false, "http-get:*:audio/mpeg:some raw text"},
      {"http-get:*:audio/mpeg:some raw text", kGenerateURI_HTTP, true, "http-get:*:audio/mpeg:DLNA.ORG_CI=1"},
  };
  for (int theRound = 0; theRound < 2; ++theRound) {  // the second round answers from the texts kept
    for (const Case& theCase : theCases) {
      // A new list for each row, so that a text found in the second round can only come from the
      // manager, which lives through both rounds, and not from the list's own tag.
      yrPropertyList* r = yrPropertyList_New();
      CDSTag_SetProtocolInfo(r, yrDLNAProtocolInfo_New(theCase.mReady, strlen(theCase.mReady), 0));
      if (theCase.mfTranscoded) yrPropertyList_SetUInt32(r, kCDSTag_Transcoded, 1);
      EXPECT_EQ(theCase.mExpected, std::string(mManager.FetchProtocolInfo(r, theCase.mMode).c_str()))
          << "round " << theRound << ": " << theCase.mReady;
      EXPECT_STREQ(theCase.mExpected, CDSTag_GetString(r, kCDSTag_ProtocolInfo));
      yrPropertyList_Delete(r);
    }
  }
}

// With the caller's leave the last resource made takes the info's list instead of a copy: the
// resources are the same as with copies for every mode, address set and IFO, and a resource that gets no
// URI takes nothing that is kept.
TEST_F(CDSRTManagerTest, LastResourceTakesTheInfosList) {
  struct Case {
    uint32_t mModes;
    int mfAllIP;
    const char* mIFO;
    const char* mObjectID;
    size_t mCount;
    bool mfKept;  // the last one made gets a URI and keeps the list
  } const kCases[] = {
      {kGenerateURI_HTTP, 0, nullptr, nullptr, 1, true},
      {kGenerateURI_HTTP, 1, nullptr, nullptr, 2, true},
      // A remote requester gets no file URIs: the last ones made are dropped.
      {kGenerateURI_HTTP | kGenerateURI_FileOnly, 1, "tmr/I/AM2/5.ifo", nullptr, 2, false},
      {kGenerateURI_AsIs, 0, nullptr, nullptr, 1, true},
      {kGenerateURI_PlaySingle_HTTP, 0, nullptr, "tmr/I/AM2/5", 1, true},
      {kGenerateURI_PlaySingle_HTTP, 0, nullptr, nullptr, 0, false},  // no object ID: no URI, no resource
  };
  // Fills the info from scratch for a case. This is needed for each one, as the build at the end
  // of the case before left the info with an empty list.
  auto theFill = [this](const Case& c) {
    Set(kCDSTag_URI, "tmr/I/AM2/5.mp3");
    Set(kCDSTag_MimeType, "audio/mpeg");
    Set(kCDSTag_DLNAInfo, "DLNA.ORG_PN=MP3");
    Set(kCDSTag_FilePath, "/m/5.mp3");
    // 37 is the length of the literal and has to change with it: 22 characters up to the last
    // colon and 15 for "DLNA.ORG_PN=MP3".
    CDSTag_SetProtocolInfo(mInfo->mPropertyList, yrDLNAProtocolInfo_New("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", 37, 0));
    if (c.mIFO != nullptr) Set(kCDSTag_IFOURI, c.mIFO);
    if (c.mObjectID != nullptr) Set(kCDSTag_ObjectID, c.mObjectID);
    mInfo->mGenerateURIMode = static_cast<CDSRP_GenerateURIMode>(c.mModes);
    mInfo->mfGenerateAllIP = c.mfAllIP;
  };
  // Four texts for each resource, in list order, which is why the count is compared with mCount *
  // 4 and index 3 is the file path of the first resource. The strings are copies, so they survive
  // the second build that deletes the list.
  auto theTexts = [this]() {
    std::vector<std::string> theResult;
    for (CDSResource* r = mList->mFirstResource; r != nullptr; r = r->mNextResource)
      for (const char* theTag : {kCDSTag_URI, kCDSTag_IFOURI, kCDSTag_ProtocolInfo, kCDSTag_FilePath})
        theResult.push_back(CDSTag_GetString(r->mPropertyList, theTag));
    return theResult;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mModes);
    // Must come before the first build, which serves as the reference made with copies; the leave
    // to take the list is given only after its texts have been saved.
    CDSRPResourceInfo_Reset(mInfo);
    theFill(c);
    Build();
    const std::vector<std::string> theCopied = theTexts();
    EXPECT_EQ(c.mCount * 4, theCopied.size());
    EXPECT_EQ(c.mCount != 0 ? "/m/5.mp3" : "", theCopied.empty() ? "" : theCopied[3]);

    mInfo->mfListToLastResource = 1;
    // Remembered for its address only. Where the last resource was dropped the list may be gone
    // after the build, so this pointer must not be followed.
    yrPropertyList* const theOld = mInfo->mPropertyList;
    Build();
    EXPECT_EQ(theCopied, theTexts());
    // The info ends up with a list that is there but empty in each case, also when no resource
    // kept the old one. Code that gives this leave can't read its tags afterwards.
    EXPECT_EQ(0u, yrPropertyList_GetCount(mInfo->mPropertyList));
    // Prepended: the last made is the first.
    if (c.mfKept) {
      // The same object, not just equal contents: this is what tells a list that was taken from
      // one that was copied.
      EXPECT_EQ(theOld, mList->mFirstResource->mPropertyList);
    }
  }
}

TEST_F(CDSRTManagerTest, PlaySingleAndSingleURI) {
  Set(kCDSTag_URI, "tmr/I/AM2/5.mp3");
  Set(kCDSTag_ObjectID, "tmr/I/AM2/5");
  mInfo->mGenerateURIMode = kGenerateURI_PlaySingle_HTTP;
  auto theResources = Build();
  ASSERT_EQ(1u, theResources.size());
  // The device is named by its UDN from the environment and the item by its object ID, so no
  // address or port is needed. The URI tag set above plays no part here.
  EXPECT_EQ("dlna-playsingle://uuid:rt-test?sid=urn:upnp-org:serviceId:ContentDirectory&iid=tmr/I/AM2/5", theResources[0].first);
  mInfo->mGenerateURIMode = kGenerateURI_HTTP;
  // The address the request arrived on, as in the requester's resource lists.
  EXPECT_EQ("http://192.168.1.20:0/tmr/I/AM2/5.mp3", std::string(mManager.GetURIStr(mInfo).c_str()));
  // With no server address left there is no URI, even though the request's own address is still
  // set: that address replaces an entry of the list and can't stand in for an empty one.
  mManager.SetIPAddressList({});
  EXPECT_EQ("", std::string(mManager.GetURIStr(mInfo).c_str()));
}

// The media mapper's entry for a file name replaces the whole protocolInfo of a plain resource of that
// file, and the log says so; a transcoded or protected resource keeps its own.
TEST_F(CDSRTManagerTest, MediaMapperReplacesTheProtocolInfoOfItsFiles) {
  const std::unique_ptr<DLNAMediaMapper> theMapper = PinningMapper();
  ASSERT_NE(nullptr, theMapper);
  // The list keeps a bare pointer. The mapper stays with theMapper and has to live for as long as
  // protocolInfo is fetched in this test.
  yrPropertyList_SetPointer(mEnvironment, "DLNAMediaMapper", theMapper.get());
  std::vector<std::string> theLog;
  yrLog_SetSink(&LogSink, &theLog);
  struct Case {
    const char* mFileName;
    bool mfTranscoded;
    const char* mProtection;
    const char* mExpected;
  } const kCases[] = {
      {"pinned.mp4", false, "", kPinnedProtocolInfo},
      {"other.mp4", false, "", "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1"},
      {"", false, "", "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1"},
      {"pinned.mp4", true, "", "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1;DLNA.ORG_CI=1"},
      {"pinned.mp4", false, kCDSResource_MD5LockMarker, "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mFileName) + (c.mfTranscoded ? " transcoded" : "") + (*c.mProtection ? " locked" : ""));
    theLog.clear();
    yrPropertyList* r = yrPropertyList_New();
    yrPropertyList_SetString(r, kCDSTag_MimeType, "video/mpeg");
    yrPropertyList_SetString(r, kCDSTag_DLNAInfo, "DLNA.ORG_PN=MPEG1");
    yrPropertyList_SetString(r, kCDSTag_FileName, c.mFileName);
    yrPropertyList_SetString(r, kCDSTag_Protection, c.mProtection);
    if (c.mfTranscoded) yrPropertyList_SetUInt32(r, kCDSTag_Transcoded, 1);
    EXPECT_EQ(c.mExpected, std::string(mManager.FetchProtocolInfo(r, kGenerateURI_HTTP).c_str()));
    yrPropertyList_Delete(r);
    // The log names the file and the new text. The MIME type in the tags is video/mpeg while the
    // pinned text says video/mp4, so the entry replaces the type as well and not just the DLNA
    // part.
    const std::vector<std::string> theExpected = {
        std::string("MediaMapper: File 'pinned.mp4' protocol info has been modified to '") + kPinnedProtocolInfo +
        "' using media mapper"};
    // Compares pointers on purpose: a row's mExpected is this very array only where the mapper
    // should step in. The other rows must leave the log empty.
    EXPECT_EQ(c.mExpected == kPinnedProtocolInfo ? theExpected : std::vector<std::string>(), theLog);
  }
  // The sink writes to a local vector, so it has to be taken out before the test returns, or later
  // log lines would go to a dead object. For that reason the loop above uses EXPECT only: a
  // failing ASSERT would return past this line.
  yrLog_SetSink(nullptr, nullptr);
}

// The protocolInfo of a streamer end point: the request's MIME type and DLNA text, or the media mapper's
// entry for its file, or the record the request already has; transcoded content and thumbnails get the
// conversion indicator and keep their seek flags.
TEST(CDSHTTPStreamerEndPointTest, ProtocolInfoOfTheRequest) {
  const std::unique_ptr<DLNAMediaMapper> theMapper = PinningMapper();
  ASSERT_NE(nullptr, theMapper);
  yrPropertyList* theEnvironment = yrPropertyList_New();
  yrPropertyList_SetPointer(theEnvironment, "DLNAMediaMapper", theMapper.get());
  // The mapper's entry is found by the last part of the path, so "/m/v/pinned.mp4" matches
  // "pinned.mp4". The same file without a mapper, or transcoded, keeps the request's own text; the
  // transcoded one gets CI=1 added and its OP=10 stays. In the last row the request's ready record
  // wins over its MIME type, video/mp4 over video/mpeg.
  struct Case {
    const char* mMimeType;
    const char* mDLNAInfo;
    const char* mFilePath;
    bool mfTranscoded;
    const char* mReady;  // the request's own record, when it has one
    bool mfMapper;
    const char* mExpected;
  } const kCases[] = {
      {"audio/mpeg", "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01", "", false, nullptr, true, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01"},
      {"", "", "", false, nullptr, true, "http-get:*:*:*"},
      {"video/mpeg", "DLNA.ORG_PN=MPEG1", "/m/v/pinned.mp4", false, nullptr, true, kPinnedProtocolInfo},
      {"video/mpeg", "DLNA.ORG_PN=MPEG1", "/m/v/pinned.mp4", false, nullptr, false, "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1"},
      {"video/mpeg", "DLNA.ORG_PN=MPEG1", "/m/v/other.mp4", false, nullptr, true, "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1"},
      {"video/mpeg", "DLNA.ORG_PN=MPEG1;DLNA.ORG_OP=10", "/m/v/pinned.mp4", true, nullptr, true,
       "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1;DLNA.ORG_OP=10;DLNA.ORG_CI=1"},
      {"video/mpeg", "", "/m/v/other.mp4", false, "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520", true,
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mMimeType) + " " + c.mDLNAInfo + " " + c.mFilePath + (c.mfTranscoded ? " transcoded" : ""));
    CDSRPRequestInfo theRequest;
    theRequest.mMimeType = c.mMimeType;
    theRequest.mDLNAInfo = c.mDLNAInfo;
    theRequest.mFilePath = c.mFilePath;
    theRequest.mfThumbnailOrTranscoded = c.mfTranscoded;
    if (c.mReady != nullptr) theRequest.mDLNAProtocolInfo = yrDLNAProtocolInfo_New(c.mReady, strlen(c.mReady), 2);
    // A null environment means there is no mapper to ask. The record returned belongs to the
    // caller, also when the request brought one of its own, and is deleted below.
    yrDLNAProtocolInfo* theInfo = GetDLNAProtocolInfo(&theRequest, c.mfMapper ? theEnvironment : nullptr);
    ASSERT_NE(nullptr, theInfo);
    EXPECT_EQ(c.mExpected, std::string(yrDLNAProtocolInfo_GetString(theInfo).c_str()));
    yrDLNAProtocolInfo_Delete(theInfo);
  }
  yrPropertyList_Delete(theEnvironment);
}

}  // namespace
