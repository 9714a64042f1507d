// Draws the default thumbnail pictures into a directory at build time:
//   MakeDefaultThumbnails DIR
// writes DIR/DefaultThumbnail.jpg (a page), DefaultImageThumbnail.jpg (a landscape), DefaultVideoThumbnail.jpg
// (a film frame with a play sign) and DefaultMusicThumbnail.jpg (a note), each 160 x 160.
#include <FreeImage.h>

#include <math.h>
#include <stdio.h>

#include <string>

namespace {

constexpr int kSize = 160;

struct Colour {
  int r, g, b;
};

// t runs from 0 (all a) to 1 (all b), and the casts cut the fraction off. In Page's background red
// goes from 70 to 40: at row 80, t is 80/159 and 54.9 becomes 54.
Colour Mix(Colour a, Colour b, double t) {
  return {static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
          static_cast<int>(a.b + (b.b - a.b) * t)};
}

// y grows downwards here; FreeImage keeps the bottom row first.
class Canvas {
public:
  Canvas() : mBitmap(FreeImage_Allocate(kSize, kSize, 24)) {}
  ~Canvas() { FreeImage_Unload(mBitmap); }
  // A copy would hold the same bitmap pointer, and both destructors would unload it.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Every shape draws through here, so this one test clips them all, and a shape may run over the
  // edge. Row 0, the top, is stored as FreeImage's row 159.
  void Set(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    // The structure begins with blue, hence the reversed order of the channels.
    RGBQUAD q = {static_cast<BYTE>(c.b), static_cast<BYTE>(c.g), static_cast<BYTE>(c.r), 0};
    FreeImage_SetPixelColor(mBitmap, x, kSize - 1 - y, &q);
  }
  void Gradient(Colour aTop, Colour aBottom) {
    // Dividing by kSize - 1 makes the last row, 159, reach t = 1 and so exactly the bottom colour.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) Set(x, y, Mix(aTop, aBottom, static_cast<double>(y) / (kSize - 1)));
  }
  // The right and lower bounds are left out: the paper from 44, 28 to 116, 132 covers 72 x 104
  // pixels.
  void Rect(int x0, int y0, int x1, int y1, Colour c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c);
  }
  void Disc(double cx, double cy, double r, Colour c) {
    // The loops cover the square around the disc and the distance test picks the pixels, rim
    // included. A radius of 16 around x = 112 paints columns 96 to 128.
    for (int y = static_cast<int>(cy - r); y <= cy + r; ++y)
      for (int x = static_cast<int>(cx - r); x <= cx + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y, c);
  }
  void Triangle(double ax, double ay, double bx, double by, double cx, double cy, Colour c) {
    // The sign tells on which side of the line from point 0 to point 1 the pixel lies; it is 0 on
    // the line itself.
    auto theSide = [](double px, double py, double x0, double y0, double x1, double y1) {
      return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
    };
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        double d0 = theSide(x, y, ax, ay, bx, by), d1 = theSide(x, y, bx, by, cx, cy), d2 = theSide(x, y, cx, cy, ax, ay);
        // Inside, the three signs agree, whichever way round the corners are given. For Film's
        // play sign, pixel 80, 80 gives -432, -360 and -360 and is painted; pixel 60, 80 gives 288
        // and -720 and is left out.
        bool fNegative = d0 < 0 || d1 < 0 || d2 < 0, fPositive = d0 > 0 || d1 > 0 || d2 > 0;
        if (!(fNegative && fPositive)) Set(x, y, c);
      }
  }
  bool Save(const std::string& aPath) { return FreeImage_Save(FIF_JPEG, mBitmap, aPath.c_str(), JPEG_QUALITYGOOD) != FALSE; }

private:
  FIBITMAP* mBitmap;
};

void Page(Canvas& c) {
  c.Gradient({70, 74, 82}, {40, 42, 48});
  const Colour thePaper = {225, 228, 232}, theLine = {150, 156, 166};
  c.Rect(44, 28, 116, 132, thePaper);
  // The corner is first covered in the gradient's top colour, as if cut off, then the turned-down
  // flap is drawn over half of it.
  c.Triangle(96, 28, 116, 28, 116, 48, {70, 74, 82});
  c.Triangle(96, 28, 96, 48, 116, 48, {185, 190, 198});
  for (int y = 60; y < 120; y += 12) c.Rect(54, y, 106, y + 4, theLine);
}

void Landscape(Canvas& c) {
  c.Gradient({90, 150, 220}, {200, 225, 245});
  c.Disc(112, 46, 16, {250, 210, 80});
  c.Triangle(10, 130, 62, 62, 114, 130, {70, 120, 80});
  c.Triangle(60, 130, 104, 82, 150, 130, {50, 100, 64});
  // Drawn last, so that the ground covers the feet of both hills, which reach down to row 130.
  c.Rect(0, 128, kSize, kSize, {60, 110, 60});
}

void Film(Canvas& c) {
  c.Gradient({30, 30, 36}, {16, 16, 20});
  c.Rect(20, 34, 140, 126, {60, 62, 70});
  // Holes start at 26, 42 and so on up to 122, seven in each row; the last ends before 130, inside
  // the strip that ends at 140.
  for (int x = 26; x < 136; x += 16) {
    c.Rect(x, 38, x + 8, 46, {16, 16, 20});
    c.Rect(x, 114, x + 8, 122, {16, 16, 20});
  }
  c.Rect(24, 52, 136, 108, {100, 104, 116});
  c.Triangle(68, 62, 68, 98, 100, 80, {240, 240, 240});
}

void Note(Canvas& c) {
  c.Gradient({120, 70, 150}, {60, 30, 90});
  const Colour theInk = {245, 240, 250};
  c.Disc(64, 112, 14, theInk);
  c.Disc(108, 102, 14, theInk);
  c.Rect(74, 40, 80, 112, theInk);
  c.Rect(118, 30, 124, 102, theInk);
  // The slanted beam is a four-cornered shape made of two triangles, which share the diagonal from
  // 74, 40 to 124, 44.
  c.Triangle(74, 40, 124, 30, 124, 44, theInk);
  c.Triangle(74, 40, 74, 54, 124, 44, theInk);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string theDirectory = argv[1];
  struct Picture {
    const char* mName;
    void (*mDraw)(Canvas&);
  } const kPictures[] = {{"DefaultThumbnail.jpg", Page},
                         {"DefaultImageThumbnail.jpg", Landscape},
                         {"DefaultVideoThumbnail.jpg", Film},
                         {"DefaultMusicThumbnail.jpg", Note}};
  for (const Picture& p : kPictures) {
    // A new canvas for each picture, unloaded at the end of the pass and also on the early return
    // below.
    Canvas theCanvas;
    p.mDraw(theCanvas);
    if (!theCanvas.Save(theDirectory + "/" + p.mName)) {
      fprintf(stderr, "%s: cannot write %s/%s\n", argv[0], theDirectory.c_str(), p.mName);
      // The first failure ends the run; pictures written before it stay in the directory.
      return 1;
    }
  }
  return 0;
}
