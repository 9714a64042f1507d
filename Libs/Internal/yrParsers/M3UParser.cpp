/*
 * Reads a playlist line by line and turns it into entries for a callback. ParseAll gathers title,
 * duration and start position from tag lines into a single entry, completes it at the next line
 * that is not a tag, reports it and starts afresh. Some streaming tags are reported at once, as
 * raw lines; ParseTags can decode such a line into an allocated value, and FreeTag releases it by
 * the same tag number. Reported tags and references draw their indexes from one counter.
 */
#include "M3UParser.h"

#include <string.h>

#include "yrMemory.h"
#include "yrStream.h"

namespace {

// Only kDialect_V3M3U changes how a line is read; the other two settle the dialect, so that a
// later header line is ignored.
enum { kDialect_Unknown = 0, kDialect_M3U = 1, kDialect_EXTM3U = 2, kDialect_V3M3U = 3 };

// Tag lines reported as entries of their own.
constexpr const char* kReportedTags[] = {"#EXT-X-VERSION:",   "#EXT-X-TARGETDURATION:",    "#EXT-X-KEY:",
                                         "#EXT-X-MEDIA-SEQUENCE:", "#EXT-X-PROGRAM-DATE-TIME:", "#EXT-X-ALLOW-CACHE:",
                                         "#EXT-X-ENDLIST"};
// ParseTags, in its order of comparison (the index is the tag's number).
constexpr const char* kParsedTags[] = {"#EXT-X-VERSION:",        "#EXT-X-TARGETDURATION:",    "#EXT-X-KEY:",
                                       "#EXT-X-STREAM-INF:",     "#EXT-X-MEDIA-SEQUENCE:",    "#EXT-X-PROGRAM-DATE-TIME:",
                                       "#EXT-X-ALLOW-CACHE:",    "#EXT-X-ENDLIST"};

// Marks an entry whose start has not been set yet; zero would not do, as it is a real stream
// position.
constexpr yruint64 kUnsetPosition = kyruint64_max;

uint32_t ReadUInt32(const yrCString& aText) {
  uint32_t theValue = 0;
  if (!aText.ToUInt32(theValue)) theValue = 0;
  return theValue;
}

char* NewText(const yrCString& aText) {
  char* theText = new char[aText.GetLength() + 1];
  memcpy(theText, aText.c_str(), aText.GetLength() + 1);
  return theText;
}

// The text of an attribute "NAME=value" up to the next "," (from aStart on); false when absent.
bool AttributeValue(const yrCString& aLine, const char* aName, size_t aStart, yrCString* aValue) {
  // In "PROGRAM-ID=1,BANDWIDTH=1280000" the name "PROGRAM-ID=" yields 1, up to the comma, and
  // "BANDWIDTH=" yields 1280000, the rest of the line.
  size_t thePosition = aLine.FindNoCase(aName, aStart);
  if (thePosition == yrCString::npos) return false;
  thePosition += strlen(aName);
  const size_t theEnd = aLine.Find(',', thePosition);
  *aValue = aLine.SubString(thePosition, theEnd == yrCString::npos ? yrCString::npos : theEnd - thePosition);
  return true;
}

// The content of a quoted attribute "NAME=\"value\""; false when absent or not quoted.
bool QuotedValue(const yrCString& aLine, const char* aName, size_t aStart, yrCString* aValue) {
  size_t thePosition = aLine.FindNoCase(aName, aStart);
  if (thePosition == yrCString::npos) return false;
  thePosition = aLine.Find('"', thePosition + strlen(aName));
  if (thePosition == yrCString::npos) return false;
  // Only the closing quote ends the value, so a comma inside it, as in a list of two codecs, is
  // kept; without a closing quote the rest of the line is taken.
  const size_t theEnd = aLine.Find('"', thePosition + 1);
  *aValue = aLine.SubString(thePosition + 1, theEnd == yrCString::npos ? yrCString::npos : theEnd - thePosition - 1);
  return true;
}

template <class T> T* NewNumber(T aValue) {
  T* theValue = static_cast<T*>(yrMalloc(sizeof(T)));
  if (theValue != nullptr) *theValue = aValue;
  return theValue;
}

}  // namespace

M3UParser::M3UParser(yrStream* aStream) : PlaylistParser(), TextLineParser(aStream) {
  SetMimeType("audio/x-mpegurl");
  if (aStream != nullptr) MakeFilePath(aStream->GetFilePath());
}

