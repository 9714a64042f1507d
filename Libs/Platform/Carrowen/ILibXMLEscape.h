// Text made fit for XML, in one pass: the one escape that every XML answer goes through (DIDL-Lite,
// SOAP arguments and faults, event values, descriptions).
//
// The five markup characters " ' < > & become entities, or entities escaped once more (afDouble: "&amp;lt;")
// for DIDL-Lite that travels as the text of a SOAP argument. Every piece of text that is no XML 1.0
// character becomes U+FFFD: control bytes other than tab, line feed and carriage return (a NUL too, in a
// counted text), bytes that are no UTF-8 (lone continuation bytes, overlong forms, characters cut short),
// surrogates, code points beyond U+10FFFF, U+FFFE and U+FFFF; one U+FFFD for each longest piece that cannot
// start a character. Tags and file names come with any bytes, and a single one of them would make a whole
// answer unreadable to a strict parser; U+FFFD keeps the rest readable and shows where something was.
//
// A Sink is anything with Append(const char*, size_t). Plain text is found a block at a time and copied in
// whole runs.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "yrUTF8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ILibXMLEscape {

// The bytes that end a run of plain text: below 0x20 (NUL included), above 0x7F, and the five.
struct StopBytes {
  bool mStop[256] = {};
  constexpr StopBytes() {
    for (int c = 0; c < 256; ++c) mStop[c] = c < 0x20 || c >= 0x80;
    for (unsigned char c : {'"', '\'', '<', '>', '&'}) mStop[c] = true;
  }
};
constexpr StopBytes kStopBytes;

inline bool IsStop(char aByte) { return kStopBytes.mStop[static_cast<unsigned char>(aByte)]; }

#if defined(__SSE2__)
// One bit per byte of the block for every stop byte: a signed compare below 0x20 takes the control bytes
// and the bytes above 0x7F at once.
inline unsigned StopBits(__m128i aBlock) {
  const __m128i theHits = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(aBlock, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(aBlock, _mm_set1_epi8('"'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(aBlock, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(aBlock, _mm_set1_epi8('<'))),
                   _mm_or_si128(_mm_cmpeq_epi8(aBlock, _mm_set1_epi8('>')), _mm_cmpeq_epi8(aBlock, _mm_set1_epi8('&')))));
  return static_cast<unsigned>(_mm_movemask_epi8(theHits));
}

// The first stop byte of a NUL-terminated text (its NUL at the latest): its end and its first escape in
// one pass, with no strlen before. The text is read in whole aligned blocks of sixteen bytes, as the C
// library's string functions read: such a block never reaches into a page the text does not touch. The
// bytes of the first block before aText are masked off; those after the NUL are never looked at, but the
// address checker would take their load for an overread, so it leaves this function alone.
__attribute__((no_sanitize_address)) inline const char* FindStop(const char* aText) {
  const uintptr_t theAddress = reinterpret_cast<uintptr_t>(aText);
  const unsigned theOffset = static_cast<unsigned>(theAddress & 15);
  const __m128i* p = reinterpret_cast<const __m128i*>(theAddress - theOffset);
  unsigned theBits = StopBits(_mm_load_si128(p)) >> theOffset;
  if (theBits != 0) return aText + __builtin_ctz(theBits);
  for (;;) {
    ++p;
    theBits = StopBits(_mm_load_si128(p));
    if (theBits != 0) return reinterpret_cast<const char*>(p) + __builtin_ctz(theBits);
  }
}

// The first stop byte in [aText, anEnd), else anEnd; nothing is read at or past anEnd.
inline const char* FindStopIn(const char* aText, const char* anEnd) {
  const char* p = aText;
  for (; anEnd - p >= 16; p += 16) {
    const unsigned theBits = StopBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (theBits != 0) return p + __builtin_ctz(theBits);
  }
  while (p < anEnd && !IsStop(*p)) ++p;
  return p;
}
#else
// A word of eight bytes holds a stop byte when a byte has its high bit, is below 0x20, or xor one of the
// five is zero (the borrow can only mark bytes after a real hit).
inline bool HasStop(uint64_t aWord) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const auto theZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((aWord & kHighs) | ((aWord - kOnes * 0x20) & ~aWord & kHighs) | theZero(aWord ^ (kOnes * '"')) |
          theZero(aWord ^ (kOnes * '\'')) | theZero(aWord ^ (kOnes * '<')) | theZero(aWord ^ (kOnes * '>')) |
          theZero(aWord ^ (kOnes * '&'))) != 0;
}

