// Static helpers: path texts, names, titles, MIME types and date container names.
#include "TamarelHelper.h"

#include <ctype.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include <sqlite3.h>
#include <stdarg.h>
#include <stdlib.h>

#include "CDSPackedDIDLTags.h"
#include "TamarelBrowserView.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "yrDLNAProtocolInfo.h"
#include "yrFile.h"
#include "yrLatin1.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrPackedData.h"
#include "yrPathName.h"

// Groups the stateless helpers around media objects: cleaning paths and names, creating and
// removing upload files, turning packed item data into serialized metadata, and converting between
// object identifier strings and locators. ParseObjectID fills a locator pair from an identifier:
// mBrowsed describes the object named, mCurrent is the template for its children.
// FetchItemObjectID goes the other way and writes the identifier from mRootID, mID, the name and
// the flags, while GetParentObjectID reads the marker that either of them has set. The identifier
// formats in these methods must therefore change together. The rest builds SQL text, sort keys,
// class names and date texts.
yrCString TamarelHelper::AdjustFileName(const char* aPath) {
  yrCString thePath(aPath);
  thePath.Replace("\\", "/");
  if (thePath.EndsWith("/")) thePath.Truncate(thePath.GetLength() - 1);
  return thePath;
}

// Counterpart of AdjustFileName: a non-empty result ends with a slash, so "C:\Music" becomes
// "C:/Music/". An empty path stays empty, because adding a slash would turn it into the root.
yrCString TamarelHelper::AdjustFolderName(const char* aPath) {
  yrCString thePath(aPath);
  thePath.Replace("\\", "/");
  if (!thePath.IsEmpty() && !thePath.EndsWith("/")) thePath.Append('/');
  return thePath;
}

// Whatever is not an existing file gets the folder form, so a path that does not exist yet comes
// back with a trailing slash.
yrCString TamarelHelper::AdjustPathName(const char* aPath) {
  return yrPathName::FileExists(aPath) ? AdjustFileName(aPath) : AdjustFolderName(aPath);
}

bool TamarelHelper::IsExistingFolder(const char* aPath) {
  const yrCString thePath = AdjustFolderName(aPath);
  return !thePath.IsEmpty() && yrPathName::MakeDirectoryPath(thePath.c_str()).IsExistingDirectory();
}

// Compares in lower case and returns 1 for images, 2 for audio, 3 for video, 4 for playlists and 0
// for the rest.
int TamarelHelper::GetMediaTypeFromMimeType(const char* aMimeType) {
  yrCString theType(aMimeType);
  theType.ToLower();
  static const char* const kPlaylistTypes[] = {"audio/x-mpegurl", "audio/x-scpls", "video/x-ms-asf",
                                               "application/vnd.ms-wpl"};
  // Playlists must be tested before the prefixes: "audio/x-mpegurl" also starts with "audio/" and
  // would otherwise come back as 2 instead of 4.
  for (const char* thePlaylist : kPlaylistTypes)
    if (theType == thePlaylist) return 4;
  static const struct {
    const char* mPrefix;
    int mType;
  } kPrefixes[] = {{"image/", 1}, {"audio/", 2}, {"video/", 3}};
  for (const auto& p : kPrefixes)
    if (theType.StartsWith(p.mPrefix)) return p.mType;
  if (theType == "application/dash+xml") return 3;
  return 0;
}

// Replaces each character of the set with one underscore, so the length stays the same: "a:b?.mp3"
// becomes "a_b_.mp3". Slashes are replaced too, so pass a bare name here and not a path.
yrCString TamarelHelper::GetCleanFileName(const char* aName) {
  yrCString theName(aName);
  char* p = theName.GetBuffer();
  for (size_t i = 0; i < theName.GetLength(); i++)
    if (strchr("\"*/:<>?\\|", p[i]) != nullptr) p[i] = '_';
  return theName;
}

// Optionally cuts the text at its last dot, then walks it as UTF-8 and overwrites bytes that do
// not form a sequence with '?'. The length does not change in that second step.
// GetMetaDataFromPackedData passes false to get the byte check alone.
yrCString TamarelHelper::GetTitleFromFileName(const char* aName, bool afRemoveExtension) {
  yrCString theTitle(aName);
  if (afRemoveExtension) {
    size_t theDot = theTitle.ReverseFind('.');
    if (theDot != yrCString::npos) theTitle.Truncate(theDot);
  }
  unsigned char* p = reinterpret_cast<unsigned char*>(theTitle.GetBuffer());
  const size_t theLength = theTitle.GetLength();
  for (size_t i = 0; i < theLength;) {
    // Number of continuation bytes that the lead byte asks for; SIZE_MAX marks a byte that cannot
    // start a character.
    size_t theMore = 0;
    if (p[i] < 0x80) theMore = 0;
    else if ((p[i] >= 0xC2) && (p[i] <= 0xDF)) theMore = 1;
    else if ((p[i] >= 0xE0) && (p[i] <= 0xEF)) theMore = 2;
    else if ((p[i] >= 0xF0) && (p[i] <= 0xF4)) theMore = 3;
    else theMore = SIZE_MAX;
    // The SIZE_MAX test has to come first, since i + SIZE_MAX wraps around to i - 1 and would pass
    // the length test. A sequence cut off by the end of the text fails here: for "Caf" followed by
    // a lone 0xE9, i is 3, theMore is 2, and 5 is not below 4.
    bool theValid = (theMore != SIZE_MAX) && (i + theMore < theLength);
    for (size_t k = 1; theValid && (k <= theMore); k++) theValid = (p[i + k] & 0xC0) == 0x80;
    // Just one byte is replaced before the scan resumes at the next one, so an intact character
    // right behind a broken lead byte is kept.
    if (!theValid) {
      p[i++] = '?';
      continue;
    }
    i += theMore + 1;
  }
  return theTitle;
}

// Accepts "2019" and "2019-07", the two shapes that date containers use as names. ParseObjectID
// relies on this check to take the name from an identifier without unescaping it.
bool TamarelHelper::IsDateContainerName(const char* aName) {
  if (aName == nullptr) return false;
  size_t theLength = strlen(aName);
  if ((theLength != 4) && (theLength != 7)) return false;
  // The cast is needed because isdigit is undefined for negative values, which a plain char can
  // hold for bytes from 0x80 up.
  for (size_t i = 0; i < 4; i++)
    if (!isdigit(static_cast<unsigned char>(aName[i]))) return false;
  if (theLength == 4) return true;
  if ((aName[4] != '-') || !isdigit(static_cast<unsigned char>(aName[5])) ||
      !isdigit(static_cast<unsigned char>(aName[6])))
    return false;
  // "07" gives 0 * 10 + 7 = 7 and passes, while "00" and "13" fail the range test below.
  int theMonth = (aName[5] - '0') * 10 + (aName[6] - '0');
  return (theMonth >= 1) && (theMonth <= 12);
}

// Completes a container name to its first day: "2019" becomes "2019-01-01" and sets the year flag,
// "2019-07" becomes "2019-07-01" and clears it. The name is not checked here, so it should have
// passed IsDateContainerName.
yrCString TamarelHelper::GetDateStart(const char* aName, bool* afIsYear) {
  yrCString theStart(aName);
  bool theYear = !theStart.Contains("-");
  theStart.Append(theYear ? "-01-01" : "-01");
  if (afIsYear != nullptr) *afIsYear = theYear;
  return theStart;
}

// ---------------------------------------------------------------------------------------------
// Files

yrCString TamarelHelper::GetFilePathWithoutExtension(const char* aPath, const char* anEnding) {
  yrCString thePath(aPath);
  const size_t theEnding = (anEnding != nullptr) ? strlen(anEnding) : 0;
  // The path must be longer than the ending, so a path that consists of the ending alone gives an
  // empty result, as does one with a different ending. With ".upload", "a.mp3.upload" gives
  // "a.mp3".
  if ((thePath.GetLength() <= theEnding) || !thePath.EndsWith(anEnding ? anEnding : "")) return yrCString();
  return thePath.Truncate(thePath.GetLength() - theEnding);
}

namespace {

// "name(n)" -> n, when the name ends with a decimal number in parentheses.
bool GetCopyNumber(const yrCString& aName, size_t* anOpen, uint32_t* aNumber) {
  if (!aName.EndsWith(")")) return false;
  const size_t theOpen = aName.ReverseFind('(');
  // Demands at least one digit between the parentheses. For "a()" the length is 3 and theOpen is
  // 1, so 1 + 2 >= 3 refuses it; "a(5)" has length 4 and goes on with the single character "5".
  if ((theOpen == yrCString::npos) || (theOpen + 2 >= aName.GetLength())) return false;
  yrCString theDigits = aName.SubString(theOpen + 1, aName.GetLength() - theOpen - 2);
  for (size_t i = 0; i < theDigits.GetLength(); i++)
    if (!isdigit(static_cast<unsigned char>(theDigits[i]))) return false;
  // Digits that do not convert to 32 bits make the name count as one without a number. The
  // position is stored after this test, so anOpen is untouched on failure.
  if (!theDigits.ToUInt32(*aNumber)) return false;
  *anOpen = theOpen;
  return true;
}

}  // namespace

