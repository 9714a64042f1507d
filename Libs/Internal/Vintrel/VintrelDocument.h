// The XML document tree built with the UPnP stack's in-place parser.
//
// Elements are named "prefix:local" (or "local"), their attributes become properties in document order
// with entities resolved; an element without child elements gets its inner text as one text node
// (entities resolved, CDATA taken as it stands, comments and processing instructions left out). Text
// beside child elements is dropped. The XML declaration is not recorded.
//
// At most kMaxSize bytes of text holding at most kMaxMarkups tags (start and end tags, comments and the
// like, each counted by its '<') are read; a document that is not well formed (unbalanced tags, several
// top-level elements, nesting deeper than yrXMLDocument::kMaxDepth) loads as a document without root.
#pragma once

#include <stddef.h>

#include "yrCString.h"
#include "yrXMLDocument.h"

class yrStream;
struct ILibXMLNode;

class VintrelDocument : public yrXMLDocument {
public:
  static constexpr size_t kMaxSize = 0xA00000;
  // Bounds the memory a document may cost (some 200 bytes a tag): a 10 MiB text of nothing but empty
  // elements would otherwise take a gigabyte.
  static constexpr size_t kMaxMarkups = 262144;

  VintrelDocument() = default;
  VintrelDocument(const yrCString& aPath, const yrCString& anEncoding);
  VintrelDocument(yrStream* aStream, const yrCString& anEncoding);
  VintrelDocument(char* aBuffer, size_t aLength, const yrCString& anEncoding);
  // The bytes are copied: the caller's buffer is never touched.
  VintrelDocument(const char* aBuffer, size_t aLength, const yrCString& anEncoding);
  ~VintrelDocument() override;

  // Each load replaces the tree; false (and no root) on failure. The encoding is not used: the text is
  // taken as it stands.
  bool Load(const yrCString& aPath, const yrCString& anEncoding);
  bool Load(yrStream* aStream, const yrCString& anEncoding);
  bool Load(char* aBuffer, size_t aLength, const yrCString& anEncoding);

  // Why the last load failed, as logged ("VintrelDocument::Load: XML malformed"); empty after a load
  // that succeeded.
  const yrCString& GetLoadError() const { return mLoadError; }

private:
  // Logs the failure at error level and keeps the first of the load as its load error.
  void LoadFailed(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));

  // Builds the elements of aNode and its following siblings under *aParent (or as *aParent when null).
  bool CreateNodeRecursively(ILibXMLNode* aNode, yrXMLNode** aParent, int aDepth);

  yrCString mLoadError;
};
