// Picture operations FreeImage lacks.
#pragma once

#include <FreeImage.h>

// Reduces a source stride this long at most, in source pixels per destination pixel: a stronger reduction
// samples only the first (32 x destination size) source pixels.
#define kFreeImageExt_RescaleFastMaxStep 32

// Nearest-neighbour rescale in integer fixed point: fast and unfiltered. Sources of 8 bits (with their
// palette), 15, 16 and 32 bits per pixel; other depths give null, as do a size of 0 and a null source.
// The filter is accepted for symmetry with FreeImage_Rescale and not used. The caller unloads the result.
FIBITMAP* FreeImageExt_RescaleFast(FIBITMAP* aSource, int aWidth, int aHeight, FREE_IMAGE_FILTER aFilter);
