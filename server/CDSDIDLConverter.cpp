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
#include "MediaServerConfig.h"
#include "UPnPHook.h"
#include "yrStringBuffer.h"

const uint32_t kCDSResourceSorter_Default[8] = {0x1, 0x0, 0x10, 0x20, 0x40, 0x1000, 0x2000, 0x4000};
const uint32_t kCDSResourceSorter_NonTranscodedFirst[8] = {0x0, 0x1, 0x10, 0x20, 0x40, 0x1000, 0x2000, 0x4000};

namespace {

// --- filter entries -----------------------------------------------------------------------------------

struct FilterEntry {
  const char* mName;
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
  char mLetter;
  const FilterEntry* mFirst;
  size_t mCount;
};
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

uint32_t MatchFilter(const char* aText, const FilterGroup& aGroup) {
  for (const FilterEntry* e = aGroup.mFirst; e != aGroup.mFirst + aGroup.mCount; ++e)
    if (strncasecmp(aText, e->mName, strlen(e->mName)) == 0) return e->mBits;
  return 0;
}

// --- text output ----------------------------------------------------------------------------------------

// The writer builds each object in a reused per-thread text and hands it over in one piece.
typedef std::string Out;

template <size_t N>
inline void Lit(Out& aBuffer, const char (&aText)[N]) {
  aBuffer.append(aText, N - 1);
}

// The bytes that end a run of plain text: the five escaped ones and the terminating NUL. One look-up
// per byte instead of a chain of compares (digits, blanks and punctuation took the whole chain).
struct StopBytes {
  bool mStop[256] = {};
  constexpr StopBytes() {
    for (unsigned char c : {'\0', '"', '\'', '<', '>', '&'}) mStop[c] = true;
  }
};
constexpr StopBytes kStopBytes;

// Escapes " ' < > & once, or twice.
template <class Buffer>
void Escape(Buffer& aBuffer, const char* aText, bool afDoubleEscape) {
  if (aText == nullptr) return;
  const char* theRun = aText;
  for (const char* p = aText;; ++p) {
    const char c = *p;
    if (!kStopBytes.mStop[static_cast<unsigned char>(c)]) continue;
    if (p > theRun) aBuffer.append(theRun, static_cast<size_t>(p - theRun));
    if (c == '\0') return;
    const char* theEntity = c == '"'    ? (afDoubleEscape ? "&amp;quot;" : "&quot;")
                            : c == '\'' ? (afDoubleEscape ? "&amp;apos;" : "&apos;")
                            : c == '<'  ? (afDoubleEscape ? "&amp;lt;" : "&lt;")
                            : c == '>'  ? (afDoubleEscape ? "&amp;gt;" : "&gt;")
                                        : (afDoubleEscape ? "&amp;amp;" : "&amp;");
    aBuffer.append(theEntity);
    theRun = p + 1;
  }
}

// yrStringBuffer with the std::string spelling Escape uses.
struct BufferAdapter {
  yrStringBuffer& mBuffer;
  void append(const char* aText) { mBuffer.Append(aText); }
  void append(const char* aData, size_t aSize) { mBuffer.Append(aData, aSize); }
};

inline void Value(Out& aBuffer, const char* aText) { Escape(aBuffer, aText, true); }

template <class Buffer>
void AppendUInt64(Buffer& aBuffer, uint64_t aValue) {
  char theDigits[24];
  char* p = theDigits + sizeof(theDigits);
  do {
    *--p = static_cast<char>('0' + aValue % 10);
    aValue /= 10;
  } while (aValue != 0);
  aBuffer.append(p, static_cast<size_t>(theDigits + sizeof(theDigits) - p));
}

template <class Buffer>
void AppendTimeTo(Buffer& aBuffer, uint32_t aSeconds) {
  if (aSeconds < 1) return;
  AppendUInt64(aBuffer, aSeconds / 3600);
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
  aBuffer.append(theText, sizeof(theText));
}

// "\r\n<name>value</name>" and " name="value"", the value escaped twice like every value. Names are
// literals or table entries: their lengths are known at compile time or taken once.
struct Name {
  template <size_t N>
  constexpr Name(const char (&aText)[N]) : mText(aText), mSize(N - 1) {}
  explicit Name(const char* aText) : mText(aText), mSize(strlen(aText)) {}
  const char* mText;
  size_t mSize;
};
inline void OpenElement(Out& aBuffer, Name aName) {
  Lit(aBuffer, "\r\n&lt;");
  aBuffer.append(aName.mText, aName.mSize);
  Lit(aBuffer, "&gt;");
}
inline void CloseElement(Out& aBuffer, Name aName) {
  Lit(aBuffer, "&lt;/");
  aBuffer.append(aName.mText, aName.mSize);
  Lit(aBuffer, "&gt;");
}
inline void TextElement(Out& aBuffer, Name aName, const char* aValue) {
  OpenElement(aBuffer, aName);
  Value(aBuffer, aValue);
  CloseElement(aBuffer, aName);
}
inline void NumberElement(Out& aBuffer, Name aName, uint64_t aValue) {
  OpenElement(aBuffer, aName);
  AppendUInt64(aBuffer, aValue);
  CloseElement(aBuffer, aName);
}
inline void OpenAttribute(Out& aBuffer, Name aName) {
  Lit(aBuffer, " ");
  aBuffer.append(aName.mText, aName.mSize);
  Lit(aBuffer, "=&quot;");
}
inline void TextAttribute(Out& aBuffer, Name aName, const char* aValue) {
  OpenAttribute(aBuffer, aName);
  Value(aBuffer, aValue);
  Lit(aBuffer, "&quot;");
}
inline void NumberAttribute(Out& aBuffer, Name aName, uint64_t aValue) {
  OpenAttribute(aBuffer, aName);
  AppendUInt64(aBuffer, aValue);
  Lit(aBuffer, "&quot;");
}

// --- tags -------------------------------------------------------------------------------------------------

// The tags of one property list, read in one pass: looking a tag up is then a scan of a few integers
// instead of a search of the list by text, which matters since most tags the writer asks for are absent.
class Tags {
public:
  explicit Tags(const yrPropertyList* aList) : mList(aList) {
    const uint32_t theCount = yrPropertyList_GetCount(aList);
    mfIndexed = theCount <= kMaxIndexed;
    if (!mfIndexed) return;
    for (uint32_t i = 0; i < theCount; ++i) {
      Entry& e = mEntries[mCount];
      if (yrPropertyList_GetEntryAt(aList, i, &e.mKey, &e.mType, &e.mText, &e.mValue) == 0 || e.mKey == nullptr)
        continue;
      e.mPacked = Pack(e.mKey, &e.mfLong);
      ++mCount;
    }
  }
  const char* Text(const char* aTag) const {
    if (!mfIndexed) return CDSTag_GetString(mList, aTag);
    const Entry* e = Find(aTag);
    return e != nullptr && e->mText != nullptr ? e->mText : "";
  }
  uint32_t U32(const char* aTag) const {
    if (!mfIndexed) return CDSTag_GetUInt32(mList, aTag);
    const Entry* e = Find(aTag);
    return e != nullptr && e->mType == kyrProperty_UInt32 ? static_cast<uint32_t>(e->mValue) : 0;
  }
  // 64-bit tags written as 32-bit values read as well.
  uint64_t U64(const char* aTag) const {
    if (!mfIndexed) return CDSTag_GetUInt64(mList, aTag);
    const Entry* e = Find(aTag);
    return e != nullptr && (e->mType == kyrProperty_UInt64 || e->mType == kyrProperty_UInt32) ? e->mValue : 0;
  }
  bool Has(const char* aTag) const { return mfIndexed ? Find(aTag) != nullptr : yrPropertyList_Has(mList, aTag) != 0; }

private:
  struct Entry {
    const char* mKey;
    yrPropertyType mType;
    const char* mText;
    uint64_t mValue;
    uint32_t mPacked;
    bool mfLong;
  };
  static const uint32_t kMaxIndexed = 48;

