/*
 * Decodes MPEG audio frame headers and uses them to find where audio starts and to read the Xing
 * or Info block of a frame; a seek table then turns a playing time into a byte offset. The frame
 * search runs the header parser on a candidate and on what follows it, and the Xing reader relies
 * on the version, channels and length the parser filled in. No state is kept between calls.
 */
#include "yrMPEGAudio.h"

#include <string.h>

namespace {

uint32_t BE32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

bool yrMPEGAudio_ParseHeader(const unsigned char* p, yrMPEGAudioFrame& aFrame) {
  static const uint16_t kRates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // V1 L1
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // V1 L2
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // V1 L3
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // V2 L1
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // V2 L2, L3
  };
  static const uint32_t kSampleRates[3] = {44100, 48000, 32000};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  unsigned theVersionBits = (p[1] >> 3) & 3;
  unsigned theLayerBits = (p[1] >> 1) & 3;
  unsigned theRateIndex = p[2] >> 4;
  unsigned theFrequencyIndex = (p[2] >> 2) & 3;
  // Refusing the reserved values also keeps the table lookups below in range. Rate index 0 (free
  // format) states no bit rate, so no frame length could be computed from it.
  if (theVersionBits == 1 || theLayerBits == 0 || theRateIndex == 0 || theRateIndex == 15 || theFrequencyIndex == 3)
    return false;
  aFrame.mVersion = theVersionBits == 3 ? 1 : (theVersionBits == 2 ? 2 : 25);
  aFrame.mLayer = 4 - theLayerBits;
  unsigned theTable = aFrame.mVersion == 1 ? aFrame.mLayer - 1 : (aFrame.mLayer == 1 ? 3 : 4);
  aFrame.mBitRate = kRates[theTable][theRateIndex] * 1000u;
  aFrame.mSampleRate = kSampleRates[theFrequencyIndex] >> (aFrame.mVersion == 1 ? 0 : (aFrame.mVersion == 2 ? 1 : 2));
  aFrame.mChannels = (p[3] >> 6) == 3 ? 1 : 2;
  uint32_t thePadding = (p[2] >> 1) & 1;
  if (aFrame.mLayer == 1) {
    aFrame.mSamples = 384;
    // Layer 1 counts in slots of 4 bytes: the division rounds down before the multiplication, and
    // padding adds 4 bytes, not 1.
    aFrame.mLength = (12 * aFrame.mBitRate / aFrame.mSampleRate + thePadding) * 4;
  } else {
    aFrame.mSamples = (aFrame.mLayer == 3 && aFrame.mVersion != 1) ? 576 : 1152;
    // Version 1, layer 3 at 128000 bits/s and 44100 Hz: 144 * 128000 / 44100 gives 417 bytes, 418
    // with padding.
    aFrame.mLength = aFrame.mSamples / 8 * aFrame.mBitRate / aFrame.mSampleRate + thePadding;
  }
  return aFrame.mLength >= 4;
}

size_t yrMPEGAudio_FindFrame(const unsigned char* p, size_t aLength, bool afEndIsAudioEnd, yrMPEGAudioFrame* aFrame) {
  yrMPEGAudioFrame theFrame, theNext;
  for (size_t i = 0; i + 4 <= aLength; ++i) {
    if (p[i] != 0xFF || !yrMPEGAudio_ParseHeader(p + i, theFrame)) continue;
    const size_t theFollowing = i + theFrame.mLength;
    // A sync pattern can turn up by chance inside other data, so a lone header is not enough.
    if ((afEndIsAudioEnd && theFollowing == aLength) ||
        (theFollowing + 4 <= aLength && yrMPEGAudio_ParseHeader(p + theFollowing, theNext) && theNext.SameStream(theFrame))) {
      if (aFrame != nullptr) *aFrame = theFrame;
      return i;
    }
  }
  return aLength;
}

yrMPEGAudioXing yrMPEGAudio_ReadXing(const unsigned char* p, size_t aLength, const yrMPEGAudioFrame& aFrame) {
  yrMPEGAudioXing theXing;
  // The tag sits after the 4 header bytes and the side information, so at offset 36 for version 1
  // stereo.
  const size_t theSideInfo = aFrame.mVersion == 1 ? (aFrame.mChannels == 1 ? 17 : 32) : (aFrame.mChannels == 1 ? 9 : 17);
  const size_t theStart = 4 + theSideInfo;
  if (theStart + 8 > aLength || theStart + 8 > aFrame.mLength) return theXing;
  const unsigned char* x = p + theStart;
  if (memcmp(x, "Xing", 4) != 0 && memcmp(x, "Info", 4) != 0) return theXing;
  theXing.mfFound = true;
  theXing.mfInfo = memcmp(x, "Info", 4) == 0;
  const uint32_t theFlags = BE32(x + 4);
  size_t theField = theStart + 8;
  const size_t theEnd = aLength < aFrame.mLength ? aLength : aFrame.mLength;
  // Fields follow in flag order and an absent one takes no room, so theField moves only past those
  // present. A cut block still returns mfFound with what was read so far.
  if ((theFlags & 1) != 0) {
    if (theField + 4 > theEnd) return theXing;
    theXing.mFrames = BE32(p + theField);
    theField += 4;
  }
  if ((theFlags & 2) != 0) {
    if (theField + 4 > theEnd) return theXing;
    theXing.mBytes = BE32(p + theField);
    theField += 4;
  }
  if ((theFlags & 4) != 0 && theField + 100 <= theEnd) {
    memcpy(theXing.mTable, p + theField, 100);
    theXing.mfTable = true;
  }
  return theXing;
}

std::string yrMPEGAudio_TableToText(const unsigned char aTable[100]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string theText;
  theText.reserve(200);
  for (int i = 0; i < 100; ++i) {
    theText += kDigits[aTable[i] >> 4];
    theText += kDigits[aTable[i] & 15];
  }
  return theText;
}

bool yrMPEGAudio_TableFromText(const char* aText, unsigned char aTable[100]) {
  if (aText == nullptr || strlen(aText) != 200) return false;
  auto theDigit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1));
  };
  // A bad digit stops midway with earlier entries already overwritten, so aTable is usable only
  // after true.
  for (int i = 0; i < 100; ++i) {
    const int theHigh = theDigit(aText[2 * i]), theLow = theDigit(aText[2 * i + 1]);
    if (theHigh < 0 || theLow < 0) return false;
    aTable[i] = static_cast<unsigned char>(theHigh * 16 + theLow);
  }
  return true;
}

yruint64 yrMPEGAudio_TableOffset(const unsigned char aTable[100], yruint64 aTime, yruint64 aDuration, yruint64 aBytes) {
  if (aDuration == 0 || aBytes == 0) return 0;
  double thePercent = static_cast<double>(aTime) * 100.0 / static_cast<double>(aDuration);
  if (thePercent < 0) thePercent = 0;
  if (thePercent > 100) thePercent = 100;
  int theIndex = static_cast<int>(thePercent);
  if (theIndex > 99) theIndex = 99;
  // The table has no point for the end, so 256 serves after the last one. With entries 2 and 3
  // holding 4 and 8, time 25 of 1000 is 2.5 percent, share 6/256, or byte 600 of 25600.
  const double theLow = aTable[theIndex], theHigh = theIndex < 99 ? aTable[theIndex + 1] : 256.0;
  const double theShare = (theLow + (theHigh - theLow) * (thePercent - theIndex)) / 256.0;
  const double theOffset = theShare * static_cast<double>(aBytes);
  return theOffset <= 0 ? 0 : (theOffset >= static_cast<double>(aBytes) ? aBytes : static_cast<yruint64>(theOffset));
}
