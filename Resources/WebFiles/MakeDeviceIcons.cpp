// Draws the device icons that the device description lists, at build time:
//   MakeDeviceIcons DIR
// writes DIR/smallIco.jpg and DIR/smallIco.png (48 x 48), DIR/largeIco.jpg and DIR/largeIco.png (120 x 120),
// all 24 bits deep: a rounded tile with a play sign.
#include <FreeImage.h>

#include <math.h>
#include <stdio.h>

#include <string>

namespace {

// Channels run from 0 to 255 and stay fractional, so the blends are rounded once, when the pixel
// is stored.
struct Colour {
  double r, g, b;
};

// Coverage of a pixel by the shape, from 4 x 4 samples, so that small icons keep smooth edges.
template <typename Inside>
double Coverage(int x, int y, Inside anInside) {
  int theHits = 0;
  // The samples sit at offsets 0.125, 0.375, 0.625 and 0.875 in each direction; 8 hits of 16 give
  // a coverage of 0.5.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (anInside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0)) ++theHits;
  return theHits / 16.0;
}

// Draws one icon and saves it. False when the bitmap cannot be allocated or the file cannot be
// written.
bool Draw(int aSize, const std::string& aPath, FREE_IMAGE_FORMAT aFormat, int aFlags) {
  FIBITMAP* theBitmap = FreeImage_Allocate(aSize, aSize, 24);
  if (theBitmap == nullptr) return false;
  const double s = aSize;
  const Colour theBackground = {255, 255, 255}, theTop = {40, 110, 190}, theBottom = {20, 60, 120},
               theSign = {245, 245, 245};
  // Lengths are fractions of the size, so both icon sizes show the same picture. At 48 pixels the
  // radius is 8.64 and the margin 1.92.
  const double theRadius = s * 0.18, theMargin = s * 0.04;
  auto theTile = [&](double px, double py) {
    // Centres of the corner circles, the same for both axes because the tile is square: 10.56 and
    // 37.44 at 48 pixels.
    const double x0 = theMargin + theRadius, x1 = s - theMargin - theRadius;
    // How far the point lies beyond the nearer centre, 0 between them. Both distances are non-zero
    // just in the corners, which is where the circle test below cuts the tile.
    const double dx = px < x0 ? x0 - px : (px > x1 ? px - x1 : 0);
    const double dy = py < x0 ? x0 - py : (py > x1 ? py - x1 : 0);
    return px >= theMargin && px <= s - theMargin && py >= theMargin && py <= s - theMargin &&
           dx * dx + dy * dy <= theRadius * theRadius;
  };
  // Play sign: a triangle pointing right, centred.
  const double ax = s * 0.38, ay = s * 0.28, bx = s * 0.38, by = s * 0.72, cx = s * 0.74, cy = s * 0.5;
  // Cross product of the edge and the point: its sign tells the side of the edge, and 0 means on
  // it.
  auto theSide = [](double px, double py, double x0, double y0, double x1, double y1) {
    return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
  };
  auto thePlay = [&](double px, double py) {
    const double d0 = theSide(px, py, ax, ay, bx, by), d1 = theSide(px, py, bx, by, cx, cy),
                 d2 = theSide(px, py, cx, cy, ax, ay);
    // Inside when no two sides disagree in sign, whichever way round the corners are listed; a
    // point on an edge counts as inside.
    return !((d0 < 0 || d1 < 0 || d2 < 0) && (d0 > 0 || d1 > 0 || d2 > 0));
  };
  for (int y = 0; y < aSize; ++y) {
    for (int x = 0; x < aSize; ++x) {
      // Runs from 0 in the top row to exactly 1 in the last one (47 / 47 at 48 pixels).
      const double t = y / (s - 1);
      const Colour theFill = {theTop.r + (theBottom.r - theTop.r) * t, theTop.g + (theBottom.g - theTop.g) * t,
                              theTop.b + (theBottom.b - theTop.b) * t};
      const double theTileCover = Coverage(x, y, theTile), thePlayCover = Coverage(x, y, thePlay);
      // The tile is blended over the background first, then the sign over that result, so the
      // sign's soft edges mix with the tile's colour.
      Colour c = {theBackground.r + (theFill.r - theBackground.r) * theTileCover,
                  theBackground.g + (theFill.g - theBackground.g) * theTileCover,
                  theBackground.b + (theFill.b - theBackground.b) * theTileCover};
      c = {c.r + (theSign.r - c.r) * thePlayCover, c.g + (theSign.g - c.g) * thePlayCover,
           c.b + (theSign.b - c.b) * thePlayCover};
      // Filled by position: blue, green, red, reserved. Each blend lies between two colours, so
      // the rounded values fit a byte.
      RGBQUAD q = {static_cast<BYTE>(lround(c.b)), static_cast<BYTE>(lround(c.g)), static_cast<BYTE>(lround(c.r)), 0};
      // FreeImage keeps the bottom row first.
      FreeImage_SetPixelColor(theBitmap, x, aSize - 1 - y, &q);
    }
  }
  const bool fSaved = FreeImage_Save(aFormat, theBitmap, aPath.c_str(), aFlags) != FALSE;
  FreeImage_Unload(theBitmap);
  return fSaved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string theDirectory = argv[1];
  struct Icon {
    const char* mName;
    int mSize;
    FREE_IMAGE_FORMAT mFormat;
    int mFlags;
  } const kIcons[] = {{"smallIco.jpg", 48, FIF_JPEG, JPEG_QUALITYSUPERB},
                      {"largeIco.jpg", 120, FIF_JPEG, JPEG_QUALITYSUPERB},
                      {"smallIco.png", 48, FIF_PNG, PNG_DEFAULT},
                      {"largeIco.png", 120, FIF_PNG, PNG_DEFAULT}};
  FreeImage_Initialise(FALSE);
  int theResult = 0;
  // A failed icon does not stop the others; the exit code becomes 1 and the build can see it.
  for (const Icon& theIcon : kIcons) {
    const std::string thePath = theDirectory + "/" + theIcon.mName;
    if (!Draw(theIcon.mSize, thePath, theIcon.mFormat, theIcon.mFlags)) {
      fprintf(stderr, "MakeDeviceIcons: cannot write %s\n", thePath.c_str());
      theResult = 1;
    }
  }
  FreeImage_DeInitialise();
  return theResult;
}
