// Writes a JPEG again as a progressive one (as many cameras and editors write them), at quality 90.
// Usage: ProgressiveJPEG IN OUT
#include <FreeImage.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: ProgressiveJPEG IN OUT\n");
    return 2;
  }
  FreeImage_Initialise(FALSE);
  FIBITMAP* thePicture = FreeImage_Load(FIF_JPEG, argv[1], JPEG_ACCURATE);
  const bool fDone = thePicture != nullptr && FreeImage_Save(FIF_JPEG, thePicture, argv[2], JPEG_PROGRESSIVE | 90);
  if (thePicture != nullptr) FreeImage_Unload(thePicture);
  FreeImage_DeInitialise();
  if (!fDone) fprintf(stderr, "ProgressiveJPEG: cannot write %s from %s\n", argv[2], argv[1]);
  return fDone ? 0 : 1;
}