// Strips the temporary ending, adds the wanted extension unless the path has it already, then
// counts the name up until a free one is found. Nothing is created here, so the caller gets a name
// and not a reservation. An empty result means a missing ending or too many taken names.
yrCString TamarelHelper::GetFilePathWithFinalExtension(const char* aPath, const char* aWantedExtension,
                                                       const char* anEnding,
                                                       const std::function<bool(const yrCString&)>& anIsTaken) {
  // A caller can supply its own test, for example to consult more than the disk; without one the
  // file system decides.
  const auto IsTaken = [&anIsTaken](const yrCString& aCandidate) {
    return anIsTaken ? anIsTaken(aCandidate) : yrFile::Exists(aCandidate.c_str());
  };
  yrCString thePath = GetFilePathWithoutExtension(aPath, anEnding);
  yrCString theWanted(aWantedExtension);
  yrPathName theName(thePath);
  if (!thePath.IsEmpty() && !theWanted.IsEmpty() && !theName.GetExtension().Equals(theWanted.c_str(), true)) {
    thePath.Append('.').Append(theWanted);
    // theName must follow the extended path, because the loop below builds each new candidate from
    // theName and not from thePath.
    theName.SetFullPath(thePath.c_str());
  }
  if (thePath.IsEmpty()) return thePath;
  constexpr int kMaxAttempts = 1000;
  // The first test applies to the unnumbered path. After it up to 1000 renamed candidates are
  // tried; if the last of them is taken as well, the result is empty.
  for (int theAttempt = 0; IsTaken(thePath); theAttempt++) {
    if (theAttempt >= kMaxAttempts) return yrCString();
    yrCString theBase = theName.GetName();
    size_t theOpen = 0;
    uint32_t theNumber = 0;
    // "clip" turns into "clip(0)", and "clip(0)" into "clip(1)", because an existing number is
    // replaced and not followed by another. At UINT32_MAX adding one would wrap to 0, so such a
    // name gets a fresh "(0)" appended.
    if (GetCopyNumber(theBase, &theOpen, &theNumber) && (theNumber < UINT32_MAX)) {
      theBase.Truncate(theOpen);
      theBase.AppendFormat("(%u)", theNumber + 1);
    } else {
      theBase.Append("(0)");
    }
    theName.SetName(theBase.c_str());
    thePath = theName.GetFullPath();
  }
  return thePath;
}

// Looks for a companion on disk and returns the spelling that was found, upper case first. In
// contrast to GetCompanionPath, the result is empty when neither spelling exists.
yrCString TamarelHelper::GetIFOFilePath(const char* aPath) {
  yrPathName thePath(aPath);
  for (const char* theExtension : {"IFO", "ifo"}) {
    thePath.SetExtension(theExtension);
    yrCString theCandidate = thePath.GetFullPath();
    if (yrPathName::FileExists(theCandidate.c_str())) return theCandidate;
  }
  return yrCString();
}

// Makes sure the file and, when a path is given, its companion exist. Files already present are
// left alone with their flag false, so a true flag tells the caller that this call created the
// file and may have to remove it again.
bool TamarelHelper::GetOrCreateFileUpload(const char* aFilePath, bool* afNewFile, const char* aCompanionPath,
                                          bool* afNewCompanion) {
  struct Target {
    const char* mPath;
    bool* mfCreated;
  } const kTargets[] = {{aFilePath, afNewFile}, {aCompanionPath, afNewCompanion}};
  for (const Target& t : kTargets) {
    if (t.mfCreated != nullptr) *t.mfCreated = false;
    if ((t.mPath == nullptr) || (*t.mPath == '\0')) {
      if (t.mPath == aFilePath) return false;  // the file itself is needed; the companion is optional
      continue;
    }
    if (yrFile::Exists(t.mPath)) continue;
    yrFile theFile;
    // If the companion cannot be created, the file made in the first round stays in place and its
    // flag remains true, which is what the caller needs for cleaning up.
    if (!theFile.Create(t.mPath)) return false;
    if (t.mfCreated != nullptr) *t.mfCreated = true;
  }
  return true;
}

// The goal is that the file is absent: a file that is already gone counts as success, whereas an
// empty path is an error in the caller and is logged as one.
bool TamarelHelper::RemoveFile(const char* aPath) {
  if ((aPath == nullptr) || (*aPath == '\0')) {
    yrLogError(kTamarelDB_LogModule, "Cannot remove file with an empty path\n");
    return false;
  }
  if (!yrFile::Exists(aPath)) return true;
  if (yrFile::Delete(aPath)) {
    yrLogInfo(kTamarelDB_LogModule, "Removed file '%s'\n", aPath);
    return true;
  }
  yrLogError(kTamarelDB_LogModule, "Unable to remove file '%s'\n", aPath);
  return false;
}

bool TamarelHelper::RemoveDir(const char* aPath) {
  if ((aPath == nullptr) || (*aPath == '\0')) {
    yrLogError(kTamarelDB_LogModule, "Cannot remove directory with an empty path\n");
    return false;
  }
  if (!yrPathName::DirectoryExists(aPath)) return true;
  // Never recursive: only an empty directory goes.
  std::error_code theError;
  // The overload with an error code reports failure through its result instead of throwing, so a
  // directory that still has entries ends in the log message below.
  if (std::filesystem::remove(std::filesystem::path(aPath), theError) && !theError) {
    yrLogInfo(kTamarelDB_LogModule, "Removed directory '%s'\n", aPath);
    return true;
  }
  yrLogError(kTamarelDB_LogModule, "Unable to remove directory '%s'\n", aPath);
  return false;
}

// Derives the name without looking at the disk, "movie.mpg" to "movie.ifo", which lets it serve
// for files that are still to be created or have just been removed.
yrCString TamarelHelper::GetCompanionPath(const char* aPath) {
  yrPathName thePath(aPath);
  thePath.SetExtension("ifo");
  return thePath.GetFullPath();
}

bool TamarelHelper::RemoveFileAndCompanion(const char* aPath, TamarelDataBase* aDB) {
  // Passing the empty path on to RemoveFile gives the usual log message and false, before a
  // companion name is derived from nothing.
  if ((aPath == nullptr) || (*aPath == '\0')) return RemoveFile(aPath);
  bool theResult = true;
  for (const yrCString& theFile : {yrCString(aPath), GetCompanionPath(aPath)}) {
    // RemoveFile also returns true for a missing file, so existence is recorded beforehand;
    // without it the database would hear of removals that did not take place. If aPath already
    // ends in ".ifo", both rounds name the same file and the second finds nothing to report.
    const bool theExisted = yrFile::Exists(theFile.c_str());
    const bool theRemoved = RemoveFile(theFile.c_str());
    if (theExisted && theRemoved && (aDB != nullptr)) aDB->ReportFileRemoved(theFile.c_str());
    // The result is gathered and not returned at once, so a failure on the file does not keep the
    // companion from being removed.
    theResult &= theRemoved;
  }
  return theResult;
}

bool TamarelHelper::RemoveUploadFiles(const char* aFinalPath, bool afWithCompanion) {
  // Must precede the concatenation: an empty path plus ".upload" is no longer empty and would get
  // past the check in RemoveFile.
  if ((aFinalPath == nullptr) || (*aFinalPath == '\0')) return RemoveFile(aFinalPath);
  bool theResult = RemoveFile((yrCString(aFinalPath) + ".upload").c_str());
  // The ending follows the companion's own extension, so "movie.mpg" leads to "movie.mpg.upload"
  // and "movie.ifo.upload".
  if (afWithCompanion) theResult &= RemoveFile((GetCompanionPath(aFinalPath) + ".upload").c_str());
  return theResult;
}

// Reads one string of an entry and, when both anInfo and aKey are given, stores it under that key
// as well. A missing string returns empty and leaves anInfo alone, so no empty values get into the
// metadata.
yrCString TamarelHelper::CopyStrFromPackedData(const yrPackedData* aData, uint16_t aTag, yrMediaInfo* anInfo,
                                               const char* aKey, uint32_t anEntry) {
  yrCString theText;
  if ((aData == nullptr) || !aData->GetString(anEntry, aTag, &theText)) return yrCString();
  if ((anInfo != nullptr) && (aKey != nullptr)) anInfo->SetString(aKey, theText);
  return theText;
}

