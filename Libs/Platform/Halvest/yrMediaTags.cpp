/*
 * Turns the raw tag text the parsers find into members of a media info. yrMediaTags_Apply is the
 * entry for name and value pairs: it looks the name up in a table, cleans the value, then stores
 * it, going through the number and date helpers where the field needs them. The conversion
 * functions turn Latin-1, UTF-16 or doubtful bytes into UTF-8 and share one encoder. The info
 * itself carries the only state between calls, including a mark that tells a container's date from
 * a tag's.
 */
#include "yrMediaTags.h"

#include <string.h>

#include "yrCString.h"

namespace {

enum TagField {
  kTagTitle,
  kTagCreator,
  kTagAlbumArtist,
  kTagAlbum,
  kTagGenre,
  kTagTrack,
  kTagDisc,
  kTagDate,           // a date the file's tags state (a release date, a year)
  kTagContainerDate,  // the time a container says the file was made: only where no tag states one
};

// Several spellings lead to one field. The lookup takes the first match and ignores case, so names
// are listed once, in lower case.
struct TagName {
  const char* mName;
  TagField mField;
};

// Names as FFmpeg, Vorbis comments and ID3 frames spell them.
constexpr TagName kTagNames[] = {
    {"title", kTagTitle},          {"tit2", kTagTitle},          {"artist", kTagCreator},
    {"author", kTagCreator},       {"tpe1", kTagCreator},        {"album_artist", kTagAlbumArtist},
    {"albumartist", kTagAlbumArtist}, {"album artist", kTagAlbumArtist}, {"tpe2", kTagAlbumArtist},
    {"album", kTagAlbum},          {"talb", kTagAlbum},          {"genre", kTagGenre},
    {"tcon", kTagGenre},           {"track", kTagTrack},         {"tracknumber", kTagTrack},
    {"trck", kTagTrack},           {"disc", kTagDisc},           {"discnumber", kTagDisc},
    {"tpos", kTagDisc},            {"date", kTagDate},           {"year", kTagDate},
    {"tdrc", kTagDate},            {"tyer", kTagDate},           {"creation_time", kTagContainerDate},
    {"originaldate", kTagDate},
};

// The position in the table is the genre number ("Blues" is 0, "Folk" 80), so an entry inserted,
// dropped or moved would rename the genres after it.
constexpr const char* kID3Genres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // The extensions every tagger writes (Winamp's), 80 on.
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",
    "Anime", "JPop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat", "Breakbeat",
    "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro", "Electroclash", "Emo", "Experimental",
    "Garage", "Global", "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock", "Leftfield", "Lounge",
    "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock",
    "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast",
    "Indie Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient",
};
static_assert(sizeof(kID3Genres) / sizeof(kID3Genres[0]) == 192, "ID3v1 genres 0 to 191");

