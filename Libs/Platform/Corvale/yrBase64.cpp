// Base64, standard alphabet.
#include "yrBase64.h"

#include <stdint.h>

namespace {

// Converts between groups of three bytes and four characters, with a 24-bit value holding each
// group on the way. The encoder indexes this table with 6-bit pieces and DecodeChar computes the
// inverse from character ranges, so the two must stay in step. The decoder collects its output in
// a local string and hands it over only at the end, so a failure halfway leaves the caller's
// string empty.
const char sAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DecodeChar(char aChar) {
  if (aChar >= 'A' && aChar <= 'Z') return aChar - 'A';
  if (aChar >= 'a' && aChar <= 'z') return aChar - 'a' + 26;
  if (aChar >= '0' && aChar <= '9') return aChar - '0' + 52;
  if (aChar == '+') return 62;
  if (aChar == '/') return 63;
  return -1;
}

}  // namespace

yrCString yrBase64_Encode(const void* aData, size_t aSize) {
  yrCString theText;
  if (aData == nullptr) return theText;
  const uint8_t* p = static_cast<const uint8_t*>(aData);
  std::string theOut;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  theOut.reserve((aSize + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= aSize; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    theOut += sAlphabet[(v >> 18) & 63];
    theOut += sAlphabet[(v >> 12) & 63];
    theOut += sAlphabet[(v >> 6) & 63];
    theOut += sAlphabet[v & 63];
  }
  // One byte fills two characters, the second completed with four zero bits: 'A' (0x41) gives 16
  // and 16, hence "QQ==".
  if (aSize - i == 1) {
    uint32_t v = uint32_t{p[i]} << 16;
    theOut += sAlphabet[(v >> 18) & 63];
    theOut += sAlphabet[(v >> 12) & 63];
    theOut += "==";
  } else if (aSize - i == 2) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    theOut += sAlphabet[(v >> 18) & 63];
    theOut += sAlphabet[(v >> 12) & 63];
    theOut += sAlphabet[(v >> 6) & 63];
    theOut += '=';
  }
  return yrCString(theOut);
}

bool yrBase64_Decode(const char* aText, size_t aLength, std::string& aData) {
  aData.clear();
  // Null with length 0 counts as empty text and succeeds.
  if (aText == nullptr) return aLength == 0;
  // Collect the significant characters first; blanks and line breaks are allowed anywhere.
  std::string theChars;
  theChars.reserve(aLength);
  for (size_t i = 0; i < aLength; ++i) {
    char c = aText[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    theChars += c;
  }
  // Tested after the blanks are dropped, so line breaks do not count towards the multiple of 4.
  if (theChars.size() % 4 != 0) return false;
  std::string theOut;
  theOut.reserve(theChars.size() / 4 * 3);
  for (size_t i = 0; i < theChars.size(); i += 4) {
    bool theLast = i + 4 == theChars.size();
    int theValues[4];
    int thePadding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = theChars[i + static_cast<size_t>(k)];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and nothing but padding after it.
        if (!theLast || k < 2) return false;
        ++thePadding;
        // Padding enters v as zero bits so that each group is assembled alike; thePadding then
        // decides how many bytes are kept. "QQ==" gives v = 0x410000 with two places of padding,
        // so only 0x41 is written.
        theValues[k] = 0;
      } else {
        if (thePadding > 0) return false;
        theValues[k] = DecodeChar(c);
        if (theValues[k] < 0) return false;
      }
    }
    uint32_t v = (static_cast<uint32_t>(theValues[0]) << 18) | (static_cast<uint32_t>(theValues[1]) << 12) |
                 (static_cast<uint32_t>(theValues[2]) << 6) | static_cast<uint32_t>(theValues[3]);
    theOut += static_cast<char>((v >> 16) & 0xFF);
    if (thePadding < 2) theOut += static_cast<char>((v >> 8) & 0xFF);
    if (thePadding < 1) theOut += static_cast<char>(v & 0xFF);
  }
  aData.swap(theOut);
  return true;
}
