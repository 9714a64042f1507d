// A generic XML document tree. Parsing is left to adapters that fill it (one on the UPnP stack's parser,
// one on expat); readers walk it the same way whichever adapter built it.
//
// Node kinds: 1 element (a name and properties, the attributes, in document order), 2 text (name
// "text", the character data as content), 3 comment (name "comment"). A node owns its children; the
// document owns its root. Adapters refuse documents nested deeper than kMaxDepth so that no reader of
// a tree ever walks an unbounded chain.
#pragma once

#include <stddef.h>

#include <memory>
#include <vector>

#include "yrCString.h"

struct yrXMLProperty {
  yrXMLProperty() = default;
  yrXMLProperty(const yrCString& aName, const yrCString& aValue) : mName(aName), mValue(aValue) {}
  yrCString mName;
  yrCString mValue;
};

class yrXMLNode {
public:
  enum Kind { kElement = 1, kText = 2, kComment = 3 };

  yrXMLNode(int aKind, const yrCString& aName, const yrCString& aContent = yrCString());
  // Deletes the whole subtree without recursion.
  ~yrXMLNode();
  yrXMLNode(const yrXMLNode&) = delete;
  yrXMLNode& operator=(const yrXMLNode&) = delete;

  int GetKind() const { return mKind; }
  bool IsElement() const { return mKind == kElement; }
  const yrCString& GetName() const { return mName; }
  const yrCString& GetContent() const { return mContent; }
  void SetContent(const yrCString& aContent) { mContent = aContent; }
  void AppendContent(const char* aText, size_t aLength) { mContent.Append(aText, aLength); }

  // Properties in the order added.
  void AddProperty(const yrXMLProperty& aProperty) { mProperties.push_back(aProperty); }
  size_t GetPropertyCount() const { return mProperties.size(); }
  const yrXMLProperty* GetPropertyAt(size_t anIndex) const;
  const yrXMLProperty* FindProperty(const char* aName, bool afIgnoreCase = false) const;
  // The property's value; aDefault when the node has none of that name.
  yrCString GetProperty(const char* aName, const char* aDefault = "", bool afIgnoreCase = false) const;

  // Takes the child (null ignored); returns it.
  yrXMLNode* AddChild(yrXMLNode* aChild);
  yrXMLNode* GetParent() const { return mParent; }
  size_t GetChildCount() const { return mChildren.size(); }
  yrXMLNode* GetChildAt(size_t anIndex) const;
  // First child element of that name; null when none.
  yrXMLNode* GetFirstChild(const char* aName, bool afIgnoreCase = false) const;
  // Every child element of that name, in order.
  std::vector<yrXMLNode*> GetChildren(const char* aName, bool afIgnoreCase = false) const;
  // The content of the text children, joined; "" when none.
  yrCString GetText() const;

private:
  int mKind;
  yrCString mName;
  yrCString mContent;
  std::vector<yrXMLProperty> mProperties;
  yrXMLNode* mParent = nullptr;
  std::vector<yrXMLNode*> mChildren;  // owned
};

class yrXMLDocument {
public:
  // Deepest element nesting an adapter accepts.
  static constexpr int kMaxDepth = 256;

  yrXMLDocument() = default;
  virtual ~yrXMLDocument() { DeleteRoot(); }
  yrXMLDocument(const yrXMLDocument&) = delete;
  yrXMLDocument& operator=(const yrXMLDocument&) = delete;

  // A document without root did not load.
  bool IsOk() const { return mRoot != nullptr; }
  yrXMLNode* GetRoot() const { return mRoot; }
  // Takes the node, deleting any previous root.
  void SetRoot(yrXMLNode* aRoot);
  void DeleteRoot() { SetRoot(nullptr); }

  // From the XML declaration, when the adapter records them; empty otherwise.
  const yrCString& GetVersion() const { return mVersion; }
  void SetVersion(const yrCString& aVersion) { mVersion = aVersion; }
  const yrCString& GetContentEncoding() const { return mContentEncoding; }
  void SetContentEncoding(const yrCString& anEncoding) { mContentEncoding = anEncoding; }

private:
  yrXMLNode* mRoot = nullptr;
  yrCString mVersion;
  yrCString mContentEncoding;
};