M3UParser::M3UParser(yrStream* aStream, const char* aParentURL) : PlaylistParser(aParentURL), TextLineParser(aStream) {
  SetMimeType("audio/x-mpegurl");
  if (aStream != nullptr) MakeFilePath(aStream->GetFilePath());
}

PlaylistParser* M3UParser::Create(yrStream* aStream) { return new M3UParser(aStream); }

void M3UParser::RegisterTo(PlaylistParserFactory* aFactory) {
  if (aFactory != nullptr) aFactory->Register(Create, "audio/x-mpegurl", "m3u");
}

bool M3UParser::SeekBytes(const yruint64& aPosition) {
  return TextLineParser::SeekBytes(aPosition) && PlaylistParser::SeekBytes(aPosition);
}

bool M3UParser::ParseAll(PlaylistParserCallback aCallback, void* aUserData) {
  int theDialect = kDialect_Unknown;
  PlaylistParserEntry theEntry;
  theEntry.mStreamPos = kUnsetPosition;
  auto Clear = [&theEntry] {
    theEntry.mTitle.Empty();
    theEntry.mDuration = 0;
    theEntry.mURI.Empty();
    theEntry.mStreamPos = kUnsetPosition;
    theEntry.mRelativeEntryIndex = 0;
  };
  auto Report = [&]() { return aCallback != nullptr && aCallback(&theEntry, aUserData); };

  char* theText = nullptr;
  while (GetNextLine(&theText) == 0) {
    yrCString theLine(theText);
    theLine.TrimLeft();
    // Blank lines are skipped only while no title or duration is pending; after an #EXTINF line
    // that set one, a blank line is handled as a reference line.
    if (theLine.IsEmpty() && theEntry.mTitle.IsEmpty() && theEntry.mDuration == 0) continue;
    const yruint64 theLinePosition = GetLinePosition();
    if (theLine.StartsWith("#")) {
      if (theDialect == kDialect_Unknown) {
        yrCString theUpper = theLine;
        theUpper.ToUpper();
        if (theUpper == "#M3U") theDialect = kDialect_M3U;
        else if (theUpper == "#EXTM3U") theDialect = kDialect_EXTM3U;
        else if (theUpper == "#V3M3U") theDialect = kDialect_V3M3U;
      }
      if (theLine.StartsWith("#EXTINF:", true)) {
        theEntry.mStreamPos = theLinePosition;
        yrCString theRest = theLine.SubString(8);
        theRest.TrimLeft();
        // "#EXTINF:123,Some Song" leaves "123,Some Song" here: the comma is at 3, the duration is
        // 123 and the title "Some Song".
        size_t theComma = theRest.Find(',');
        theEntry.mDuration = ReadUInt32(theRest.Left(theComma));
        if (theDialect == kDialect_V3M3U && theComma != yrCString::npos) {
          // For "#EXTINF:123,x,Some Song" the duration field is cut off first, so the rest is
          // "x,Some Song" and the title starts after its comma.
          theRest = theRest.SubString(theComma + 1);
          theComma = theRest.Find(',');
        }
        theEntry.mTitle = theComma == yrCString::npos ? yrCString() : theRest.SubString(theComma + 1);
        theEntry.mTitle.Trim();
      } else if (theLine.StartsWith("#EXT-X-STREAM-INF:", true)) {
        // Nothing is reported yet: the line waits in the entry, whose start is set to the tag so
        // that a parse resumed there reads it again.
        theEntry.mStreamPos = theLinePosition;
        theEntry.mSpecificTags = theLine;
      } else {
        for (const char* theTag : kReportedTags) {
          if (!theLine.StartsWith(theTag, true)) continue;
          theEntry.mStreamPos = theLinePosition;
          theEntry.mNextEntryStreamPos = theLinePosition + GetLineLength();
          theEntry.mSpecificTags = theLine;
          theEntry.mURI = "SpecificsTags";
          theEntry.mRelativeEntryIndex = TakeEntryIndex();
          if (Report()) return false;
          Clear();
          break;
        }
      }
      continue;
    }
    // A reference with no tag before it starts at its own line; otherwise the start set by the tag
    // stands.
    if (theEntry.mStreamPos == kUnsetPosition) theEntry.mStreamPos = theLinePosition;
    theEntry.mNextEntryStreamPos = theLinePosition + GetLineLength();
    theEntry.mURI = GetFullURLFor(theLine);
    if (!theEntry.mURI.IsEmpty()) {
      theEntry.mRelativeEntryIndex = TakeEntryIndex();
      FixEntry(&theEntry);
      if (Report()) return false;
    }
    // An entry without a usable URI uses up no index, but its title and duration are cleared too,
    // so they cannot slip onto the next reference.
    Clear();
  }
  // The loop ends both at the end of the text and on a failed read; only the latter returns false.
  return !GotError();
}

