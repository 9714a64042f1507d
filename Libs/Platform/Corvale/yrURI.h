// A URI split into its parts: "scheme://host:port/path?query#fragment". Parts that are absent read as
// "" (port 0). Parsing never fails: text without "scheme://" is all path (and query/fragment).
#pragma once

#include <stdint.h>

#include "yrCString.h"

class yrURI {
public:
  yrURI() = default;
  explicit yrURI(const char* aText) { Parse(aText); }

  void Parse(const char* aText);
  // The URI as text again (only the parts that are set).
  yrCString GetString() const;

  const yrCString& GetScheme() const { return mScheme; }
  const yrCString& GetHost() const { return mHost; }
  uint16_t GetPort() const { return mPort; }
  // The path as it came, with its leading "/" when it had one.
  const yrCString& GetPath() const { return mPath; }
  const yrCString& GetQuery() const { return mQuery; }
  const yrCString& GetFragment() const { return mFragment; }
  // The percent-decoded value of a query key ("" for a key without "="); false when the key is absent.
  // Keys compare exactly; the first occurrence counts.
  bool GetQueryValue(const char* aKey, yrCString* aValue) const;

  void ClearScheme() { mScheme.Empty(); }
  void ClearHost() { mHost.Empty(); }
  void ClearPort() { mPort = 0; }
  void SetPath(const char* aPath) { mPath = aPath; }

private:
  yrCString mScheme;
  yrCString mHost;
  uint16_t mPort = 0;
  yrCString mPath;
  yrCString mQuery;
  yrCString mFragment;
};

// Percent-decoding ("+" stays); malformed escapes are kept as they are.
yrCString yrURI_Unescape(const char* aText);

// An HTML form value decoded: "+" is a blank, then percent-decoding as above. A decoded NUL stays in the
// result (its length tells), so that callers can refuse it.
yrCString yrURI_S_FromHTMLFormDecode(const char* aText);

// Plain form: a new URI from text (never null unless memory runs out); delete with yrURI_Delete.
yrURI* yrURI_NewFromStr(const char* aText);
void yrURI_Delete(yrURI* aURI);
