// Both XML adapters over one table of documents: the tree each one builds (the same where they agree,
// each its own where they differ on purpose: comments, blank text, mixed content) and that tree as
// JSON, documents that must fail, and a bounded run of truncated and mutated documents that must never
// crash or hang, nor give JSON that does not read back.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "GorvaneXMLDocument.h"
#include "VintrelDocument.h"
#include "yrFileStream.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrXMLToJSON.h"

namespace {

// E(name[attr=value,...]){children}; T"text"; C"comment".
std::string Dump(const yrXMLNode* aNode) {
  if (aNode == nullptr) return "null";
  if (aNode->GetKind() == yrXMLNode::kText) return "T\"" + aNode->GetContent().str() + "\"";
  if (aNode->GetKind() == yrXMLNode::kComment) return "C\"" + aNode->GetContent().str() + "\"";
  std::string theText = aNode->GetName().str();
  if (aNode->GetPropertyCount() > 0) {
    theText += "[";
    for (size_t i = 0; i < aNode->GetPropertyCount(); ++i)
      theText += (i > 0 ? "," : "") + aNode->GetPropertyAt(i)->mName.str() + "=" + aNode->GetPropertyAt(i)->mValue.str();
    theText += "]";
  }
  if (aNode->GetChildCount() > 0) {
    theText += "{";
    for (size_t i = 0; i < aNode->GetChildCount(); ++i) theText += (i > 0 ? ";" : "") + Dump(aNode->GetChildAt(i));
    theText += "}";
  }
  return theText;
}

// The tree as JSON; a text that must read back as JSON whatever the tree held.
std::string JSONOf(const yrXMLDocument& aDocument) {
  const std::string theText = yrXMLToJSON(aDocument.GetRoot()).ToJSON().str();
  yrJSONEntry theBack;
  EXPECT_TRUE(theBack.Parse(yrCString(theText))) << theText;
  return theText;
}

// The tree (Dump), or its JSON.
std::string LoadVintrel(const std::string& aText, bool afJSON = false) {
  VintrelDocument theDocument(aText.data(), aText.size(), yrCString());
  if (afJSON) return JSONOf(theDocument);
  return theDocument.IsOk() ? Dump(theDocument.GetRoot()) : "null";
}

std::string LoadGorvane(const std::string& aText, bool afJSON = false) {
  yrMemoryStream theStream(reinterpret_cast<uint8_t*>(const_cast<char*>(aText.data())), aText.size(), "text/xml",
                           false);
  GorvaneXMLDocument theDocument(&theStream, yrCString());
  if (afJSON) return JSONOf(theDocument);
  return theDocument.IsOk() ? Dump(theDocument.GetRoot()) : "null";
}

struct LogSilencer {
  LogSilencer() { yrLog_SetSink([](int, int, const char*, int, const char*, void*) {}, nullptr); }
  ~LogSilencer() { yrLog_SetSink(nullptr, nullptr); }
};

struct Case {
  const char* mName;
  std::string mXML;
  std::string mVintrel;
  std::string mGorvane;  // empty: as mVintrel
  // The trees as JSON (yrXMLToJSON); empty Gorvane: as Vintrel.
  std::string mVintrelJSON;
  std::string mGorvaneJSON;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      {"EmptyElement", "<a/>", "a", "", R"({"a":""})", ""},
      {"DeclarationAndIndentation",
       "<?xml version=\"1.0\"?>\n<root>\n  <item id=\"1\" name=\"x &amp; y\">v</item>\n  <item id='2'/>\n</root>\n",
       "root{item[id=1,name=x & y]{T\"v\"};item[id=2]}", "",
       R"({"root":{"item":[{"@id":"1","@name":"x & y","#text":"v"},{"@id":"2"}]}})", ""},
      {"Entities", "<a>1 &lt; 2 &amp;&amp; &#65;&#x42; &quot;q&quot; &apos; &gt;</a>", "a{T\"1 < 2 && AB \"q\" ' >\"}",
       "", R"({"a":"1 < 2 && AB \"q\" ' >"})", ""},
      {"CDATAKeptAsWritten", "<a><![CDATA[<b>&amp;</b>]]></a>", "a{T\"<b>&amp;</b>\"}", "", R"({"a":"<b>&amp;</b>"})", ""},
      {"CDATAJoinsText", "<a>x<![CDATA[y]]>z</a>", "a{T\"xyz\"}", "", R"({"a":"xyz"})", ""},
      {"NamespacePrefixesKept",
       "<s:Envelope xmlns:s=\"urn:s\" s:enc=\"e\"><s:Body><u:Act xmlns:u=\"urn:u\"/></s:Body></s:Envelope>",
       "s:Envelope[xmlns:s=urn:s,s:enc=e]{s:Body{u:Act[xmlns:u=urn:u]}}", "",
       R"({"s:Envelope":{"@xmlns:s":"urn:s","@s:enc":"e","s:Body":{"u:Act":{"@xmlns:u":"urn:u"}}}})", ""},
      {"PrefixedAttributeWithEntity", "<a:b c:d=\"x&amp;y\">t&amp;u</a:b>", "a:b[c:d=x&y]{T\"t&u\"}", "",
       R"({"a:b":{"@c:d":"x&y","#text":"t&u"}})", ""},
      {"ProcessingInstructionDropped", "<a><?pi data?>t</a>", "a{T\"t\"}", "", R"({"a":"t"})", ""},
      {"DocumentTypeSkipped", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>t</a>", "a{T\"t\"}", "",
       R"({"a":"t"})", ""},
      {"Utf8Text", "<a>\xc3\xa9t\xc3\xa9</a>", "a{T\"\xc3\xa9t\xc3\xa9\"}", "",
       "{\"a\":\"\xc3\xa9t\xc3\xa9\"}", ""},
      {"GreaterThanInText", "<a>x > y</a>", "a{T\"x > y\"}", "", R"({"a":"x > y"})", ""},
      {"CommentBesideElement", "<a><!-- c --><b>t</b></a>", "a{b{T\"t\"}}", "a{C\" c \";b{T\"t\"}}",
       R"({"a":{"b":"t"}})", ""},
      {"CommentInsideText", "<a>x<!--c-->y</a>", "a{T\"xy\"}", "a{T\"x\";C\"c\";T\"y\"}", R"({"a":"xy"})",
       ""},
      {"BlankText", "<a> </a>", "a{T\" \"}", "a", R"({"a":" "})", R"({"a":""})"},
      {"MixedContent", "<a>pre<b/>post</a>", "a{b}", "a{T\"pre\";b;T\"post\"}", R"({"a":{"b":""}})",
       R"({"a":{"b":"","#text":"prepost"}})"},
      {"UndeclaredEntity", "<a>&bogus;</a>", "a{T\"&bogus;\"}", "null", R"({"a":"&bogus;"})", "null"},
  };
  return kCases;
}

TEST(XMLAdaptersTest, TableOfDocumentsGivesTheTreesOfEachAdapter) {
  LogSilencer theSilencer;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(c.mVintrel, LoadVintrel(c.mXML));
    EXPECT_EQ(c.mGorvane.empty() ? c.mVintrel : c.mGorvane, LoadGorvane(c.mXML));
  }
}

// The same documents as JSON: both trees convert the same way, whatever they hold beside the elements
// (comments, text split by comments); where the trees differ in text, so does the JSON.
TEST(XMLAdaptersTest, TableOfDocumentsConvertsToJSON) {
  LogSilencer theSilencer;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(c.mVintrelJSON, LoadVintrel(c.mXML, true));
    EXPECT_EQ(c.mGorvaneJSON.empty() ? c.mVintrelJSON : c.mGorvaneJSON, LoadGorvane(c.mXML, true));
  }
}

std::string Nested(int aDepth) {
  std::string theText;
  for (int i = 0; i < aDepth; ++i) theText += "<e>";
  theText += "x";
  for (int i = 0; i < aDepth; ++i) theText += "</e>";
  return theText;
}

TEST(XMLAdaptersTest, BadDocumentsLoadWithoutRoot) {
  LogSilencer theSilencer;
  const std::string kLaughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"ha\">"
      "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\"><!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
      "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\"><!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
      "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\"><!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
      "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\"><!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">]>"
      "<l a=\"&l8;\">&l8;</l>";
  const std::string kExternal = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a b=\"1\">&x;</a>";
  struct Bad {
    const char* mName;
    std::string mXML;
    bool mVintrelFails;
    bool mGorvaneFails;
  } kBad[] = {
      {"Empty", "", true, true},
      {"Blanks", " \n\t", true, true},
      {"NoElement", "just text", true, true},
      {"MismatchedEnd", "<a></b>", true, true},
      {"CrossedTags", "<a><b></a></b>", true, true},
      {"EndTagOnly", "</a>", true, true},
      {"TwoRoots", "<a/><b/>", true, true},
      {"UnclosedAttribute", "<a x='1></a>", true, true},
      {"UnclosedComment", "<a><!-- x</a>", true, false},  // expat waits for the comment's end
      {"NestedTooDeep", Nested(yrXMLDocument::kMaxDepth + 1), true, true},
      {"NestedFarTooDeep", Nested(100000), true, true},
      // Entity declarations are refused by the expat adapter; the other never expands them.
      {"BillionLaughs", kLaughs, false, true},
      {"ExternalEntity", kExternal, false, true},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.mName);
    EXPECT_EQ(b.mVintrelFails, LoadVintrel(b.mXML) == "null");
    EXPECT_EQ(b.mGorvaneFails, LoadGorvane(b.mXML) == "null");
    EXPECT_EQ(b.mVintrelFails, LoadVintrel(b.mXML, true) == "null");
    EXPECT_EQ(b.mGorvaneFails, LoadGorvane(b.mXML, true) == "null");
  }
  // Undeclared entities are never expanded by the UPnP stack adapter: the text stays as written.
  EXPECT_EQ("a[b=1]{T\"&x;\"}", LoadVintrel(kExternal));
  // The deepest nesting allowed still loads.
  EXPECT_NE("null", LoadVintrel(Nested(yrXMLDocument::kMaxDepth)));
  EXPECT_NE("null", LoadGorvane(Nested(yrXMLDocument::kMaxDepth)));
}