  // The first four bytes of a key (zero-filled); longer keys are also compared in full.
  static uint32_t Pack(const char* aKey, bool* afLong) {
    uint32_t thePacked = 0;
    size_t i = 0;
    for (; i < 4 && aKey[i] != '\0'; ++i)
      thePacked |= static_cast<uint32_t>(static_cast<unsigned char>(aKey[i])) << (8 * i);
    *afLong = i == 4 && aKey[4] != '\0';
    return thePacked;
  }
  const Entry* Find(const char* aTag) const {
    bool fLong = false;
    const uint32_t thePacked = Pack(aTag, &fLong);
    for (uint32_t i = 0; i < mCount; ++i) {
      const Entry& e = mEntries[i];
      if (e.mPacked == thePacked && e.mfLong == fLong && (!fLong || strcmp(e.mKey, aTag) == 0)) return &e;
    }
    return nullptr;
  }

  const yrPropertyList* mList;
  bool mfIndexed = false;
  uint32_t mCount = 0;
  Entry mEntries[kMaxIndexed];
};

// "?n<k>" / "?v<k>" (kCDSTag_ExtraNameFormat, kCDSTag_ExtraValueFormat).
void ExtraTags(unsigned long k, char (&aName)[24], char (&aValue)[24]) {
  char theDigits[22];
  char* p = theDigits + sizeof(theDigits);
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + k % 10);
    k /= 10;
  } while (k != 0);
  aName[0] = aValue[0] = '?';
  aName[1] = 'n';
  aValue[1] = 'v';
  memcpy(aName + 2, p, static_cast<size_t>(theDigits + sizeof(theDigits) - p));
  memcpy(aValue + 2, p, static_cast<size_t>(theDigits + sizeof(theDigits) - p));
}

