// Records of the service bus and their wire form.
#include <string.h>

#include "yrBase64.h"
#include "yrSBusManager.h"
#include "yrSBusWire.h"

namespace yrSBusWire {

// Accepts printable ASCII other than the blank, the double quote and '$'. A blank would end a
// token, a quote opens a text, and '$' joins service and instance in "Service$instance".
bool IsWord(const char* aText) {
  if (aText == nullptr || aText[0] == '\0') return false;
  size_t theLength = 0;
  for (const char* p = aText; *p != '\0'; ++p, ++theLength) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The length is tested before the current character is counted, so a word of exactly
    // kMaxWordLength characters still passes.
    if (theLength >= kMaxWordLength || c <= 0x20 || c >= 0x7F || c == '"' || c == '$') return false;
  }
  return true;
}

// Null and empty text give the same token, so the difference is lost on the wire. Base64 contains
// neither blanks nor quotes, so Split always sees the result as one token.
std::string Quote(const char* aText) {
  const char* theText = aText != nullptr ? aText : "";
  std::string theToken("\"");
  theToken += yrBase64_Encode(theText, strlen(theText)).str();
  theToken += '"';
  return theToken;
}

bool Unquote(const std::string& aToken, std::string& aText) {
  // The size test comes first because a lone quote is both front and back, and an empty token has
  // neither.
  if (aToken.size() < 2 || aToken.front() != '"' || aToken.back() != '"') return false;
  // Base64 decoding skips white space; a token holds none, so only the alphabet gets through.
  if (!yrBase64_Decode(aToken.data() + 1, aToken.size() - 2, aText)) return false;
  // Texts are handled as C strings, so a decoded zero byte would silently cut the value short when
  // it is next encoded. On this failure aText has already been overwritten; use it only after
  // true.
  return aText.find('\0') == std::string::npos;
}

// Null or empty input is valid and gives no tokens. A leading, trailing or doubled blank fails: in
// "a  b" the second blank sits at theStart, which would make an empty token. After a failure
// aTokens may hold the tokens found so far.
bool Split(const char* aText, std::vector<std::string>& aTokens) {
  aTokens.clear();
  if (aText == nullptr || aText[0] == '\0') return true;
  const char* theStart = aText;
  for (const char* p = aText;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (p == theStart) return false;
      aTokens.emplace_back(theStart, static_cast<size_t>(p - theStart));
      if (*p == '\0') return true;
      theStart = p + 1;
    }
  }
}

bool ParseUnsigned(const std::string& aText, uint32_t aMax, uint32_t& aValue) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits the 64-bit sum, so the loop
  // cannot overflow before the range check. Signs and blanks fail as non-digits, and aValue is
  // untouched on failure.
  if (aText.empty() || aText.size() > 10) return false;
  uint64_t theValue = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    theValue = theValue * 10 + static_cast<uint64_t>(c - '0');
  }
  if (theValue > aMax) return false;
  aValue = static_cast<uint32_t>(theValue);
  return true;
}

// A template T with a number mA of 7 and a text mB of "abc" gives: T mA=7 mB="YWJj". A null record
// gives an empty string, which decoding refuses because there is no template name.
std::string EncodeRecord(const yrSBusRecord* aRecord) {
  if (aRecord == nullptr || aRecord->mTemplate == nullptr) return std::string();
  const yrSBusTemplate* theTemplate = aRecord->mTemplate;
  // Field access is through the template's accessors, which take a non-const record; nothing is written.
  yrSBusRecord* theRecord = const_cast<yrSBusRecord*>(aRecord);
  std::string theText(theTemplate->mName);
  for (size_t i = 0; i < theTemplate->mFieldCount; ++i) {
    const yrSBusField& theField = theTemplate->mFields[i];
    void* theValue = theField.mAccess(theRecord);
    theText += ' ';
    theText += theField.mName;
    theText += '=';
    switch (theField.mType) {
      case kyrSBusField_UInt16: theText += std::to_string(*static_cast<uint16_t*>(theValue)); break;
      case kyrSBusField_UInt32: theText += std::to_string(*static_cast<uint32_t*>(theValue)); break;
      case kyrSBusField_Bool: theText += *static_cast<bool*>(theValue) ? '1' : '0'; break;
      case kyrSBusField_Text: theText += Quote(static_cast<yrCString*>(theValue)->c_str()); break;
    }
  }
  return theText;
}