int M3UParser::ParseTags(yrCString aLine, void** aValue) {
  if (aValue == nullptr) return -1;
  int theTag = -1;
  // The index found is used as a kTag_ value, so kParsedTags and that enum must keep the same
  // order.
  for (size_t i = 0; i < sizeof(kParsedTags) / sizeof(kParsedTags[0]) && theTag < 0; ++i)
    if (aLine.StartsWith(kParsedTags[i], true)) theTag = static_cast<int>(i);
  if (theTag < 0) return -1;
  const size_t theStart = strlen(kParsedTags[theTag]);
  yrCString theRest = aLine.SubString(theStart);
  theRest.TrimLeft();
  yrCString theText;
  switch (theTag) {
    case kTag_Version:
    case kTag_TargetDuration:
      *aValue = NewNumber<uint32_t>(ReadUInt32(theRest));
      break;
    case kTag_Key: {
      M3UKeyTag* theKey = new M3UKeyTag;
      if (AttributeValue(aLine, "METHOD=", theStart, &theText)) theKey->mMethod = theText == "AES-128" ? 1 : 0;
      if (QuotedValue(aLine, "URI=", theStart, &theText)) theKey->mURI = NewText(theText);
      // The "0X" is part of the name searched for, in either letter case, so "IV=0x1A2B" stores
      // "1A2B".
      if (AttributeValue(aLine, "IV=0X", theStart, &theText)) theKey->mIV = NewText(theText);
      *aValue = theKey;
      break;
    }
    case kTag_StreamInf: {
      M3UStreamInfTag* theInfo = new M3UStreamInfTag;
      int32_t theNumber = 0;
      if (AttributeValue(aLine, "PROGRAM-ID=", theStart, &theText) && theText.ToInt32(theNumber))
        theInfo->mProgramID = theNumber;
      if (AttributeValue(aLine, "BANDWIDTH=", theStart, &theText)) theInfo->mBandwidth = ReadUInt32(theText);
      if (QuotedValue(aLine, "CODECS=", theStart, &theText)) theInfo->mCodecs = NewText(theText);
      if (AttributeValue(aLine, "RESOLUTION=", theStart, &theText)) {
        // "1280x720" has its x at 4: the width is read from the first 4 characters, the height
        // from position 5 on. A half that does not read leaves its field at 0.
        const size_t theX = theText.FindNoCase("x");
        if (theX != yrCString::npos) {
          if (theText.Left(theX).ToInt32(theNumber)) theInfo->mWidth = theNumber;
          if (theText.SubString(theX + 1).ToInt32(theNumber)) theInfo->mHeight = theNumber;
        }
      }
      *aValue = theInfo;
      break;
    }
    case kTag_MediaSequence:
    case kTag_ProgramDateTime:
      *aValue = NewText(theRest);
      break;
    case kTag_AllowCache:
      *aValue = NewNumber<uint8_t>(theRest == "YES" ? 1 : 0);
      break;
    case kTag_EndList:
      *aValue = NewNumber<uint8_t>(1);
      break;
  }
  return theTag;
}

// aTag must be the number ParseTags returned for this value, since it alone selects how the memory
// is released: delete for the structs, delete[] for texts, yrFree for the numbers made by
// NewNumber.
void M3UParser::FreeTag(int aTag, void* aValue) {
  if (aValue == nullptr) return;
  switch (aTag) {
    case kTag_Key: {
      M3UKeyTag* theKey = static_cast<M3UKeyTag*>(aValue);
      delete[] theKey->mURI;
      delete[] theKey->mIV;
      delete theKey;
      break;
    }
    case kTag_StreamInf: {
      M3UStreamInfTag* theInfo = static_cast<M3UStreamInfTag*>(aValue);
      delete[] theInfo->mCodecs;
      delete theInfo;
      break;
    }
    case kTag_MediaSequence:
    case kTag_ProgramDateTime:
      delete[] static_cast<char*>(aValue);
      break;
    default:
      yrFree(aValue);
      break;
  }
}