// Collects the item's texts and the properties of its first resource in a yrMediaInfo and returns
// that serialized. Each output pointer is optional and is also written when nothing was found,
// with an empty text or a size of 0.
yrCString TamarelHelper::GetMetaDataFromPackedData(const yrPackedData* anItemData, const yrPackedData* aResourceData,
                                                   yrCString* aTitle, yrCString* aClassName,
                                                   yrCString* aCreateClassName, yrCString* aMimeType,
                                                   yrCString* aProtocolInfo, yruint64* aSize) {
  yrMediaInfo theInfo;
  const yrCString theTitle = CopyStrFromPackedData(anItemData, kItem_Title, &theInfo, "ocm.title");
  theInfo.SetTitle(theTitle.c_str());
  const yrCString theClass = CopyStrFromPackedData(anItemData, kItem_Class, &theInfo, "cn");
  // The null arguments keep this class out of the metadata; it is handed back through
  // aCreateClassName alone.
  const yrCString theCreateClass = CopyStrFromPackedData(anItemData, kItem_CreateClass, nullptr, nullptr);
  CopyStrFromPackedData(anItemData, kItem_Creator, &theInfo, "cr");
  CopyStrFromPackedData(anItemData, kItem_Genre, &theInfo, "ge");
  CopyStrFromPackedData(anItemData, kItem_Album, &theInfo, "an");
  const size_t theDot = theTitle.ReverseFind('.');
  if (theDot != yrCString::npos)
    theInfo.SetString("fe", GetTitleFromFileName(theTitle.SubString(theDot + 1).c_str(), false));

  yrCString theMimeType;
  yrCString theProtocolInfo;
  yruint64 theSize = 0;
  // Entry 0 alone is read; further resources of the item have no influence on the metadata.
  if ((aResourceData != nullptr) && (aResourceData->GetEntryCount() > 0)) {
    const yrPackedData& r = *aResourceData;
    if (r.Has(0, kRes_IFOFileURI)) theInfo.SetUInt32("hi", 1);
    yrCString theText;
    if (r.GetString(0, kRes_ProtocolInfo, &theText)) {
      yrDLNAProtocolInfo* theParsed = yrDLNAProtocolInfo_New(theText.c_str(), theText.GetLength(), 0);
      if (theParsed != nullptr) {
        theMimeType = yrDLNAProtocolInfo_GetMimeType(theParsed);
        theInfo.SetString("mt", theMimeType);
        const yrCString theProfile = yrDLNAProtocolInfo_GetProfileName(theParsed);
        if (!theProfile.IsEmpty()) {
          // The name of the DLNA parameter is put in front, so the profile "JPEG_SM" is stored and
          // returned as "DLNA.ORG_PN=JPEG_SM". Without a profile the text stays empty and its key
          // is not set.
          theProtocolInfo = yrCString("DLNA.ORG_PN=") + theProfile;
          theInfo.SetString("dl", theProtocolInfo);
        }
        // The parsed object belongs to this function and is deleted after both texts have been
        // taken from it. A return added above this line would leak it.
        yrDLNAProtocolInfo_Delete(theParsed);
      }
    }
    static const struct {
      uint16_t mTag;
      const char* mKey;
    } kNumbers[] = {{kRes_Duration, "du"}, {kRes_BitRate, "br"}, {kRes_ColorDepth, "cd"},
                    {kRes_AudioChannels, "ac"}};
    for (const auto& n : kNumbers) {
      uint32_t theValue = 0;
      // A number that the resource does not carry leaves its key unset, so absent and zero remain
      // distinguishable for these four.
      if (r.GetUInt32(0, n.mTag, &theValue)) theInfo.SetUInt32(n.mKey, theValue);
    }
    // A size of zero is treated as unknown and kept out of the metadata, although aSize still
    // receives 0.
    if (r.GetUInt64(0, kRes_Size, &theSize) && (theSize != 0)) theInfo.SetUInt64("fs", theSize);
    yruint64 theResume = 0;
    // Just the fact that a resume value is present matters here; its amount is reduced to 1.
    if (r.GetUInt64(0, kRes_ResumeUpload, &theResume) && (theResume != 0)) theInfo.SetUInt32("ru", 1);
  }
  if (aTitle != nullptr) *aTitle = theTitle;
  if (aClassName != nullptr) *aClassName = theClass;
  if (aCreateClassName != nullptr) *aCreateClassName = theCreateClass;
  if (aMimeType != nullptr) *aMimeType = theMimeType;
  if (aProtocolInfo != nullptr) *aProtocolInfo = theProtocolInfo;
  if (aSize != nullptr) *aSize = theSize;
  return theInfo.Serialize();
}

// Lets SQLite do the conversion, so the result agrees with dates computed inside queries:
// '2000-01-01' gives 2451544.5, since Julian days start at noon. A query that fails or returns no
// row gives 0.0.
double TamarelHelper::DateTimeToJulianDay(TamarelDataBase* aDB, const char* anISODate) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(aDB, nullptr, "SELECT julianday(%Q)", anISODate);
  if (!theCursor || !theCursor->Next()) return 0.0;
  return theCursor->GetField_Double(0);
}

// ---------------------------------------------------------------------------------------------
// Object identifiers

