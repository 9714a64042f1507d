// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "yrCString.h"

#define kyrMD5_DigestSize 16

// The state of one digest in progress, carried between calls by the caller.
struct yrMD5Context {
  uint32_t mState[4];
  // Bits fed so far. It also tells how much of mBuffer is filled, so there is no separate fill
  // counter.
  uint64_t mBitCount;
  uint8_t mBuffer[64];
};

// Call order: yrMD5_Init, yrMD5_Update for each piece, then yrMD5_Final.
void yrMD5_Init(yrMD5Context* aContext);
void yrMD5_Update(yrMD5Context* aContext, const void* aData, size_t aSize);
void yrMD5_Final(yrMD5Context* aContext, uint8_t aDigest[kyrMD5_DigestSize]);

void yrMD5_Digest(const void* aData, size_t aSize, uint8_t aDigest[kyrMD5_DigestSize]);
// 32 lower-case hex digits.
yrCString yrMD5_DigestHex(const void* aData, size_t aSize);

void yrHMACMD5(const void* aKey, size_t aKeySize, const void* aData, size_t aSize,
               uint8_t aDigest[kyrMD5_DigestSize]);
yrCString yrHMACMD5_Hex(const void* aKey, size_t aKeySize, const void* aData, size_t aSize);

// Lower-case hex text of any bytes.
yrCString yrHex_Encode(const void* aData, size_t aSize);
