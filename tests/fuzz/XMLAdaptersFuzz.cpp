// Both XML adapters (Vintrel and Gorvane) over the same text, and the device stack's own XML reader
// that SOAP bodies go through; every node of the trees is visited.
#include <string.h>

#include "FuzzCommon.h"
#include "GorvaneXMLDocument.h"
#include "ILibXML.h"
#include "VintrelDocument.h"
#include "yrFileStream.h"
#include "yrMemory.h"

namespace {

size_t Visit(const yrXMLNode* aNode, int aDepth) {
  if (aNode == nullptr || aDepth > 4096) return 0;
  size_t theCount = 1 + aNode->GetName().GetLength() + aNode->GetContent().GetLength();
  for (size_t i = 0; i < aNode->GetPropertyCount(); ++i) theCount += aNode->GetPropertyAt(i) != nullptr;
  aNode->GetProperty("id");
  for (size_t i = 0; i < aNode->GetChildCount(); ++i) theCount += Visit(aNode->GetChildAt(i), aDepth + 1);
  return theCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 262144) return 0;
  {
    VintrelDocument theDocument(reinterpret_cast<const char*>(aData), aSize, yrCString());
    if (theDocument.IsOk()) Visit(theDocument.GetRoot(), 0);
  }
  {
    uint8_t* theBytes = static_cast<uint8_t*>(yrMalloc(aSize + 1));
    memcpy(theBytes, aData, aSize);
    yrMemoryStream theStream(theBytes, aSize, yrCString("text/xml"), true);
    GorvaneXMLDocument theDocument(&theStream, yrCString());
    if (theDocument.IsOk()) Visit(theDocument.GetRoot(), 0);
  }
  {
    std::string theText = fuzz::Text(aData, aSize);
    ILibXMLNode* theNodes = ILibParseXML(&theText[0], 0, (int)theText.size());
    if (theNodes != nullptr) ILibProcessXMLNodeList(theNodes);
    ILibDestructXMLNodeList(theNodes);
  }
  return 0;
}
