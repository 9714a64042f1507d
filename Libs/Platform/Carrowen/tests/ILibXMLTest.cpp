/*
 * Feeds literal texts to the XML parser, the attribute reader, the escape and unescape functions
 * and the check for requests without parameters, and compares the answers with tables of expected
 * results. Parsing has two stages: ILibParseXML builds a node list from a counted, writable text,
 * then ILibProcessXMLNodeList reports whether the tags nest properly. The tree tests turn the
 * linked nodes into a compact string, so that one comparison covers names, nesting, order and
 * content. The escape tests measure first and then write into a buffer of just that size plus a
 * terminator.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "ILibXML.h"

namespace {

// Names come as pointer and length, so both parts are cut out by count; "s:Envelope" is put
// together again from its prefix and its local name.
std::string sName(const ILibXMLNode* aNode)
{
  std::string theName;
  // A null NSTag means that the tag has no prefix; the colon is added only with one, so a plain
  // "a" does not become ":a".
  if (aNode->NSTag != nullptr)
    theName = std::string(aNode->NSTag, (size_t)aNode->NSLength) + ":";
  return theName + std::string(aNode->Name, (size_t)aNode->NameLength);
}

// Writes the tree below aNode (and its peers) as "name(children)" with inner text of leaves.
std::string sTree(ILibXMLNode* aNode)
{
  std::string theOut;
  // The loop walks the peers of one level, and the recursion below goes one level down.
  for (; aNode != nullptr; aNode = aNode->Peer) {
    theOut += sName(aNode);
    ILibXMLNode* theChild = aNode->Next;
    // The next node is a child only if it is a start tag; otherwise aNode is a leaf. The expected
    // "Empty[],Sort[]" relies on this: if Next of the self-closed Empty were the start tag of
    // Sort, Sort would be printed inside Empty.
    if (theChild != nullptr && theChild->StartTag) {
      // A non-fatal check, because gtest's ASSERT macros need a function returning void.
      EXPECT_EQ(aNode, theChild->Parent);
      theOut += "(" + sTree(theChild) + ")";
    } else {
      char* theStart = nullptr;
      // The inner text is compared raw: entities stay encoded and a CDATA section keeps its
      // markers, as in "a[<![CDATA[<b>]]>]".
      int theLength = ILibReadInnerXML(aNode, &theStart);
      theOut += "[" + std::string(theStart, (size_t)theLength) + "]";
    }
    if (aNode->Peer != nullptr)
      theOut += ",";
  }
  return theOut;
}

// Well-formed rows cover what must not turn up as a node (declaration, comment, DOCTYPE with a
// nested '>') and a '>' inside a quoted attribute value. Malformed rows cover crossed tags, a
// missing end tag, a lone end tag and an end tag whose prefix differs from the start tag's.
TEST(ILibXML, ParsesAndLinksTheTree)
{
  const struct {
    const char* mText;
    const char* mTree;  // null: ILibProcessXMLNodeList must report malformed
  } kCases[] = {
      {"<?xml version=\"1.0\"?><!-- c <x> --><s:Envelope xmlns:s=\"u\"><s:Body><u:Browse><ObjectID>0</ObjectID>"
       "<Filter>*</Filter><Empty/><Sort></Sort></u:Browse></s:Body></s:Envelope>",
       "s:Envelope(s:Body(u:Browse(ObjectID[0],Filter[*],Empty[],Sort[])))"},
      {"<a><![CDATA[<b>]]></a><c x='>'>t&amp;</c>", "a[<![CDATA[<b>]]>],c[t&amp;]"},
      {"<!DOCTYPE a [<!ENTITY e \"v\">]><a>1</a>", "a[1]"},
      {"<a><b></a></b>", nullptr},
      {"<a><b></b>", nullptr},
      {"</a>", nullptr},
      {"<p:a></q:a>", nullptr},
  };
  for (const auto& theCase : kCases) {
    // The parser takes a writable pointer, so each literal is copied; the copy outlives the node
    // list, which is destroyed at the end of the same pass.
    std::string theText = theCase.mText;
    ILibXMLNode* theNodes = ILibParseXML(&theText[0], 0, (int)theText.size());
    // Malformed rows must give a list here too, since their tags are complete one by one; only the
    // next stage sees that they do not fit together.
    ASSERT_NE(nullptr, theNodes) << theCase.mText;
    int theResult = ILibProcessXMLNodeList(theNodes);
    if (theCase.mTree == nullptr) {
      EXPECT_NE(0, theResult) << theCase.mText;
    } else {
      // Fatal, so that sTree never follows the links of a list that was reported malformed.
      ASSERT_EQ(0, theResult) << theCase.mText;
      EXPECT_EQ(theCase.mTree, sTree(theNodes)) << theCase.mText;
    }
    ILibDestructXMLNodeList(theNodes);
  }
}

// One unfinished construct or a text without any tag must give null, not a partial list. In the
// row with x=">" the only '>' belongs to the quoted value, so the tag never ends; "<>" and "< a>"
// have no name directly after the '<'.
TEST(ILibXML, UnterminatedOrTaglessTextGivesNoList)
{
  const char* kCases[] = {"", "plain text", "<a", "<a x=\">\"", "<!-- open", "<![CDATA[ x", "<?xml", "<>", "< a>"};
  for (const char* theCase : kCases) {
    std::string theText = theCase;
    // The empty row passes a null pointer with length 0, so that combination is covered as well.
    EXPECT_EQ(nullptr, ILibParseXML(theText.empty() ? nullptr : &theText[0], 0, (int)theText.size())) << theCase;
  }
  // The length is honoured: a tag cut by it is unterminated.
  std::string theText = "<a></a>";
  // The text has 7 bytes; 6 leave "<a></a", and the complete "<a>" before the cut does not save
  // the list.
  EXPECT_EQ(nullptr, ILibParseXML(&theText[0], 0, 6));
}

TEST(ILibXML, AttributesInDocumentOrder)
{
  // One element mixes the forms: a prefixed name, blanks around '=', single quotes around a double
  // quote, an empty value, and an unquoted value that must end before "/>".
  std::string theText = "<e a:b=\"1 &amp; 2\" c = 'x\"y' d=\"\" bare=v/>";
  ILibXMLNode* theNodes = ILibParseXML(&theText[0], 0, (int)theText.size());
  ASSERT_NE(nullptr, theNodes);
  ASSERT_EQ(0, ILibProcessXMLNodeList(theNodes));
  // The attributes form a list of their own, which is released separately from the nodes.
  ILibXMLAttribute* theAttributes = ILibGetXMLAttributes(theNodes);
  std::string theOut;
  for (ILibXMLAttribute* theAttribute = theAttributes; theAttribute; theAttribute = theAttribute->Next) {
    if (theAttribute->Prefix)
      theOut += std::string(theAttribute->Prefix, (size_t)theAttribute->PrefixLength) + ":";
    theOut += std::string(theAttribute->Name, (size_t)theAttribute->NameLength) + "=" +
              std::string(theAttribute->Value, (size_t)theAttribute->ValueLength) + ";";
  }
  // Values come without their quotes but are not unescaped: "&amp;" is still there.
  EXPECT_EQ("a:b=1 &amp; 2;c=x\"y;d=;bare=v;", theOut);
  ILibDestructXMLAttributeList(theAttributes);
  ILibDestructXMLNodeList(theNodes);
}

TEST(ILibXML, EscapeAndUnescape)
{
  const struct {
    const char* mPlain;
    const char* mEscaped;
  } kEscapes[] = {{"", ""}, {"abc", "abc"}, {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"}};
  for (const auto& theCase : kEscapes) {
    // The length leaves out the terminator: the last row's 11 characters become 6 letters plus
    // 5+4+4+6+6 bytes of entities, 31 in all.
    int theLength = ILibXmlEscapeLength(theCase.mPlain);
    EXPECT_EQ((int)strlen(theCase.mEscaped), theLength);
    // The 'X' filling makes the string comparison fail if ILibXmlEscape does not write the
    // terminator itself.
    std::vector<char> theOut((size_t)theLength + 1, 'X');
    EXPECT_EQ(theLength, ILibXmlEscape(theOut.data(), theCase.mPlain));
    EXPECT_STREQ(theCase.mEscaped, theOut.data());
    EXPECT_EQ(theLength, ILibXmlBufferEscapeLength(theCase.mPlain, (int)strlen(theCase.mPlain)));
  }

  // Unescaping is a single pass, so "&amp;amp;" gives "&amp;" and not "&". Numeric references
  // become UTF-8: &#233; turns into the bytes C3 A9. References that are unknown, unfinished or
  // name no permitted character stay as they were written.
  const struct {
    const char* mEscaped;
    const char* mPlain;
  } kUnescapes[] = {
      {"a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&b<c>d\"e'f"},
      {"&amp;amp;", "&amp;"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"&unknown; & &#; &#x; &#0; &#xD800; &#x110000; &#12a; &amp", "&unknown; & &#; &#x; &#0; &#xD800; &#x110000; &#12a; &amp"},
      {"", ""},
  };
  for (const auto& theCase : kUnescapes) {
    std::string theText = theCase.mEscaped;
    int theLength = ILibInPlaceXmlUnEscape(&theText[0]);
    EXPECT_EQ(theCase.mPlain, std::string(theText.c_str(), (size_t)theLength)) << theCase.mEscaped;
    // The text shrinks in place, so the terminator must have moved to the returned length.
    EXPECT_EQ((int)strlen(theText.c_str()), theLength);
  }
}

// Bytes that XML 1.0 has no character for (control bytes, broken UTF-8, surrogates, U+FFFE/U+FFFF,
// beyond U+10FFFF) come out as U+FFFD, one for each maximal invalid piece, so that a tag or a file name
// can never make an answer unreadable; tab, line feed, carriage return and every valid character stay.
TEST(ILibXML, EscapeReplacesWhatXMLCannotHold)
{
  // Three bytes long, so replacing a single bad byte makes the text grow; the length functions
  // must count that.
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string mText;
    std::string mEscaped;
  };
  std::vector<Case> theCases;
  // Starts at 1, because a NUL would end the text for the functions that take no count; NUL is
  // tested separately at the end.
  for (int c = 1; c < 0x20; ++c) {
    const bool fKept = c == 0x09 || c == 0x0A || c == 0x0D;
    theCases.push_back({"a" + std::string(1, (char)c) + "b", fKept ? "a" + std::string(1, (char)c) + "b" : "a" + R + "b"});
  }
  // A piece is as long as the bytes could still begin a valid character: E2 82 starts one and
  // gives a single U+FFFD, while in E0 80 AF the 80 cannot follow E0, so each byte gives its own.
  // The literal "a\x80" "b" is split because the 'b' would otherwise be read as another hex digit.
  const Case kForms[] = {
      // Broken UTF-8: lone continuation bytes, bytes that never start a character, overlong forms.
      {"a\x80" "b", "a" + R + "b"},
      {"\xBF", R},
      {"\xC0\xAF", R + R},
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xF0\x80\x80\xAF", R + R + R + R},
      {"\xFE\xFF", R + R},
      // Cut short, at the end or before other text: the started piece is one U+FFFD.
      {"a\xC3", "a" + R},
      {"a\xE2\x82", "a" + R},
      {"a\xF0\x9F\x98", "a" + R},
      {"\xE2\x82x\xC3<", R + "x" + R + "&lt;"},
      // Surrogates, beyond U+10FFFF, and the two non-characters XML leaves out.
      {"\xED\xA0\x80", R + R + R},
      {"\xED\xBF\xBF", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", R + "|" + R},
      // Valid characters stay, at the edges of what XML allows too.
      {"\x7F\xC2\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\x7F\xC2\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
      // Markup is still escaped beside them.
      {"<\x01&\x1B\"\x0B'>", "&lt;" + R + "&amp;" + R + "&quot;" + R + "&apos;&gt;"},
  };
  theCases.insert(theCases.end(), std::begin(kForms), std::end(kForms));
  for (const Case& theCase : theCases) {
    const char* theText = theCase.mText.c_str();
    const int theSize = (int)theCase.mText.size();
    EXPECT_EQ((int)theCase.mEscaped.size(), ILibXmlEscapeLength(theText)) << theCase.mText;
    std::vector<char> theOut(theCase.mEscaped.size() + 1, 'X');
    EXPECT_EQ((int)theCase.mEscaped.size(), ILibXmlEscape(theOut.data(), theText)) << theCase.mText;
    EXPECT_EQ(theCase.mEscaped, std::string(theOut.data())) << theCase.mText;
    // A counted text ends where its count says, not at a NUL, and reads nothing beyond.
    EXPECT_EQ((int)theCase.mEscaped.size(), ILibXmlBufferEscapeLength(theText, theSize)) << theCase.mText;
    // The copy holds exactly theSize bytes with no NUL after them, so the count alone can stop the
    // function.
    std::vector<char> theCopy(theText, theText + theSize);
    std::vector<char> theBufferOut(theCase.mEscaped.size() + 1, 'X');
    EXPECT_EQ((int)theCase.mEscaped.size(), ILibXmlBufferEscape(theBufferOut.data(), theCopy.data(), theSize));
    EXPECT_EQ(theCase.mEscaped, std::string(theBufferOut.data())) << theCase.mText;
  }
  // In a counted text a NUL is a byte like the other control bytes.
  const char kWithNul[] = {'a', '\0', 'b'};
  std::vector<char> theOut(16, 'X');
  // 1 byte for 'a', 3 for U+FFFD and 1 for 'b'.
  EXPECT_EQ(5, ILibXmlBufferEscape(theOut.data(), kWithNul, 3));
  EXPECT_EQ("a" + R + "b", std::string(theOut.data()));
  EXPECT_EQ(5, ILibXmlBufferEscapeLength(kWithNul, 3));
}

// 0 means that the named action stands in Envelope and Body and has no child element; bare text in
// it does not count as a parameter. 402 covers a child element, another action, a missing Body or
// a wrong root, and 501 a text that is empty or not well-formed.
TEST(ILibXML, RequestHasNoParameters)
{
  const struct {
    const char* mBody;
    int mResult;
  } kCases[] = {
      {"<s:Envelope><s:Body><u:GetSystemUpdateID xmlns:u=\"x\"></u:GetSystemUpdateID></s:Body></s:Envelope>", 0},
      {"<s:Envelope><s:Body><u:GetSystemUpdateID/></s:Body></s:Envelope>", 0},
      {"<s:Envelope><s:Header/><s:Body><u:GetSystemUpdateID>text</u:GetSystemUpdateID></s:Body></s:Envelope>", 0},
      {"<s:Envelope><s:Body><u:GetSystemUpdateID><A>1</A></u:GetSystemUpdateID></s:Body></s:Envelope>", 402},
      {"<s:Envelope><s:Body><u:Other/></s:Body></s:Envelope>", 402},
      {"<s:Envelope><u:GetSystemUpdateID/></s:Envelope>", 402},
      {"<x><s:Body><u:GetSystemUpdateID/></s:Body></x>", 402},
      {"<s:Envelope><s:Body>", 501},
      {"", 501},
  };
  for (const auto& theCase : kCases) {
    std::string theBody = theCase.mBody;
    EXPECT_EQ(theCase.mResult, ILibUPnP_RequestHasNoParameters(theBody.empty() ? nullptr : &theBody[0], 0,
                                                                (int)theBody.size(), "GetSystemUpdateID"))
        << theCase.mBody;
  }
}

}  // namespace
