// Settings obfuscation: Base64 of RC4.
#include "yrObfuscate.h"

#include <string.h>

#include <string>

#include "yrBase64.h"
#include "yrRC4.h"

// Null text is encoded like empty text, whereas a null or empty key gives an empty result.
yrCString yrObfuscate_Encode(const char* aText, const char* aKey) {
  std::string theText(aText != nullptr ? aText : "");
  if (aKey == nullptr || aKey[0] == '\0') return yrCString();
  std::string theCipher(theText.size(), '\0');
  yrRC4_Crypt(aKey, strlen(aKey), theText.data(), &theCipher[0], theText.size());
  return yrBase64_Encode(theCipher.data(), theCipher.size());
}

bool yrObfuscate_Decode(const char* aStored, yrCString& aText, const char* aKey) {
  // Emptied first, so every failure below leaves it empty.
  aText.Empty();
  if (aKey == nullptr || aKey[0] == '\0') return false;
  std::string theCipher;
  if (!yrBase64_Decode(aStored != nullptr ? aStored : "", theCipher)) return false;
  std::string theClear(theCipher.size(), '\0');
  yrRC4_Crypt(aKey, strlen(aKey), theCipher.data(), &theClear[0], theCipher.size());
  if (theClear.find('\0') != std::string::npos) return false;
  aText = yrCString(theClear);
  return true;
}
