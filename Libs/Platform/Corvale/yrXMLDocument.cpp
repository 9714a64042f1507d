// XML document tree (see the header).
#include "yrXMLDocument.h"

yrXMLNode::yrXMLNode(int aKind, const yrCString& aName, const yrCString& aContent)
    : mKind(aKind), mName(aName), mContent(aContent) {}

yrXMLNode::~yrXMLNode() {
  // A deep tree must not cost a deep stack: take the descendants over and free them childless.
  std::vector<yrXMLNode*> thePending;
  thePending.swap(mChildren);
  while (!thePending.empty()) {
    yrXMLNode* theNode = thePending.back();
    thePending.pop_back();
    // The node's children move to the pending list and its own list is cleared before the delete.
    // Its destructor then finds nothing to free, so the calls do not nest and no child is deleted
    // twice.
    thePending.insert(thePending.end(), theNode->mChildren.begin(), theNode->mChildren.end());
    theNode->mChildren.clear();
    delete theNode;
  }
}

// The pointer leads into the node's property vector, so a later AddProperty may invalidate it.
const yrXMLProperty* yrXMLNode::GetPropertyAt(size_t anIndex) const {
  return anIndex < mProperties.size() ? &mProperties[anIndex] : nullptr;
}

const yrXMLProperty* yrXMLNode::FindProperty(const char* aName, bool afIgnoreCase) const {
  for (const yrXMLProperty& theProperty : mProperties)
    if (theProperty.mName.Equals(aName, afIgnoreCase)) return &theProperty;
  return nullptr;
}

yrCString yrXMLNode::GetProperty(const char* aName, const char* aDefault, bool afIgnoreCase) const {
  const yrXMLProperty* theProperty = FindProperty(aName, afIgnoreCase);
  return theProperty != nullptr ? theProperty->mValue : yrCString(aDefault);
}

// The destructor deletes the children, so aChild must come from new and must not already belong to
// another node; it is not taken out of a former parent here.
yrXMLNode* yrXMLNode::AddChild(yrXMLNode* aChild) {
  if (aChild == nullptr) return nullptr;
  aChild->mParent = this;
  mChildren.push_back(aChild);
  return aChild;
}

yrXMLNode* yrXMLNode::GetChildAt(size_t anIndex) const {
  return anIndex < mChildren.size() ? mChildren[anIndex] : nullptr;
}

// Looks at direct children only; deeper elements are not searched.
yrXMLNode* yrXMLNode::GetFirstChild(const char* aName, bool afIgnoreCase) const {
  for (yrXMLNode* theChild : mChildren)
    if (theChild->IsElement() && theChild->mName.Equals(aName, afIgnoreCase)) return theChild;
  return nullptr;
}

std::vector<yrXMLNode*> yrXMLNode::GetChildren(const char* aName, bool afIgnoreCase) const {
  std::vector<yrXMLNode*> theResult;
  for (yrXMLNode* theChild : mChildren)
    if (theChild->IsElement() && theChild->mName.Equals(aName, afIgnoreCase)) theResult.push_back(theChild);
  return theResult;
}

// Text inside child elements is left out: for "a<b>c</b>d" the outer element gives "ad".
yrCString yrXMLNode::GetText() const {
  yrCString theText;
  for (const yrXMLNode* theChild : mChildren)
    if (theChild->mKind == kText) theText += theChild->mContent;
  return theText;
}

void yrXMLDocument::SetRoot(yrXMLNode* aRoot) {
  // Setting the current root again must do nothing, otherwise the delete below would free the node
  // that is then stored.
  if (aRoot == mRoot) return;
  delete mRoot;
  mRoot = aRoot;
}
