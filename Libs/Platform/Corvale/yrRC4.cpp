// RC4 stream cipher.
#include "yrRC4.h"

#include <utility>

// Builds a 256-byte permutation from the key, then XORs each input byte with one byte drawn from
// it, so a second run with the same key restores the input.
bool yrRC4_Crypt(const void* aKey, size_t aKeyLength, const void* anIn, void* aOut, size_t aLength) {
  if (aKey == nullptr || aKeyLength == 0) return false;
  if (aLength > 0 && (anIn == nullptr || aOut == nullptr)) return false;
  const uint8_t* theKey = static_cast<const uint8_t*>(aKey);
  uint8_t S[256];
  for (int i = 0; i < 256; ++i) S[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (size_t i = 0; i < 256; ++i) {
    // Key bytes repeat when the key is short; those past the 256th have no effect.
    j = static_cast<uint8_t>(j + S[i] + theKey[i % aKeyLength]);
    std::swap(S[i], S[j]);
  }
  const uint8_t* theIn = static_cast<const uint8_t*>(anIn);
  uint8_t* theOut = static_cast<uint8_t*>(aOut);
  uint8_t i = 0;
  j = 0;
  for (size_t n = 0; n < aLength; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + S[i]);
    std::swap(S[i], S[j]);
    theOut[n] = theIn[n] ^ S[static_cast<uint8_t>(S[i] + S[j])];
  }
  return true;
}
