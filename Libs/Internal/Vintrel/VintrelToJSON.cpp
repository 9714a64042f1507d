/*
 * Loads the text during construction and hands its root to the base converter only on success, so
 * a failed load leaves nothing to convert.
 */
#include "VintrelToJSON.h"

#include <string.h>

VintrelToJSON::VintrelToJSON(const yrCString& anXML)
    : mILibXMLDocument(anXML.c_str(), anXML.GetLength(), yrCString()) {
  if (mILibXMLDocument.IsOk()) SetRootNode(mILibXMLDocument.GetRoot());
}

VintrelToJSON::VintrelToJSON(const char* anXML)
    : mILibXMLDocument(anXML, anXML != nullptr ? strlen(anXML) : 0, yrCString()) {
  if (mILibXMLDocument.IsOk()) SetRootNode(mILibXMLDocument.GetRoot());
}

VintrelToJSON::~VintrelToJSON() = default;
