/*
 * Finds single entries in a playlist by running the subclass's ParseAll with a callback that stops
 * at the wanted one, turns playlist references into full URLs, and formats URL lines of fixed
 * length. A fetch first calls SeekBytes, which resets the running entry counter only for position
 * 0, so index lookups start from the top. Relative references resolve against mParentURL when it
 * is set, otherwise against the folder of mFilePath, so one of the two has to be set first. The
 * factory keeps its makers in registration order and returns the first match, MIME type before
 * extension.
 */
#include "PlaylistParser.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "yrMediaTags.h"
#include "yrURI.h"

namespace {

constexpr size_t kNameField = 16;     // "xxxxxxxxxxxx.mp3": the name part of a served URL line
// With the dot, the longest extension takes 9 of the 16 characters of the name field, so the x
// padding is never shorter than 7.
constexpr size_t kMaxExtension = 8;
// The key field of a served URL line: every media key (a non-negative 64-bit row id) fits in 19 digits.
constexpr size_t kKeyField = 19;
constexpr unsigned long long kMaxKey = 9999999999999999999ULL;

struct Capture {
  PlaylistParserEntry* mEntry;
  uint32_t mIndex;
  bool mfByIndex;
  bool mfFound;
};

bool CaptureEntry(PlaylistParserEntry* anEntry, void* aUserData) {
  Capture* theCapture = static_cast<Capture*>(aUserData);
  if (theCapture->mfByIndex && anEntry->mRelativeEntryIndex != theCapture->mIndex) return false;
  *theCapture->mEntry = *anEntry;
  theCapture->mfFound = true;
  return true;  // found: stop
}

// "scheme://" at the start.
bool HasScheme(const char* aText) {
  if (!isalpha(static_cast<unsigned char>(aText[0]))) return false;
  const char* p = aText + 1;
  while (isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
  // "C:\music" has no scheme: the scan stops at the colon, and ":\m" differs from "://".
  return strncmp(p, "://", 3) == 0;
}

}  // namespace

void PlaylistParserEntry::Clear() {
  mTitle.Empty();
  mURI.Empty();
  mDuration = 0;
  mStreamPos = 0;
  mNextEntryStreamPos = 0;
  mRelativeEntryIndex = 0;
  mSpecificTags.Empty();
}

yrCString PlaylistParser_EscapePath(const char* aPath) {
  static const char kHex[] = "0123456789ABCDEF";
  yrCString theText;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(aPath); p != nullptr && *p != '\0'; ++p) {
    if (isalnum(*p) || strchr("-._~/", *p) != nullptr) {
      theText += static_cast<char>(*p);
    } else {
      char theEscape[4] = {'%', kHex[*p >> 4], kHex[*p & 15], '\0'};
      theText += theEscape;
    }
  }
  return theText;
}

yrCString PlaylistParser_UnescapePath(const char* aText) {
  // Cut at a decoded NUL, as a path is.
  return yrCString(yrURI_Unescape(aText).c_str());
}

PlaylistParser::PlaylistParser() = default;

PlaylistParser::PlaylistParser(const char* aParentURL) : mParentURL(aParentURL != nullptr ? aParentURL : "") {}

PlaylistParser::~PlaylistParser() = default;

bool PlaylistParser::FetchEntryAtPos(const yruint64& aPosition, PlaylistParserEntry* anEntry) {
  if (anEntry == nullptr || !SeekBytes(aPosition)) return false;
  Capture theCapture = {anEntry, 0, false, false};
  // ParseAll returns false both when the callback stopped it and on an error, so mfFound is what
  // tells whether anEntry was filled.
  ParseAll(CaptureEntry, &theCapture);
  return theCapture.mfFound;
}

// Parses from the start of the playlist on every call, so stepping through a long list with
// FetchNextEntry reads its beginning again each time. anEntry is written only on a match.
bool PlaylistParser::FetchEntryAtIndex(uint32_t anIndex, PlaylistParserEntry* anEntry) {
  if (anEntry == nullptr || !SeekBytes(0)) return false;
  Capture theCapture = {anEntry, anIndex, true, false};
  ParseAll(CaptureEntry, &theCapture);
  return theCapture.mfFound;
}

bool PlaylistParser::FetchNextEntry(PlaylistParserEntry* anEntry) {
  // The highest index has no successor: adding 1 would wrap to 0 and fetch the first entry again.
  if (anEntry == nullptr || anEntry->mRelativeEntryIndex == 0xFFFFFFFFu) return false;
  return FetchEntryAtIndex(anEntry->mRelativeEntryIndex + 1, anEntry);
}

bool PlaylistParser::SeekBytes(const yruint64& aPosition) {
  if (aPosition == 0) mEntryCounter = 0;
  return true;
}

yrCString PlaylistParser::GetFullURLFor(const yrCString& aReference) {
  yrCString theReference = aReference;
  theReference.Trim();
  if (theReference.IsEmpty()) return theReference;
  if (HasScheme(theReference.c_str())) return theReference;
  // Playlists written on Windows separate folders with backslashes.
  theReference.Replace("\\", "/");
  if (HasScheme(mParentURL.c_str())) {
    yrCString theBase = mParentURL;
    size_t thePathStart = theBase.Find('/', theBase.Find("://") + 3);
    if (thePathStart == yrCString::npos) {
      theBase += "/";
      thePathStart = theBase.GetLength() - 1;
    }
    if (theReference.StartsWith("/")) return theBase.Left(thePathStart) + theReference;
    return theBase.Left(theBase.ReverseFind('/') + 1) + theReference;
  }
  yrCString theFolder = !mParentURL.IsEmpty() ? mParentURL : mFilePath.GetDirectory();
  if (!theReference.StartsWith("/") && theFolder.IsEmpty()) return theReference;  // nothing to resolve against
  yrCString thePath = yrPathName::MakeFullPath(theReference.c_str(), theFolder.c_str());
  return "file://" + PlaylistParser_EscapePath(thePath.c_str());
}