// Calls anEach(name, value) for each extra property, up to the first one missing.
template <class Each>
void ForEachExtra(const Tags& aTags, Each anEach) {
  for (unsigned long k = 0;; ++k) {
    char theNameTag[24], theValueTag[24];
    ExtraTags(k, theNameTag, theValueTag);
    const char* theName = aTags.Text(theNameTag);
    const char* theValue = aTags.Text(theValueTag);
    if (theName[0] == '\0' || theValue[0] == '\0') return;
    anEach(theName, theValue);
  }
}

// Extra properties of an object, as elements.
void AppendExtraElements(Out& aBuffer, const Tags& aTags) {
  ForEachExtra(aTags, [&aBuffer](const char* theName, const char* theValue) {
    const bool fPrefix = strchr(theName, ':') == nullptr;
    // Names are markup: escaped once.
    Lit(aBuffer, "\r\n&lt;");
    if (fPrefix) Lit(aBuffer, "yarro.com:");
    Escape(aBuffer, theName, false);
    Lit(aBuffer, "&gt;");
    Value(aBuffer, theValue);
    Lit(aBuffer, "&lt;/");
    if (fPrefix) Lit(aBuffer, "yarro.com:");
    const char* theBlank = strchr(theName, ' ');
    Escape(aBuffer, theBlank != nullptr ? std::string(theName, theBlank).c_str() : theName, false);
    Lit(aBuffer, "&gt;");
  });
}

// Extra properties of a resource, as attributes.
void AppendExtraAttributes(Out& aBuffer, const Tags& aTags) {
  ForEachExtra(aTags, [&aBuffer](const char* theName, const char* theValue) {
    Lit(aBuffer, " ");
    Escape(aBuffer, theName, false);
    Lit(aBuffer, "=&quot;");
    Value(aBuffer, theValue);
    Lit(aBuffer, "&quot;");
  });
}

// createClass / searchClass entries: "class,includeDerived" joined by ";".
void AppendClassList(Out& aBuffer, const char* aList, const char* anElement) {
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
      const bool fDerived = theNumberEnd != theNumber.c_str() && theDerived != 0;
      Lit(aBuffer, "\r\n&lt;");
      aBuffer.append(anElement);
      if (fDerived)
        Lit(aBuffer, " includeDerived=&quot;1&quot;&gt;");
      else
        Lit(aBuffer, " includeDerived=&quot;0&quot;&gt;");
      Value(aBuffer, std::string(theEntry, theComma).c_str());
      CloseElement(aBuffer, Name(anElement));
    }
    theEntry = *theEnd == ';' ? theEnd + 1 : theEnd;
  }
}

