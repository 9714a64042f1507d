// XML text to JSON through the adapter on the UPnP stack parser: a whole document, a fixture file,
// and texts that do not load (null, empty, too large, malformed), each with its reason and no JSON.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "VintrelToJSON.h"
#include "yrLog.h"

namespace {

// Discards log texts while it lives, for loads that are expected to fail and are judged by
// GetLoadError instead.
struct LogSilencer {
  LogSilencer() { yrLog_SetSink([](int, int, const char*, int, const char*, void*) {}, nullptr); }
  ~LogSilencer() { yrLog_SetSink(nullptr, nullptr); }
};

// Returns the JSON text after checking that ConvertTo succeeds exactly when the text loaded and
// that the output parses again. After a failed load the entry stays as constructed and prints as
// "null", which parses too.
std::string Convert(VintrelToJSON& aConverter) {
  yrJSONEntry theEntry;
  EXPECT_EQ(aConverter.IsOk(), aConverter.ConvertTo(theEntry));
  const std::string theText = theEntry.ToJSON().str();
  yrJSONEntry theBack;
  EXPECT_TRUE(theBack.Parse(yrCString(theText))) << theText;
  return theText;
}

TEST(VintrelToJSONTest, DocumentBecomesJSON) {
  const char* kXML =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "  <s:Body>\n"
      "    <u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n"
      "      <Result>&lt;DIDL-Lite&gt;&amp;&lt;/DIDL-Lite&gt;</Result>\n"
      "      <NumberReturned>2</NumberReturned>\n"
      "      <a:b c:d=\"x&amp;y\">t&amp;u</a:b>\n"
      "      <NumberReturned>3</NumberReturned>\n"
      "      <Empty/>\n"
      "    </u:BrowseResponse>\n"
      "  </s:Body>\n"
      "</s:Envelope>\n";
  VintrelToJSON theFromText(kXML);
  EXPECT_TRUE(theFromText.GetLoadError().IsEmpty());
  const std::string theJSON = Convert(theFromText);
  // Attributes get an "@" prefix, and text beside attributes goes under "#text". The two
  // NumberReturned elements become one array at the place of the first, although a:b stands
  // between them. Result stays a string: its resolved entities are not parsed as elements.
  EXPECT_EQ(R"({"s:Envelope":{"@xmlns:s":"http://schemas.xmlsoap.org/soap/envelope/","s:Body":{"u:BrowseResponse":{)"
            R"("@xmlns:u":"urn:schemas-upnp-org:service:ContentDirectory:1","Result":"<DIDL-Lite>&</DIDL-Lite>",)"
            R"("NumberReturned":["2","3"],"a:b":{"@c:d":"x&y","#text":"t&u"},"Empty":""}}}})",
            theJSON);
  // Braces are needed: with parentheses this line would declare a function taking a yrCString
  // named kXML.
  VintrelToJSON theFromString{yrCString(kXML)};
  EXPECT_EQ(theJSON, Convert(theFromString));
}

TEST(VintrelToJSONTest, FixtureFileBecomesJSON) {
  std::ifstream theFile(std::string(DMS_XML_FIXTURES) + "/list.wpl", std::ios::binary);
  std::stringstream theText;
  theText << theFile.rdbuf();
  // A fixture that cannot be opened also gives an empty text, so the test stops here instead of
  // blaming the converter.
  ASSERT_FALSE(theText.str().empty());
  VintrelToJSON theConverter(theText.str().c_str());
  EXPECT_EQ(R"({"smil":{"body":{"seq":{"media":{"@src":"a.mp3"}}}}})", Convert(theConverter));
}

TEST(VintrelToJSONTest, TextsThatDoNotLoadGiveNoJSONAndSayWhy) {
  LogSilencer theSilencer;
  std::string theTooLarge = "<a>";
  // With 7 bytes of tags this makes 10485761 bytes, one over the limit.
  theTooLarge.append(VintrelDocument::kMaxSize - 6, 'x');
  theTooLarge += "</a>";
  std::string theTooManyTags = "<r>";
  // Together with <r> and </r> this makes 262146 tags, in about 1 MiB of text, so the size limit
  // does not step in first.
  for (size_t i = 0; i < VintrelDocument::kMaxMarkups; ++i) theTooManyTags += "<a/>";
  theTooManyTags += "</r>";
  std::string theTooDeep;
  // The <= gives kMaxDepth + 1 levels.
  for (int i = 0; i <= yrXMLDocument::kMaxDepth; ++i) theTooDeep += "<e>";
  for (int i = 0; i <= yrXMLDocument::kMaxDepth; ++i) theTooDeep += "</e>";
  struct Case {
    const char* mName;
    const char* mText;  // null: the text below
    std::string mLongText;
    const char* mError;
  } kCases[] = {
      {"Null", nullptr, "", "VintrelDocument::Load: Unable to read stream"},
      {"Empty", "", "", "VintrelDocument::Load: Unable to read stream"},
      {"TooLarge", nullptr, theTooLarge, "VintrelDocument::Load: Unable to load XML: buffer is too large (10485761)"},
      {"TooManyTags", nullptr, theTooManyTags, "VintrelDocument::Load: Unable to load XML: more than 262144 tags"},
      {"TooDeep", nullptr, theTooDeep, "VintrelDocument::Load: elements nested deeper than 256"},
      {"Unbalanced", "<a><b></a>", "", "VintrelDocument::Load: XML malformed"},
      {"TwoRoots", "<a/><b/>", "", "VintrelDocument::Load: XML malformed"},
      {"NoElement", "text only", "", "VintrelDocument::Load: ILibParseXML failed"},
      {"UnclosedAttribute", "<a x='1></a>", "", "VintrelDocument::Load: ILibParseXML failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The long text is used only when mText is null and mLongText is not empty. The Null case has
    // neither, so the null pointer itself reaches the constructor.
    VintrelToJSON theConverter(c.mText != nullptr || c.mLongText.empty() ? c.mText : c.mLongText.c_str());
    EXPECT_FALSE(theConverter.IsOk());
    // Compares the whole message, so it also fixes which failure of a load is kept: for TooDeep
    // the depth message, not the later one about creating nodes.
    EXPECT_EQ(c.mError, theConverter.GetLoadError().str());
    EXPECT_EQ(nullptr, theConverter.GetRootNode());
    EXPECT_EQ("null", Convert(theConverter));
  }
  // A text that loads after one that did not: the converter starts afresh each time.
  VintrelToJSON theGood("<a>x</a>");
  // The load error belongs to each converter's own document, so nothing carries over from the
  // failures above.
  EXPECT_TRUE(theGood.GetLoadError().IsEmpty());
  EXPECT_EQ(R"({"a":"x"})", Convert(theGood));
}

}  // namespace
