#include "yrURI.h"

#include <new>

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
    const size_t theAt = theAuthority.ReverseFind('@');
    if (theAt != yrCString::npos) theAuthority = theAuthority.SubString(theAt + 1);
    const size_t theColon = theAuthority.ReverseFind(':');
    const size_t theBracket = theAuthority.ReverseFind(']');
    if (theColon != yrCString::npos && (theBracket == yrCString::npos || theColon > theBracket)) {
      uint32_t thePort = 0;
      if (theAuthority.SubString(theColon + 1).ToUInt32(thePort) && thePort <= 0xFFFF)
        mPort = static_cast<uint16_t>(thePort);
      mHost = theAuthority.Left(theColon);
    } else {
      mHost = theAuthority;
    }
    thePosition = theAuthorityEnd;
  }
  yrCString theRest = theText.SubString(thePosition);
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

yrURI* yrURI_NewFromStr(const char* aText) {
  yrURI* theURI = new (std::nothrow) yrURI();
  if (theURI != nullptr) theURI->Parse(aText);
  return theURI;
}

void yrURI_Delete(yrURI* aURI) { delete aURI; }