namespace {

constexpr const char kIDPrefix[] = "tmr/";

using ull = unsigned long long;
ull U64(int64_t aValue) { return static_cast<ull>(aValue); }

// The fixed containers occupy one closed key range. Much of the identifier code uses this test to
// tell them from stored objects, so a stored folder's key must lie outside it.
bool IsFixedKey(int64_t aKey) { return aKey >= kContainer_Root_ID && aKey <= kContainer_LastBuiltinContainer_ID; }
bool IsMyKey(int64_t aKey) {
  return aKey == kContainer_MyMusics_ID || aKey == kContainer_MyVideos_ID || aKey == kContainer_MyPictures_ID ||
         aKey == kContainer_MyPlaylists_ID;
}
bool IsAllKey(int64_t aKey) {
  return aKey == kContainer_AllMusics_ID || aKey == kContainer_AllVideos_ID || aKey == kContainer_AllPictures_ID;
}
// This and the index test below are range checks, so the album, artist and genre keys have to stay
// next to each other in the enumeration.
bool IsAttributeKey(int64_t aKey) { return aKey >= kContainer_MusicAlbum_ID && aKey <= kContainer_MusicGenre_ID; }
bool IsDateKey(int64_t aKey) { return aKey == kContainer_VideoDate_ID || aKey == kContainer_PictureDate_ID; }
bool IsIndexKey(int64_t aKey) { return aKey >= kContainer_MusicAlbumIndex_ID && aKey <= kContainer_MusicGenreIndex_ID; }

// Strict unsigned decimal: digits only, no sign or blank, no overflow.
bool ParseNumber(const yrCString& aText, int64_t* aValue) {
  // The largest 64-bit number has 20 digits; longer input, including one padded with zeros, is
  // refused before conversion.
  if (aText.IsEmpty() || aText.GetLength() > 20) return false;
  for (size_t i = 0; i < aText.GetLength(); ++i)
    if (aText[i] < '0' || aText[i] > '9') return false;
  yruint64 theValue = 0;
  // Keys are kept as signed 64-bit values, so 9223372036854775807 is the last one accepted; one
  // more would turn negative in the cast below.
  if (!aText.ToUInt64(theValue) || theValue > static_cast<yruint64>(INT64_MAX)) return false;
  *aValue = static_cast<int64_t>(theValue);
  return true;
}

// Media type 2, 3, 1 to its "All" container; 0 for the others.
int AllKeyForMediaType(int aMediaType) {
  switch (aMediaType) {
    case kMediaType_Audio: return kContainer_AllMusics_ID;
    case kMediaType_Video: return kContainer_AllVideos_ID;
    case kMediaType_Image: return kContainer_AllPictures_ID;
    default: return 0;
  }
}

// The default of 30 applies when an identifier is parsed without a database.
uint32_t ClusterSize(TamarelDataBase* aDB) { return aDB != nullptr ? aDB->GetByIndexClusterSize() : 30; }

yrSQLiteDB* SQLiteOf(TamarelDataBase* aDB) { return aDB; }

void ResetLocator(TamarelObjectLocator* aLocator) { *aLocator = TamarelObjectLocator(); }

struct Shortcut {
  const char* mName;
  int mContainer;
};
// Names usable as "-name" in place of an identifier. ResolveShortcut compares them whole, so
// "music" and "musicall" do not get in each other's way and the order of the rows does not matter.
constexpr Shortcut kShortcuts[] = {
    {"all", 1},          {"videofolder", 11}, {"picturefolder", 14}, {"musicfolder", 5},  {"musicalbum", 6},
    {"musicall", 4},     {"videoall", 10},    {"pictureall", 13},    {"musicartist", 7},  {"videodate", 18},
    {"picturedate", 19}, {"playlist", 16},    {"music", 3},          {"picture", 12},     {"video", 9},
    {"musicgenre", 8},
};

// Upload shortcuts: the My container, and the configured folder of that type.
struct UploadShortcut {
  const char* mName;
  int mRoot;
  // A pointer to the getter lets the single loop in ResolveShortcut read a different setting for
  // each row.
  yrCString (TamarelConfig::*mFolder)() const;
};
const UploadShortcut kUploadShortcuts[] = {
    {"uploadmusic", kContainer_MyMusics_ID, &TamarelConfig::GetUploadMusicFolder},
    {"uploadpicture", kContainer_MyPictures_ID, &TamarelConfig::GetUploadPictureFolder},
    {"uploadvideo", kContainer_MyVideos_ID, &TamarelConfig::GetUploadVideoFolder},
};

struct SortKey {
  const char* mName;
  uint32_t mKey;
};
// ResolveShortcut's tables match whole names, but these are matched as prefixes of the remaining
// text. No name may therefore be the beginning of another. Artist and creator lead to the same
// sort key.
constexpr SortKey kSortKeys[] = {
    {"dc:title", kSortOrder_Title},     {"dc:creator", kSortOrder_Creator}, {"dc:date", kSortOrder_Date},
    {"upnp:album", kSortOrder_Album},   {"upnp:genre", kSortOrder_Genre},   {"upnp:artist", kSortOrder_Creator},
};

// Writes the digits from the back of a local buffer, so 305 is produced as 5, 0, 3 and copied in
// the right order. The target gets no terminator and must have room for 20 digits; the new end is
// returned for the next append.
char* AppendDecimal(char* anEnd, ull aValue) {
  char theDigits[24];
  char* p = theDigits + sizeof(theDigits);
  // The loop body runs once even for zero, which yields "0" and not an empty text.
  do {
    *--p = static_cast<char>('0' + aValue % 10);
    aValue /= 10;
  } while (aValue != 0);
  const size_t theLength = static_cast<size_t>(theDigits + sizeof(theDigits) - p);
  memcpy(anEnd, p, theLength);
  return anEnd + theLength;
}

// "<prefix><marker><root>/<id>", the identifier of an item of a list, written for every row of a page:
// the same text as the format "%s%s%llu/%llu", without a formatter and its allocation.
// Written into the locator's own text (its room kept), not built aside and moved in.
void NumericObjectID(yrCString* aText, const char* aPrefix, const char* aMarker, ull aRoot, ull anID) {
  const size_t thePrefix = strlen(aPrefix);
  const size_t theMarker = strlen(aMarker);
  // Keeps the local buffer large enough: 16 characters of prefix and marker, two numbers of up to
  // 20 digits and the slash make 57 of 64. Longer texts take the slower formatter.
  if (thePrefix + theMarker > 16) {
    aText->Format("%s%s%llu/%llu", aPrefix, aMarker, aRoot, anID);
    return;
  }
  char theText[64];
  memcpy(theText, aPrefix, thePrefix);
  memcpy(theText + thePrefix, aMarker, theMarker);
  char* theEnd = AppendDecimal(theText + thePrefix + theMarker, aRoot);
  *theEnd++ = '/';
  theEnd = AppendDecimal(theEnd, anID);
  aText->Empty();
  aText->Append(theText, static_cast<size_t>(theEnd - theText));
}

}  // namespace

// Playlists also fall into the default, so the upload identifiers built from this function stay
// empty for them.
int GetMyIDForMediaType(int aMediaType) {
  switch (aMediaType) {
    case kMediaType_Image: return kContainer_MyPictures_ID;
    case kMediaType_Audio: return kContainer_MyMusics_ID;
    case kMediaType_Video: return kContainer_MyVideos_ID;
    default: return 0;
  }
}

// Uses SQLite's formatter and not the C one, because the SQL built here needs %Q, which quotes a
// text and doubles the quotes inside it.
yrCString TamarelHelper::FormatCString(const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  char* theText = sqlite3_vmprintf(aFormat, theArgs);
  va_end(theArgs);
  // The formatter returns null when memory runs out. The process ends here, so callers need not
  // test for a missing text.
  if (theText == nullptr) {
    yrLogError(kTamarelDB_LogModule, "memory:sqlite3_vmprintf\n");
    abort();
  }
  yrCString theResult(theText);
  // The text comes from SQLite's allocator and has to go back to it, after the result has been
  // built from it.
  sqlite3_free(theText);
  return theResult;
}

// Builds one row for each group of values that the LATIN1 collation treats as equal, with missing
// values joined to the group named by anUnknown. MIN under BINARY picks the same spelling whatever
// the row order. The column arguments are inserted unquoted and must be SQL text; anExtraColumns
// follows Title directly, so it has to be empty or begin with a comma.
yrCString TamarelHelper::AttributeEntriesSQL(const char* aColumn, const char* anUnknown, int aMediaType,
                                             const char* anExtraColumns, bool afSharedOnly) {
  return FormatCString("SELECT MIN(IFNULL(%s, %Q) COLLATE BINARY) AS Title%s FROM MediaAttribute WHERE (MediaType = "
                       "%d) AND %s GROUP BY IFNULL(%s, %Q) COLLATE LATIN1",
                       aColumn, anUnknown, anExtraColumns, aMediaType, afSharedOnly ? kTamarelAttributeOfSharedItem : "1",
                       aColumn, anUnknown);
}

yrCString TamarelHelper::AttributeEntryCondition(const char* aColumn, const char* aName, const char* anUnknown) {
  // A null pointer given to %Q would produce NULL, and a comparison with NULL matches no row, so
  // an empty text takes its place.
  const char* theName = (aName != nullptr) ? aName : "";
  const char* theUnknown = (anUnknown != nullptr) ? anUnknown : "";
  // The listing puts rows without a value under the unknown name, so opening that entry must find
  // them too. Without the IS NULL branch the entry would be listed but lack those rows.
  if (yrLatin1_Equal(theName, strlen(theName), theUnknown, strlen(theUnknown)))
    return FormatCString("((MediaAttribute.%s = %Q) OR (MediaAttribute.%s IS NULL))", aColumn, theName, aColumn);
  return FormatCString("(MediaAttribute.%s = %Q)", aColumn, theName);
}

// Makes a name fit into one segment of an identifier: the separator '/', the escape sign '$' and
// control characters become '$' plus two hex digits. "AC/DC" gives "AC$2FDC". Bytes from 0x80 up
// pass unchanged.
yrCString TamarelHelper::EscapeID(const char* aText) {
  static const char kHex[] = "0123456789ABCDEF";
  yrCString theResult;
  // Reading the bytes as unsigned keeps the shift below within 0 to 15 and stops bytes from 0x80
  // up from counting as control characters.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(aText != nullptr ? aText : ""); *p; ++p) {
    if (*p == '/' || *p == '$' || *p < 0x20 || *p == 0x7F) {
      theResult += '$';
      theResult += kHex[*p >> 4];
      theResult += kHex[*p & 0xF];
    } else {
      theResult += static_cast<char>(*p);
    }
  }
  return theResult;
}

// Reverses EscapeID and also takes lower case digits. aResult is written on success alone.
bool TamarelHelper::UnescapeID(const char* aText, yrCString* aResult) {
  auto HexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  yrCString theResult;
  for (const char* p = aText != nullptr ? aText : ""; *p; ++p) {
    if (*p != '$') {
      theResult += *p;
      continue;
    }
    const int theHigh = HexValue(p[1]);
    // The second digit is read after the first has proved valid, so a text that ends right after
    // '$' is not read beyond its terminator.
    const int theLow = theHigh >= 0 ? HexValue(p[2]) : -1;
    // "$00" is refused along with broken sequences, because a zero byte would end the name early
    // wherever it is used as a C string.
    if (theLow < 0 || (theHigh == 0 && theLow == 0)) return false;
    theResult += static_cast<char>(theHigh * 16 + theLow);
    // Skips the two digits; the loop itself steps over the '$'.
    p += 2;
  }
  *aResult = theResult;
  return true;
}

