/*
 * Turns a media object and its resources into DIDL-Lite text that is already escaped for the SOAP
 * result. The property list is read once into a table of slots, the object is checked before the
 * first byte, and then start tag, properties, album art and res elements follow in a fixed order.
 * Filter bits, parsed from the client's filter string, and the server's settings choose the
 * optional parts. Resources are ordered by a weight from the sort policy, which relinks the
 * caller's list. If the buffer fails, it is cut back to where the object began.
 */
#include "CDSDIDLConverter.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ContentDirectoryServer.h"
#include "ILibXMLEscape.h"
#include "MediaServerConfig.h"
#include "UPnPHook.h"
#include "yrStringBuffer.h"

// Read by ResourceWeight, where the lower sum sorts first. Places 0 and 1 are for not transcoded
// and transcoded, 2 to 4 for http-get, rtsp and other protocols, 5 and 6 for JPEG and PNG
// thumbnails, 7 for types that are no picture, sound or video. Each group uses higher bits than
// the one before and so outweighs it. Here transcoded resources come first, as their value is 0.
const uint32_t kCDSResourceSorter_Default[8] = {0x1, 0x0, 0x10, 0x20, 0x40, 0x1000, 0x2000, 0x4000};
// Differs only in the first two places, so resources that are not transcoded win when all else is
// equal.
const uint32_t kCDSResourceSorter_NonTranscodedFirst[8] = {0x0, 0x1, 0x10, 0x20, 0x40, 0x1000, 0x2000, 0x4000};

