// Picture parsers: sizes from the file headers, EXIF date, orientation and thumbnail through libexif.
#include <stdlib.h>
#include <string.h>

#include <libexif/exif-data.h>

#include <memory>
#include <string>

#include "DovraneBytes.h"
#include "DovraneParsers.h"
#include "yrDLNAProfiles.h"
#include "yrMediaTags.h"

namespace {

// Picture sizes above this are not believed (a corrupt header).
constexpr uint32_t kMaxPictureSide = 65535;
// Markers walked before giving up on finding the frame header.
constexpr int kMaxJPEGSegments = 512;

// Lets a unique_ptr drop the libexif reference on every way out of ReadExif.
struct ExifDataReleaser {
  void operator()(ExifData* aData) const { exif_data_unref(aData); }
};

// Gives an empty string for a missing entry, which is how libexif reports an absent tag, or for
// one that is not ASCII. The length is bounded by the entry's size because EXIF text may lack its
// terminating NUL.
std::string ExifText(ExifEntry* anEntry) {
  if (anEntry == nullptr || anEntry->format != EXIF_FORMAT_ASCII || anEntry->data == nullptr) return std::string();
  size_t theLength = strnlen(reinterpret_cast<const char*>(anEntry->data), anEntry->size);
  return std::string(reinterpret_cast<const char*>(anEntry->data), theLength);
}

// aPayload is the APP1 segment after its length field ("Exif\0\0" + TIFF data), found at aPayloadOffset.
void ReadExif(yrMediaInfo& anInfo, const unsigned char* aPayload, size_t aLength, yruint64 aPayloadOffset) {
  std::unique_ptr<ExifData, ExifDataReleaser> theData(exif_data_new());
  if (!theData) return;
  // Read as is: no fixing up of entries, no maker-note work we do not need.
  exif_data_unset_option(theData.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // libexif expects the block to begin with "Exif\0\0", which is why the payload is passed with
  // that prefix still on it.
  exif_data_load_data(theData.get(), aPayload, static_cast<unsigned int>(aLength));
  ExifData* ed = theData.get();

  std::string theDate = ExifText(exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL));
  // The date the picture was taken comes first. The general date in IFD 0 replaces it when it is
  // missing or when yrMediaTags_MakeDate makes nothing of it.
  if (yrMediaTags_MakeDate(theDate.c_str()).empty())
    theDate = ExifText(exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_DATE_TIME));
  std::string theDa = yrMediaTags_MakeDate(theDate.c_str());
  if (!theDa.empty()) anInfo.SetString("da", theDa.c_str());

  ExifEntry* theOrientation = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // Format and size are checked before the value is read, since exif_get_short takes two bytes
  // from the data whatever the entry holds.
  if (theOrientation != nullptr && theOrientation->format == EXIF_FORMAT_SHORT && theOrientation->size >= 2 &&
      theOrientation->data != nullptr) {
    // The value follows the byte order of the TIFF block: 06 00 in Intel order and 00 06 in
    // Motorola order both give 6.
    unsigned theValue = exif_get_short(theOrientation->data, exif_data_get_byte_order(ed));
    // Orientation 1 means upright and is left unset, as are values outside the EXIF range.
    if (theValue >= 2 && theValue <= 8) anInfo.SetUInt32("or", theValue);
  }

  // The EXIF thumbnail is a copy of bytes inside the APP1 segment (libexif keeps its offset to itself):
  // find them to serve the thumbnail straight from the file.
  if (ed->data != nullptr && ed->size >= 4 && ed->size <= aLength && ed->data[0] == 0xFF && ed->data[1] == 0xD8) {
    // The match position plus the payload's own offset gives the place in the file: with the
    // payload at 6 and a match at 300, the thumbnail starts at 306.
    const void* theStart = memmem(aPayload, aLength, ed->data, ed->size);
    if (theStart != nullptr)
      anInfo.SetEmbeddedPicture("image/jpeg", aPayloadOffset + static_cast<yruint64>(static_cast<const unsigned char*>(theStart) - aPayload),
                                ed->size);
  }
}

// C4 (Huffman tables), C8 (reserved) and CC (arithmetic coding conditions) lie in the SOF range
// but carry no frame header.
bool IsFrameHeader(unsigned char aMarker) {
  return aMarker >= 0xC0 && aMarker <= 0xCF && aMarker != 0xC4 && aMarker != 0xC8 && aMarker != 0xCC;
}

