/*
 * Rescales a bitmap by copying whole pixels, with no averaging. StepOf turns the size ratio of one
 * axis into a fixed-point step; the rescale follows these steps through the source and shifts the
 * fraction away to get a row or column. The checks on sizes and pixels must stay ahead of StepOf,
 * which divides by them.
 */
#include "FreeImageExt.h"

#include <stdint.h>
#include <string.h>

#include "yrLog.h"

namespace {

constexpr int kFixedBits = 13;  // positions in source pixels x 8192
constexpr double kFixedOne = 1 << kFixedBits;
constexpr double kMaxStep = kFreeImageExt_RescaleFastMaxStep * kFixedOne;

// Fixed-point source step per destination pixel, never more than the maximum stride.
int64_t StepOf(int aDestination, unsigned aSource) {
  const double theScale = static_cast<double>(aDestination) / aSource;
  const double theStep = kFixedOne / theScale;
  // Enlarging 100 pixels to 200 gives 4096, half a pixel, so each source column is taken twice.
  // Reducing 6400 to 100 would need 64 pixels a step and is held at 32: the last column, 99, then
  // reads source column 3168.
  return static_cast<int64_t>(theStep > kMaxStep ? kMaxStep : theStep);
}

}  // namespace

FIBITMAP* FreeImageExt_RescaleFast(FIBITMAP* aSource, int aWidth, int aHeight, FREE_IMAGE_FILTER /*aFilter*/) {
  if (aWidth <= 0 || aHeight <= 0) {
    _yrAssert("FreeImageExt_RescaleFast: Requesting scaling with factor 0", __FILE__, __LINE__);
    return nullptr;
  }
  if (aSource == nullptr) {
    _yrAssert("FreeImageExt_RescaleFast: NULL Image source", __FILE__, __LINE__);
    return nullptr;
  }
  const unsigned theBPP = FreeImage_GetBPP(aSource);
  size_t thePixelSize;
  switch (theBPP) {
    case 8: thePixelSize = 1; break;
    // 15-bit pixels also take two bytes each.
    case 15:
    case 16: thePixelSize = 2; break;
    case 32: thePixelSize = 4; break;
    default:
      _yrAssert("FreeImageExt_RescaleFast: 24bpp not supported in FreeImageExt_RescaleFast", __FILE__, __LINE__);
      return nullptr;
  }
  const unsigned theSourceWidth = FreeImage_GetWidth(aSource);
  const unsigned theSourceHeight = FreeImage_GetHeight(aSource);
  if (theSourceWidth == 0 || theSourceHeight == 0 || !FreeImage_HasPixels(aSource)) return nullptr;
  // The masks carry over how a 16-bit pixel is split into colours; the pixels are copied as raw
  // bytes and would otherwise be read differently.
  FIBITMAP* theResult = FreeImage_Allocate(aWidth, aHeight, theBPP, FreeImage_GetRedMask(aSource),
                                           FreeImage_GetGreenMask(aSource), FreeImage_GetBlueMask(aSource));
  if (theResult == nullptr) return nullptr;
  // 8-bit pixels are indexes, so they keep their colours only together with the source's palette.
  if (theBPP == 8 && FreeImage_GetPalette(aSource) != nullptr && FreeImage_GetPalette(theResult) != nullptr)
    memcpy(FreeImage_GetPalette(theResult), FreeImage_GetPalette(aSource),
           sizeof(RGBQUAD) * FreeImage_GetColorsUsed(aSource));

  // 64-bit positions: large pictures neither wrap around nor reach outside the source.
  const int64_t theStepX = StepOf(aWidth, theSourceWidth);
  const int64_t theStepY = StepOf(aHeight, theSourceHeight);
  for (int y = 0; y < aHeight; ++y) {
    // Scan lines count from the bottom in both bitmaps, so the picture keeps its way up.
    const uint64_t theSourceRow = static_cast<uint64_t>(theStepY * y) >> kFixedBits;
    if (theSourceRow >= theSourceHeight) continue;  // left at the allocation's zero
    const BYTE* theFrom = FreeImage_GetScanLine(aSource, static_cast<int>(theSourceRow));
    BYTE* theTo = FreeImage_GetScanLine(theResult, y);
    int64_t theX = 0;
    for (int x = 0; x < aWidth; ++x, theX += theStepX) {
      const uint64_t theSourceColumn = static_cast<uint64_t>(theX) >> kFixedBits;
      // Columns only grow along a row, so nothing further on can be inside the source either.
      if (theSourceColumn >= theSourceWidth) break;
      memcpy(theTo + x * thePixelSize, theFrom + theSourceColumn * thePixelSize, thePixelSize);
    }
  }
  return theResult;
}
