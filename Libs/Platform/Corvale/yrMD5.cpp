// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104).
#include "yrMD5.h"

#include <string.h>

namespace {

// One constant for each of the 64 steps, picked by the step number in Transform; the order is part
// of the algorithm.
constexpr uint32_t sK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts, four to a round and repeated. They lie between 4 and 23, within what
// RotateLeft can take.
constexpr uint8_t sShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into aState. Callers hand over full blocks; yrMD5_Update collects
// shorter pieces first.
void Transform(uint32_t aState[4], const uint8_t aBlock[64]) {
  uint32_t M[16];
  // Words are put together byte by byte, lowest first, so the result depends neither on the
  // machine's byte order nor on aBlock's alignment.
  for (int i = 0; i < 16; ++i)
    M[i] = uint32_t{aBlock[i * 4]} | (uint32_t{aBlock[i * 4 + 1]} << 8) | (uint32_t{aBlock[i * 4 + 2]} << 16) |
           (uint32_t{aBlock[i * 4 + 3]} << 24);
  uint32_t a = aState[0], b = aState[1], c = aState[2], d = aState[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round uses the 16 words once in its own order. This one starts at word 1 (5 * 16 + 1
      // = 81, 81 % 16 = 1), then takes 6 and 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is needed for a after d has been overwritten.
    uint32_t theTemp = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + sK[i] + M[g], sShift[i]);
    a = theTemp;
  }
  // Added to the old state rather than replacing it, which chains each block to those before it.
  aState[0] += a;
  aState[1] += b;
  aState[2] += c;
  aState[3] += d;
}

}  // namespace

void yrMD5_Init(yrMD5Context* aContext) {
  aContext->mState[0] = 0x67452301;
  aContext->mState[1] = 0xefcdab89;
  aContext->mState[2] = 0x98badcfe;
  aContext->mState[3] = 0x10325476;
  aContext->mBitCount = 0;
}

void yrMD5_Update(yrMD5Context* aContext, const void* aData, size_t aSize) {
  if (aData == nullptr || aSize == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(aData);
  // Bytes waiting in mBuffer, worked out before the count is raised. After 70 bytes the count is
  // 560 bits: 560 >> 3 = 70, and 70 & 63 = 6.
  size_t theUsed = static_cast<size_t>((aContext->mBitCount >> 3) & 63);
  aContext->mBitCount += static_cast<uint64_t>(aSize) << 3;
  if (theUsed > 0) {
    size_t theTake = 64 - theUsed < aSize ? 64 - theUsed : aSize;
    memcpy(aContext->mBuffer + theUsed, p, theTake);
    p += theTake;
    aSize -= theTake;
    // The block is still not full, so the bytes wait for the next call.
    if (theUsed + theTake < 64) return;
    Transform(aContext->mState, aContext->mBuffer);
  }
  // Full blocks are read straight from the caller's data without passing through mBuffer.
  while (aSize >= 64) {
    Transform(aContext->mState, p);
    p += 64;
    aSize -= 64;
  }
  // Fewer than 64 bytes remain and mBuffer has no waiting bytes here, so they go to its start.
  if (aSize > 0) memcpy(aContext->mBuffer, p, aSize);
}

void yrMD5_Final(yrMD5Context* aContext, uint8_t aDigest[kyrMD5_DigestSize]) {
  // Taken before padding, because the yrMD5_Update calls below raise mBitCount as well.
  uint64_t theBits = aContext->mBitCount;
  uint8_t theLength[8];
  for (int i = 0; i < 8; ++i) theLength[i] = static_cast<uint8_t>(theBits >> (8 * i));
  static const uint8_t sPadding[64] = {0x80};
  size_t theUsed = static_cast<size_t>((theBits >> 3) & 63);
  // Pads to 56 bytes within a block, leaving 8 for the length. With 55 used it adds 1 byte; with
  // 60 used it adds 60, since 60 + 60 + 8 = 128 fills two blocks. The result is 1 to 64, so
  // sPadding is long enough.
  size_t thePad = theUsed < 56 ? 56 - theUsed : 120 - theUsed;
  yrMD5_Update(aContext, sPadding, thePad);
  yrMD5_Update(aContext, theLength, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) aDigest[i * 4 + k] = static_cast<uint8_t>(aContext->mState[i] >> (8 * k));
  // The cleared state is not a valid start; yrMD5_Init must run before the context is used again.
  memset(aContext, 0, sizeof *aContext);
}

void yrMD5_Digest(const void* aData, size_t aSize, uint8_t aDigest[kyrMD5_DigestSize]) {
  yrMD5Context theContext;
  yrMD5_Init(&theContext);
  yrMD5_Update(&theContext, aData, aSize);
  yrMD5_Final(&theContext, aDigest);
}

yrCString yrMD5_DigestHex(const void* aData, size_t aSize) {
  uint8_t theDigest[kyrMD5_DigestSize];
  yrMD5_Digest(aData, aSize, theDigest);
  return yrHex_Encode(theDigest, sizeof theDigest);
}

void yrHMACMD5(const void* aKey, size_t aKeySize, const void* aData, size_t aSize,
               uint8_t aDigest[kyrMD5_DigestSize]) {
  // A key over 64 bytes is replaced by its 16-byte digest; in either case the rest of the block
  // stays zero.
  uint8_t theKey[64] = {0};
  if (aKeySize > 64) {
    yrMD5_Digest(aKey, aKeySize, theKey);
  } else if (aKey != nullptr && aKeySize > 0) {
    memcpy(theKey, aKey, aKeySize);
  }
  uint8_t thePad[64];
  for (int i = 0; i < 64; ++i) thePad[i] = theKey[i] ^ 0x36;
  uint8_t theInner[kyrMD5_DigestSize];
  yrMD5Context theContext;
  yrMD5_Init(&theContext);
  yrMD5_Update(&theContext, thePad, 64);
  yrMD5_Update(&theContext, aData, aSize);
  yrMD5_Final(&theContext, theInner);
  // Built from theKey again, which is why the first pad went into a separate array.
  for (int i = 0; i < 64; ++i) thePad[i] = theKey[i] ^ 0x5c;
  // yrMD5_Final cleared the context, so the outer pass has to start afresh.
  yrMD5_Init(&theContext);
  yrMD5_Update(&theContext, thePad, 64);
  yrMD5_Update(&theContext, theInner, sizeof theInner);
  yrMD5_Final(&theContext, aDigest);
}

yrCString yrHMACMD5_Hex(const void* aKey, size_t aKeySize, const void* aData, size_t aSize) {
  uint8_t theDigest[kyrMD5_DigestSize];
  yrHMACMD5(aKey, aKeySize, aData, aSize, theDigest);
  return yrHex_Encode(theDigest, sizeof theDigest);
}

yrCString yrHex_Encode(const void* aData, size_t aSize) {
  static const char sDigits[] = "0123456789abcdef";
  yrCString theText;
  const uint8_t* p = static_cast<const uint8_t*>(aData);
  // Null data gives an empty text. The high half of a byte comes first: 0x4F becomes "4f".
  for (size_t i = 0; p != nullptr && i < aSize; ++i) {
    theText += sDigits[p[i] >> 4];
    theText += sDigits[p[i] & 15];
  }
  return theText;
}
