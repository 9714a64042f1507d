// The upload manager's reading of CreateObject metadata (client input: never a crash, a wrong object
// or a made-up field), its checks, and the DIDL-Lite answer it writes.
#include <gtest/gtest.h>

#include <string>

#include "DLNAUploadManager.h"

namespace {

// Three tests share this request, so a change here moves their expected values too. The id is
// empty because the object does not exist yet, the title holds an XML entity, and the size does
// not fit 32 bits.
const char kItem[] =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">"
    "<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>A &amp; B</dc:title>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\" size=\"12345678901\" dlna:resumeUpload=\"1\"/>"
    "</item></DIDL-Lite>";

TEST(DLNAUploadManagerTest, ReadsTheOneObjectOfTheRequest) {
  yrPackedData theItem, theRes;
  // The result is the kind of object: 1 for an item, 2 for a container, negative when the request
  // is refused. The reads below need the row this call fills, hence ASSERT.
  ASSERT_EQ(1, DLNAUploadManager::ParseElements(kItem, &theItem, &theRes));
  yrCString theText;
  // Values are fetched by row and column number. In theItem column 0 is the title and 10 the
  // class; in theRes 6 is the size and 7 the resume flag. Renumbering columns in the parser breaks
  // these reads.
  ASSERT_TRUE(theItem.GetString(0, 0, &theText));
  EXPECT_STREQ("A & B", theText.c_str());
  ASSERT_TRUE(theItem.GetString(0, 10, &theText));
  EXPECT_STREQ("object.item.audioItem.musicTrack", theText.c_str());
  ASSERT_EQ(1u, theRes.GetEntryCount());
  // Kept in 32 bits, 12345678901 would come back as 3755744309, the remainder after 2 *
  // 4294967296.
  yruint64 theSize = 0;
  ASSERT_TRUE(theRes.GetUInt64(0, 6, &theSize));
  EXPECT_EQ(12345678901ull, theSize);  // beyond 32 bits
  uint32_t theResume = 0;
  ASSERT_TRUE(theRes.GetUInt32(0, 7, &theResume));
  EXPECT_EQ(1u, theResume);

  // Each kind of refusal has its own code: -1 for text that can't be read to its end, -6 for no
  // object, -5 for two items, -4 for a container beside an item. A bare item without the DIDL-Lite
  // element is accepted, and a size of "-1" does not cost the item its acceptance.
  const struct {
    const char* mText;
    int mResult;
  } kCases[] = {
      {"", -1},
      {"<DIDL-Lite><item><dc:title>x</dc:title>", -1},  // cut short
      {"not xml at all", -1},
      {"<DIDL-Lite></DIDL-Lite>", -6},
      {"<DIDL-Lite><desc/></DIDL-Lite>", -6},
      {"<DIDL-Lite><item/><item/></DIDL-Lite>", -5},
      {"<DIDL-Lite><container/><item/></DIDL-Lite>", -4},
      {"<DIDL-Lite><container restricted=\"0\"><dc:title>F</dc:title></container></DIDL-Lite>", 2},
      {"<item><dc:title>alone</dc:title></item>", 1},
      {"<DIDL-Lite><item><res size=\"-1\" protocolInfo=\"\"/></item></DIDL-Lite>", 1},
  };
  for (const auto& c : kCases) {
    // Fresh tables for each case, so that no row of an earlier case can affect the next one.
    yrPackedData theI, theR;
    EXPECT_EQ(c.mResult, DLNAUploadManager::ParseElements(c.mText, &theI, &theR)) << c.mText;
  }
  // Nesting far too deep is refused, not walked.
  std::string theDeep;
  // A parser that calls itself once per tag would go 5000 levels deep here and could run out of
  // stack. The call has to return, with the same -1 as for cut-short text.
  for (int i = 0; i < 5000; i++) theDeep += "<a>";
  yrPackedData theI, theR;
  EXPECT_EQ(-1, DLNAUploadManager::ParseElements(theDeep.c_str(), &theI, &theR));
}

TEST(DLNAUploadManagerTest, ChecksOfACreateRequest) {
  DLNAUploadManager theManager(nullptr);
  // Each refused row pairs a request with the one code and text expected for it. A title of a
  // single space counts as empty. The last row differs from the refused container rows by just the
  // offending part, which shows that it was that part they were refused for.
  const struct {
    const char* mContainerID;
    const char* mDIDL;
    int mCode;
    const char* mText;
  } kCases[] = {
      {"0", kItem, 713, "Restricted (CreateItem: Parent object restricted attribute is true)"},
      {"tmr/C/MY5/3", "<container><dc:title> </dc:title></container>", 712,
       "Bad metadata (CreateContainer: title is empty)"},
      {"tmr/C/MY5/3", "<container id=\"x\"><dc:title>F</dc:title></container>", 712,
       "Bad metadata (CreateContainer: objectID must not be specified)"},
      {"tmr/C/MY5/3", "<container restricted=\"1\"><dc:title>F</dc:title></container>", 712,
       "Bad metadata (CreateContainer: container is restricted)"},
      {"tmr/C/MY5/3", "<container><dc:title>F</dc:title><upnp:createClass>object.item.audioItem,object.foo</upnp:createClass></container>",
       712, "Bad metadata (CreateContainer: container class is invalid)"},
      {"tmr/C/MY5/3", "<container><dc:title>F</dc:title><res protocolInfo=\"x\"/></container>", 712,
       "Bad metadata (CreateContainer: a resource is specified)"},
      {"tmr/C/MY5/3", "<item><dc:title>F</dc:title></item>", 712, "Bad metadata (CreateMedia: a resource is not specified)"},
      {"/x", "<container><dc:title>F</dc:title></container>", 710, "No such container"},
      {"tmr/C/MY5/3", "<container><dc:title>F</dc:title></container>", 0, ""},
  };
  for (const auto& c : kCases) {
    yrPackedData theItem, theRes;
    const int theType = DLNAUploadManager::ParseElements(c.mDIDL, &theItem, &theRes);
    // The type is handed on to the check below, so a request the parser refuses must stop the test
    // here.
    ASSERT_GT(theType, 0) << c.mDIDL;
    yrCString thePlugin;
    const yrError theError = theManager.CheckCreateOperation(c.mContainerID, theType, theItem, theRes, &thePlugin, nullptr);
    EXPECT_EQ(c.mCode, theError.GetCode()) << c.mDIDL;
    // EXPECT_STREQ tells a null pointer from "", so success must give an empty text, not null.
    EXPECT_STREQ(c.mText, theError.GetTextPtr()) << c.mDIDL;
    // The plugin name is the container ID up to its first slash: "tmr" from "tmr/C/MY5/3". It is
    // compared on success alone; a refused request promises nothing about it.
    if (c.mCode == 0) {
      EXPECT_STREQ("tmr", thePlugin.c_str());
    }
  }
}

// The protocolInfo a created item is answered with describes the item alone: neither a container to play
// nor play speeds. A profile the server does not offer is reported before a protocolInfo that lacks parts.
TEST(DLNAUploadManagerTest, ProtocolInfoOfACreatedItem) {
  DLNAUploadManager theManager(nullptr);  // offers no profile at all
  // In the first row the DLNA.ORG_PS part goes entirely, and the flags change from 101... to
  // 001...: the leading digit is cleared and the third is kept. The second row's flags have
  // neither to lose and come back unchanged. Where no flags were given, none are added.
  const struct {
    const char* mProtocolInfo;
    const char* mAnswered;
    const char* mError;
  } kCases[] = {
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_PS=-2,2;DLNA.ORG_FLAGS=10100000000000000000000000000000",
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_FLAGS=00100000000000000000000000000000",
       "Bad metadata (CreateMedia: unsupported (or unspecified) DLNA profile)"},
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_FLAGS=01100000000000000000000000000000",
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_FLAGS=01100000000000000000000000000000",
       "Bad metadata (CreateMedia: unsupported (or unspecified) DLNA profile)"},
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3",
       "Bad metadata (CreateMedia: unsupported (or unspecified) DLNA profile)"},
      // No profile: both an unknown profile and an incomplete protocolInfo; the profile is what is reported.
      {"http-get:*:audio/mpeg:*", "http-get:*:audio/mpeg:*",
       "Bad metadata (CreateMedia: unsupported (or unspecified) DLNA profile)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mProtocolInfo);
    // The protocolInfo is pasted in unescaped, so a new case must not contain a quote, an
    // ampersand or a less-than sign.
    const std::string theDIDL = std::string("<item><dc:title>T</dc:title><upnp:class>object.item.audioItem</upnp:class>"
                                            "<res protocolInfo=\"") + c.mProtocolInfo + "\"/></item>";
    yrPackedData theItem, theRes;
    ASSERT_EQ(1, DLNAUploadManager::ParseElements(theDIDL.c_str(), &theItem, &theRes));
    yrCString theAnswered;
    const yrError theError = theManager.CheckCreateOperation("tmr/C/MY5/3", 1, theItem, theRes, nullptr, &theAnswered);
    // The answer is filled in even though the check ends in an error, which lets this manager
    // without profiles test the rewriting.
    EXPECT_STREQ(c.mAnswered, theAnswered.c_str());
    EXPECT_EQ(712, theError.GetCode());
    EXPECT_STREQ(c.mError, theError.GetTextPtr());
  }
}