bool StartsWith(const char* aText, const char* aPrefix) { return strncmp(aText, aPrefix, strlen(aPrefix)) == 0; }

uint32_t ResourceWeight(const CDSResource* aResource, const uint32_t* aPolicy) {
  const Tags r(aResource->mPropertyList);
  uint32_t theWeight = aPolicy[r.U32(kCDSTag_Transcoded) != 0 ? 1 : 0];
  const char* theProtocol = r.Text(kCDSTag_ProtocolInfo);
  theWeight |= StartsWith(theProtocol, "http-get:")       ? aPolicy[2]
               : StartsWith(theProtocol, "rtsp-rtp-udp:") ? aPolicy[3]
                                                          : aPolicy[4];
  const char* thePN = strstr(r.Text(kCDSTag_DLNAInfo), "DLNA.ORG_PN=");
  if (thePN != nullptr) {
    thePN += strlen("DLNA.ORG_PN=");
    if (StartsWith(thePN, "JPEG_TN"))
      theWeight |= aPolicy[5];
    else if (StartsWith(thePN, "PNG_TN"))
      theWeight |= aPolicy[6];
  }
  const char* theMime = r.Text(kCDSTag_MimeType);
  if (!StartsWith(theMime, "image/") && !StartsWith(theMime, "audio/") && !StartsWith(theMime, "video/"))
    theWeight |= aPolicy[7];
  return theWeight;
}

}  // namespace

// --- settings, filter, sort ---------------------------------------------------------------------------