// Three forms are understood: "0" for the root, "-name" for a shortcut, and
// "tmr/kind/marker+root/..." for the rest. aLocator is reset first and may be partly filled when
// the result is false, so the result must be checked before it is used.
bool TamarelHelper::ParseObjectID(TamarelDataBase* aDB, const char* anObjectID, TamarelBrowsedObjectLocator* aLocator,
                                  int aQueryType) {
  const yrCString theID(anObjectID);
  yrLogDebug(kTamarelDB_LogModule, "ParseObjectID(anObjectID='%s', aLocator=%p, aQueryType=%d)\n", theID.c_str(),
            static_cast<void*>(aLocator), aQueryType);
  aLocator->mQueryType = aQueryType;
  ResetLocator(&aLocator->mBrowsed);
  ResetLocator(&aLocator->mCurrent);
  TamarelObjectLocator& theBrowsed = aLocator->mBrowsed;
  TamarelObjectLocator& theCurrent = aLocator->mCurrent;
  theBrowsed.mObjectIDStr = theID;

  bool theResult = false;
  if (theID.Equals("0")) {
    theBrowsed.mID = theBrowsed.mRootID = kContainer_Root_ID;
    theBrowsed.SetMarker("BI");
    theBrowsed.mfParentIDSet = theBrowsed.mfContainer = theBrowsed.mfSearchable = true;
    theResult = true;
  } else if (theID.StartsWith("-") && theID.GetLength() > 1) {
    // ResolveShortcut replaces this entry by calling ParseObjectID again with an identifier that
    // starts with "tmr/C/", so the recursion goes one level deep. If it fails, control reaches the
    // error exit below.
    theBrowsed.mfShortcut = true;
    theBrowsed.mName = theID.SubString(1);
    // The shortcut's canonical identifier has been parsed into the locator already.
    if (ResolveShortcut(aDB, aLocator)) return true;
  } else if (theID.GetLength() >= 5 && theID.StartsWith(kIDPrefix)) {
    // The lambda gives the many syntax checks a plain return false, all ending in the one log
    // message below.
    theResult = [&]() -> bool {
      const size_t theKindEnd = theID.Find('/', 4);
      if (theKindEnd != 5) return false;  // the kind is exactly one letter
      const char theKind = theID[4];
      if (theKind != 'C' && theKind != 'I' && theKind != 'E' && theKind != 'P') return false;
      // For "tmr/C/MY5/5000" the slash is found at position 9, which leaves the token "MY5" and
      // the rest "5000"; marker "MY" and key 5 follow from the token.
      const size_t theTokenEnd = theID.Find('/', 6);
      const yrCString theToken = theID.SubString(6, theTokenEnd == yrCString::npos ? yrCString::npos : theTokenEnd - 6);
      const yrCString theRest = theTokenEnd == yrCString::npos ? yrCString() : theID.SubString(theTokenEnd + 1);
      if (theToken.GetLength() <= 2) return false;
      const yrCString theMarker = theToken.Left(2);
      int64_t theKey = 0;
      // The upper limit also protects the table lookup below, which uses the key as an index.
      if (!ParseNumber(theToken.SubString(2), &theKey) || theKey == 0 || theKey > kContainer_LastBuiltinContainer_ID)
        return false;
      const bool theContainer = theKind == 'C';
      // The segments after the token: first, second and the rest.
      const size_t theSlash1 = theRest.Find('/');
      const yrCString theFirst = theRest.Left(theSlash1);
      const yrCString theAfterFirst = theSlash1 == yrCString::npos ? yrCString() : theRest.SubString(theSlash1 + 1);

      if (theMarker.Equals("BI")) {
        if (!theRest.IsEmpty()) return false;
        const ContainerItemInfo& theRow = sTamarelContainerItemInfo[theKey];
        // Rows are found by position, so row n of the table must describe key n.
        if (theRow.mKey != theKey) _yrAssert("sTamarelContainerItemInfo[theMarker].mKey == theMarker", __FILE__, __LINE__);
        theBrowsed.SetMarker("BI");
        theBrowsed.mID = theKey;
        theBrowsed.mRootID = kContainer_Root_ID;
        theBrowsed.mParentID = theRow.mParentKey;
        theBrowsed.mfParentIDSet = theBrowsed.mfContainer = true;
        theBrowsed.mfDynamicContent = theRow.mMediaAttribute != -1;
        theBrowsed.mfSearchable = false;
        theBrowsed.mByInfoSet = new TamarelByInfoSet(SQLiteOf(aDB), static_cast<int>(theKey), ClusterSize(aDB));
        theCurrent.mByIDLevel = 1;
        return true;
      }
      if (theMarker.Equals("MM")) {
        // The name segment is required, and the root must be one of the album, artist and genre
        // containers.
        if (theFirst.IsEmpty() || !IsAttributeKey(theKey)) return false;
        int64_t theItemKey = 0;
        if (theKind == 'I') {
          if (!ParseNumber(theAfterFirst, &theItemKey) || theItemKey == 0) return false;
        } else if (!theContainer || theSlash1 != yrCString::npos) {
          return false;
        }
        if (!UnescapeID(theFirst.c_str(), &theBrowsed.mName)) return false;
        theBrowsed.SetMarker("MM");
        theBrowsed.mID = theItemKey;
        theBrowsed.mRootID = theKey;
        theBrowsed.mfContainer = theContainer;
        theBrowsed.mfDynamicContainer = true;
        return true;
      }
      if (theMarker.Equals("MI")) {
        if (theFirst.IsEmpty() || !IsIndexKey(theKey)) return false;
        theBrowsed.mByInfoSet = new TamarelByInfoSet(SQLiteOf(aDB), static_cast<int>(theKey), ClusterSize(aDB));
        yrCString theRange, theValue;
        if (!UnescapeID(theFirst.c_str(), &theRange)) return false;
        const size_t theSlash2 = theAfterFirst.Find('/');
        const yrCString theSecond = theAfterFirst.Left(theSlash2);
        const yrCString theThird = theSlash2 == yrCString::npos ? yrCString() : theAfterFirst.SubString(theSlash2 + 1);
        // One segment names a group of the index, two name an entry inside it, and an item adds
        // its key as the third.
        const bool theHasValue = theSlash1 != yrCString::npos;
        if (theHasValue && (theSecond.IsEmpty() || !UnescapeID(theSecond.c_str(), &theValue))) return false;
        int64_t theItemKey = 0;
        if (theKind == 'I') {
          if (!theHasValue || !ParseNumber(theThird, &theItemKey) || theItemKey == 0) return false;
        } else if (!theContainer || theSlash2 != yrCString::npos) {
          return false;
        }
        theBrowsed.SetMarker("MI");
        theBrowsed.mName = theHasValue ? theValue : theRange;
        theBrowsed.mID = theItemKey;
        theBrowsed.mRootID = theKey;
        theBrowsed.mfContainer = theContainer;
        theBrowsed.mfDynamicContainer = theBrowsed.mfDynamicContent = theContainer;
        theBrowsed.mByIDName = theCurrent.mByIDName = theRange;
        theBrowsed.mByIDEntryName = theCurrent.mByIDEntryName = theValue;
        // "tmr/C/MI20/A" is level 1 and "tmr/C/MI20/A/Abba" level 2. Children lie one level
        // deeper, which the next line records in mCurrent. FetchItemObjectID and GetParentObjectID
        // choose the number of segments by this level.
        theBrowsed.mByIDLevel = theHasValue ? 2 : 1;
        theCurrent.mByIDLevel = theBrowsed.mByIDLevel + 1;
        yrRef<TamarelByInfo> theIndex = theBrowsed.mByInfoSet->Get(theKey);
        // The syntax alone does not show that the group exists, so the index object has the last
        // word. It needs the fields set above.
        return theIndex && theIndex->ValidateLocator(&theBrowsed);
      }
      if (theMarker.Equals("YD")) {
        if (theFirst.IsEmpty() || !IsDateKey(theKey) || !IsDateContainerName(theFirst.c_str())) return false;
        int64_t theItemKey = 0;
        if (theKind == 'I') {
          if (!ParseNumber(theAfterFirst, &theItemKey) || theItemKey == 0) return false;
        } else if (!theContainer || theSlash1 != yrCString::npos) {
          return false;
        }
        theBrowsed.SetMarker("YD");
        theBrowsed.mName = theFirst;
        theBrowsed.mID = theItemKey;
        theBrowsed.mRootID = theKey;
        theBrowsed.mfContainer = theContainer;
        theBrowsed.mfDynamicContainer = true;
        // A dash means that a month follows the year; GetParentObjectID uses this flag to choose
        // between the year container and the fixed one.
        theBrowsed.mfIsYearContainer = theFirst.Find('-') == yrCString::npos;
        return true;
      }
      if (!theMarker.Equals("MY") && !theMarker.Equals("AM") && !theMarker.Equals("AL")) return false;
      // Roots whose objects are addressed by number. The date, attribute and index roots are
      // absent because their containers are addressed by name under their own markers.
      switch (theKey) {
        case 2: case 4: case 5: case 10: case 11: case 13: case 14: case 16: case 17: break;
        default: return false;
      }
      // A playlist entry carries "<media key>/<playlist key>"; every other kind one number.
      int64_t theNumber = 0;
      if (!ParseNumber(theFirst, &theNumber) || theNumber == 0) return false;
      if (theKind == 'E') {
        int64_t thePlaylist = 0;
        if (!ParseNumber(theAfterFirst, &thePlaylist) || thePlaylist == 0) return false;
        theBrowsed.mParentPlaylistID = thePlaylist;
      } else if (theSlash1 != yrCString::npos) {
        return false;
      }
      theBrowsed.SetMarker(theMarker.c_str());
      theBrowsed.mID = theNumber;
      theBrowsed.mRootID = theKey;
      theBrowsed.mfContainer = theContainer;
      theBrowsed.mfPlaylist = theKind == 'P';
      // Has to follow the assignments above, since the flag is computed from the marker and the
      // root.
      SetRestrictedFlag(aDB, &theBrowsed);
      return true;
    }();
  }

  if (!theResult) {
    yrLogError(kTamarelDB_LogModule, "ParseObjectID: Could not parse Object ID '%s'\n", theID.c_str());
    return false;
  }
  // Media type and class come from the root or the container itself, so this runs after the
  // identifier has been taken apart and before mCurrent is derived.
  FetchMediaInfo(&theBrowsed);
  theCurrent.mParentIDStr = theBrowsed.mObjectIDStr;
  theCurrent.mParentID = theBrowsed.mID;
  theCurrent.mfParentIDSet = true;
  theCurrent.mfRestricted = theBrowsed.mfRestricted;
  theCurrent.mByInfoSet = theBrowsed.mByInfoSet;
  // Below a fixed container the children take that container as their root: for "tmr/C/BI4" it is
  // 4. Below a stored folder such as "tmr/C/MY5/5000" they keep its root, 5.
  theCurrent.mRootID = IsFixedKey(theBrowsed.mID) && theBrowsed.mfContainer ? theBrowsed.mID : theBrowsed.mRootID;
  if (theBrowsed.mfDynamicContent) theCurrent.mfDynamicContainer = true;
  yrLogDebug(kTamarelDB_LogModule, "ParseObjectID: anObjectID='%s' => marker='%s', id=%llu)\n", theID.c_str(),
            theBrowsed.mMarker, U64(theBrowsed.mID));
  return true;
}