// The first stop byte in [aText, anEnd), else anEnd: eight bytes at a time, only the word with a hit
// looked at byte by byte. Nothing is read past anEnd.
inline const char* FindStopIn(const char* aText, const char* anEnd) {
  const char* p = aText;
  while (anEnd - p >= 8) {
    uint64_t theWord;
    memcpy(&theWord, p, 8);
    if (HasStop(theWord)) break;
    p += 8;
  }
  while (p < anEnd && !IsStop(*p)) ++p;
  return p;
}

inline const char* FindStop(const char* aText) { return FindStopIn(aText, aText + strlen(aText)); }
#endif

// The entity of one of the five, itself escaped again when afDouble.
template <class Sink>
inline void AppendEntity(Sink& aSink, char aByte, bool afDouble) {
  switch (aByte) {
    case '"':
      if (afDouble) aSink.Append("&amp;quot;", 10); else aSink.Append("&quot;", 6);
      break;
    case '\'':
      if (afDouble) aSink.Append("&amp;apos;", 10); else aSink.Append("&apos;", 6);
      break;
    case '<':
      if (afDouble) aSink.Append("&amp;lt;", 8); else aSink.Append("&lt;", 4);
      break;
    case '>':
      if (afDouble) aSink.Append("&amp;gt;", 8); else aSink.Append("&gt;", 4);
      break;
    default:
      if (afDouble) aSink.Append("&amp;amp;", 9); else aSink.Append("&amp;", 5);
      break;
  }
}

// The walk over a text from its first stop byte on; aText::Next finds the next stop, aText::AtEnd tells the
// end, aText::Room how many bytes from p on belong to the text (at least 4 when unknown).
template <class Sink, class Text>
inline void EscapeFrom(Sink& aSink, const char* aRun, const char* aStop, const Text& aText, bool afDouble) {
  const char* theRun = aRun;
  const char* p = aStop;
  while (!aText.AtEnd(p)) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      size_t theBad = 0;
      const size_t theLength = yrUTF8_CharacterAt(p, aText.Room(p), kyrUTF8_XMLText, &theBad);
      if (theLength != 0) {
        p += theLength;  // a valid character stays in the run
      } else {
        if (p > theRun) aSink.Append(theRun, static_cast<size_t>(p - theRun));
        aSink.Append(kyrUTF8_Replacement, 3);
        p += theBad;
        theRun = p;
      }
      if (!aText.AtEnd(p) && static_cast<unsigned char>(*p) >= 0x80) continue;  // more of the same script
    } else if (c == '\t' || c == '\n' || c == '\r') {
      ++p;
    } else {
      if (p > theRun) aSink.Append(theRun, static_cast<size_t>(p - theRun));
      if (c < 0x20)
        aSink.Append(kyrUTF8_Replacement, 3);
      else
        AppendEntity(aSink, *p, afDouble);
      theRun = ++p;
    }
    p = aText.Next(p);
  }
  if (p > theRun) aSink.Append(theRun, static_cast<size_t>(p - theRun));
}

// A NUL-terminated text.
struct Terminated {
  static const char* Next(const char* p) { return FindStop(p); }
  static bool AtEnd(const char* p) { return *p == '\0'; }
  static size_t Room(const char*) { return 4; }
};

// A counted text.
struct Counted {
  const char* mEnd;
  const char* Next(const char* p) const { return FindStopIn(p, mEnd); }
  bool AtEnd(const char* p) const { return p == mEnd; }
  size_t Room(const char* p) const { return static_cast<size_t>(mEnd - p); }
};

// A NUL-terminated text (null writes nothing). Most texts need nothing done: they are found so at once
// and copied whole.
template <class Sink>
__attribute__((always_inline)) inline void Escape(Sink& aSink, const char* aText, bool afDouble) {
  if (aText == nullptr) return;
  const char* const theStop = FindStop(aText);
  if (*theStop == '\0') {
    if (theStop != aText) aSink.Append(aText, static_cast<size_t>(theStop - aText));
    return;
  }
  EscapeFrom(aSink, aText, theStop, Terminated(), afDouble);
}

// aLength bytes from aText, NULs included.
template <class Sink>
inline void Escape(Sink& aSink, const char* aText, size_t aLength, bool afDouble) {
  if (aText == nullptr || aLength == 0) return;
  const Counted theText{aText + aLength};
  EscapeFrom(aSink, aText, FindStopIn(aText, theText.mEnd), theText, afDouble);
}

}  // namespace ILibXMLEscape
