// The XML document tree: lookups by name skip text and comments, properties keep their order, and a
// tree of any depth is freed without recursion.
#include <gtest/gtest.h>

#include "yrXMLDocument.h"

namespace {

// Builds trees by hand, then checks the lookups and the release of the nodes. A document reports
// IsOk only between SetRoot and DeleteRoot here, and nodes passed to SetRoot or AddChild are not
// deleted by the tests themselves, since the tree takes them over.
TEST(yrXMLDocumentTest, LookupsFindElementsByNameAndPropertiesInOrder) {
  yrXMLDocument theDocument;
  EXPECT_FALSE(theDocument.IsOk());
  yrXMLNode* theRoot = new yrXMLNode(yrXMLNode::kElement, "MPD");
  theDocument.SetRoot(theRoot);
  // Both non-element nodes carry "Period" as content, so a lookup that matched content would
  // return one of them instead of theFirst.
  theRoot->AddChild(new yrXMLNode(yrXMLNode::kText, "text", "Period"));
  theRoot->AddChild(new yrXMLNode(yrXMLNode::kComment, "comment", "Period"));
  yrXMLNode* theFirst = theRoot->AddChild(new yrXMLNode(yrXMLNode::kElement, "Period"));
  theFirst->AddProperty(yrXMLProperty("b", "2"));
  theFirst->AddProperty(yrXMLProperty("a", "1"));
  theFirst->AddChild(new yrXMLNode(yrXMLNode::kText, "text", "x"));
  theFirst->AddChild(new yrXMLNode(yrXMLNode::kComment, "comment", "-"));
  theFirst->AddChild(new yrXMLNode(yrXMLNode::kText, "text", "y"));
  yrXMLNode* theSecond = theRoot->AddChild(new yrXMLNode(yrXMLNode::kElement, "period"));

  EXPECT_TRUE(theDocument.IsOk());
  EXPECT_EQ(theFirst, theRoot->GetFirstChild("Period"));
  EXPECT_EQ(theSecond, theRoot->GetFirstChild("period"));
  EXPECT_EQ(nullptr, theRoot->GetFirstChild("text"));
  EXPECT_EQ(2u, theRoot->GetChildren("PERIOD", true).size());
  EXPECT_EQ(theRoot, theSecond->GetParent());
  EXPECT_EQ(yrCString("b"), theFirst->GetPropertyAt(0)->mName);
  EXPECT_EQ(yrCString("1"), theFirst->GetProperty("a"));
  EXPECT_EQ(yrCString("1"), theFirst->GetProperty("A", "", true));
  EXPECT_EQ(yrCString("none"), theFirst->GetProperty("c", "none"));
  EXPECT_EQ(nullptr, theFirst->GetPropertyAt(2));
  EXPECT_EQ(yrCString("xy"), theFirst->GetText());
  // The root has four children at indexes 0 to 3, text and comment included, so 4 is the first
  // index past the end.
  EXPECT_EQ(nullptr, theRoot->GetChildAt(4));
}

TEST(yrXMLDocumentTest, DeepTreeIsFreedWithoutRecursion) {
  yrXMLDocument theDocument;
  yrXMLNode* theNode = new yrXMLNode(yrXMLNode::kElement, "e");
  theDocument.SetRoot(theNode);
  // AddChild returns the new child, so each round goes one level deeper. With the root this makes
  // a chain of 1000001 elements, on which one call per level could exhaust the stack.
  for (int i = 0; i < 1000000; ++i) theNode = theNode->AddChild(new yrXMLNode(yrXMLNode::kElement, "e"));
  theDocument.DeleteRoot();
  EXPECT_FALSE(theDocument.IsOk());
}

}  // namespace