TEST(DLNAUploadManagerTest, AnswerEscapesWhatTheClientGave) {
  yrPackedData theItem, theRes;
  ASSERT_EQ(1, DLNAUploadManager::ParseElements(kItem, &theItem, &theRes));
  // The title was decoded to "A & B" when parsed, so the writer has to escape it again or the
  // answer would not be well-formed XML.
  const std::string theAnswer = DLNAUploadManager::GetCreateObjectResponse(
                                    theItem, false, "http://127.0.0.1:80/upload/tmr/I/MY5/7", "",
                                    "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "tmr/I/MY5/7", "tmr/C/MY5/1", true)
                                    .str();
  // Both IDs come from the arguments; the empty id and the parentID of the request are replaced.
  EXPECT_NE(std::string::npos, theAnswer.find("<item id=\"tmr/I/MY5/7\" parentID=\"tmr/C/MY5/1\" restricted=\"0\""));
  EXPECT_NE(std::string::npos, theAnswer.find("<dc:title>A &amp; B</dc:title>"));
  EXPECT_NE(std::string::npos, theAnswer.find("importUri=\"http://127.0.0.1:80/upload/tmr/I/MY5/7\""));
  EXPECT_NE(std::string::npos, theAnswer.find("dlna:resumeUpload=\"1\""));
  // Searches the whole answer, so a second, unescaped copy of the title elsewhere fails too.
  EXPECT_EQ(std::string::npos, theAnswer.find("A & B"));
}

}  // namespace