// Turns the name in mBrowsed.mName into a container key, writes the canonical identifier for it
// and parses that. For "-musicall" the key is 4 and the identifier "tmr/C/BI4".
bool TamarelHelper::ResolveShortcut(TamarelDataBase* aDB, TamarelBrowsedObjectLocator* aLocator) {
  TamarelObjectLocator& theBrowsed = aLocator->mBrowsed;
  const yrCString theName = theBrowsed.mName;
  int64_t theContainer = 0;
  int64_t theRoot = 0;
  for (const Shortcut& theShortcut : kShortcuts)
    if (theName.Equals(theShortcut.mName)) theContainer = theShortcut.mContainer;
  for (const UploadShortcut& theShortcut : kUploadShortcuts) {
    // Upload names depend on the configuration, so without a database they stay unresolved and end
    // in the error below.
    if (!theName.Equals(theShortcut.mName) || aDB == nullptr) continue;
    theRoot = theShortcut.mRoot;
    TamarelConfig* theConfig = aDB->GetConfig();
    const yrCString theFolder = theConfig != nullptr ? (theConfig->*theShortcut.mFolder)() : yrCString();
    if (!theFolder.IsEmpty()) {
      uint64_t theRootKey = 0, theParentKey = 0;
      bool theIsMedia = false, theShared = false;
      yrCString theMetaData;
      const uint64_t theKey = aDB->GetPathInfo(theFolder.c_str(), &theRootKey, &theParentKey, &theIsMedia, &theMetaData,
                                               &theShared, false);
      // A folder that turns out to be a media object, or whose key is 0, leaves theContainer at 0,
      // and the default folder is tried next.
      if (!theIsMedia && theKey <= static_cast<uint64_t>(INT64_MAX)) theContainer = static_cast<int64_t>(theKey);
    }
    // Without a folder of its own the type goes where any upload goes: the first shared folder.
    uint64_t theDefault = 0;
    if (theContainer == 0 && aDB->GetDefaultFolderForUpload(&theDefault) &&
        theDefault <= static_cast<uint64_t>(INT64_MAX))
      theContainer = static_cast<int64_t>(theDefault);
  }
  if (theContainer == 0) {
    yrLogError(kTamarelDB_LogModule, "ParseObjectID: Could not parse Object ID '-%s'\n", theName.c_str());
    return false;
  }
  theBrowsed.mID = theContainer;
  // Upload folders carry their My container as root, which gives them the "MY" marker that
  // SetRestrictedFlag looks for.
  theBrowsed.mRootID = theRoot != 0 ? theRoot : static_cast<int64_t>(kContainer_Root_ID);
  theBrowsed.mfContainer = true;
  FetchItemObjectID(&theBrowsed);
  const yrCString theCanonical = theBrowsed.mObjectIDStr;
  // A shortcut is always a browse of its children.
  return ParseObjectID(aDB, theCanonical.c_str(), aLocator, 1);
}

// Writes mObjectIDStr and, in most branches, the marker. mRootID, mID, the container and playlist
// flags and, for named groups, the names must be set before the call. What it writes has to remain
// readable for ParseObjectID.
void TamarelHelper::FetchItemObjectID(TamarelObjectLocator* aLocator) {
  TamarelObjectLocator& l = *aLocator;
  const ull theRoot = U64(l.mRootID);
  const ull theID = U64(l.mID);
  // Tested first, and independent of the root: a fixed container has the same identifier wherever
  // it is listed.
  if (l.mfContainer && IsFixedKey(l.mID)) {
    l.SetMarker("BI");
    l.mObjectIDStr = FormatCString("tmr/C/BI%llu", theID);
    return;
  }
  if (!IsFixedKey(l.mRootID))
    _yrAssert("((aLocator->mRootID) >= kContainer_Root_ID) && ((aLocator->mRootID) <= kContainer_LastBuiltinContainer_ID)",
              __FILE__, __LINE__);
  if (l.mfContainer && !l.mfPlaylist) {
    if (IsMyKey(l.mRootID)) {
      l.SetMarker("MY");
      l.mObjectIDStr = FormatCString("tmr/C/MY%llu/%llu", theRoot, theID);
    } else if (IsAttributeKey(l.mRootID)) {
      l.SetMarker("MM");
      l.mObjectIDStr = FormatCString("tmr/C/MM%llu/%s", theRoot, EscapeID(l.mName.c_str()).c_str());
    } else if (IsDateKey(l.mRootID)) {
      l.SetMarker("YD");
      l.mObjectIDStr = FormatCString("tmr/C/YD%llu/%s", theRoot, l.mName.c_str());
    } else if (IsIndexKey(l.mRootID)) {
      l.SetMarker("MI");
      // At level 2 mByIDName is the enclosing group and mName the entry in it; at level 1 mName is
      // the group itself.
      l.mObjectIDStr = l.mByIDLevel >= 2 ? FormatCString("tmr/C/MI%llu/%s/%s", theRoot, EscapeID(l.mByIDName.c_str()).c_str(),
                                                          EscapeID(l.mName.c_str()).c_str())
                                         : FormatCString("tmr/C/MI%llu/%s", theRoot, EscapeID(l.mName.c_str()).c_str());
    } else {
      if (l.mID == 0) _yrAssert("(aLocator->mID) != 0", __FILE__, __LINE__);
      // This branch and the last one for items keep the marker found in the locator, so the caller
      // must have set it.
      l.mObjectIDStr = FormatCString("tmr/C/%s%llu/%llu", l.mMarker, theRoot, theID);
    }
    return;
  }
  if (l.mRootID == kContainer_AllPlaylists_ID || l.mRootID == kContainer_MyPlaylists_ID) {
    const char* theMarker = l.mRootID == kContainer_AllPlaylists_ID ? "AL" : "MY";
    l.SetMarker(theMarker);
    // A playlist entry appends its playlist's key, taken from mParentID; ParseObjectID returns
    // that number as mParentPlaylistID. The same media can thus appear in several playlists under
    // different identifiers.
    l.mObjectIDStr = l.mfPlaylist ? FormatCString("tmr/P/%s%llu/%llu", theMarker, theRoot, theID)
                                  : FormatCString("tmr/E/%s%llu/%llu/%llu", theMarker, theRoot, theID, U64(l.mParentID));
  } else if (IsAllKey(l.mRootID)) {
    l.SetMarker("AL");
    NumericObjectID(&l.mObjectIDStr, "tmr/I/", "AL", theRoot, theID);
  } else if (l.mRootID == kContainer_AllMedia_ID) {
    l.SetMarker("AM");
    NumericObjectID(&l.mObjectIDStr, "tmr/I/", "AM", theRoot, theID);
  } else if (IsMyKey(l.mRootID)) {
    l.SetMarker("MY");
    NumericObjectID(&l.mObjectIDStr, "tmr/I/", "MY", theRoot, theID);
  } else if (IsAttributeKey(l.mRootID)) {
    l.SetMarker("MM");
    l.mObjectIDStr = FormatCString("tmr/I/MM%llu/%s/%llu", theRoot, EscapeID(l.mName.c_str()).c_str(), theID);
  } else if (IsDateKey(l.mRootID)) {
    l.SetMarker("YD");
    l.mObjectIDStr = FormatCString("tmr/I/YD%llu/%s/%llu", theRoot, l.mName.c_str(), theID);
  } else if (IsIndexKey(l.mRootID)) {
    l.SetMarker("MI");
    l.mObjectIDStr = FormatCString("tmr/I/MI%llu/%s/%s/%llu", theRoot, EscapeID(l.mByIDName.c_str()).c_str(),
                                   EscapeID(l.mByIDEntryName.c_str()).c_str(), theID);
  } else if (l.mRootID == kContainer_Root_ID) {
    l.SetMarker("AL");
    // An item found directly under the root is given its place in the "All" container of its media
    // type. The text is empty for types without such a container.
    l.mObjectIDStr = GetObjectIDFromRoot(&l);
  } else {
    if (l.mID == 0) _yrAssert("(aLocator->mID) != 0", __FILE__, __LINE__);
    NumericObjectID(&l.mObjectIDStr, "tmr/I/", l.mMarker, theRoot, theID);
  }
}