// Encodes one code point in one to four bytes: 0xE9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29). It
// does not check for surrogates; the UTF-16 reader replaces them before calling.
void AppendUTF8(std::string& anOut, uint32_t aCode) {
  if (aCode < 0x80) {
    anOut += static_cast<char>(aCode);
  } else if (aCode < 0x800) {
    anOut += static_cast<char>(0xC0 | (aCode >> 6));
    anOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    anOut += static_cast<char>(0xE0 | (aCode >> 12));
    anOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    anOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else {
    anOut += static_cast<char>(0xF0 | (aCode >> 18));
    anOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
    anOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    anOut += static_cast<char>(0x80 | (aCode & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at p (at most aLeft bytes), 0 when invalid.
size_t ValidSequence(const unsigned char* p, size_t aLeft) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t theLength;
  uint32_t theCode;
  // C0 and C1 could only begin overlong forms and F5 upward would lie beyond 10FFFF, so these lead
  // bytes are refused along with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) { theLength = 2; theCode = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { theLength = 3; theCode = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { theLength = 4; theCode = c & 0x07; }
  else return 0;
  // Must come before the loop, which would otherwise read past the end of a text cut in
  // mid-sequence.
  if (theLength > aLeft) return 0;
  for (size_t i = 1; i < theLength; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    theCode = (theCode << 6) | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0 (overlong), ED A0
  // 80 to the surrogate D800, and F4 90 80 80 to 110000, past the last code point.
  if ((theLength == 3 && (theCode < 0x800 || (theCode >= 0xD800 && theCode <= 0xDFFF))) ||
      (theLength == 4 && (theCode < 0x10000 || theCode > 0x10FFFF)))
    return 0;
  return theLength;
}

// Takes exactly aCount digits. The pointer and the value change only on success, and a NUL fails
// the digit test, so the scan stops at the end of a short text.
bool ReadDigits(const char*& p, int aCount, unsigned& aValue) {
  unsigned theValue = 0;
  for (int i = 0; i < aCount; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    theValue = theValue * 10 + static_cast<unsigned>(p[i] - '0');
  }
  p += aCount;
  aValue = theValue;
  return true;
}

}  // namespace

std::string yrMediaTags_MakeValidUTF8(const char* aText, size_t aLength) {
  std::string theOut;
  if (aText == nullptr) return theOut;
  theOut.reserve(aLength);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText);
  size_t i = 0;
  while (i < aLength) {
    size_t theLength = ValidSequence(p + i, aLength - i);
    if (theLength == 0) {
      // Just one byte is consumed, so a valid sequence right after a bad byte is still recognised.
      // "caf" followed by a lone E9 becomes "caf" with C3 A9.
      AppendUTF8(theOut, p[i]);
      ++i;
    } else {
      theOut.append(aText + i, theLength);
      i += theLength;
    }
  }
  return theOut;
}

std::string yrMediaTags_Latin1ToUTF8(const char* aText, size_t aLength) {
  std::string theOut;
  // A NUL ends the text here, which suits padded fixed-length fields; yrMediaTags_MakeValidUTF8
  // keeps NULs within its length. The cast to unsigned char keeps bytes from 0x80 up from becoming
  // huge code points.
  for (size_t i = 0; i < aLength && aText[i] != '\0'; ++i) AppendUTF8(theOut, static_cast<unsigned char>(aText[i]));
  return theOut;
}

std::string yrMediaTags_UTF16ToUTF8(const unsigned char* aText, size_t aLength, bool afHasBOM) {
  std::string theOut;
  // Big-endian holds unless an FF FE mark is found, so it also applies when afHasBOM is set but
  // the text has no mark.
  bool fBigEndian = true;
  size_t i = 0;
  if (afHasBOM && aLength >= 2) {
    if (aText[0] == 0xFF && aText[1] == 0xFE) { fBigEndian = false; i = 2; }
    else if (aText[0] == 0xFE && aText[1] == 0xFF) { i = 2; }
  }
  auto theUnit = [&](size_t k) -> uint32_t {
    return fBigEndian ? (static_cast<uint32_t>(aText[k]) << 8) | aText[k + 1]
                      : (static_cast<uint32_t>(aText[k + 1]) << 8) | aText[k];
  };
  // Needs two whole bytes for a unit; an odd byte at the end is dropped.
  while (i + 1 < aLength) {
    uint32_t theCode = theUnit(i);
    i += 2;
    if (theCode == 0) break;
    if (theCode >= 0xD800 && theCode <= 0xDBFF && i + 1 < aLength) {
      uint32_t theLow = theUnit(i);
      if (theLow >= 0xDC00 && theLow <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        theCode = 0x10000 + ((theCode - 0xD800) << 10) + (theLow - 0xDC00);
        i += 2;
      } else {
        // The second unit is not consumed, so it is decoded on its own in the next round.
        theCode = 0xFFFD;
      }
    } else if (theCode >= 0xD800 && theCode <= 0xDFFF) {
      // Reached by a low surrogate without a high one before it, and by a high surrogate that is
      // the last unit.
      theCode = 0xFFFD;
    }
    AppendUTF8(theOut, theCode);
  }
  return theOut;
}

// Nothing is cut from the name, neither folder nor extension; the caller passes just what should
// be shown.
std::string yrMediaTags_TitleFromFileName(const char* aName) {
  if (aName == nullptr) return std::string();
  return yrMediaTags_MakeValidUTF8(aName, strlen(aName));
}

const char* yrMediaTags_ID3Genre(unsigned aNumber) {
  return aNumber < sizeof(kID3Genres) / sizeof(kID3Genres[0]) ? kID3Genres[aNumber] : nullptr;
}

uint32_t yrMediaTags_LeadingNumber(const char* aText) {
  if (aText == nullptr) return 0;
  while (*aText == ' ' || *aText == '\t') ++aText;
  uint32_t theValue = 0;
  for (; *aText >= '0' && *aText <= '9'; ++aText) {
    // Tested before the next digit is added, which keeps the value far from overflow: "123456" is
    // returned as it is, "1234567" gives 0.
    if (theValue > 100000) return 0;  // not a track or disc number
    theValue = theValue * 10 + static_cast<uint32_t>(*aText - '0');
  }
  return theValue;
}

// Builds the date field by field and returns what it has at the first part that is absent or out
// of range: "2010:05:06 12:30:00" gives "2010;05;06;12:30:00", while "2012-13-01" stops at "2012".
std::string yrMediaTags_MakeDate(const char* aText) {
  if (aText == nullptr) return std::string();
  const char* p = aText;
  while (*p == ' ') ++p;
  unsigned theYear = 0, theMonth = 0, theDay = 0, theHour = 0, theMinute = 0, theSecond = 0;
  // A fifth digit means the number is not a year, so "20123" gives an empty result instead of
  // "2012".
  if (!ReadDigits(p, 4, theYear) || theYear == 0 || (*p >= '0' && *p <= '9')) return std::string();
  char theText[48];
  snprintf(theText, sizeof(theText), "%04u", theYear);
  std::string theDate(theText);
  auto theSeparator = [&p](const char* aSeparators) {
    // strchr also finds the terminating NUL, so without the first test p would step past the end
    // of the text.
    if (*p != '\0' && strchr(aSeparators, *p) != nullptr) {
      ++p;
      return true;
    }
    return false;
  };
  if (!theSeparator("-:/.") || !ReadDigits(p, 2, theMonth) || theMonth < 1 || theMonth > 12) return theDate;
  snprintf(theText, sizeof(theText), ";%02u", theMonth);
  theDate += theText;
  if (!theSeparator("-:/.") || !ReadDigits(p, 2, theDay) || theDay < 1 || theDay > 31) return theDate;
  snprintf(theText, sizeof(theText), ";%02u", theDay);
  theDate += theText;
  // Hour and minute count only together; with either one bad the date ends at the day.
  if (!theSeparator("T ") || !ReadDigits(p, 2, theHour) || theHour > 23 || !theSeparator(":") ||
      !ReadDigits(p, 2, theMinute) || theMinute > 59)
    return theDate;
  // Seconds are optional: "03:04" becomes "03:04:00". Whatever follows them, such as "Z" or a zone
  // offset, is ignored and the time is not converted.
  if (!theSeparator(":") || !ReadDigits(p, 2, theSecond) || theSecond > 59) theSecond = 0;
  snprintf(theText, sizeof(theText), ";%02u:%02u:%02u", theHour, theMinute, theSecond);
  theDate += theText;
  return theDate;
}

void yrMediaTags_Apply(yrMediaInfo& anInfo, const char* aName, const char* aValue) {
  if (aName == nullptr || aValue == nullptr) return;
  const TagName* theTag = nullptr;
  for (const TagName& theCandidate : kTagNames) {
    if (yrString_CompareNoCase(theCandidate.mName, aName) == 0) {
      theTag = &theCandidate;
      break;
    }
  }
  if (theTag == nullptr) return;
  yrCString theValue(yrMediaTags_MakeValidUTF8(aValue, strlen(aValue)));
  theValue.Trim();
  // Checked after trimming, so a blank tag cannot wipe out a value that an earlier tag set.
  if (theValue.IsEmpty()) return;
  switch (theTag->mField) {
    case kTagTitle: anInfo.SetTitle(theValue.c_str()); break;
    case kTagCreator: anInfo.SetCreator(theValue.c_str()); break;
    case kTagAlbumArtist:
      if (anInfo.GetCreator().IsEmpty()) anInfo.SetCreator(theValue.c_str());
      break;
    case kTagAlbum: anInfo.SetAlbum(theValue.c_str()); break;
    case kTagGenre: anInfo.SetGenre(theValue.c_str()); break;
    // Disc and track are set by one call, so each case hands back the other's present value to
    // preserve it. "3/12" stores 3.
    case kTagTrack: anInfo.SetDiscTrack(anInfo.GetDisc(), yrMediaTags_LeadingNumber(theValue.c_str())); break;
    case kTagDisc: anInfo.SetDiscTrack(yrMediaTags_LeadingNumber(theValue.c_str()), anInfo.GetTrack()); break;
    case kTagDate:
    case kTagContainerDate: {
      // The first date of its kind stands; a tag's date replaces a container's time, read before or after it.
      const bool fTag = theTag->mField == kTagDate;
      // With "da" filled, only a tag's date over a marked container time goes on. For example, a
      // creation_time of 2012 followed by a date of 1991 ends as 1991; in the opposite order the
      // creation_time stops here.
      if (!anInfo.GetString("da").IsEmpty() && !(fTag && anInfo.Has(kMediaTags_ContainerDateKey))) break;
      std::string theDate = yrMediaTags_MakeDate(theValue.c_str());
      // Leaves both "da" and the mark as they were, so an unreadable tag date does not cost the
      // info its container time.
      if (theDate.empty()) break;
      anInfo.SetString("da", theDate.c_str());
      // The mark must change together with "da": left behind after a tag's date, it would let the
      // next tag date replace the first.
      if (fTag)
        anInfo.Remove(kMediaTags_ContainerDateKey);
      else
        anInfo.SetUInt32(kMediaTags_ContainerDateKey, 1);
      break;
    }
  }
}