// Shared by the JPEG, JPS and MPO parsers. The info is created before the walk so that the
// callback can fill in EXIF values as segments go by. Those values are thrown away with the info
// if no frame header with a non-zero size follows, and release() passes ownership to the caller
// only on success.
yrMediaInfo* ParseJPEG(yrMediaParser& aParser, yrMediaParserStream& aStream, const char* aDefaultExtension) {
  std::unique_ptr<yrMediaInfo> theInfo(yrMediaParser::NewInfo(aStream));
  bool fExifDone = false;
  DovraneJPEGFrame theFrame;
  const bool fFound = Dovrane_ReadJPEGFrame(aStream, &theFrame, [&](unsigned aMarker, yruint64 aPosition, uint32_t aLength) {
    // aLength includes its own two bytes, so more than 8 means at least one byte after the six of
    // "Exif\0\0", and the memcmp below stays inside the payload. APP1 also carries other data such
    // as XMP, so fExifDone is set only once a real EXIF block was read, and later APP1 segments
    // still get their turn.
    if (aMarker != 0xE1 || fExifDone || aLength <= 8) return;
    std::string thePayload(aLength - 2, '\0');
    if (aStream.ReadExactAt(aPosition + 4, &thePayload[0], thePayload.size()) && memcmp(thePayload.data(), "Exif\0\0", 6) == 0) {
      ReadExif(*theInfo, reinterpret_cast<const unsigned char*>(thePayload.data()), thePayload.size(), aPosition + 4);
      fExifDone = true;
    }
  });
  if (!fFound || theFrame.mWidth == 0 || theFrame.mHeight == 0) return nullptr;
  theInfo->SetString("mt", "image/jpeg");
  theInfo->SetString("fe", aParser.PickExtension(aStream, aDefaultExtension));
  theInfo->SetUInt32("wi", theFrame.mWidth);
  theInfo->SetUInt32("he", theFrame.mHeight);
  // Bits per pixel: 8-bit samples with 3 components give 24.
  theInfo->SetUInt32("cd", theFrame.mPrecision * theFrame.mComponents);
  yrDLNA_SetProfile(*theInfo, yrDLNA_PictureProfile(kDLNAFamily_JPEG, theFrame.mWidth, theFrame.mHeight));
  return theInfo.release();
}

// Common ending of the PNG, GIF and BMP parsers. The size is checked before the info is allocated,
// so a rejected picture leaves nothing to free. A depth of 0 means unknown and is not stored.
yrMediaInfo* FinishPicture(yrMediaParser& aParser, yrMediaParserStream& aStream, yrDLNAFamily aFamily,
                           const char* aMimeType, const char* anExtension, uint32_t aWidth, uint32_t aHeight,
                           uint32_t aDepth) {
  if (aWidth == 0 || aHeight == 0 || aWidth > kMaxPictureSide || aHeight > kMaxPictureSide) return nullptr;
  yrMediaInfo* theInfo = yrMediaParser::NewInfo(aStream);
  theInfo->SetString("mt", aMimeType);
  theInfo->SetString("fe", aParser.PickExtension(aStream, anExtension));
  theInfo->SetUInt32("wi", aWidth);
  theInfo->SetUInt32("he", aHeight);
  if (aDepth != 0) theInfo->SetUInt32("cd", aDepth);
  yrDLNA_SetProfile(*theInfo, yrDLNA_PictureProfile(aFamily, aWidth, aHeight));
  return theInfo;
}

}  // namespace