// Decides by the marker, so the locator must have been through ParseObjectID or FetchItemObjectID.
// The parent is derived from the fields alone, without a query.
yrCString TamarelHelper::GetParentObjectID(const TamarelObjectLocator* aLocator) {
  const TamarelObjectLocator& l = *aLocator;
  const ull theRoot = U64(l.mRootID);
  if (l.HasMarker("BI")) {
    // ContentDirectory gives the root object "0" the parent "-1"; this case must be handled before
    // the general lookup of the parent key.
    if (l.mfContainer && l.mID == kContainer_Root_ID) return yrCString("-1");
    if (IsFixedKey(l.mParentID))
      return l.mParentID == kContainer_Root_ID ? yrCString("0") : FormatCString("tmr/C/BI%llu", U64(l.mParentID));
  }
  if (l.mfContainer && !l.mfPlaylist) {
    if (l.HasMarker("MM")) return FormatCString("tmr/C/BI%llu", theRoot);
    if (l.HasMarker("YD")) {
      if (l.mfIsYearContainer || l.mName.Find('-') == yrCString::npos) return FormatCString("tmr/C/BI%llu", theRoot);
      // The part before the dash is the year, so the month "2019-07" has the parent "2019" under
      // the same root.
      return FormatCString("tmr/C/YD%llu/%s", theRoot, l.mName.Left(l.mName.Find('-')).c_str());
    }
    if (l.HasMarker("MI")) {
      if (l.mByIDLevel == 1) return FormatCString("tmr/C/BI%llu", theRoot);
      if (l.mByIDLevel == 2) return FormatCString("tmr/C/MI%llu/%s", theRoot, EscapeID(l.mByIDName.c_str()).c_str());
      _yrAssert("aLocator->mByIDLevel == 1 || aLocator->mByIDLevel == 2", __FILE__, __LINE__);
      return yrCString();
    }
    // A parent key of 0 marks a top folder, whose parent is the fixed My container.
    if (l.HasMarker("MY"))
      return l.mParentID != 0 ? FormatCString("tmr/C/MY%llu/%llu", theRoot, U64(l.mParentID))
                              : FormatCString("tmr/C/BI%llu", theRoot);
    return FormatCString("tmr/C/%s%llu/%llu", l.mMarker, theRoot, U64(l.mParentID));
  }
  if (l.HasMarker("AL"))
    return l.mParentPlaylistID != 0 ? FormatCString("tmr/P/AL%llu/%llu", theRoot, U64(l.mParentPlaylistID))
                                    : FormatCString("tmr/C/BI%llu", theRoot);
  if (l.HasMarker("AM")) return FormatCString("tmr/C/BI%d", kContainer_AllMedia_ID);
  if (l.HasMarker("MY"))
    return l.mParentPlaylistID != 0 ? FormatCString("tmr/P/MY%llu/%llu", theRoot, U64(l.mParentPlaylistID))
                                    : FormatCString("tmr/C/MY%llu/%llu", theRoot, U64(l.mParentID));
  if (l.HasMarker("MM")) {
    if (l.mName.IsEmpty()) _yrAssert("!aLocator->mName.IsEmpty()", __FILE__, __LINE__);
    return FormatCString("tmr/C/MM%llu/%s", theRoot, EscapeID(l.mName.c_str()).c_str());
  }
  if (l.HasMarker("YD")) return FormatCString("tmr/C/YD%llu/%s", theRoot, l.mName.c_str());
  if (l.HasMarker("MI")) {
    if (l.mByIDName.IsEmpty() || l.mByIDEntryName.IsEmpty())
      _yrAssert("!aLocator->mByIDName.IsEmpty() && !aLocator->mByIDEntryName.IsEmpty()", __FILE__, __LINE__);
    return FormatCString("tmr/C/MI%llu/%s/%s", theRoot, EscapeID(l.mByIDName.c_str()).c_str(),
                         EscapeID(l.mByIDEntryName.c_str()).c_str());
  }
  _yrAssert("GetParentObjectID: unknown marker", __FILE__, __LINE__);
  return yrCString();
}

// Gives an item shown in another place the identifier it has in the "All" container of its type.
// The result is empty for containers, playlists, a key of 0 and items that are already listed
// there, which would refer to themselves.
yrCString TamarelHelper::GetObjectIDRef(const TamarelObjectLocator* aLocator) {
  const TamarelObjectLocator& l = *aLocator;
  if (l.mfContainer || l.mfPlaylist || l.mID == 0 || IsAllKey(l.mRootID) || l.mRootID == kContainer_AllPlaylists_ID)
    return yrCString();
  const int theAll = AllKeyForMediaType(l.mMediaType);
  return theAll != 0 ? FormatCString("tmr/I/AL%d/%llu", theAll, U64(l.mID)) : yrCString();
}

yrCString TamarelHelper::GetObjectIDFromRoot(const TamarelObjectLocator* aLocator) {
  const int theAll = AllKeyForMediaType(aLocator->mMediaType);
  if (aLocator->mRootID != kContainer_Root_ID || theAll == 0) return yrCString();
  return FormatCString("tmr/I/AL%d/%llu", theAll, U64(aLocator->mID));
}

yrCString TamarelHelper::GetParentObjectIDForUpload(int64_t aParentKey, int aMediaType) {
  return GetContainerObjectIDForUpload(aMediaType, aParentKey);
}

// The suffix "?ifo" distinguishes the companion from the media file with the same key.
// ParseObjectID does not accept an identifier with it, since the key must consist of digits.
yrCString TamarelHelper::GetObjectIDForUpload(int aMediaType, int64_t aMediaKey, bool afForIFO) {
  const int theMy = GetMyIDForMediaType(aMediaType);
  if (theMy == 0) return yrCString();
  return FormatCString("tmr/I/MY%d/%llu%s", theMy, U64(aMediaKey), afForIFO ? "?ifo" : "");
}

yrCString TamarelHelper::GetContainerObjectIDForUpload(int aMediaType, int64_t aContainerKey) {
  const int theMy = GetMyIDForMediaType(aMediaType);
  return theMy != 0 ? FormatCString("tmr/C/MY%d/%llu", theMy, U64(aContainerKey)) : yrCString();
}

uint32_t TamarelHelper::GetSortBitString(const CDSQueryInfo* aQuery, const TamarelBrowsedObjectLocator*) {
  return GetSortBitString(aQuery != nullptr ? aQuery->mSortCriteria : nullptr);
}