void PlaylistParser::FixEntry(PlaylistParserEntry* anEntry) {
  if (anEntry == nullptr) return;
  anEntry->mURI.Trim();
  anEntry->mTitle = yrMediaTags_MakeValidUTF8(anEntry->mTitle.c_str(), anEntry->mTitle.GetLength()).c_str();
  anEntry->mTitle.Trim();
  if (!anEntry->mTitle.IsEmpty()) return;
  // The referenced file's name, without query and extension.
  std::string theURI = anEntry->mURI.str();
  theURI = theURI.substr(0, theURI.find_first_of("?#"));
  size_t theSlash = theURI.find_last_of('/');
  std::string theName = PlaylistParser_UnescapePath(theURI.substr(theSlash == std::string::npos ? 0 : theSlash + 1).c_str()).str();
  size_t theDot = theName.find_last_of('.');
  if (theDot != std::string::npos && theDot != 0) theName.resize(theDot);
  anEntry->mTitle = yrMediaTags_MakeValidUTF8(theName.data(), theName.size()).c_str();
}

yrCString PlaylistParser::GetURLPrefix(uint32_t anIPAddress, uint16_t aPort, const char* anID, size_t* aLineLength) {
  yrCString thePrefix;
  thePrefix.Format("http://%u.%u.%u.%u:%u/%s/", (anIPAddress >> 24) & 0xFFu, (anIPAddress >> 16) & 0xFFu,
                   (anIPAddress >> 8) & 0xFFu, anIPAddress & 0xFFu, static_cast<unsigned>(aPort), anID != nullptr ? anID : "");
  // The part behind the prefix is 19 + 1 + 16 + 2 = 38 characters, so a prefix of 24 gives lines
  // of 62. This sum must match what GetURLFor appends.
  if (aLineLength != nullptr) *aLineLength = thePrefix.GetLength() + kKeyField + 1 + kNameField + 2;
  return thePrefix;
}

yrCString PlaylistParser::GetURLFor(const yrCString& aPrefix, const PlaylistParserEntry* anEntry) {
  std::string theExtension;
  if (anEntry != nullptr)
    for (const char* p = anEntry->mURI.c_str(); *p != '\0' && theExtension.size() < kMaxExtension; ++p)
      if (isalnum(static_cast<unsigned char>(*p))) theExtension += *p;  // the line must stay a plain URL
  std::string theName(kNameField - (theExtension.empty() ? 0 : theExtension.size() + 1), 'x');
  if (!theExtension.empty()) theName += "." + theExtension;
  // A position too large for the field becomes key 0, which names nothing, rather than a longer line.
  const unsigned long long thePosition = anEntry != nullptr ? static_cast<unsigned long long>(anEntry->mStreamPos) : 0;
  char theKey[kKeyField + 8];
  snprintf(theKey, sizeof(theKey), "%0*llu", static_cast<int>(kKeyField), thePosition <= kMaxKey ? thePosition : 0ULL);
  return aPrefix + theKey + "/" + theName.c_str() + "\r\n";
}

void PlaylistParser::MakeFilePath(const yrCString& aStreamPath) {
  if (aStreamPath.StartsWith("file://", true)) {
    yrCString thePath = PlaylistParser_UnescapePath(aStreamPath.c_str() + 7);
    if (!thePath.StartsWith("/")) {  // "file://host/path": the host part is not ours
      // "host/m/a.m3u" becomes "/m/a.m3u"; a host without a path gives an empty path.
      size_t theSlash = thePath.Find('/');
      thePath = theSlash == yrCString::npos ? yrCString() : thePath.SubString(theSlash);
    }
    mFilePath.SetFullPath(thePath.c_str());
  } else {
    mFilePath.SetFullPath(aStreamPath.c_str());
  }
}

void PlaylistParserFactory::Register(PlaylistParserCreateFunction aCreate, const char* aMimeType, const char* anExtension) {
  if (aCreate == nullptr) return;
  // Null texts are stored empty, and Find skips empty fields, so such a row can be found by its
  // other text alone.
  mRows.push_back(Row{aCreate, yrCString(aMimeType != nullptr ? aMimeType : ""), yrCString(anExtension != nullptr ? anExtension : "")});
}

// The pointer goes into mRows, so it holds only until the next Register. A MIME match in a later
// row beats an extension match in an earlier one.
const PlaylistParserFactory::Row* PlaylistParserFactory::Find(const char* aMimeType, const char* anExtension) const {
  if (aMimeType != nullptr && *aMimeType != '\0')
    for (const Row& theRow : mRows)
      if (!theRow.mMimeType.IsEmpty() && theRow.mMimeType.CompareNoCase(aMimeType) == 0) return &theRow;
  if (anExtension != nullptr && *anExtension != '\0')
    for (const Row& theRow : mRows)
      if (!theRow.mExtension.IsEmpty() && theRow.mExtension.CompareNoCase(anExtension) == 0) return &theRow;
  return nullptr;
}

PlaylistParser* PlaylistParserFactory::Create(yrStream* aStream, const char* aMimeType, const char* anExtension) const {
  const Row* theRow = Find(aMimeType, anExtension);
  return theRow != nullptr && aStream != nullptr ? theRow->mCreate(aStream) : nullptr;
}

bool PlaylistParserFactory::Handles(const char* aMimeType, const char* anExtension) const {
  return Find(aMimeType, anExtension) != nullptr;
}