// Each round reads a marker and the two bytes after it, then steps over the segment by its length.
// aFrame is written only once a frame header has been read, and that segment is not passed to
// aSegment. The callback is optional and runs before the step to the next segment.
bool Dovrane_ReadJPEGFrame(yrMediaParserStream& aStream, DovraneJPEGFrame* aFrame,
                           const std::function<void(unsigned aMarker, yruint64 aPosition, uint32_t aLength)>& aSegment) {
  unsigned char theHeader[4];
  if (aFrame == nullptr || !aStream.ReadExactAt(0, theHeader, 2) || theHeader[0] != 0xFF || theHeader[1] != 0xD8) return false;
  yruint64 thePosition = 2;
  // Fill bytes and markers without a length use up rounds too, so the limit bounds the reads on
  // any input.
  for (int i = 0; i < kMaxJPEGSegments; ++i) {
    if (!aStream.ReadExactAt(thePosition, theHeader, 4)) return false;
    if (theHeader[0] != 0xFF) return false;
    unsigned char theMarker = theHeader[1];
    if (theMarker == 0xFF) {  // fill byte
      // Moves one byte only, because the second FF may itself begin the marker: in FF FF E0 the
      // next round reads FF E0.
      thePosition += 1;
      continue;
    }
    if (theMarker == 0x01 || (theMarker >= 0xD0 && theMarker <= 0xD8)) {  // no length field
      thePosition += 2;
      continue;
    }
    if (theMarker == 0xD9 || theMarker == 0xDA) return false;  // image data before any frame header
    uint32_t theLength = Dovrane_BE16(theHeader + 2);
    // The length counts its own two bytes, so a smaller value cannot be valid.
    if (theLength < 2) return false;
    if (IsFrameHeader(theMarker)) {
      // Six fixed bytes (precision, height, width, component count), then three for each of up to
      // four components.
      unsigned char theFrame[6 + 3 * 4];
      if (theLength < 8 || !aStream.ReadExactAt(thePosition + 4, theFrame, 6)) return false;
      aFrame->mMarker = theMarker;
      aFrame->mPrecision = theFrame[0];
      // The frame header stores the height before the width.
      aFrame->mHeight = Dovrane_BE16(theFrame + 1);
      aFrame->mWidth = Dovrane_BE16(theFrame + 3);
      aFrame->mComponents = theFrame[5];
      const uint32_t theKept = aFrame->mComponents < 4 ? aFrame->mComponents : 4;
      // Each component has an id, a sampling byte and a table number, so the sampling bytes sit at
      // 7, 10, 13 and 16. Three components need a length of at least 8 + 9 = 17. If the table does
      // not fit or cannot be read, mSampling keeps its values and the frame still counts as found.
      if (theLength >= 8 + 3 * theKept && aStream.ReadExactAt(thePosition + 10, theFrame + 6, 3 * theKept))
        for (uint32_t c = 0; c < theKept; ++c) aFrame->mSampling[c] = theFrame[7 + 3 * c];
      return true;
    }
    if (aSegment) aSegment(theMarker, thePosition, theLength);
    // The length leaves out the two marker bytes, hence the extra 2: a segment at 2 with length 16
    // is followed by one at 20.
    thePosition += 2 + theLength;
  }
  return false;
}

JPEGParser::JPEGParser(yrPropertyList* anEnvironment) : yrMediaParser("JPEG", anEnvironment) {
  AddExtensions("jpg,jpeg,jpe,jfif");
  AddMimeTypes("image/jpeg");
}
yrMediaInfo* JPEGParser::Parse(yrMediaParserStream& aStream) { return ParseJPEG(*this, aStream, "jpg"); }
yrCString JPEGParser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_JPEG); }

JPSParser::JPSParser(yrPropertyList* anEnvironment) : yrMediaParser("JPS", anEnvironment) { AddExtensions("jps"); }
// Only the default extension differs from plain JPEG; the stored MIME type is still image/jpeg.
yrMediaInfo* JPSParser::Parse(yrMediaParserStream& aStream) { return ParseJPEG(*this, aStream, "jps"); }
yrCString JPSParser::GetDLNAInfo() { return yrCString(); }

MPOParser::MPOParser(yrPropertyList* anEnvironment) : yrMediaParser("MPO", anEnvironment) { AddExtensions("mpo"); }
yrMediaInfo* MPOParser::Parse(yrMediaParserStream& aStream) { return ParseJPEG(*this, aStream, "mpo"); }
yrCString MPOParser::GetDLNAInfo() { return yrCString(); }