// Packs up to four criteria into 32 bits, eight bits each, with the first in the lowest byte.
// "+dc:date,-dc:title" puts ascending date in bits 0 to 7 and descending title in bits 8 to 15.
// Keys and flags together must fit into one byte; a null or empty text leaves the default.
uint32_t TamarelHelper::GetSortBitString(const char* aSortCriteria) {
  uint32_t theResult = kSortOrder_Default;
  uint32_t theFlag = kSortOrderFlag_Ascending;
  unsigned theSlot = 0;
  const char* p = aSortCriteria != nullptr ? aSortCriteria : "";
  while (*p != '\0' && theSlot < 4) {
    if (*p == '+' || *p == '-') {
      theFlag = *p == '-' ? kSortOrderFlag_Descending : kSortOrderFlag_Ascending;
      ++p;
      continue;
    }
    if (*p == ' ' || *p == ',') {
      ++p;
      continue;
    }
    // At this point the character is no sign, blank or comma, so both branches below move p
    // forward and the loop ends.
    const SortKey* theMatch = nullptr;
    for (const SortKey& theKey : kSortKeys)
      if (strncasecmp(p, theKey.mName, strlen(theKey.mName)) == 0) theMatch = &theKey;
    if (theMatch != nullptr) {
      theResult |= (theFlag | theMatch->mKey) << (8 * theSlot++);
      p += strlen(theMatch->mName);
    } else {
      // An unknown property takes no slot, and its order sign does not carry to the next one.
      while (*p != '\0' && *p != ',') ++p;
    }
    // A sign holds for one property: in "-dc:date,dc:title" the title is sorted ascending again.
    theFlag = kSortOrderFlag_Ascending;
  }
  return theResult;
}

// Maps both the plain container and its index variant to one column name; artists are stored under
// Creator. Keys other than these six are a caller error.
const char* TamarelHelper::GetContainerIDAttributeName(int64_t aContainerKey) {
  switch (aContainerKey) {
    case 8: case 22: return "Genre";
    case 7: case 21: return "Creator";
    case 6: case 20: return "Album";
    default: _yrAssert("Invalid containerID", __FILE__, __LINE__); return nullptr;
  }
}

void TamarelHelper::FetchMediaInfo(TamarelObjectLocator* aLocator) {
  TamarelObjectLocator& l = *aLocator;
  if (!IsFixedKey(l.mRootID)) {
    _yrAssert("((aLocator->mRootID) >= kContainer_Root_ID) && ((aLocator->mRootID) <= kContainer_LastBuiltinContainer_ID)",
              __FILE__, __LINE__);
    return;
  }
  const bool theFixed = !l.mfPlaylist && l.mfContainer && IsFixedKey(l.mID);
  // A fixed container is described by its own row, while other objects take the row of the root
  // they were found under.
  const ContainerItemInfo& theRow = sTamarelContainerItemInfo[theFixed ? l.mID : l.mRootID];
  // A type already known for the object is kept; the row just fills the gap, which matters under
  // roots that mix media types.
  if (l.mMediaType == 0) l.mMediaType = theRow.mMediaType;
  const char* theClass = (theFixed || l.mfContainer) ? theRow.mClassName : nullptr;
  if (l.mfPlaylist) {
    theClass = sMediaTypeClassName[kMediaType_Playlist];
  } else if (!l.mfContainer && l.mMediaType != 0) {
    // The type is used as a table index below, so a value beyond the last media type must not
    // reach it.
    if (l.mMediaType < 1 || l.mMediaType > kMediaType_LastMediaType_ID)
      _yrAssert("(aLocator->mMediaType >= 1) && (aLocator->mMediaType <= kMediaType_LastMediaType_ID)", __FILE__, __LINE__);
    else
      theClass = sMediaTypeClassName[l.mMediaType];
  }
  l.mMediaAttribute = theRow.mMediaAttribute;
  l.mMediaClass = theClass;
}

// Clears the flag when uploads are supported and the object lies under a My container other than
// the playlists. In all other cases, including a missing database, the object is restricted.
void TamarelHelper::SetRestrictedFlag(TamarelDataBase* aDB, TamarelObjectLocator* aLocator) {
  aLocator->mfRestricted = !(aDB != nullptr && aDB->SupportUpload() && aLocator->HasMarker("MY") &&
                             aLocator->mRootID != kContainer_MyPlaylists_ID);
}

const char* TamarelHelper::GetMediaTypeClassName(int aMediaType) {
  return (aMediaType >= 0 && aMediaType <= kMediaType_LastMediaType_ID) ? sMediaTypeClassName[aMediaType] : nullptr;
}

yrCString TamarelHelper::GetMediaTypeFullClassName(int aMediaType) {
  const char* theName = GetMediaTypeClassName(aMediaType);
  return theName != nullptr ? yrCString("object.") + theName : yrCString();
}

int TamarelHelper::GetMediaTypeRefID(int aMediaType) {
  return (aMediaType >= 0 && aMediaType <= kMediaType_LastMediaType_ID) ? sMediaTypeRefID[aMediaType] : 0;
}

// Compares prefixes without regard to case, and the first matching row wins. A more specific class
// therefore has to stand before a shorter one that it begins with. The row with a null prefix ends
// the table.
int TamarelHelper::GetMediaTypeForMediaClass(const char* aClassName) {
  if (aClassName == nullptr || *aClassName == '\0') return 0;
  for (const MediaClassToMimeType* theRow = sMediaClassToMimeType; theRow->mClassPrefix != nullptr; ++theRow)
    if (strncasecmp(aClassName, theRow->mClassPrefix, strlen(theRow->mClassPrefix)) == 0) return theRow->mMediaType;
  return 0;
}

bool TamarelHelper::FormatJulianDay(double aDay, char (&aText)[20]) {
  // Written as a negated range so that NaN, which fails every comparison, is refused as well.
  // aText is left untouched in that case.
  if (!(aDay >= kJulianDayFormatFirst && aDay < kJulianDayFormatEnd)) return false;
  // Milliseconds since the start of the count (noon), rounded as SQLite rounds them, then the
  // Gregorian date of the day and the time within it.
  const int64_t theMs = static_cast<int64_t>(aDay * 86400000.0 + 0.5);
  // Half a day is added because Julian days begin at noon and calendar days at midnight. For
  // 2451544.5 this gives Z = 2451545.
  const int Z = static_cast<int>((theMs + 43200000) / 86400000);
  int A = static_cast<int>((Z - 1867216.25) / 36524.25);
  // Accounts for the century years without a leap day. With Z = 2451545, A is first 15 and then
  // 2451545 + 1 + 15 - 3 = 2451558.
  A = Z + 1 + A - (A / 4);
  const int B = A + 1524;
  const int C = static_cast<int>((B - 122.1) / 365.25);
  // Continuing the example, B is 2453082 and C is 6715, so D is 2452653. The mask changes nothing
  // for the years allowed here and keeps the product within an int.
  const int D = (36525 * (C & 32767)) / 100;
  const int E = static_cast<int>((B - D) / 30.6001);
  const int X1 = static_cast<int>(30.6001 * E);
  const int theDay = B - D - X1;
  // The count starts with March, so January and February appear as 14 and 15 and belong to the
  // previous year until corrected below. In the example E is 14 and X1 is 428, which gives day 1,
  // month 1 and year 6715 - 4715 = 2000.
  const int theMonth = E < 14 ? E - 1 : E - 13;
  const int theYear = theMonth > 2 ? C - 4716 : C - 4715;
  // Fractions of a second are cut off. The earlier rounding to milliseconds keeps a time such as
  // 12:00:00, held as a slightly smaller double, from showing as 11:59:59.
  const int theSeconds = static_cast<int>(((theMs + 43200000) % 86400000) / 1000);
  // Every part is within its digits here (the year from 1 to 9999), written two digits at a time.
  const auto Put2 = [&aText](int anAt, int aValue) {
    aText[anAt] = static_cast<char>('0' + aValue / 10);
    aText[anAt + 1] = static_cast<char>('0' + aValue % 10);
  };
  Put2(0, theYear / 100);
  Put2(2, theYear % 100);
  Put2(5, theMonth);
  Put2(8, theDay);
  Put2(11, theSeconds / 3600);
  Put2(14, (theSeconds % 3600) / 60);
  Put2(17, theSeconds % 60);
  aText[4] = aText[7] = '-';
  aText[10] = 'T';
  aText[13] = aText[16] = ':';
  // The text "2000-01-01T00:00:00" has 19 characters, so the terminator takes the last place of
  // the array.
  aText[19] = '\0';
  return true;
}
