// Byte-order readers for the in-house parsers (callers check lengths first).
#pragma once

#include <stdint.h>

inline uint16_t Dovrane_BE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The top byte is zero, so the result is at most 16777215.
inline uint32_t Dovrane_BE24(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t Dovrane_BE32(const unsigned char* p) {
  // The casts matter: a plain byte is promoted to signed int, where shifting 0x80 or more by 24
  // reaches the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t Dovrane_BE64(const unsigned char* p) {
  return (static_cast<uint64_t>(Dovrane_BE32(p)) << 32) | Dovrane_BE32(p + 4);
}
inline uint16_t Dovrane_LE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Used for APE tags and FLAC comments, whose numbers are little-endian.
inline uint32_t Dovrane_LE32(const unsigned char* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// ID3v2 "syncsafe" integer: 7 bits per byte.
inline uint32_t Dovrane_SyncSafe32(const unsigned char* p) {
  // Top bits are masked off unchecked, so the result stays below 268435456. The bytes 00 00 02 01
  // give 257.
  return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14) |
         (static_cast<uint32_t>(p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}
