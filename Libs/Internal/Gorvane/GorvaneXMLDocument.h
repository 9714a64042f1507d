// The XML document tree built with expat, pulling the text from a stream in whatever chunks it gives.
//
// Elements keep the names as written (a prefix stays with its colon); attributes become properties in
// document order. Character data between two markups is merged into one text node; a run made only of
// blanks, tabs and line ends makes none. Comments inside the root become comment nodes. The version
// and encoding of the XML declaration are recorded.
//
// Input is never declared finished, so a document cut short loads with the elements read so far. No
// size limit; nesting deeper than yrXMLDocument::kMaxDepth and entity declarations are refused, and no
// external entity is ever read.
#pragma once

#include "yrCString.h"
#include "yrXMLDocument.h"

class yrStream;

class GorvaneXMLDocument : public yrXMLDocument {
public:
  // How long a stream may deliver nothing before the load gives up.
  static constexpr unsigned kIdleTimeoutMS = 30000;

  GorvaneXMLDocument() = default;
  GorvaneXMLDocument(const yrCString& aPath, const yrCString& anEncoding);
  GorvaneXMLDocument(yrStream* aStream, const yrCString& anEncoding);
  ~GorvaneXMLDocument() override;

  // Each load replaces the tree; false (and no root) on failure or when no element was read. A
  // non-empty encoding is the one the text is read in, whatever the document declares; the content
  // encoding recorded is the declared one when there is a declaration.
  bool Load(const yrCString& aPath, const yrCString& anEncoding);
  bool Load(yrStream* aStream, const yrCString& anEncoding);

  // Whether the last load read the root element's end: a document cut short loads, but is not complete.
  bool IsComplete() const { return mfComplete; }

private:
  bool mfComplete = false;
};
