/*
 * Converts an XML tree to JSON by walking down from the root element. ConvertTo makes an object
 * whose single member is named after the root, and ConvertElement fills in the value, calling
 * itself for each child element. An element with neither properties nor child elements becomes a
 * string; any other becomes an object whose members MemberBuilder collects. Exceeding the depth
 * limit anywhere fails the whole conversion and leaves the caller's entry null.
 */
#include "yrXMLToJSON.h"

#include <string>
#include <unordered_map>

#include "yrLog.h"

namespace {

constexpr int kLogModule = 9;

// Members of one element's object; a repeated name turns its member into an array.
class MemberBuilder {
public:
  explicit MemberBuilder(yrJSONEntry& anObject) : mObject(anObject) { mObject.SetObject(); }

  void Add(const yrCString& aName, yrJSONEntry aValue) {
    auto theFound = mIndex.find(aName.str());
    if (theFound == mIndex.end()) {
      // The count before AddNew is the position the new member gets, which lets a repeated name
      // find it again.
      mIndex.emplace(aName.str(), mObject.GetCount());
      mObject.AddNew(aName.c_str(), std::move(aValue));
      return;
    }
    yrJSONEntry& theMember = *mObject.GetAt(theFound->second);
    // Element values are never arrays, so an array here is a name already seen twice.
    if (theMember.GetKind() != yrJSONEntry::kArray) {
      // The first value is moved out before the member turns into an array, then goes in first, so
      // order is kept. Three "item" children give v1, then [v1, v2], then [v1, v2, v3].
      yrJSONEntry theFirst = std::move(theMember);
      theMember.SetArray();
      theMember.Append(std::move(theFirst));
    }
    theMember.Append(std::move(aValue));
  }

private:
  yrJSONEntry& mObject;
  std::unordered_map<std::string, size_t> mIndex;
};

bool ConvertElement(const yrXMLNode* anElement, yrJSONEntry& aValue, int aDepth) {
  // The root is at depth 1, so 256 levels pass and the 257th is refused.
  if (aDepth > yrXMLDocument::kMaxDepth) {
    yrLogError(kLogModule, "yrXMLToJSON: elements nested deeper than %d\n", yrXMLDocument::kMaxDepth);
    return false;
  }
  // Comments and text do not count, so an element holding only these can still become a plain
  // string.
  bool fHasChildElements = false;
  for (size_t i = 0; i < anElement->GetChildCount() && !fHasChildElements; ++i)
    fHasChildElements = anElement->GetChildAt(i)->IsElement();
  const yrCString theText = anElement->GetText();
  if (anElement->GetPropertyCount() == 0 && !fHasChildElements) {
    aValue.SetString(theText);
    return true;
  }
  MemberBuilder theMembers(aValue);
  for (size_t i = 0; i < anElement->GetPropertyCount(); ++i) {
    const yrXMLProperty* theProperty = anElement->GetPropertyAt(i);
    // XML names cannot start with "@" or "#", so properties and "#text" never collide with a child
    // element's name.
    theMembers.Add(yrCString("@") + theProperty->mName, yrJSONEntry(theProperty->mValue));
  }
  for (size_t i = 0; i < anElement->GetChildCount(); ++i) {
    const yrXMLNode* theChild = anElement->GetChildAt(i);
    if (!theChild->IsElement()) continue;
    yrJSONEntry theChildValue;
    if (!ConvertElement(theChild, theChildValue, aDepth + 1)) return false;
    theMembers.Add(theChild->GetName(), std::move(theChildValue));
  }
  if (!theText.IsEmpty()) theMembers.Add("#text", yrJSONEntry(theText));
  return true;
}

}  // namespace

bool yrXMLToJSON::ConvertTo(yrJSONEntry& anEntry) {
  anEntry.SetNull();
  if (mRootNode == nullptr || !mRootNode->IsElement()) return false;
  // Built apart and moved over only on success, so a failure deep in the tree leaves no
  // half-filled result in anEntry.
  yrJSONEntry theDocument;
  if (!ConvertElement(mRootNode, theDocument.AddNew(mRootNode->GetName().c_str()), 1)) return false;
  anEntry = std::move(theDocument);
  return true;
}

yrCString yrXMLToJSON::ToJSON() {
  yrJSONEntry theEntry;
  // The result can be ignored because a failed conversion leaves theEntry null, and that null is
  // what gets written.
  ConvertTo(theEntry);
  return theEntry.ToJSON();
}