namespace {

// --- filter entries -----------------------------------------------------------------------------------

struct FilterEntry {
  // Compared as a prefix and without regard to case, so a longer name must stand before its own
  // beginning.
  const char* mName;
  // May hold several bits: a res attribute also switches on the res element that carries it.
  uint32_t mBits;
};

// Per first letter, in the order they are tried (first match wins).
constexpr FilterEntry kFilterAt[] = {
    {"@childCount", CDSFilter_ChildCount},
    {"@searchable", CDSFilter_Searchable},
    {"@dlna:dlnaManaged", CDSFilter_DLNAManaged},
    {"@refID", CDSFilter_RefID},
};
constexpr FilterEntry kFilterA[] = {{"ALLIP", CDSFilter_AllIP}};
constexpr FilterEntry kFilterC[] = {
    {"container@childCount", CDSFilter_ChildCount},
    {"container@searchable", CDSFilter_Searchable},
};
constexpr FilterEntry kFilterD[] = {{"dc:creator", CDSFilter_Creator}, {"dc:date", CDSFilter_Date}};
// "res" has to stay last, since it is a prefix of all the others. "res@size" gives the res and
// size bits; an attribute not listed here, such as "res@other", falls through to "res" and gives
// the element alone.
constexpr FilterEntry kFilterR[] = {
    {"res@bitrate", CDSFilter_Res | CDSFilter_Bitrate},
    {"res@bitsPerSample", CDSFilter_Res | CDSFilter_BitsPerSample},
    {"res@colorDepth", CDSFilter_Res | CDSFilter_ColorDepth},
    {"res@duration", CDSFilter_Res | CDSFilter_Duration},
    {"res@dlna:ifoFileURI", CDSFilter_Res | CDSFilter_IFOFileURI},
    {"res@dlna:trackTotal", CDSFilter_Res | CDSFilter_DLNATrackTotal},
    {"res@nrAudioChannels", CDSFilter_Res | CDSFilter_nrAudioChannels},
    {"res@resolution", CDSFilter_Res | CDSFilter_Resolution},
    {"res@sampleFrequency", CDSFilter_Res | CDSFilter_SampleFrequency},
    {"res@size", CDSFilter_Res | CDSFilter_Size},
    {"res", CDSFilter_Res},
};
// The order matters for the album entries: "upnp:album" is the beginning of both albumArtURI names
// and would catch them if it came first.
constexpr FilterEntry kFilterU[] = {
    {"upnp:searchClass", CDSFilter_SearchClass},
    {"upnp:genre", CDSFilter_Genre},
    {"upnp:artist", CDSFilter_Artist},
    {"upnp:originalTrackNumber", CDSFilter_OriginalTrackNumber},
    {"upnp:albumArtURI@dlna:profileID", CDSFilter_AlbumArtURIProfile},
    {"upnp:albumArtURI", CDSFilter_AlbumArtURI},
    {"upnp:album", CDSFilter_Album},
    {"upnp:channelGroupName", CDSFilter_ChannelGroupName},
    {"upnp:objectUpdateID", CDSFilter_ObjectUpdateID},
    {"upnp:containerUpdateID", CDSFilter_ContainerUpdateID},
    {"upnp:totalDeletedChildCount", CDSFilter_TotalDeletedChildCount},
};

// The entries tried for a filter name by its first letter (lower case).
struct FilterGroup {
  // Lower case, because GetFilterBitString lowers the letter before it looks for the group.
  char mLetter;
  const FilterEntry* mFirst;
  size_t mCount;
};
// Takes the array by reference so that the entry count comes from its type and cannot drift from
// the table.
template <size_t N>
constexpr FilterGroup Group(char aLetter, const FilterEntry (&anEntries)[N]) {
  return FilterGroup{aLetter, anEntries, N};
}
constexpr FilterGroup kFilterGroups[] = {Group('@', kFilterAt), Group('a', kFilterA), Group('c', kFilterC),
                                         Group('d', kFilterD), Group('r', kFilterR), Group('u', kFilterU)};

const FilterGroup* FindFilterGroup(int aLetter) {
  for (const FilterGroup& theGroup : kFilterGroups)
    if (theGroup.mLetter == aLetter) return &theGroup;
  return nullptr;
}

// Returns the bits of the first entry that aText begins with, or 0. aText runs on to the end of
// the whole filter string, so whatever follows the matched name, such as a comma, is not looked
// at.
uint32_t MatchFilter(const char* aText, const FilterGroup& aGroup) {
  for (const FilterEntry* e = aGroup.mFirst; e != aGroup.mFirst + aGroup.mCount; ++e)
    if (strncasecmp(aText, e->mName, strlen(e->mName)) == 0) return e->mBits;
  return 0;
}

// --- text output ----------------------------------------------------------------------------------------

// The writer writes straight into the caller's text.
typedef yrStringBuffer Out;

template <size_t N>
inline void Lit(Out& aBuffer, const char (&aText)[N]) {
  aBuffer.AppendLiteral(aText);
}

// Every text goes through the one XML escape (control bytes and broken UTF-8 become U+FFFD there).
inline void Escape(Out& aBuffer, const char* aText, bool afDoubleEscape) {
  ILibXMLEscape::Escape(aBuffer, aText, afDoubleEscape);
}

// A value, escaped twice: the DIDL-Lite travels as the text of the SOAP Result.
__attribute__((always_inline)) inline void Value(Out& aBuffer, const char* aText) {
  ILibXMLEscape::Escape(aBuffer, aText, true);
}

// Numbers are written in place, with no text of their own first.
inline void AppendUInt64(Out& aBuffer, uint64_t aValue) { aBuffer.AppendUInt64(aValue); }

// Writes H:MM:SS.000, the hours without padding: 3725 seconds become 1:02:05.000. For 0 seconds
// nothing is written.
void AppendTimeTo(Out& aBuffer, uint32_t aSeconds) {
  // 10 bytes is the length of the fixed part from the first colon to the last zero; the hours can
  // take up to the longest 64-bit number.
  if (aSeconds < 1 || !aBuffer.Room(Out::kMaxUInt64Digits + 10)) return;
  aBuffer.PutUInt64(aSeconds / 3600);
  const uint32_t theMinutes = (aSeconds / 60) % 60;
  const uint32_t theSeconds = aSeconds % 60;
  const char theText[] = {':',
                          static_cast<char>('0' + theMinutes / 10),
                          static_cast<char>('0' + theMinutes % 10),
                          ':',
                          static_cast<char>('0' + theSeconds / 10),
                          static_cast<char>('0' + theSeconds % 10),
                          '.',
                          '0',
                          '0',
                          '0'};
  aBuffer.Put(theText, sizeof(theText));
}

// "\r\n<name>value</name>" and " name="value"", the value escaped twice like every value. Names are
// literals or table entries: their lengths are known at compile time or taken once.
struct Name {
  // The array size includes the closing zero byte, hence N - 1.
  template <size_t N>
  constexpr Name(const char (&aText)[N]) : mText(aText), mSize(N - 1) {}
  // For names known only at run time, such as the element name that AppendClassList is given. It
  // is explicit so that the length is not counted again unnoticed.
  explicit Name(const char* aText) : mText(aText), mSize(strlen(aText)) {}
  const char* mText;
  size_t mSize;
};
// The room asked for is the name plus the exact length of the fixed pieces, here 6 + 4 = 10 bytes.
// The Put calls rely on it, so a changed literal needs a changed number; the writers below are
// built the same way.
inline void OpenElement(Out& aBuffer, Name aName) {
  if (!aBuffer.Room(aName.mSize + 10)) return;
  aBuffer.PutLiteral("\r\n&lt;");
  aBuffer.Put(aName.mText, aName.mSize);
  aBuffer.PutLiteral("&gt;");
}
inline void CloseElement(Out& aBuffer, Name aName) {
  if (!aBuffer.Room(aName.mSize + 9)) return;
  aBuffer.PutLiteral("&lt;/");
  aBuffer.Put(aName.mText, aName.mSize);
  aBuffer.PutLiteral("&gt;");
}
inline void TextElement(Out& aBuffer, Name aName, const char* aValue) {
  OpenElement(aBuffer, aName);
  Value(aBuffer, aValue);
  CloseElement(aBuffer, aName);
}
// The number writers are inlined at each use, where the name's length is a constant: a number is
// then a handful of stores into room taken once.
__attribute__((always_inline)) inline void NumberElement(Out& aBuffer, Name aName, uint64_t aValue) {
  // The name is written twice, and 19 is the 10 bytes of the opening markup plus the 9 of the
  // closing one.
  if (!aBuffer.Room(2 * aName.mSize + 19 + Out::kMaxUInt64Digits)) return;
  aBuffer.PutLiteral("\r\n&lt;");
  aBuffer.Put(aName.mText, aName.mSize);
  aBuffer.PutLiteral("&gt;");
  aBuffer.PutUInt64(aValue);
  aBuffer.PutLiteral("&lt;/");
  aBuffer.Put(aName.mText, aName.mSize);
  aBuffer.PutLiteral("&gt;");
}
inline void OpenAttribute(Out& aBuffer, Name aName) {
  if (!aBuffer.Room(aName.mSize + 8)) return;
  aBuffer.PutLiteral(" ");
  aBuffer.Put(aName.mText, aName.mSize);
  aBuffer.PutLiteral("=&quot;");
}
inline void TextAttribute(Out& aBuffer, Name aName, const char* aValue) {
  OpenAttribute(aBuffer, aName);
  Value(aBuffer, aValue);
  Lit(aBuffer, "&quot;");
}
__attribute__((always_inline)) inline void NumberAttribute(Out& aBuffer, Name aName, uint64_t aValue) {
  // 14 is the blank, the 7 bytes of the equals sign with the opening quote and the 6 of the
  // closing quote.
  if (!aBuffer.Room(aName.mSize + 14 + Out::kMaxUInt64Digits)) return;
  aBuffer.PutLiteral(" ");
  aBuffer.Put(aName.mText, aName.mSize);
  aBuffer.PutLiteral("=&quot;");
  aBuffer.PutUInt64(aValue);
  aBuffer.PutLiteral("&quot;");
}

// --- tags -------------------------------------------------------------------------------------------------

// The tags the writer reads, of objects and of resources alike.
enum Slot : uint8_t {
  // These numbers index kSlotTags and the arrays in Tags and are bit positions in mPresent. A new
  // slot needs its tag at the same place in kSlotTags.
  kSlot_ID,
  kSlot_ParentID,
  kSlot_Title,
  kSlot_MediaClass,
  kSlot_RefID,
  kSlot_ChannelName,
  kSlot_ChannelNumber,
  kSlot_CreateClass,
  kSlot_SearchClass,
  kSlot_ChannelGroupID,
  kSlot_ChannelGroupName,
  kSlot_ContainerUpdateID,
  kSlot_TotalDeletedChildCount,
  kSlot_ObjectUpdateID,
  kSlot_Creator,
  kSlot_Date,
  kSlot_Genre,
  kSlot_Album,
  kSlot_Artist,
  kSlot_TrackNumber,
  kSlot_Transcoded,
  kSlot_ProtocolInfo,
  kSlot_DLNAInfo,
  kSlot_MimeType,
  kSlot_URI,
  kSlot_ImportURI,
  kSlot_ResumeUpload,
  kSlot_UploadedSize,
  kSlot_DLNATrackTotal,
  kSlot_Bitrate,
  kSlot_BitsPerSample,
  kSlot_ColorDepth,
  kSlot_Duration,
  kSlot_AudioChannels,
  kSlot_Width,
  kSlot_Height,
  kSlot_SampleFrequency,
  kSlot_MediaSize,
  kSlot_IFOURI,
  kSlot_OwnMedia,
  kSlotCount
};
// Must follow the order of Slot exactly; a swap would compile and quietly read one property as
// another. A missing entry would be a null pointer, which the compile-time hash cannot read, so
// that does stop the build.
constexpr const char* kSlotTags[kSlotCount] = {
    kCDSTag_ID,          kCDSTag_ParentID,       kCDSTag_Title,           kCDSTag_MediaClass,
    kCDSTag_RefID,       kCDSTag_ChannelName,    kCDSTag_ChannelNumber,   kCDSTag_CreateClass,
    kCDSTag_SearchClass, kCDSTag_ChannelGroupID, kCDSTag_ChannelGroupName, kCDSTag_ContainerUpdateID,
    kCDSTag_TotalDeletedChildCount, kCDSTag_ObjectUpdateID, kCDSTag_Creator, kCDSTag_Date,
    kCDSTag_Genre,       kCDSTag_Album,          kCDSTag_Artist,          kCDSTag_TrackNumber,
    kCDSTag_Transcoded,  kCDSTag_ProtocolInfo,   kCDSTag_DLNAInfo,        kCDSTag_MimeType,
    kCDSTag_URI,         kCDSTag_ImportURI,      kCDSTag_ResumeUpload,    kCDSTag_UploadedSize,
    kCDSTag_DLNATrackTotal, kCDSTag_Bitrate,     kCDSTag_BitsPerSample,   kCDSTag_ColorDepth,
    kCDSTag_Duration,    kCDSTag_AudioChannels,  kCDSTag_Width,           kCDSTag_Height,
    kCDSTag_SampleFrequency, kCDSTag_MediaSize,  kCDSTag_IFOURI,          kCDSTag_OwnMedia,
};
static_assert(kSlotCount <= 64, "the slots present are one 64-bit mask");

// Every tag read is four bytes long: its bytes as one number are its key.
constexpr uint32_t PackTag(const char* aTag) {
  // Put together byte by byte, so the result does not depend on the machine's byte order or on the
  // alignment of the text.
  return static_cast<uint32_t>(static_cast<unsigned char>(aTag[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(aTag[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(aTag[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(aTag[3])) << 24;
}

// A perfect hash of the packed tags into 256 places, its multiplier found at compile time.
constexpr uint32_t TagPlace(uint32_t aPacked, uint32_t aMultiplier) { return (aPacked * aMultiplier) >> 24; }
// True when no two tags share a place. Two equal tags always collide, so a tag entered twice makes
// every multiplier fail.
constexpr bool TagsApart(uint32_t aMultiplier) {
  bool fUsed[256] = {};
  for (const char* theTag : kSlotTags) {
    const uint32_t thePlace = TagPlace(PackTag(theTag), aMultiplier);
    if (fUsed[thePlace]) return false;
    fUsed[thePlace] = true;
  }
  return true;
}
constexpr uint32_t FindTagMultiplier() {
  uint32_t theMultiplier = 0x9E3779B1u;
  for (int i = 0; i < 20000; ++i) {
    if (TagsApart(theMultiplier)) return theMultiplier;
    // Steps to the next candidate; the low bit is set to keep it odd. An odd multiplier maps
    // different 32-bit keys to different products, so only the top byte, the place, can still
    // collide.
    theMultiplier = (theMultiplier * 1664525u + 1013904223u) | 1u;
  }
  // 0 means that none of the candidates worked; the assertion below then stops the build.
  return 0;
}
constexpr uint32_t kTagMultiplier = FindTagMultiplier();
static_assert(kTagMultiplier != 0, "no multiplier keeps the tags apart");

// For each hash place the tag that lies there and its slot, built by the compiler.
struct TagTable {
  uint32_t mPacked[256] = {};  // 0: no tag (a four-byte tag has no 0 byte)
  uint8_t mSlot[256] = {};
  // Unused places keep 0 in both arrays, and 0 is also a valid slot number, so mPacked has to be
  // compared before mSlot is used.
  constexpr TagTable() {
    for (uint8_t s = 0; s < kSlotCount; ++s) {
      const uint32_t thePacked = PackTag(kSlotTags[s]);
      const uint32_t thePlace = TagPlace(thePacked, kTagMultiplier);
      mPacked[thePlace] = thePacked;
      mSlot[thePlace] = s;
    }
  }
};
constexpr TagTable kTagTable;

// The tags of one property list, read in one pass into their slots: looking a tag up is then one load,
// which matters since most tags the writer asks for are absent. The extra properties ("?n<k>", "?v<k>")
// are kept by their number.
class Tags {
public:
  // Leaves the members unset; Read must run before anything is looked up.
  Tags() = default;
  explicit Tags(const yrPropertyList* aList) { Read(aList); }

  // Only the masks are reset: the arrays keep old contents, which the masks hide. Texts are kept
  // as pointers from the list, so the list must outlive this object and its entries stay unchanged
  // while it is in use.
  void Read(const yrPropertyList* aList) {
    mList = aList;
    mPresent = 0;
    mExtraNames = mExtraValues = 0;
    mfMoreExtras = false;
    // The entries in batches: one call for a usual list.
    yrPropertyEntry theEntries[kReadBatch];
    uint32_t theFirst = 0;
    for (;;) {
      const uint32_t theTaken = yrPropertyList_GetEntries(aList, theFirst, theEntries, kReadBatch);
      for (uint32_t i = 0; i < theTaken; ++i) ReadEntry(theEntries[i]);
      // A short batch is the last one: 100 entries come as 64 and 36. A list of exactly 64 takes a
      // second call that returns 0.
      if (theTaken < kReadBatch) break;
      theFirst += theTaken;
    }
  }

  bool Has(Slot s) const { return (mPresent >> s & 1) != 0; }
  // The list gives a null text for an entry that is no string.
  const char* Text(Slot s) const { return Has(s) && mText[s] != nullptr ? mText[s] : ""; }
  // An entry stored with another type reads as 0, so a 64-bit value is not cut down to 32 bits
  // here.
  uint32_t U32(Slot s) const { return Has(s) && mType[s] == kyrProperty_UInt32 ? static_cast<uint32_t>(mValue[s]) : 0; }
  // 64-bit tags written as 32-bit values read as well.
  uint64_t U64(Slot s) const {
    return Has(s) && (mType[s] == kyrProperty_UInt64 || mType[s] == kyrProperty_UInt32) ? mValue[s] : 0;
  }

  // Calls anEach(name, value) for each extra property, up to the first one missing.
  template <class Each>
  void ForEachExtra(Each anEach) const {
    // Runs without a fixed end and stops at the first number whose name or value is missing or
    // empty. With numbers 0, 1 and 3 set, 3 is not reported.
    for (unsigned long k = 0;; ++k) {
      const char* theName;
      const char* theValue;
      if (k < kMaxExtras) {
        theName = (mExtraNames >> k & 1) != 0 ? mExtraName[k] : "";
        theValue = (mExtraValues >> k & 1) != 0 ? mExtraValue[k] : "";
      } else {
        // Only the first 16 are kept in the arrays. Higher numbers are looked up in the list by
        // their formatted tag, and only when Read saw one; the usual object is spared those
        // look-ups.
        if (!mfMoreExtras) return;
        char theNameTag[32], theValueTag[32];
        snprintf(theNameTag, sizeof(theNameTag), kCDSTag_ExtraNameFormat, k);
        snprintf(theValueTag, sizeof(theValueTag), kCDSTag_ExtraValueFormat, k);
        theName = CDSTag_GetString(mList, theNameTag);
        theValue = CDSTag_GetString(mList, theValueTag);
      }
      if (theName[0] == '\0' || theValue[0] == '\0') return;
      anEach(theName, theValue);
    }
  }

private:
  // The masks have 32 bits, so this must not be raised beyond 32.
  static const unsigned kMaxExtras = 16;
  static const uint32_t kReadBatch = 64;

  // Keys of fewer than three bytes are neither tags nor extras. A key of three bytes or more can be
  // read four bytes at once: its packed bytes find the slot, and a tag's byte after them is its end (a
  // tag has no 0 byte, so a shorter key never matches).
  void ReadEntry(const yrPropertyEntry& anEntry) {
    const char* theKey = anEntry.mKey;
    // The three tests run from left to right, so no byte beyond the end of a short key is read.
    // They also make the packed key non-zero, which keeps it from matching an unused place.
    if (theKey == nullptr || theKey[0] == '\0' || theKey[1] == '\0' || theKey[2] == '\0') return;
    const uint32_t thePacked = PackTag(theKey);
    const uint32_t thePlace = TagPlace(thePacked, kTagMultiplier);
    // The left test comes first for a reason: it can hold only for a key of four non-zero bytes,
    // and only then does theKey[4] lie within the text. A longer key that begins like a tag is
    // turned away by the right test.
    if (kTagTable.mPacked[thePlace] == thePacked && theKey[4] == '\0') {
      const uint8_t s = kTagTable.mSlot[thePlace];
      // A key that occurs twice overwrites its slot, so the later entry counts.
      mPresent |= uint64_t{1} << s;
      mType[s] = static_cast<uint8_t>(anEntry.mType);
      mText[s] = anEntry.mText;
      mValue[s] = anEntry.mValue;
    } else if (theKey[0] == '?') {
      ReadExtra(theKey, anEntry.mType == kyrProperty_String && anEntry.mText != nullptr ? anEntry.mText : "");
    }
  }

  // "?n<k>" or "?v<k>" with k written as the writer asks for it (no leading zero).
  void ReadExtra(const char* aKey, const char* aText) {
    // Turns away other letters, a missing digit and a leading zero: "?n0" passes, "?n05" does not,
    // since ForEachExtra would ask for number 5 as "?n5".
    const bool fName = aKey[1] == 'n';
    if ((!fName && aKey[1] != 'v') || aKey[2] < '0' || aKey[2] > '9' || (aKey[2] == '0' && aKey[3] != '\0')) return;
    unsigned long k = 0;
    for (const char* p = aKey + 2; *p != '\0'; ++p) {
      if (*p < '0' || *p > '9') return;
      // Ends the count early for long numbers. k is at most 15 before each multiplication, so it
      // cannot exceed 159 and a long run of digits cannot overflow it. For "?n200" k is 20 when
      // the last digit is reached.
      if (k >= kMaxExtras) {
        mfMoreExtras = true;
        return;
      }
      k = k * 10 + static_cast<unsigned long>(*p - '0');
    }
    // Catches numbers that pass the limit with their last digit, such as "?v16". The flag only
    // says that a look-up is worthwhile; the text is not kept.
    if (k >= kMaxExtras) {
      mfMoreExtras = true;
      return;
    }
    if (fName) {
      mExtraName[k] = aText;
      mExtraNames |= 1u << k;
    } else {
      mExtraValue[k] = aText;
      mExtraValues |= 1u << k;
    }
  }

  // All set by Read (a Tags is read before use: the writer's array of them costs nothing until then).
  const yrPropertyList* mList;
  // One bit for each slot; Has tests it before any of the arrays below is read.
  uint64_t mPresent;
  uint32_t mExtraNames;
  uint32_t mExtraValues;
  // Set when an extra numbered 16 or more was seen.
  bool mfMoreExtras;
  uint8_t mType[kSlotCount];  // yrPropertyType
  const char* mText[kSlotCount];
  uint64_t mValue[kSlotCount];
  const char* mExtraName[kMaxExtras];
  const char* mExtraValue[kMaxExtras];
};

// Extra properties of an object, as elements.
void AppendExtraElements(Out& aBuffer, const Tags& aTags) {
  // Name and value of each extra become one element. The name may carry attributes after a blank:
  // for a name like color depth="8" the start tag gets all of it and the end tag only color.
  aTags.ForEachExtra([&aBuffer](const char* theName, const char* theValue) {
    // A name without a colon gets the default namespace prefix, in the start tag and the end tag
    // alike.
    const bool fPrefix = strchr(theName, ':') == nullptr;
    // Names are markup: escaped once.
    Lit(aBuffer, "\r\n&lt;");
    if (fPrefix) Lit(aBuffer, "yarro.com:");
    Escape(aBuffer, theName, false);
    Lit(aBuffer, "&gt;");
    Value(aBuffer, theValue);
    Lit(aBuffer, "&lt;/");
    if (fPrefix) Lit(aBuffer, "yarro.com:");
    // An end tag may not hold attributes, so the name is cut at its first blank.
    const char* theBlank = strchr(theName, ' ');
    Escape(aBuffer, theBlank != nullptr ? std::string(theName, theBlank).c_str() : theName, false);
    Lit(aBuffer, "&gt;");
  });
}

// Extra properties of a resource, as attributes.
void AppendExtraAttributes(Out& aBuffer, const Tags& aTags) {
  aTags.ForEachExtra([&aBuffer](const char* theName, const char* theValue) {
    Lit(aBuffer, " ");
    Escape(aBuffer, theName, false);
    Lit(aBuffer, "=&quot;");
    Value(aBuffer, theValue);
    Lit(aBuffer, "&quot;");
  });
}

// createClass / searchClass entries: "class,includeDerived" joined by ";".
void AppendClassList(Out& aBuffer, const char* aList, const char* anElement) {
  // Writes one element for each entry. "item.imageItem,1;item" gives one for item.imageItem with
  // includeDerived 1; the second entry has no comma and is left out.
  const char* theEntry = aList;
  while (*theEntry != '\0') {
    const char* theEnd = strchr(theEntry, ';');
    if (theEnd == nullptr) theEnd = theEntry + strlen(theEntry);
    const char* theComma = nullptr;
    for (const char* p = theEntry; p < theEnd; ++p)
      if (*p == ',') theComma = p;
    if (theComma != nullptr) {
      const std::string theNumber(theComma + 1, theEnd);
      char* theNumberEnd = nullptr;
      const long theDerived = strtol(theNumber.c_str(), &theNumberEnd, 10);
      // No digits after the comma count as 0, any other number as 1.
      const bool fDerived = theNumberEnd != theNumber.c_str() && theDerived != 0;
      Lit(aBuffer, "\r\n&lt;");
      aBuffer.Append(anElement);
      if (fDerived)
        Lit(aBuffer, " includeDerived=&quot;1&quot;&gt;");
      else
        Lit(aBuffer, " includeDerived=&quot;0&quot;&gt;");
      Value(aBuffer, std::string(theEntry, theComma).c_str());
      CloseElement(aBuffer, Name(anElement));
    }
    // Steps over the semicolon, or stays on the closing zero byte, which ends the loop.
    theEntry = *theEnd == ';' ? theEnd + 1 : theEnd;
  }
}

bool StartsWith(const char* aText, const char* aPrefix) { return strncmp(aText, aPrefix, strlen(aPrefix)) == 0; }

// Adds up the policy bits for one resource. With the default policy a transcoded http-get video
// gets 0x10, the same not transcoded 0x11, a JPEG thumbnail that is not transcoded 0x1011 and a
// subtitle text 0x4011, so they sort in that order.
uint32_t ResourceWeight(const Tags& r, const uint32_t* aPolicy) {
  uint32_t theWeight = aPolicy[r.U32(kSlot_Transcoded) != 0 ? 1 : 0];
  const char* theProtocol = r.Text(kSlot_ProtocolInfo);
  theWeight |= StartsWith(theProtocol, "http-get:")       ? aPolicy[2]
               : StartsWith(theProtocol, "rtsp-rtp-udp:") ? aPolicy[3]
                                                          : aPolicy[4];
  // Looks for the profile anywhere in the text and compares only its beginning, so further
  // parameters may follow; ThumbnailProfile is stricter.
  const char* thePN = strstr(r.Text(kSlot_DLNAInfo), "DLNA.ORG_PN=");
  if (thePN != nullptr) {
    thePN += strlen("DLNA.ORG_PN=");
    if (StartsWith(thePN, "JPEG_TN"))
      theWeight |= aPolicy[5];
    else if (StartsWith(thePN, "PNG_TN"))
      theWeight |= aPolicy[6];
  }
  // A type that is no picture, sound or video puts renderings and subtitles last; an object's own media
  // stays before its thumbnails whatever type the user gave its files.
  const char* theMime = r.Text(kSlot_MimeType);
  if (r.U32(kSlot_OwnMedia) == 0 && !StartsWith(theMime, "image/") && !StartsWith(theMime, "audio/") &&
      !StartsWith(theMime, "video/"))
    theWeight |= aPolicy[7];
  return theWeight;
}

}  // namespace

// --- settings, filter, sort ---------------------------------------------------------------------------

CDSDIDLSettings CDSDIDLSettings::FromServer(const ContentDirectoryServer* aServer) {
  // Without a server these defaults are returned as they are; the writer then finds no hooks and
  // skips the per-client questions.
  CDSDIDLSettings theSettings;
  if (aServer == nullptr) return theSettings;
  if (DMSHookSet* theHooks = aServer->FindUPnPHook()) {
    theSettings.mHooks = static_cast<UPnPHook*>(theHooks->GetUPnPHook());
    theSettings.mfUpload = theHooks->HasFeature(kCDSHookFeature_Upload);
    theSettings.mfSearch = theHooks->HasFeature(kCDSHookFeature_Search);
    theSettings.mfVideoAlbumArt = theHooks->HasFeature(kCDSHookFeature_VideoAlbumArtURI);
  }
  if (const MediaServerConfig* theConfig = aServer->GetConfig()) {
    theSettings.mfObjectUpdateID = theConfig->SupportObjectUpdateID();
    theSettings.mDLNALifeTime = theConfig->GetDLNALifeTime();
  }
  theSettings.mResourceSortPolicy = aServer->GetResourceSortPolicy();
  return theSettings;
}

// Asks the per-client question once, ahead of writing many objects. The writer uses the stored
// answer only for this same agent and otherwise asks again for each object.
void CDSDIDLSettings::AskForUserAgent(const char* aUserAgent) {
  if (mHooks == nullptr) return;
  // Cleared first, so that an answer for an earlier agent does not remain if the hook writes
  // nothing.
  mfBitsPerSecond = 0;
  UPnPHook_Hook(mHooks, 3, aUserAgent != nullptr ? aUserAgent : "", &mfBitsPerSecond);
  mBitsPerSecondAgent = aUserAgent;
  mfBitsPerSecondAsked = true;
}

// Walks the comma-separated filter once and gathers the bits of each name. "dc:title,res@size"
// gives nothing for the first name, which is not in the tables, and the res and size bits for the
// second. A null filter gives 0.
uint32_t CDSDIDLConverter::GetFilterBitString(const char* aFilter) {
  if (aFilter == nullptr) return 0;
  uint32_t theBits = 0;
  bool fSkip = false;
  for (const char* p = aFilter; *p != '\0'; ++p) {
    // Once the first letter of a name has been handled, the rest is passed over up to the comma;
    // otherwise the letters inside the name would be tried as names of their own.
    if (fSkip) {
      if (*p == ',') fSkip = false;
      continue;
    }
    const int c = tolower(static_cast<unsigned char>(*p));
    if (c == '*') {
      theBits |= kCDSFilter_All;
    } else if (const FilterGroup* theGroup = FindFilterGroup(c)) {
      // Blanks and other characters before a name are stepped over by the loop, so p stands on the
      // name's first letter here.
      theBits |= MatchFilter(p, *theGroup);
      fSkip = true;
    } else if (isalpha(c)) {
      // A name whose first letter has no group is unknown and is skipped whole.
      fSkip = true;
    }
  }
  // Asking for the album art also brings its profile attribute, though the table entry for the
  // plain name has only the one bit.
  if ((theBits & CDSFilter_AlbumArtURI) != 0) theBits |= CDSFilter_AlbumArtURIProfile;
  return theBits;
}

// Only the exact text "nontranscoded" picks the other order; null and anything else give the
// default.
const uint32_t* CDSDIDLConverter::GetResourceSortPolicy(const char* aName) {
  return aName != nullptr && strcmp(aName, "nontranscoded") == 0 ? kCDSResourceSorter_NonTranscodedFirst
                                                                  : kCDSResourceSorter_Default;
}

// A stable sort on the weight: equal weights keep the plug-in's order.
void CDSDIDLConverter::SortResources(CDSResourceList* aList, const uint32_t* aPolicy) {
  // A list of none or one needs no order and is left untouched. Past this point there are at least
  // two entries, which back() and front() below rely on.
  if (aList == nullptr || aList->mFirstResource == nullptr || aList->mFirstResource->mNextResource == nullptr) return;
  if (aPolicy == nullptr) aPolicy = kCDSResourceSorter_Default;
  std::vector<std::pair<uint32_t, CDSResource*>> theResources;
  // The weights are worked out once, before sorting, because each needs a pass over the resource's
  // property list.
  for (CDSResource* r = aList->mFirstResource; r != nullptr; r = r->mNextResource)
    theResources.emplace_back(ResourceWeight(Tags(r->mPropertyList), aPolicy), r);
  std::stable_sort(theResources.begin(), theResources.end(),
                   [](const std::pair<uint32_t, CDSResource*>& a, const std::pair<uint32_t, CDSResource*>& b) {
                     return a.first < b.first;
                   });
  // Only the links are rewritten; the resources themselves stay where they are. The last one needs
  // its null set, since it may have stood in the middle before.
  for (size_t i = 0; i + 1 < theResources.size(); ++i) theResources[i].second->mNextResource = theResources[i + 1].second;
  theResources.back().second->mNextResource = nullptr;
  aList->mFirstResource = theResources.front().second;
}

const char* CDSDIDLConverter::GetThumbnailProfile(const CDSResource* aResource) {
  if (aResource == nullptr) return "";
  return ThumbnailProfile(CDSTag_GetString(aResource->mPropertyList, kCDSTag_DLNAInfo));
}

// Everything after the first equals sign must be the profile name: "DLNA.ORG_PN=JPEG_TN" gives
// JPEG_TN, while the same with further parameters gives an empty text. The result is a literal, so
// it stays valid without aDLNAInfo.
const char* CDSDIDLConverter::ThumbnailProfile(const char* aDLNAInfo) {
  const char* theEquals = strchr(aDLNAInfo, '=');
  if (theEquals == nullptr) return "";
  if (strcmp(theEquals + 1, "JPEG_TN") == 0) return "JPEG_TN";
  if (strcmp(theEquals + 1, "PNG_TN") == 0) return "PNG_TN";
  return "";
}

// --- text helpers ---------------------------------------------------------------------------------------

void CDSDIDLConverter::Append(yrStringBuffer& aBuffer, const char* aText, bool afDoubleEscape) {
  Escape(aBuffer, aText, afDoubleEscape);
}

void CDSDIDLConverter::AppendTime(yrStringBuffer& aBuffer, uint32_t aSeconds) {
  AppendTimeTo(aBuffer, aSeconds);
}

// --- the object writer --------------------------------------------------------------------------------------

int CDSDIDLConverter::GetMediaObjectDIDLEscaped(ContentDirectoryServer* aServer, uint32_t aFilterBits,
                                                const char* aUserAgent, yrStringBuffer& aBuffer, CDSObject* anObject,
                                                int afPlaylistMode) {
  // Gathers the settings anew for this one object. A caller with many objects can take them once
  // and use the other overload.
  return GetMediaObjectDIDLEscaped(CDSDIDLSettings::FromServer(aServer), aFilterBits, aUserAgent, aBuffer, anObject,
                                   afPlaylistMode);
}

namespace {

// Resources read at once for the writer: their tags are read once for the album art, the order and
// the res elements. More than kMaxResources are read one at a time instead.
const size_t kMaxResources = 8;

// Album art from one thumbnail resource.
void AppendAlbumArt(Out& b, uint32_t f, const Tags& r) {
  const char* theProfile = CDSDIDLConverter::ThumbnailProfile(r.Text(kSlot_DLNAInfo));
  const char* theURI = r.Text(kSlot_URI);
  // A resource that is no thumbnail, or has no address, adds nothing.
  if (theProfile[0] == '\0' || theURI[0] == '\0') return;
  Lit(b, "\r\n&lt;upnp:albumArtURI");
  if ((f & CDSFilter_AlbumArtURIProfile) != 0) {
    Lit(b, " dlna:profileID=&quot;");
    b.Append(theProfile);
    Lit(b, "&quot;&gt;");
  } else {
    Lit(b, "&gt;");
  }
  // With only the profile bit set the element is written with its attribute but without the
  // address.
  if ((f & CDSFilter_AlbumArtURI) != 0) Value(b, theURI);
  Lit(b, "&lt;/upnp:albumArtURI&gt;");
}

// One res element.
void AppendResource(Out& b, uint32_t f, const Tags& r, uint32_t aLifeTime, bool afBitsPerSecond) {
  const char* theImportURI = r.Text(kSlot_ImportURI);
  const bool fResume = r.U32(kSlot_ResumeUpload) != 0;
  const bool fUploadedSize = r.Has(kSlot_UploadedSize);
  // Uploaded size and resume flag are written whatever the filter says, and their names need the
  // dlna prefix. When the filter brings no dlna namespace, the element declares it itself.
  if ((f & kCDSFilter_DLNANamespace) == 0 && (fUploadedSize || (theImportURI[0] != '\0' && fResume)))
    Lit(b, "\r\n&lt;res xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; protocolInfo=&quot;");
  else
    Lit(b, "\r\n&lt;res protocolInfo=&quot;");
  Value(b, r.Text(kSlot_ProtocolInfo));
  Lit(b, "&quot;");

  const uint32_t theTrackTotal = r.U32(kSlot_DLNATrackTotal);
  if ((f & CDSFilter_DLNATrackTotal) != 0 && theTrackTotal != 0) NumberAttribute(b, "dlna:trackTotal", theTrackTotal);
  // The caller passes 0 when no lifetime is wanted; thumbnails do not carry one either.
  if (aLifeTime != 0 && CDSDIDLConverter::ThumbnailProfile(r.Text(kSlot_DLNAInfo))[0] == '\0')
    NumberAttribute(b, "dlna:lifetime", aLifeTime);
  const uint32_t theRawBitrate = r.U32(kSlot_Bitrate);
  // The stored rate is in bits and the attribute in bytes per second. For a client that expects
  // bits, the multiplication by 8 cancels the division below: 192000 is written as 192000, for
  // others as 24000. The 64-bit type keeps the product from overflowing.
  uint64_t theBitrate = theRawBitrate;
  if (afBitsPerSecond && theRawBitrate != kCDSBitrate_Unknown) theBitrate *= 8;
  // The quotient is tested, so a rate below 8 is left out and not written as 0.
  if ((f & CDSFilter_Bitrate) != 0 && theRawBitrate != kCDSBitrate_Unknown && theBitrate / 8 != 0)
    NumberAttribute(b, "bitrate", theBitrate / 8);
  const uint32_t theBitsPerSample = r.U32(kSlot_BitsPerSample);
  if ((f & CDSFilter_BitsPerSample) != 0 && theBitsPerSample != 0) NumberAttribute(b, "bitsPerSample", theBitsPerSample);
  const uint32_t theColorDepth = r.U32(kSlot_ColorDepth);
  if ((f & CDSFilter_ColorDepth) != 0 && theColorDepth != 0) NumberAttribute(b, "colorDepth", theColorDepth);
  // Depends on the tag being present, not on its value: an upload that has received nothing yet is
  // written as 0.
  if (fUploadedSize) NumberAttribute(b, "dlna:uploadedSize", r.U64(kSlot_UploadedSize));
  if (theImportURI[0] != '\0') {
    TextAttribute(b, "importUri", theImportURI);
    if (fResume) Lit(b, " dlna:resumeUpload=&quot;1&quot;");
  }
  const uint32_t theDuration = r.U32(kSlot_Duration);
  if ((f & CDSFilter_Duration) != 0 && theDuration != 0) {
    OpenAttribute(b, "duration");
    AppendTimeTo(b, theDuration);
    Lit(b, "&quot;");
  }
  const uint32_t theChannels = r.U32(kSlot_AudioChannels);
  if ((f & CDSFilter_nrAudioChannels) != 0 && theChannels != 0) NumberAttribute(b, "nrAudioChannels", theChannels);
  const uint32_t theWidth = r.U32(kSlot_Width);
  const uint32_t theHeight = r.U32(kSlot_Height);
  // Both sides must be known; 1920 and 1080 become 1920x1080.
  if ((f & CDSFilter_Resolution) != 0 && theWidth != 0 && theHeight != 0) {
    OpenAttribute(b, "resolution");
    AppendUInt64(b, theWidth);
    Lit(b, "x");
    AppendUInt64(b, theHeight);
    Lit(b, "&quot;");
  }
  const uint32_t theFrequency = r.U32(kSlot_SampleFrequency);
  if ((f & CDSFilter_SampleFrequency) != 0 && theFrequency != 0) NumberAttribute(b, "sampleFrequency", theFrequency);
  const uint64_t theSize = r.U64(kSlot_MediaSize);
  if ((f & CDSFilter_Size) != 0 && theSize != 0) NumberAttribute(b, "size", theSize);
  if ((f & CDSFilter_IFOFileURI) != 0 && r.Has(kSlot_IFOURI)) TextAttribute(b, "dlna:ifoFileURI", r.Text(kSlot_IFOURI));
  AppendExtraAttributes(b, r);
  const char* theURI = r.Text(kSlot_URI);
  // A resource with an import address gets no content, even if it has an address of its own; the
  // element is closed at once.
  if (theImportURI[0] != '\0' || theURI[0] == '\0') {
    Lit(b, "/&gt;");
  } else {
    Lit(b, "&gt;");
    Value(b, theURI);
    Lit(b, "&lt;/res&gt;");
  }
}

}  // namespace

int CDSDIDLConverter::GetMediaObjectDIDLEscaped(const CDSDIDLSettings& s, uint32_t f, const char* aUserAgent,
                                                yrStringBuffer& b, CDSObject* anObject, int afPlaylistMode) {
  if (anObject == nullptr) return kDIDLConverterError_EmptyObjectID;
  // Texts taken from here point into the object's property list and are used to the end. Sorting
  // changes only the links between resources, so they stay valid.
  const Tags o(anObject->mPropertyList);
  const bool fPlaylist = afPlaylistMode != 0;
  const char* theUserAgent = aUserAgent != nullptr ? aUserAgent : "";

  // 1. Checks, all before the first byte.
  const char* theID = o.Text(kSlot_ID);
  const char* theParentID = o.Text(kSlot_ParentID);
  const char* theTitle = o.Text(kSlot_Title);
  const char* theClass = o.Text(kSlot_MediaClass);
  if (theID[0] == '\0') return kDIDLConverterError_EmptyObjectID;
  // Playlist mode writes no parentID, so there it may be missing.
  if (theParentID[0] == '\0' && !fPlaylist) return kDIDLConverterError_EmptyParentID;
  if (theTitle[0] == '\0') return kDIDLConverterError_EmptyTitle;
  if (theClass[0] == '\0') return kDIDLConverterError_InvalidMediaClass;
  // The class must be "container" itself or go on with a dot; "containers" would be an item. This
  // is settled before the hook may replace the class, so a replacement changes the class text but
  // not the element.
  const bool fContainer = theClass[0] == 'c' && strncmp(theClass, "container", 9) == 0 &&
                          (theClass[9] == '.' || theClass[9] == '\0');
  const char* theRefID = o.Text(kSlot_RefID);
  if (fContainer && theRefID[0] != '\0') return kDIDLConverterError_MismatchContainerRefID;
  // Cleared only after the check above: a container with a reference ID is refused even when the
  // client did not ask for refID.
  if ((f & CDSFilter_RefID) == 0) theRefID = "";

  // The buffer may already hold other objects; on failure only what follows this mark is taken
  // back.
  const size_t theMark = b.GetSize();

  // 2. Per-client answers.
  int fBitsPerSecond = 0;
  // Filled by the hook and freed at the end. All error returns for bad objects lie above, so none
  // of them can leave it behind.
  char* theReplacedClass = nullptr;
  if (s.mHooks != nullptr) {
    if (s.mfBitsPerSecondAsked && aUserAgent == s.mBitsPerSecondAgent)
      fBitsPerSecond = s.mfBitsPerSecond;
    else
      UPnPHook_Hook(s.mHooks, 3, theUserAgent, &fBitsPerSecond);
    // An empty or missing answer keeps the object's own class. theClass may point into the
    // replacement from here on, so it must not be freed before the last test of theClass.
    UPnPHook_Hook(s.mHooks, 4, theUserAgent, theClass, &theReplacedClass);
    if (theReplacedClass != nullptr && theReplacedClass[0] != '\0') theClass = theReplacedClass;
  }

  // 3. Start tag.
  if (fContainer)
    Lit(b, "\r\n&lt;container id=&quot;");
  else
    Lit(b, "\r\n&lt;item id=&quot;");
  // The quote of each value stays open. Every following piece begins by closing it, and the piece
  // before the title closes the last one, so a new attribute has to keep to this form.
  Value(b, theID);
  if (!fPlaylist) {
    Lit(b, "&quot; parentID=&quot;");
    Value(b, theParentID);
  }
  if (theRefID[0] != '\0') {
    Lit(b, "&quot; refID=&quot;");
    Value(b, theRefID);
  }
  if (!fPlaylist) {
    // Without upload support every object is marked as restricted, whatever its flags say.
    if (s.mfUpload) {
      if ((anObject->mFlags & kCDSObjectFlag_Restricted) != 0)
        Lit(b, "&quot; restricted=&quot;1");
      else
        Lit(b, "&quot; restricted=&quot;0");
      if ((f & CDSFilter_DLNAManaged) != 0 && anObject->mDLNAManagedFlags != 0) {
        // Eight hexadecimal digits with leading zeros: flags of 5 become 00000005.
        char theFlags[16];
        snprintf(theFlags, sizeof(theFlags), "%08x", anObject->mDLNAManagedFlags);
        Lit(b, "&quot; dlna:dlnaManaged=&quot;");
        b.Append(theFlags);
      }
    } else {
      Lit(b, "&quot; restricted=&quot;1");
    }
  }
  if (fContainer) {
    if (s.mfSearch && (f & CDSFilter_Searchable) != 0) {
      if ((anObject->mFlags & kCDSObjectFlag_Searchable) != 0)
        Lit(b, "&quot; searchable=&quot;1");
      else
        Lit(b, "&quot; searchable=&quot;0");
    }
    // An unknown count is left out, while a known count of 0 is written.
    if ((f & CDSFilter_ChildCount) != 0 && anObject->mChildCount != kCDSObject_ChildCountUnknown) {
      Lit(b, "&quot; childCount=&quot;");
      AppendUInt64(b, anObject->mChildCount);
    }
  }
  Lit(b, "&quot;&gt;\r\n&lt;dc:title&gt;");

  // 4. Title, channel, class.
  Value(b, theTitle);
  Lit(b, "&lt;/dc:title&gt;");
  const char* theChannelName = o.Text(kSlot_ChannelName);
  if (theChannelName[0] != '\0') TextElement(b, "upnp:channelName", theChannelName);
  const uint32_t theChannelNumber = o.U32(kSlot_ChannelNumber);
  if (theChannelNumber != 0) NumberElement(b, "upnp:channelNr", theChannelNumber);
  Lit(b, "\r\n&lt;upnp:class&gt;object.");
  Value(b, theClass);
  Lit(b, "&lt;/upnp:class&gt;");

  if (fContainer) {
    // 5. Classes that may be created or searched for.
    const char* theCreateClass = o.Text(kSlot_CreateClass);
    if (s.mfUpload && (f & CDSFilter_DLNAManaged) != 0 && theCreateClass[0] != '\0' &&
        (anObject->mDLNAManagedFlags & 0x3) != 0)
      AppendClassList(b, theCreateClass, "upnp:createClass");
    const char* theSearchClass = o.Text(kSlot_SearchClass);
    if (s.mfSearch && (f & CDSFilter_SearchClass) != 0 && theSearchClass[0] != '\0' &&
        (anObject->mFlags & kCDSObjectFlag_Searchable) != 0)
      AppendClassList(b, theSearchClass, "upnp:searchClass");

    // 6. Channel group, storage, update IDs.
    const char* theGroupID = o.Text(kSlot_ChannelGroupID);
    const char* theGroupName = o.Text(kSlot_ChannelGroupName);
    // Written only when both ID and name are there, and without asking the filter.
    if (theGroupID[0] != '\0' && theGroupName[0] != '\0') {
      Lit(b, "\r\n&lt;upnp:channelGroupName id=&quot;");
      Value(b, theGroupID);
      Lit(b, "&quot;&gt;");
      Value(b, theGroupName);
      Lit(b, "&lt;/upnp:channelGroupName&gt;");
    }
    if (StartsWith(theClass, "container.storageFolder")) Lit(b, "\r\n&lt;upnp:storageUsed&gt;-1&lt;/upnp:storageUsed&gt;");
    if (s.mfObjectUpdateID) {
      const uint64_t theContainerUpdateID = o.U64(kSlot_ContainerUpdateID);
      if ((f & CDSFilter_ContainerUpdateID) != 0 && theContainerUpdateID != 0)
        NumberElement(b, "upnp:containerUpdateID", theContainerUpdateID);
      // Tied to the container's update ID, not to its own value: a deleted count of 0 is written
      // as long as the update ID is not 0.
      if ((f & CDSFilter_TotalDeletedChildCount) != 0 && theContainerUpdateID != 0)
        NumberElement(b, "upnp:totalDeletedChildCount", o.U64(kSlot_TotalDeletedChildCount));
    }
  } else if (s.mfObjectUpdateID && (f & CDSFilter_ObjectUpdateID) != 0) {
    const uint64_t theObjectUpdateID = o.U64(kSlot_ObjectUpdateID);
    if (theObjectUpdateID != 0) NumberElement(b, "upnp:objectUpdateID", theObjectUpdateID);
  }

  // 7. Properties asked for by the filter.
  struct TextProperty {
    uint32_t mBit;
    Slot mSlot;
    Name mElement;
  };
  // Each row is a filter bit, the slot to read and the element to write. The rows are written in
  // this order, and a further plain text property needs only a row.
  static constexpr TextProperty kTextProperties[] = {
      {CDSFilter_Creator, kSlot_Creator, "dc:creator"}, {CDSFilter_Date, kSlot_Date, "dc:date"},
      {CDSFilter_Genre, kSlot_Genre, "upnp:genre"},     {CDSFilter_Album, kSlot_Album, "upnp:album"},
      {CDSFilter_Artist, kSlot_Artist, "upnp:artist"},
  };
  for (const TextProperty& p : kTextProperties) {
    if ((f & p.mBit) == 0) continue;
    const char* theValue = o.Text(p.mSlot);
    if (theValue[0] != '\0') TextElement(b, p.mElement, theValue);
  }
  const uint32_t theTrack = o.U32(kSlot_TrackNumber);
  if ((f & CDSFilter_OriginalTrackNumber) != 0 && theTrack != 0)
    NumberElement(b, "upnp:originalTrackNumber", theTrack);

  // 8. Extra properties.
  AppendExtraElements(b, o);

  // 9. Album art from the thumbnail resources, in the plug-in's order.
  CDSResourceList* theList = anObject->mResourceList;
  // Depends on the class after a possible replacement by the hook. Videos get album art only for
  // clients whose hook set has that feature.
  const bool fAlbumArt = (f & (CDSFilter_AlbumArtURI | CDSFilter_AlbumArtURIProfile)) != 0 &&
                         (StartsWith(theClass, "item.audioItem") || StartsWith(theClass, "container.album.musicAlbum") ||
                          (s.mfVideoAlbumArt && StartsWith(theClass, "item.videoItem"))) &&
                         theList != nullptr;
  const bool fRes = (f & CDSFilter_Res) != 0 && theList != nullptr;
  // Only the first theCount entries of these arrays are ever filled or read.
  CDSResource* theResources[kMaxResources];
  Tags theResourceTags[kMaxResources];
  size_t theCount = 0;
  bool fAtOnce = false;
  if (fAlbumArt || fRes) {
    fAtOnce = true;
    for (CDSResource* r = theList->mFirstResource; r != nullptr; r = r->mNextResource) {
      // Reached with a ninth resource: the array is given up and the list is walked again for each
      // step below.
      if (theCount == kMaxResources) {
        fAtOnce = false;
        break;
      }
      theResources[theCount++] = r;
    }
    if (fAtOnce)
      for (size_t i = 0; i < theCount; ++i) theResourceTags[i].Read(theResources[i]->mPropertyList);
  }
  // Has to come before the resources are written, because that step relinks the list.
  if (fAlbumArt) {
    if (fAtOnce) {
      for (size_t i = 0; i < theCount; ++i) AppendAlbumArt(b, f, theResourceTags[i]);
    } else {
      for (const CDSResource* r = theList->mFirstResource; r != nullptr; r = r->mNextResource)
        AppendAlbumArt(b, f, Tags(r->mPropertyList));
    }
  }

  // 10. Resources, in the order of the sort policy (the list is reordered in place).
  if (fRes) {
    // Other classes, and all objects outside playlist mode, get 0, which leaves the attribute out.
    const uint32_t theLifeTime = fPlaylist && StartsWith(theClass, "item.imageItem") ? s.mDLNALifeTime : 0;
    if (fAtOnce) {
      // A stable insertion sort on the weight: equal weights keep the plug-in's order.
      uint8_t theOrder[kMaxResources];
      uint32_t theWeights[kMaxResources];
      const uint32_t* thePolicy = s.mResourceSortPolicy != nullptr ? s.mResourceSortPolicy : kCDSResourceSorter_Default;
      for (size_t i = 0; i < theCount; ++i) {
        // A single resource needs no weight.
        theWeights[i] = theCount > 1 ? ResourceWeight(theResourceTags[i], thePolicy) : 0;
        size_t j = i;
        // Only heavier entries move back. Weights 0x11, 0x10, 0x11 give the order 0, then 1, 0,
        // then 1, 0, 2: the third is equal to the first and stays behind it.
        for (; j > 0 && theWeights[theOrder[j - 1]] > theWeights[i]; --j) theOrder[j] = theOrder[j - 1];
        theOrder[j] = static_cast<uint8_t>(i);
      }
      if (theCount > 1) {
        // Leaves the list linked as SortResources would, so the caller sees the same order
        // whichever way was taken.
        for (size_t i = 0; i + 1 < theCount; ++i) theResources[theOrder[i]]->mNextResource = theResources[theOrder[i + 1]];
        theResources[theOrder[theCount - 1]]->mNextResource = nullptr;
        theList->mFirstResource = theResources[theOrder[0]];
      }
      for (size_t i = 0; i < theCount; ++i)
        AppendResource(b, f, theResourceTags[theOrder[i]], theLifeTime, fBitsPerSecond != 0);
    } else {
      // Reads the tags once for the order and again for the output, the price of a list of any
      // length. A null policy becomes the default in there.
      SortResources(theList, s.mResourceSortPolicy);
      for (const CDSResource* r = theList->mFirstResource; r != nullptr; r = r->mNextResource)
        AppendResource(b, f, Tags(r->mPropertyList), theLifeTime, fBitsPerSecond != 0);
    }
  }

  // 11. End tag.
  if (fContainer)
    Lit(b, "\r\n&lt;/container&gt;");
  else
    Lit(b, "\r\n&lt;/item&gt;");
  // Does nothing when the hook gave no class.
  free(theReplacedClass);
  // Asked once at the end, as the writers above report no errors of their own. A half-written
  // object would break the whole result, so it is removed completely.
  if (b.Failed()) {
    b.Truncate(theMark);
    return kDIDLConverterError_NoMemory;
  }
  return 0;
}