CDSDIDLSettings CDSDIDLSettings::FromServer(const ContentDirectoryServer* aServer) {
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

uint32_t CDSDIDLConverter::GetFilterBitString(const char* aFilter) {
  if (aFilter == nullptr) return 0;
  uint32_t theBits = 0;
  bool fSkip = false;
  for (const char* p = aFilter; *p != '\0'; ++p) {
    if (fSkip) {
      if (*p == ',') fSkip = false;
      continue;
    }
    const int c = tolower(static_cast<unsigned char>(*p));
    if (c == '*') {
      theBits |= kCDSFilter_All;
    } else if (const FilterGroup* theGroup = FindFilterGroup(c)) {
      theBits |= MatchFilter(p, *theGroup);
      fSkip = true;
    } else if (isalpha(c)) {
      fSkip = true;
    }
  }
  if ((theBits & CDSFilter_AlbumArtURI) != 0) theBits |= CDSFilter_AlbumArtURIProfile;
  return theBits;
}

const uint32_t* CDSDIDLConverter::GetResourceSortPolicy(const char* aName) {
  return aName != nullptr && strcmp(aName, "nontranscoded") == 0 ? kCDSResourceSorter_NonTranscodedFirst
                                                                  : kCDSResourceSorter_Default;
}

// A stable sort on the weight: equal weights keep the plug-in's order.
void CDSDIDLConverter::SortResources(CDSResourceList* aList, const uint32_t* aPolicy) {
  if (aList == nullptr || aList->mFirstResource == nullptr || aList->mFirstResource->mNextResource == nullptr) return;
  if (aPolicy == nullptr) aPolicy = kCDSResourceSorter_Default;
  std::vector<std::pair<uint32_t, CDSResource*>> theResources;
  for (CDSResource* r = aList->mFirstResource; r != nullptr; r = r->mNextResource)
    theResources.emplace_back(ResourceWeight(r, aPolicy), r);
  std::stable_sort(theResources.begin(), theResources.end(),
                   [](const std::pair<uint32_t, CDSResource*>& a, const std::pair<uint32_t, CDSResource*>& b) {
                     return a.first < b.first;
                   });
  for (size_t i = 0; i + 1 < theResources.size(); ++i) theResources[i].second->mNextResource = theResources[i + 1].second;
  theResources.back().second->mNextResource = nullptr;
  aList->mFirstResource = theResources.front().second;
}

const char* CDSDIDLConverter::GetThumbnailProfile(const CDSResource* aResource) {
  if (aResource == nullptr) return "";
  return ThumbnailProfile(CDSTag_GetString(aResource->mPropertyList, kCDSTag_DLNAInfo));
}

const char* CDSDIDLConverter::ThumbnailProfile(const char* aDLNAInfo) {
  const char* theEquals = strchr(aDLNAInfo, '=');
  if (theEquals == nullptr) return "";
  if (strcmp(theEquals + 1, "JPEG_TN") == 0) return "JPEG_TN";
  if (strcmp(theEquals + 1, "PNG_TN") == 0) return "PNG_TN";
  return "";
}

// --- text helpers ---------------------------------------------------------------------------------------

void CDSDIDLConverter::Append(yrStringBuffer& aBuffer, const char* aText, bool afDoubleEscape) {
  BufferAdapter theBuffer{aBuffer};
  Escape(theBuffer, aText, afDoubleEscape);
}

void CDSDIDLConverter::AppendTime(yrStringBuffer& aBuffer, uint32_t aSeconds) {
  BufferAdapter theBuffer{aBuffer};
  AppendTimeTo(theBuffer, aSeconds);
}

// --- the object writer --------------------------------------------------------------------------------------

int CDSDIDLConverter::GetMediaObjectDIDLEscaped(ContentDirectoryServer* aServer, uint32_t aFilterBits,
                                                const char* aUserAgent, yrStringBuffer& aBuffer, CDSObject* anObject,
                                                int afPlaylistMode) {
  return GetMediaObjectDIDLEscaped(CDSDIDLSettings::FromServer(aServer), aFilterBits, aUserAgent, aBuffer, anObject,
                                   afPlaylistMode);
}

int CDSDIDLConverter::GetMediaObjectDIDLEscaped(const CDSDIDLSettings& s, uint32_t f, const char* aUserAgent,
                                                yrStringBuffer& aBuffer, CDSObject* anObject, int afPlaylistMode) {
  if (anObject == nullptr) return kDIDLConverterError_EmptyObjectID;
  const Tags o(anObject->mPropertyList);
  const bool fPlaylist = afPlaylistMode != 0;
  const char* theUserAgent = aUserAgent != nullptr ? aUserAgent : "";

  // 1. Checks, all before the first byte.
  const char* theID = o.Text(kCDSTag_ID);
  const char* theParentID = o.Text(kCDSTag_ParentID);
  const char* theTitle = o.Text(kCDSTag_Title);
  const char* theClass = o.Text(kCDSTag_MediaClass);
  if (theID[0] == '\0') return kDIDLConverterError_EmptyObjectID;
  if (theParentID[0] == '\0' && !fPlaylist) return kDIDLConverterError_EmptyParentID;
  if (theTitle[0] == '\0') return kDIDLConverterError_EmptyTitle;
  if (theClass[0] == '\0') return kDIDLConverterError_InvalidMediaClass;
  const bool fContainer = strncmp(theClass, "container", 9) == 0 && (theClass[9] == '.' || theClass[9] == '\0');
  const char* theRefID = o.Text(kCDSTag_RefID);
  if (fContainer && theRefID[0] != '\0') return kDIDLConverterError_MismatchContainerRefID;
  if ((f & CDSFilter_RefID) == 0) theRefID = "";

  thread_local Out tOut;
  Out& b = tOut;
  b.clear();

  // 2. Per-client answers.
  int fBitsPerSecond = 0;
  char* theReplacedClass = nullptr;
  if (s.mHooks != nullptr) {
    UPnPHook_Hook(s.mHooks, 3, theUserAgent, &fBitsPerSecond);
    UPnPHook_Hook(s.mHooks, 4, theUserAgent, theClass, &theReplacedClass);
    if (theReplacedClass != nullptr && theReplacedClass[0] != '\0') theClass = theReplacedClass;
  }

  // 3. Start tag.
  if (fContainer)
    Lit(b, "\r\n&lt;container id=&quot;");
  else
    Lit(b, "\r\n&lt;item id=&quot;");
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
    Lit(b, "&quot; restricted=&quot;");
    if (s.mfUpload) {
      Lit(b, (anObject->mFlags & kCDSObjectFlag_Restricted) != 0 ? "1" : "0");
      if ((f & CDSFilter_DLNAManaged) != 0 && anObject->mDLNAManagedFlags != 0) {
        char theFlags[16];
        snprintf(theFlags, sizeof(theFlags), "%08x", anObject->mDLNAManagedFlags);
        Lit(b, "&quot; dlna:dlnaManaged=&quot;");
        b.append(theFlags);
      }
    } else {
      Lit(b, "1");
    }
  }
  if (fContainer) {
    if (s.mfSearch && (f & CDSFilter_Searchable) != 0) {
      Lit(b, "&quot; searchable=&quot;");
      Lit(b, (anObject->mFlags & kCDSObjectFlag_Searchable) != 0 ? "1" : "0");
    }
    if ((f & CDSFilter_ChildCount) != 0 && anObject->mChildCount != kCDSObject_ChildCountUnknown) {
      Lit(b, "&quot; childCount=&quot;");
      AppendUInt64(b, anObject->mChildCount);
    }
  }
  Lit(b, "&quot;&gt;");

  // 4. Title, channel, class.
  TextElement(b, "dc:title", theTitle);
  const char* theChannelName = o.Text(kCDSTag_ChannelName);
  if (theChannelName[0] != '\0') TextElement(b, "upnp:channelName", theChannelName);
  const uint32_t theChannelNumber = o.U32(kCDSTag_ChannelNumber);
  if (theChannelNumber != 0) NumberElement(b, "upnp:channelNr", theChannelNumber);
  Lit(b, "\r\n&lt;upnp:class&gt;object.");
  Value(b, theClass);
  Lit(b, "&lt;/upnp:class&gt;");

  if (fContainer) {
    // 5. Classes that may be created or searched for.
    const char* theCreateClass = o.Text(kCDSTag_CreateClass);
    if (s.mfUpload && (f & CDSFilter_DLNAManaged) != 0 && theCreateClass[0] != '\0' &&
        (anObject->mDLNAManagedFlags & 0x3) != 0)
      AppendClassList(b, theCreateClass, "upnp:createClass");
    const char* theSearchClass = o.Text(kCDSTag_SearchClass);
    if (s.mfSearch && (f & CDSFilter_SearchClass) != 0 && theSearchClass[0] != '\0' &&
        (anObject->mFlags & kCDSObjectFlag_Searchable) != 0)
      AppendClassList(b, theSearchClass, "upnp:searchClass");

    // 6. Channel group, storage, update IDs.
    const char* theGroupID = o.Text(kCDSTag_ChannelGroupID);
    const char* theGroupName = o.Text(kCDSTag_ChannelGroupName);
    if (theGroupID[0] != '\0' && theGroupName[0] != '\0') {
      Lit(b, "\r\n&lt;upnp:channelGroupName id=&quot;");
      Value(b, theGroupID);
      Lit(b, "&quot;&gt;");
      Value(b, theGroupName);
      Lit(b, "&lt;/upnp:channelGroupName&gt;");
    }
    if (StartsWith(theClass, "container.storageFolder")) Lit(b, "\r\n&lt;upnp:storageUsed&gt;-1&lt;/upnp:storageUsed&gt;");
    if (s.mfObjectUpdateID) {
      const uint64_t theContainerUpdateID = o.U64(kCDSTag_ContainerUpdateID);
      if ((f & CDSFilter_ContainerUpdateID) != 0 && theContainerUpdateID != 0)
        NumberElement(b, "upnp:containerUpdateID", theContainerUpdateID);
      if ((f & CDSFilter_TotalDeletedChildCount) != 0 && theContainerUpdateID != 0)
        NumberElement(b, "upnp:totalDeletedChildCount", o.U64(kCDSTag_TotalDeletedChildCount));
    }
  } else if (s.mfObjectUpdateID && (f & CDSFilter_ObjectUpdateID) != 0) {
    const uint64_t theObjectUpdateID = o.U64(kCDSTag_ObjectUpdateID);
    if (theObjectUpdateID != 0) NumberElement(b, "upnp:objectUpdateID", theObjectUpdateID);
  }

  // 7. Properties asked for by the filter.
  struct TextProperty {
    uint32_t mBit;
    const char* mTag;
    const char* mElement;
  };
  static constexpr TextProperty kTextProperties[] = {
      {CDSFilter_Creator, kCDSTag_Creator, "dc:creator"}, {CDSFilter_Date, kCDSTag_Date, "dc:date"},
      {CDSFilter_Genre, kCDSTag_Genre, "upnp:genre"},     {CDSFilter_Album, kCDSTag_Album, "upnp:album"},
      {CDSFilter_Artist, kCDSTag_Artist, "upnp:artist"},
  };
  for (const TextProperty& p : kTextProperties) {
    if ((f & p.mBit) == 0) continue;
    const char* theValue = o.Text(p.mTag);
    if (theValue[0] != '\0') TextElement(b, Name(p.mElement), theValue);
  }
  const uint32_t theTrack = o.U32(kCDSTag_TrackNumber);
  if ((f & CDSFilter_OriginalTrackNumber) != 0 && theTrack != 0)
    NumberElement(b, "upnp:originalTrackNumber", theTrack);

  // 8. Extra properties.
  AppendExtraElements(b, o);

  // 9. Album art from the thumbnail resources.
  CDSResourceList* theResources = anObject->mResourceList;
  if ((f & (CDSFilter_AlbumArtURI | CDSFilter_AlbumArtURIProfile)) != 0 &&
      (StartsWith(theClass, "item.audioItem") || StartsWith(theClass, "container.album.musicAlbum") ||
       (s.mfVideoAlbumArt && StartsWith(theClass, "item.videoItem"))) &&
      theResources != nullptr) {
    for (const CDSResource* theResource = theResources->mFirstResource; theResource != nullptr;
         theResource = theResource->mNextResource) {
      const Tags r(theResource->mPropertyList);
      const char* theProfile = ThumbnailProfile(r.Text(kCDSTag_DLNAInfo));
      const char* theURI = r.Text(kCDSTag_URI);
      if (theProfile[0] == '\0' || theURI[0] == '\0') continue;
      Lit(b, "\r\n&lt;upnp:albumArtURI");
      if ((f & CDSFilter_AlbumArtURIProfile) != 0) {
        Lit(b, " dlna:profileID=&quot;");
        b.append(theProfile);
        Lit(b, "&quot;&gt;");
      } else {
        Lit(b, "&gt;");
      }
      if ((f & CDSFilter_AlbumArtURI) != 0) Value(b, theURI);
      Lit(b, "&lt;/upnp:albumArtURI&gt;");
    }
  }

  // 10. Resources.
  if ((f & CDSFilter_Res) != 0 && theResources != nullptr) {
    SortResources(theResources, s.mResourceSortPolicy);
    const uint32_t theLifeTime = fPlaylist && StartsWith(theClass, "item.imageItem") ? s.mDLNALifeTime : 0;
    const bool fRootHasDLNA = (f & kCDSFilter_DLNANamespace) != 0;
    for (const CDSResource* theResource = theResources->mFirstResource; theResource != nullptr;
         theResource = theResource->mNextResource) {
      const Tags r(theResource->mPropertyList);
      const char* theImportURI = r.Text(kCDSTag_ImportURI);
      const bool fResume = r.U32(kCDSTag_ResumeUpload) != 0;
      const bool fUploadedSize = r.Has(kCDSTag_UploadedSize);
      if (!fRootHasDLNA && (fUploadedSize || (theImportURI[0] != '\0' && fResume)))
        Lit(b, "\r\n&lt;res xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; protocolInfo=&quot;");
      else
        Lit(b, "\r\n&lt;res protocolInfo=&quot;");
      Value(b, r.Text(kCDSTag_ProtocolInfo));
      Lit(b, "&quot;");

      const uint32_t theTrackTotal = r.U32(kCDSTag_DLNATrackTotal);
      if ((f & CDSFilter_DLNATrackTotal) != 0 && theTrackTotal != 0)
        NumberAttribute(b, "dlna:trackTotal", theTrackTotal);
      if (theLifeTime != 0 && ThumbnailProfile(r.Text(kCDSTag_DLNAInfo))[0] == '\0')
        NumberAttribute(b, "dlna:lifetime", theLifeTime);
      const uint32_t theRawBitrate = r.U32(kCDSTag_Bitrate);
      uint64_t theBitrate = theRawBitrate;
      if (fBitsPerSecond != 0 && theRawBitrate != kCDSBitrate_Unknown) theBitrate *= 8;
      if ((f & CDSFilter_Bitrate) != 0 && theRawBitrate != kCDSBitrate_Unknown && theBitrate / 8 != 0)
        NumberAttribute(b, "bitrate", theBitrate / 8);
      const uint32_t theBitsPerSample = r.U32(kCDSTag_BitsPerSample);
      if ((f & CDSFilter_BitsPerSample) != 0 && theBitsPerSample != 0)
        NumberAttribute(b, "bitsPerSample", theBitsPerSample);
      const uint32_t theColorDepth = r.U32(kCDSTag_ColorDepth);
      if ((f & CDSFilter_ColorDepth) != 0 && theColorDepth != 0) NumberAttribute(b, "colorDepth", theColorDepth);
      if (fUploadedSize) NumberAttribute(b, "dlna:uploadedSize", r.U64(kCDSTag_UploadedSize));
      if (theImportURI[0] != '\0') {
        TextAttribute(b, "importUri", theImportURI);
        if (fResume) Lit(b, " dlna:resumeUpload=&quot;1&quot;");
      }
      const uint32_t theDuration = r.U32(kCDSTag_Duration);
      if ((f & CDSFilter_Duration) != 0 && theDuration != 0) {
        OpenAttribute(b, "duration");
        AppendTimeTo(b, theDuration);
        Lit(b, "&quot;");
      }
      const uint32_t theChannels = r.U32(kCDSTag_AudioChannels);
      if ((f & CDSFilter_nrAudioChannels) != 0 && theChannels != 0)
        NumberAttribute(b, "nrAudioChannels", theChannels);
      const uint32_t theWidth = r.U32(kCDSTag_Width);
      const uint32_t theHeight = r.U32(kCDSTag_Height);
      if ((f & CDSFilter_Resolution) != 0 && theWidth != 0 && theHeight != 0) {
        OpenAttribute(b, "resolution");
        AppendUInt64(b, theWidth);
        Lit(b, "x");
        AppendUInt64(b, theHeight);
        Lit(b, "&quot;");
      }
      const uint32_t theFrequency = r.U32(kCDSTag_SampleFrequency);
      if ((f & CDSFilter_SampleFrequency) != 0 && theFrequency != 0)
        NumberAttribute(b, "sampleFrequency", theFrequency);
      const uint64_t theSize = r.U64(kCDSTag_MediaSize);
      if ((f & CDSFilter_Size) != 0 && theSize != 0) NumberAttribute(b, "size", theSize);
      if ((f & CDSFilter_IFOFileURI) != 0 && r.Has(kCDSTag_IFOURI))
        TextAttribute(b, "dlna:ifoFileURI", r.Text(kCDSTag_IFOURI));
      AppendExtraAttributes(b, r);
      const char* theURI = r.Text(kCDSTag_URI);
      if (theImportURI[0] != '\0' || theURI[0] == '\0') {
        Lit(b, "/&gt;");
      } else {
        Lit(b, "&gt;");
        Value(b, theURI);
        Lit(b, "&lt;/res&gt;");
      }
    }
  }

  // 11. End tag.
  if (fContainer)
    Lit(b, "\r\n&lt;/container&gt;");
  else
    Lit(b, "\r\n&lt;/item&gt;");
  free(theReplacedClass);
  aBuffer.Append(b.data(), b.size());
  return 0;
}