// Tokens before aFirst are the caller's; everything from there on is read as the record, so
// nothing may follow it. Fields may come in any order, and a repeated one takes its last value.
// The caller owns the result.
yrSBusRecord* DecodeRecord(const yrSBusTemplate* aTemplate, const std::vector<std::string>& aTokens, size_t aFirst) {
  if (aTemplate == nullptr || aFirst >= aTokens.size() || aTokens[aFirst] != aTemplate->mName) return nullptr;
  yrSBusRecord* theRecord = yrSBusRecord_New(aTemplate);
  if (theRecord == nullptr) return nullptr;
  for (size_t t = aFirst + 1; t < aTokens.size(); ++t) {
    const std::string& theToken = aTokens[t];
    // The first '=' is the separator; later ones stay in the value, where Base64 padding needs
    // them.
    const size_t theEqual = theToken.find('=');
    if (theEqual == std::string::npos || theEqual == 0) {
      yrSBusRecord_Delete(theRecord);
      return nullptr;
    }
    const std::string theKey = theToken.substr(0, theEqual);
    const std::string theValue = theToken.substr(theEqual + 1);
    const yrSBusField* theField = nullptr;
    for (size_t i = 0; i < aTemplate->mFieldCount && theField == nullptr; ++i)
      if (theKey == aTemplate->mFields[i].mName) theField = &aTemplate->mFields[i];
    // The value is skipped unchecked, but the token must still have had the key=value shape tested
    // above.
    if (theField == nullptr) continue;  // a newer peer's field
    void* theTarget = theField->mAccess(theRecord);
    uint32_t theNumber = 0;
    std::string theText;
    bool fOk = true;
    switch (theField->mType) {
      case kyrSBusField_UInt16:
        fOk = ParseUnsigned(theValue, 0xFFFFu, theNumber);
        if (fOk) *static_cast<uint16_t*>(theTarget) = static_cast<uint16_t>(theNumber);
        break;
      case kyrSBusField_UInt32:
        fOk = ParseUnsigned(theValue, 0xFFFFFFFFu, theNumber);
        if (fOk) *static_cast<uint32_t*>(theTarget) = theNumber;
        break;
      case kyrSBusField_Bool:
        fOk = theValue == "0" || theValue == "1";
        if (fOk) *static_cast<bool*>(theTarget) = theValue == "1";
        break;
      case kyrSBusField_Text:
        fOk = Unquote(theValue, theText);
        if (fOk) *static_cast<yrCString*>(theTarget) = yrCString(theText);
        break;
    }
    // One bad value rejects the whole record, so callers never get a half-filled one.
    if (!fOk) {
      yrSBusRecord_Delete(theRecord);
      return nullptr;
    }
  }
  return theRecord;
}

}  // namespace yrSBusWire

yrSBusRecord* yrSBusRecord_New(const yrSBusTemplate* aTemplate) {
  if (aTemplate == nullptr || aTemplate->mNew == nullptr) return nullptr;
  return aTemplate->mNew();
}

// The concrete struct is unknown here, so the copy is made field by field through the template. A
// member that the template does not describe keeps whatever mNew gave it. The caller owns the
// copy.
yrSBusRecord* yrSBusRecord_Clone(const yrSBusRecord* aRecord) {
  if (aRecord == nullptr) return nullptr;
  const yrSBusTemplate* theTemplate = aRecord->mTemplate;
  yrSBusRecord* theCopy = yrSBusRecord_New(theTemplate);
  if (theCopy == nullptr) return nullptr;
  yrSBusRecord* theSource = const_cast<yrSBusRecord*>(aRecord);
  for (size_t i = 0; i < theTemplate->mFieldCount; ++i) {
    const yrSBusField& theField = theTemplate->mFields[i];
    void* theFrom = theField.mAccess(theSource);
    void* theTo = theField.mAccess(theCopy);
    switch (theField.mType) {
      case kyrSBusField_UInt16: *static_cast<uint16_t*>(theTo) = *static_cast<uint16_t*>(theFrom); break;
      case kyrSBusField_UInt32: *static_cast<uint32_t*>(theTo) = *static_cast<uint32_t*>(theFrom); break;
      case kyrSBusField_Bool: *static_cast<bool*>(theTo) = *static_cast<bool*>(theFrom); break;
      case kyrSBusField_Text: *static_cast<yrCString*>(theTo) = *static_cast<yrCString*>(theFrom); break;
    }
  }
  return theCopy;
}

// The virtual destructor lets the derived struct's texts be released through the base pointer.
void yrSBusRecord_Delete(yrSBusRecord* aRecord) { delete aRecord; }

bool yrSBusRecord_SetText(yrSBusRecord* aRecord, const char* aField, const char* aValue) {
  if (aRecord == nullptr || aRecord->mTemplate == nullptr || aField == nullptr) return false;
  const yrSBusTemplate* theTemplate = aRecord->mTemplate;
  for (size_t i = 0; i < theTemplate->mFieldCount; ++i) {
    const yrSBusField& theField = theTemplate->mFields[i];
    // The type is checked as well as the name, since the cast below is valid only for a yrCString
    // field.
    if (theField.mType == kyrSBusField_Text && strcmp(theField.mName, aField) == 0) {
      *static_cast<yrCString*>(theField.mAccess(aRecord)) = aValue;
      return true;
    }
  }
  return false;
}

yrCString yrSBusRecord_Encode(const yrSBusRecord* aRecord) { return yrCString(yrSBusWire::EncodeRecord(aRecord)); }

yrSBusRecord* yrSBusRecord_Decode(const yrSBusTemplate* aTemplate, const char* aText) {
  std::vector<std::string> theTokens;
  // The text must be the record alone, with its template name as the first token.
  if (!yrSBusWire::Split(aText, theTokens)) return nullptr;
  return yrSBusWire::DecodeRecord(aTemplate, theTokens, 0);
}
