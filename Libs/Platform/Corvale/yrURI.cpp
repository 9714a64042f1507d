/*
 * Splits URI text into its parts, joins them again, and looks up and decodes query values. Parse
 * works from the front: an optional scheme and authority first, then the fragment and the query
 * are cut from the rest, and what remains is the path. The parts are stored undecoded;
 * GetQueryValue decodes a value only after it has cut the query at "&" and "=", so an encoded "&"
 * cannot split a value. User info is dropped and an unusable port becomes 0, so GetString need not
 * give back the exact text that was parsed.
 */
#include "yrURI.h"

#include <string.h>

#include <new>
#include <string>

namespace {

// Gives -1 for anything but a hex digit, so a result must be tested before it is used in
// arithmetic.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void yrURI::Parse(const char* aText) {
  *this = yrURI();
  yrCString theText(aText);
  size_t thePosition = 0;
  const size_t theSchemeEnd = theText.Find("://");
  // Only a "scheme://" before any "/" or "?" starts an authority part.
  if (theSchemeEnd != yrCString::npos && theSchemeEnd > 0 && theText.Find('/') == theSchemeEnd + 1 &&
      theText.Find('?') > theSchemeEnd) {
    mScheme = theText.Left(theSchemeEnd);
    thePosition = theSchemeEnd + 3;
    size_t theAuthorityEnd = thePosition;
    while (theAuthorityEnd < theText.GetLength()) {
      const char c = theText[theAuthorityEnd];
      if (c == '/' || c == '?' || c == '#') break;
      ++theAuthorityEnd;
    }
    yrCString theAuthority = theText.SubString(thePosition, theAuthorityEnd - thePosition);
    // Everything up to the last "@" is user info and is not kept: "user:pw@host:80" goes on as
    // "host:80".
    const size_t theAt = theAuthority.ReverseFind('@');
    if (theAt != yrCString::npos) theAuthority = theAuthority.SubString(theAt + 1);
    const size_t theColon = theAuthority.ReverseFind(':');
    const size_t theBracket = theAuthority.ReverseFind(']');
    // A colon inside the brackets of an IPv6 address is no port separator. In "[::1]:8080" the
    // last colon (5) follows the bracket (4), so the port is 8080; in "[::1]" it is at 2, and the
    // whole text is the host.
    if (theColon != yrCString::npos && (theBracket == yrCString::npos || theColon > theBracket)) {
      uint32_t thePort = 0;
      // A port that is no number or exceeds 65535 leaves mPort at 0, yet the host is still cut at
      // the colon: "host:70000" gives "host" and 0.
      if (theAuthority.SubString(theColon + 1).ToUInt32(thePort) && thePort <= 0xFFFF)
        mPort = static_cast<uint16_t>(thePort);
      mHost = theAuthority.Left(theColon);
    } else {
      mHost = theAuthority;
    }
    thePosition = theAuthorityEnd;
  }
  yrCString theRest = theText.SubString(thePosition);
  // The fragment goes first because a "?" after "#" belongs to it: "/a#b?c" has the path "/a", the
  // fragment "b?c" and no query.
  const size_t theHash = theRest.Find('#');
  if (theHash != yrCString::npos) {
    mFragment = theRest.SubString(theHash + 1);
    theRest.Truncate(theHash);
  }
  const size_t theQuestion = theRest.Find('?');
  if (theQuestion != yrCString::npos) {
    mQuery = theRest.SubString(theQuestion + 1);
    theRest.Truncate(theQuestion);
  }
  mPath = theRest;
}

yrCString yrURI::GetString() const {
  yrCString theText;
  if (!mScheme.IsEmpty()) theText.AppendFormat("%s://", mScheme.c_str());
  theText.Append(mHost);
  if (mPort != 0) theText.AppendFormat(":%u", static_cast<unsigned>(mPort));
  theText.Append(mPath);
  if (!mQuery.IsEmpty()) theText.AppendFormat("?%s", mQuery.c_str());
  if (!mFragment.IsEmpty()) theText.AppendFormat("#%s", mFragment.c_str());
  return theText;
}

bool yrURI::GetQueryValue(const char* aKey, yrCString* aValue) const {
  if (aKey == nullptr) return false;
  const std::string& theQuery = mQuery.str();
  const size_t theKeyLength = strlen(aKey);
  size_t theStart = 0;
  while (theStart <= theQuery.size()) {
    size_t theEnd = theQuery.find('&', theStart);
    if (theEnd == std::string::npos) theEnd = theQuery.size();
    // This may find the "=" of a later pair. For "a" in "a&b=1" it is at 3 while the pair ends at
    // 1, so the name ends at 1 and the value is empty.
    const size_t theEqual = theQuery.find('=', theStart);
    const size_t theNameEnd = theEqual != std::string::npos && theEqual < theEnd ? theEqual : theEnd;
    if (theNameEnd - theStart == theKeyLength && theQuery.compare(theStart, theKeyLength, aKey) == 0) {
      if (aValue != nullptr)
        *aValue = theNameEnd < theEnd ? yrURI_Unescape(theQuery.substr(theNameEnd + 1, theEnd - theNameEnd - 1).c_str())
                                      : yrCString();
      return true;
    }
    theStart = theEnd + 1;
  }
  return false;
}

yrCString yrURI_Unescape(const char* aText) {
  std::string theResult;
  const size_t theLength = aText != nullptr ? strlen(aText) : 0;
  for (size_t i = 0; i < theLength; ++i) {
    // Both digits must lie inside the text, so a cut "%4" at the end is copied as it is. "%2F"
    // gives 2 * 16 + 15 = 47, a "/".
    if (aText[i] == '%' && i + 2 < theLength && HexValue(aText[i + 1]) >= 0 && HexValue(aText[i + 2]) >= 0) {
      theResult += static_cast<char>(HexValue(aText[i + 1]) * 16 + HexValue(aText[i + 2]));
      i += 2;
    } else {
      theResult += aText[i];
    }
  }
  return yrCString(theResult);
}

yrCString yrURI_S_FromHTMLFormDecode(const char* aText) {
  std::string thePlain(aText != nullptr ? aText : "");
  // Plus signs are replaced before percent-decoding so that an encoded one survives: "a+b%2Bc"
  // becomes "a b+c".
  for (char& c : thePlain)
    if (c == '+') c = ' ';
  return yrURI_Unescape(thePlain.c_str());
}

yrURI* yrURI_NewFromStr(const char* aText) {
  yrURI* theURI = new (std::nothrow) yrURI();
  if (theURI != nullptr) theURI->Parse(aText);
  return theURI;
}

void yrURI_Delete(yrURI* aURI) { delete aURI; }
