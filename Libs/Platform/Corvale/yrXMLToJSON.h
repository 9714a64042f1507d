// An XML document tree (yrXMLDocument) as JSON. Adapters that parse XML derive from it and set the
// root node once their document has loaded; the converter reads the tree, it does not own it.
//
// The document is an object with one member named after the root element. An element becomes:
//   - its text (a JSON text, "" when it has none) when it has neither attributes nor child elements;
//   - otherwise an object: each attribute as a member "@<name>" (in document order), then each child
//     element as a member of its name, in the order the names first appear; a name that occurs more
//     than once becomes an array of the values in document order; then the element's text, when it
//     has any, as a member "#text".
// Names keep their namespace prefix ("s:Body"). Comments are left out; the text of an element is its
// text nodes joined. Values stay texts: "12" is not turned into a number.
//   <list n="2"><item>a</item><item id="x"/>tail</list>
//   {"list":{"@n":"2","item":["a",{"@id":"x"}],"#text":"tail"}}
#pragma once

#include "yrJSONEntry.h"
#include "yrXMLDocument.h"

class yrXMLToJSON {
public:
  explicit yrXMLToJSON(const yrXMLNode* aRootNode = nullptr) : mRootNode(aRootNode) {}
  virtual ~yrXMLToJSON() = default;
  yrXMLToJSON(const yrXMLToJSON&) = delete;
  yrXMLToJSON& operator=(const yrXMLToJSON&) = delete;

  // False, and anEntry null, when there is no root element or the tree is nested deeper than
  // yrXMLDocument::kMaxDepth.
  virtual bool ConvertTo(yrJSONEntry& anEntry);

  // The JSON text of ConvertTo; "null" when it fails.
  yrCString ToJSON();

  const yrXMLNode* GetRootNode() const { return mRootNode; }

protected:
  void SetRootNode(const yrXMLNode* aRootNode) { mRootNode = aRootNode; }

  const yrXMLNode* mRootNode;
};