// Every prefix of a few documents, and mutations of them with bytes that matter to XML, through both
// adapters: any tree they return must hold together; none may crash, hang or read out of bounds.
TEST(XMLAdaptersTest, TruncatedAndMutatedDocumentsNeverBreakTheAdapters) {
  LogSilencer theSilencer;
  const std::vector<std::string> kSeeds = {
      Cases()[1].mXML,
      Cases()[5].mXML,
      "<?xml version='1.0' encoding='UTF-8'?><!DOCTYPE m [<!ELEMENT m ANY>]><m a=\"&amp;&#x41;\"><!--c--><![CDATA[d]]>"
      "<n:p q:r='s'>t&lt;</n:p><?pi x?></m>",
  };
  const char kBytes[] = "<>/&;'\"=![]-?#x: \n";
  uint32_t theSeed = 12345;
  auto theNext = [&theSeed]() {
    theSeed = theSeed * 1103515245u + 12345u;
    return theSeed >> 8;
  };
  auto theCheck = [](const std::string& aText) {
    VintrelDocument theVintrel(aText.data(), aText.size(), yrCString());
    if (theVintrel.IsOk()) {
      EXPECT_EQ(yrXMLNode::kElement, theVintrel.GetRoot()->GetKind()) << aText;
    }
    EXPECT_EQ(theVintrel.IsOk(), JSONOf(theVintrel) != "null") << aText;
    yrMemoryStream theStream(reinterpret_cast<uint8_t*>(const_cast<char*>(aText.data())), aText.size(), "text/xml",
                             false);
    GorvaneXMLDocument theGorvane(&theStream, yrCString());
    if (theGorvane.IsOk()) {
      EXPECT_EQ(yrXMLNode::kElement, theGorvane.GetRoot()->GetKind()) << aText;
    }
    EXPECT_EQ(theGorvane.IsOk(), JSONOf(theGorvane) != "null") << aText;
  };
  for (const std::string& theSeedText : kSeeds) {
    for (size_t n = 0; n <= theSeedText.size(); ++n) theCheck(theSeedText.substr(0, n));
    for (int round = 0; round < 300; ++round) {
      std::string theText = theSeedText;
      for (int edits = 1 + (int)(theNext() % 4); edits > 0; --edits) {
        size_t thePosition = theNext() % theText.size();
        switch (theNext() % 3) {
          case 0: theText[thePosition] = kBytes[theNext() % (sizeof(kBytes) - 1)]; break;
          case 1: theText.erase(thePosition, 1 + theNext() % 8); break;
          default: theText.insert(thePosition, 1, (char)(theNext() & 0xFF)); break;
        }
        if (theText.empty()) theText = "<";
      }
      theCheck(theText);
    }
  }
}

}  // namespace
