// An XML text as JSON (see yrXMLToJSON for the mapping), parsed with the UPnP stack's parser as
// VintrelDocument parses it: the same limits, and a text that does not load converts to nothing.
//   VintrelToJSON theConverter(theXML);
//   yrJSONEntry theJSON;
//   if (!theConverter.ConvertTo(theJSON)) ... theConverter.GetLoadError() says why when the text did not load
#pragma once

#include "VintrelDocument.h"
#include "yrCString.h"
#include "yrXMLToJSON.h"

class VintrelToJSON : public yrXMLToJSON {
public:
  // The text is copied; a null text counts as an empty one (and does not load).
  explicit VintrelToJSON(const yrCString& anXML);
  explicit VintrelToJSON(const char* anXML);
  ~VintrelToJSON() override;

  // Whether the text loaded; when not, GetLoadError says why.
  bool IsOk() const { return mILibXMLDocument.IsOk(); }
  const yrCString& GetLoadError() const { return mILibXMLDocument.GetLoadError(); }

private:
  VintrelDocument mILibXMLDocument;
};