PNGParser::PNGParser(yrPropertyList* anEnvironment) : yrMediaParser("PNG", anEnvironment) {
  AddExtensions("png");
  AddMimeTypes("image/png");
}
yrMediaInfo* PNGParser::Parse(yrMediaParserStream& aStream) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Signature (8), chunk length (4), chunk type (4) and the 13 bytes of IHDR data, which must be
  // the first chunk.
  unsigned char theHeader[29];
  if (!aStream.ReadExactAt(0, theHeader, sizeof(theHeader)) || memcmp(theHeader, kSignature, 8) != 0 ||
      memcmp(theHeader + 12, "IHDR", 4) != 0 || Dovrane_BE32(theHeader + 8) != 13)
    return nullptr;
  // Types 1 and 5 do not exist in PNG and their 0 leads to rejection. Type 6 (RGB with alpha) at 8
  // bits gives 8 * 4 = 32, while a palette picture (type 3) counts the bits of its index.
  static const uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  uint32_t theBitDepth = theHeader[24];
  uint32_t theColourType = theHeader[25];
  uint32_t theChannels = theColourType < 7 ? kChannels[theColourType] : 0;
  if (theChannels == 0) return nullptr;
  return FinishPicture(*this, aStream, kDLNAFamily_PNG, "image/png", "png", Dovrane_BE32(theHeader + 16),
                       Dovrane_BE32(theHeader + 20), theBitDepth * theChannels);
}
yrCString PNGParser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_PNG); }

GIFParser::GIFParser(yrPropertyList* anEnvironment) : yrMediaParser("GIF", anEnvironment) {
  AddExtensions("gif");
  AddMimeTypes("image/gif");
}
yrMediaInfo* GIFParser::Parse(yrMediaParserStream& aStream) {
  unsigned char theHeader[13];
  if (!aStream.ReadExactAt(0, theHeader, sizeof(theHeader)) ||
      (memcmp(theHeader, "GIF87a", 6) != 0 && memcmp(theHeader, "GIF89a", 6) != 0))
    return nullptr;
  unsigned char thePacked = theHeader[10];
  // With a global colour table (top bit set) the low three bits give its size, so 0xF7 means 7 + 1
  // = 8 bits. Without one, the colour resolution in bits 4 to 6 stands in.
  uint32_t theDepth = (thePacked & 0x80) != 0 ? (thePacked & 0x07) + 1u : ((thePacked >> 4) & 0x07) + 1u;
  return FinishPicture(*this, aStream, kDLNAFamily_GIF, "image/gif", "gif", Dovrane_LE16(theHeader + 6),
                       Dovrane_LE16(theHeader + 8), theDepth);
}
yrCString GIFParser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_GIF); }

BMPParser::BMPParser(yrPropertyList* anEnvironment) : yrMediaParser("BMP", anEnvironment) {
  AddExtensions("bmp,dib");
  AddMimeTypes("image/bmp");
}
yrMediaInfo* BMPParser::Parse(yrMediaParserStream& aStream) {
  // Reaches just past the bit depth at offset 28, the last field needed from the longer header.
  unsigned char theHeader[30];
  if (!aStream.ReadExactAt(0, theHeader, sizeof(theHeader)) || theHeader[0] != 'B' || theHeader[1] != 'M')
    return nullptr;
  uint32_t theHeaderSize = Dovrane_LE32(theHeader + 14);
  uint32_t theWidth, theHeight, theDepth;
  // The old 12-byte core header has 16-bit sizes, so its depth sits at 24 and not at 28.
  if (theHeaderSize == 12) {
    theWidth = Dovrane_LE16(theHeader + 18);
    theHeight = Dovrane_LE16(theHeader + 20);
    theDepth = Dovrane_LE16(theHeader + 24);
  } else if (theHeaderSize >= 40 && theHeaderSize <= 1024) {
    int32_t theSignedWidth = static_cast<int32_t>(Dovrane_LE32(theHeader + 18));
    int32_t theSignedHeight = static_cast<int32_t>(Dovrane_LE32(theHeader + 22));
    // INT32_MIN has no positive counterpart in 32 bits, so it must be turned away before the
    // negation below.
    if (theSignedWidth <= 0 || theSignedHeight == INT32_MIN) return nullptr;
    theWidth = static_cast<uint32_t>(theSignedWidth);
    // A negative height marks rows stored from the top down; -480 is a picture 480 high.
    theHeight = static_cast<uint32_t>(theSignedHeight < 0 ? -theSignedHeight : theSignedHeight);  // top-down rows
    theDepth = Dovrane_LE16(theHeader + 28);
  } else {
    return nullptr;
  }
  if (theDepth == 0 || theDepth > 32) return nullptr;
  return FinishPicture(*this, aStream, kDLNAFamily_None, "image/bmp", "bmp", theWidth,
                       theHeight, theDepth);
}
yrCString BMPParser::GetDLNAInfo() { return yrCString(); }
