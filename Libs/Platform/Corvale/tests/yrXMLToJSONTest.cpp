// The XML tree as JSON on trees built by hand: attributes, repeated children as arrays, text, what is
// left out, and the trees it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "yrXMLToJSON.h"

namespace {

// Builds element trees, converts them with yrXMLToJSON and compares the JSON text. Element makes a
// node with optional text and attaches it to its parent; with a null parent it returns the node
// unattached, and the caller must give it an owner, here a document or a unique_ptr. Convert takes
// both ways out of the converter, through a yrJSONEntry and straight to text, and requires them to
// agree.
yrXMLNode* Element(yrXMLNode* aParent, const char* aName, const char* aText = nullptr) {
  yrXMLNode* theNode = new yrXMLNode(yrXMLNode::kElement, aName);
  if (aText != nullptr) theNode->AddChild(new yrXMLNode(yrXMLNode::kText, "text", aText));
  return aParent != nullptr ? aParent->AddChild(theNode) : theNode;
}

std::string Convert(const yrXMLNode* aRoot) {
  yrXMLToJSON theConverter(aRoot);
  yrJSONEntry theEntry;
  const bool fConverted = theConverter.ConvertTo(theEntry);
  // A refused tree must leave the entry null, which is why the tests can look for the text "null".
  EXPECT_EQ(fConverted, !theEntry.IsNull());
  EXPECT_EQ(theEntry.ToJSON(), theConverter.ToJSON());
  return theEntry.ToJSON().str();
}

TEST(yrXMLToJSONTest, AttributesRepeatedChildrenAndText) {
  yrXMLDocument theDocument;
  yrXMLNode* theRoot = Element(nullptr, "DIDL-Lite");
  theDocument.SetRoot(theRoot);
  theRoot->AddProperty(yrXMLProperty("xmlns:dc", "http://purl.org/dc/elements/1.1/"));
  theRoot->AddChild(new yrXMLNode(yrXMLNode::kComment, "comment", "left out"));
  yrXMLNode* theItem = Element(theRoot, "item");
  theItem->AddProperty(yrXMLProperty("id", "1"));
  theItem->AddProperty(yrXMLProperty("restricted", "1"));
  Element(theItem, "dc:title", "Song \"one\"");
  Element(theItem, "res", "http://h/1.mp3")->AddProperty(yrXMLProperty("size", "12"));
  Element(theItem, "upnp:class", "object.item.audioItem");
  Element(theItem, "res", "http://h/1.wav");
  // The three res children form one array although upnp:class stands between them. Each entry
  // takes the simplest form that holds it: an object with "#text" when there is an attribute, a
  // plain string for text alone, "" for nothing.
  Element(theItem, "res");
  Element(theRoot, "container");
  // This second item follows container, yet the expected JSON keeps both items in one array at the
  // place of the first.
  Element(theRoot, "item", "only text");
  yrXMLNode* theMixed = Element(theRoot, "note", "before ");
  Element(theMixed, "b", "bold");
  theMixed->AddChild(new yrXMLNode(yrXMLNode::kComment, "comment", "-"));
  // The text before and after b is joined into a single "#text", which comes after the child
  // elements; the comment between them leaves no trace.
  theMixed->AddChild(new yrXMLNode(yrXMLNode::kText, "text", "after"));
  Element(theRoot, "empty")->AddProperty(yrXMLProperty("a", ""));

  EXPECT_EQ(
      R"({"DIDL-Lite":{"@xmlns:dc":"http://purl.org/dc/elements/1.1/",)"
      R"("item":[{"@id":"1","@restricted":"1","dc:title":"Song \"one\"",)"
      R"("res":[{"@size":"12","#text":"http://h/1.mp3"},"http://h/1.wav",""],"upnp:class":"object.item.audioItem"},)"
      R"("only text"],"container":"","note":{"b":"bold","#text":"before after"},"empty":{"@a":""}}})",
      Convert(theDocument.GetRoot()));

  // A lone element, with and without text.
  std::unique_ptr<yrXMLNode> theLone(Element(nullptr, "a", "x"));
  EXPECT_EQ(R"({"a":"x"})", Convert(theLone.get()));
  std::unique_ptr<yrXMLNode> theBare(Element(nullptr, "a"));
  EXPECT_EQ(R"({"a":""})", Convert(theBare.get()));
}

TEST(yrXMLToJSONTest, ManyRepeatedChildrenStayInOrder) {
  std::unique_ptr<yrXMLNode> theRoot(Element(nullptr, "list"));
  const int kCount = 200000;
  // Counting from 0 gives "odd" the values 1, 3 and so on up to 199999, so its array has 100000
  // entries, the first "1" and the last "199999".
  for (int i = 0; i < kCount; ++i) Element(theRoot.get(), i % 2 == 0 ? "even" : "odd", std::to_string(i).c_str());
  yrXMLToJSON theConverter(theRoot.get());
  yrJSONEntry theEntry;
  ASSERT_TRUE(theConverter.ConvertTo(theEntry));
  const yrJSONEntry* theList = theEntry.Find("list");
  ASSERT_NE(nullptr, theList);
  ASSERT_EQ(2u, theList->GetCount());
  const yrJSONEntry* theOdd = theList->Find("odd");
  ASSERT_EQ(static_cast<size_t>(kCount / 2), theOdd->GetCount());
  EXPECT_EQ("1", theOdd->GetAt(0)->GetString().str());
  EXPECT_EQ(std::to_string(kCount - 1), theOdd->GetAt(kCount / 2 - 1)->GetString().str());
}

TEST(yrXMLToJSONTest, NoRootOrTooDeepConvertsToNothing) {
  EXPECT_EQ("null", Convert(nullptr));
  // A root that is a text node is refused just like a null root.
  std::unique_ptr<yrXMLNode> theText(new yrXMLNode(yrXMLNode::kText, "text", "x"));
  EXPECT_EQ("null", Convert(theText.get()));

  yrXMLDocument theDocument;
  yrXMLNode* theNode = Element(nullptr, "e");
  theDocument.SetRoot(theNode);
  // Starts at 1 because the root is already one level, so the tree is exactly kMaxDepth deep and
  // still converts. The element added afterwards makes the whole result null, not just the part
  // that is too deep.
  for (int i = 1; i < yrXMLDocument::kMaxDepth; ++i) theNode = Element(theNode, "e");
  EXPECT_NE("null", Convert(theDocument.GetRoot()));
  Element(theNode, "e");
  EXPECT_EQ("null", Convert(theDocument.GetRoot()));
}

}  // namespace
