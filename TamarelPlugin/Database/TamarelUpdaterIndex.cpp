// Indexing one file: whether it is a media item, its metadata through the media parsers, whether a
// thumbnail can be made, its two dates, and the queued MediaItem and MediaAttribute rows.
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "CDSMetadataFile.h"
#include "DLNAMediaMapper.h"
#include "TamarelDataBaseUpdater.h"
#include "TamarelHelper.h"
#include "yrClock.h"
#include "yrDir.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrMediaParserManager.h"
#include "yrThumbnailProviderManager.h"

namespace {

constexpr const char kPlaySingleExtension[] = "playsingle";
constexpr const char kDLNAProfilePrefix[] = "DLNA.ORG_PN=";
constexpr const char kSubtitleInfo[] = "YARRO.COM_SUB";

// Days since 1970-01-01 to a civil date (proleptic Gregorian), in whole arithmetic.
void CivilFromDays(int64_t aDays, int64_t* aYear, unsigned* aMonth, unsigned* aDay) {
  aDays += 719468;
  const int64_t theEra = (aDays >= 0 ? aDays : aDays - 146096) / 146097;
  const unsigned theDayOfEra = static_cast<unsigned>(aDays - theEra * 146097);
  const unsigned theYearOfEra = (theDayOfEra - theDayOfEra / 1460 + theDayOfEra / 36524 - theDayOfEra / 146096) / 365;
  const unsigned theDayOfYear = theDayOfEra - (365 * theYearOfEra + theYearOfEra / 4 - theYearOfEra / 100);
  const unsigned theMonthPart = (5 * theDayOfYear + 2) / 153;
  *aDay = theDayOfYear - (153 * theMonthPart + 2) / 5 + 1;
  *aMonth = theMonthPart < 10 ? theMonthPart + 3 : theMonthPart - 9;
  *aYear = static_cast<int64_t>(theYearOfEra) + theEra * 400 + (*aMonth <= 2 ? 1 : 0);
}

// Splits at aSeparator; a backslash keeps the next character as it is.
std::vector<yrCString> SplitEscaped(const char* aText, char aSeparator) {
  std::vector<yrCString> theFields(1);
  for (const char* p = aText; *p != '\0'; p++) {
    if ((*p == '\\') && (p[1] != '\0')) {
      theFields.back().Append(*++p);
    } else if (*p == aSeparator) {
      theFields.emplace_back();
    } else {
      theFields.back().Append(*p);
    }
  }
  return theFields;
}

// The profile name of a "dl" text (after "DLNA.ORG_PN=", up to a ';'), or "".
yrCString ProfileOf(const yrCString& aDLNAInfo) {
  const size_t theStart = aDLNAInfo.Find(kDLNAProfilePrefix);
  if (theStart == yrCString::npos) return yrCString();
  yrCString theProfile = aDLNAInfo.SubString(theStart + strlen(kDLNAProfilePrefix));
  const size_t theEnd = theProfile.Find(';');
  if (theEnd != yrCString::npos) theProfile.Truncate(theEnd);
  return theProfile;
}

}  // namespace

namespace {

// The name whose date and size stand for a path: a play-single file's are those of the file it plays;
// empty for the file-system root, which has no date of its own.
yrCString DatedName(const char* aPath) {
  if ((aPath == nullptr) || (*aPath == '\0')) return yrCString();
  yrPathName thePath(aPath);
  if (thePath.IsDirectoryPath() && (thePath.GetDirectory() == "/")) return yrCString();
  if (thePath.GetExtension() != kPlaySingleExtension) return yrCString(aPath);
  thePath.SetExtension("");
  return thePath.GetFullPath();
}

}  // namespace

int64_t TamarelDataBaseUpdater::GetDateTime(const char* aPath) {
  const yrCString theName = DatedName(aPath);
  int64_t theModified = 0;
  if (theName.IsEmpty() || !yrDir::GetTimes(theName.c_str(), nullptr, &theModified, nullptr))
    return TamarelHelper::GetInvalidDate();
  return theModified;
}

bool TamarelDataBaseUpdater::GetFileState(const char* aPath, int64_t* aDateTime, uint64_t* aSize) {
  *aDateTime = TamarelHelper::GetInvalidDate();
  *aSize = 0;
  const yrCString theName = DatedName(aPath);
  return !theName.IsEmpty() && yrDir::GetModifiedTimeAndSize(theName.c_str(), aDateTime, aSize);
}

bool TamarelDataBaseUpdater::IsSettled(int64_t aDateTime) {
  if (aDateTime == TamarelHelper::GetInvalidDate()) return true;
  const int64_t theAge = static_cast<int64_t>(yrClock_GetWallMs()) - aDateTime;
  // A date a moment ago, or a little ahead of the clock, is that of a file still being written.
  return (theAge >= kSettleMs) || (theAge <= -kSettleMs);
}

yrCString TamarelDataBaseUpdater::FormatISODateTime(int64_t aDateTimeMs) {
  if (aDateTimeMs == TamarelHelper::GetInvalidDate()) return yrCString();
  int64_t theSeconds = aDateTimeMs / 1000;
  if ((aDateTimeMs % 1000) < 0) theSeconds--;
  int64_t theDays = theSeconds / 86400;
  int64_t theRest = theSeconds % 86400;
  if (theRest < 0) {
    theRest += 86400;
    theDays--;
  }
  int64_t theYear = 0;
  unsigned theMonth = 1, theDay = 1;
  CivilFromDays(theDays, &theYear, &theMonth, &theDay);
  if ((theYear < 0) || (theYear > 9999)) return yrCString();
  yrCString theText;
  theText.Format("%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(theYear), theMonth, theDay,
                 static_cast<unsigned>(theRest / 3600), static_cast<unsigned>((theRest % 3600) / 60),
                 static_cast<unsigned>(theRest % 60));
  return theText;
}

yrCString TamarelDataBaseUpdater::GetPublishedDate(const char* aCSVDateStr, int64_t aDefaultDate) {
  const char* theText = (aCSVDateStr != nullptr) ? aCSVDateStr : "";
  const std::vector<yrCString> theFields = SplitEscaped(theText, ';');
  int32_t theYear = 0;
  uint32_t theMonth = 1, theDay = 1, theHours = 0, theMinutes = 0, theSeconds = 0;
  const size_t theCount = theFields.size();
  bool theValid = (*theText != '\0') && (theCount >= 1) && (theCount <= 4) && theFields[0].ToInt32(theYear);
  if (theValid) {
    if (theCount >= 4) {
      const std::vector<yrCString> theTime = SplitEscaped(theFields[3].c_str(), ':');
      uint32_t theValue = 0;
      // Each part only after the one before it was taken.
      if (theTime[0].ToUInt32(theValue) && (theValue <= 23)) {
        theHours = theValue;
        if ((theTime.size() > 1) && theTime[1].ToUInt32(theValue) && (theValue <= 59)) {
          theMinutes = theValue;
          if ((theTime.size() > 2) && theTime[2].ToUInt32(theValue) && (theValue <= 59)) theSeconds = theValue;
        }
      }
    }
    if (theCount >= 3) {
      if (!theFields[2].ToUInt32(theDay) || (theDay == 0) || (theDay > 31)) theDay = 1;
    }
    if (theCount >= 2) {
      if (!theFields[1].ToUInt32(theMonth) || (theMonth == 0) || (theMonth > 12)) theMonth = 1;
    }
  }
  if (!theValid) {
    if (theText[0] != '\0') yrLogWarning(kTamarelUpdater_LogModule, "Invalid publication date metadata: %s\n", theText);
    return FormatISODateTime(aDefaultDate);
  }
  yrCString theResult;
  theResult.Format("%4d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(theYear), theMonth, theDay, theHours, theMinutes,
                   theSeconds);
  return theResult;
}

int TamarelDataBaseUpdater::GetMediaTypeOf(const yrMediaInfo& anInfo) const {
  if (anInfo.GetString("dl").Contains(kSubtitleInfo)) return 5;
  return TamarelHelper::GetMediaTypeFromMimeType(anInfo.GetString("mt").c_str());
}

yrMediaInfo* TamarelDataBaseUpdater::GetFileInfo(const char* aPath) {
  mfLastFileUnread = false;
  if ((aPath == nullptr) || (mMediaParserManager == nullptr)) return nullptr;
  yrPathName thePath(aPath);
  const bool thePlaySingle = thePath.GetExtension() == kPlaySingleExtension;
  if (thePlaySingle) thePath.SetExtension("");
  const yrCString theParsedPath = thePath.GetFullPath();
  std::unique_ptr<yrMediaInfo> theInfo;
  {
    yrFileMediaParserStream theStream(theParsedPath);
    if (!theStream.IsValid()) {
      // Gone since the listing: treated as vanished. Otherwise said once, and the scan goes on.
      if (yrPathName::FileExists(theParsedPath.c_str())) {
        yrLogWarning(kTamarelUpdater_LogModule, "Cannot read file '%s', skipped\n", theParsedPath.c_str());
        mfLastFileUnread = true;
      } else {
        yrLogDebug(kTamarelUpdater_LogModule, "File '%s' vanished\n", theParsedPath.c_str());
      }
      return nullptr;
    }
    theInfo.reset(mMediaParserManager->Parse(theStream));
  }
  const yrCString theExtension = theInfo ? theInfo->GetString("fe") : yrCString();
  if (theExtension.IsEmpty()) {
    // A file of a kind the parsers take that they could not read is cut or damaged, or still being
    // copied: its folder is walked again.
    yrCString theKind = thePath.GetExtension();
    theKind.ToLower();
    mfLastFileUnread = mMediaParserManager->HandlesExtension(theKind.c_str());
    if (mfLastFileUnread) yrLogInfo(kTamarelUpdater_LogModule, "Cannot parse file '%s' (yet)\n", aPath);
    return nullptr;
  }
  // Titles, creators, genres and albums edited by control points live beside the file.
  if (mSettings.mfSupportUpdateObject) CDSMetadataFile::Update(aPath, theInfo.get());
  theInfo->SetString("id", theExtension);
  if (!mSettings.mLivePrefix.IsEmpty()) {
    yrCString thePrefix(mSettings.mLivePrefix);
    thePrefix.Replace("\\", "/");
    if (!thePrefix.StartsWith("/")) thePrefix.Insert(0, "/");
    if (yrCString(aPath).Contains(thePrefix.c_str())) theInfo->SetUInt32("lv", 1);
  }
  if (mSettings.mfPrinterServerMode) {
    if (thePlaySingle || !theInfo->GetString("dl").Contains("JPEG_SM")) return nullptr;
  } else if (thePlaySingle) {
    yrLogDebug(kTamarelUpdater_LogModule, "TamarelDataBaseUpdater::GetFileInfo Parsed as playsingle URI file (%s)\n",
               aPath);
    theInfo->SetUInt32("ps", 1);
    yrCString theTitle(theInfo->GetTitle());
    theTitle.Append(" (playsingle)");
    theInfo->SetTitle(theTitle.c_str());
  }
  if (mIsThereExcludeDLNAProfile) {
    const yrCString theProfile = ProfileOf(theInfo->GetString("dl"));
    if (!theProfile.IsEmpty() && mSettings.mExcludeDLNAProfileList.Contains(theProfile.c_str(), true)) return nullptr;
  }
  return theInfo.release();
}

uint32_t TamarelDataBaseUpdater::GetFileThumbnail(const char* aPath, const yrMediaInfo* anInfo) {
  if ((mThumbnailProviderManager == nullptr) || (anInfo == nullptr)) return 0;
  ThumbnailInfo theRequest;
  theRequest.mfParentalLocked = false;
  theRequest.mWidth = 160;
  theRequest.mHeight = 160;
  theRequest.mThumbnailID = 3;
  theRequest.mMimeType = anInfo->GetString("mt");
  theRequest.mDLNAInfo = anInfo->GetString("dl");
  theRequest.mFilePath = yrPathName(aPath);
  theRequest.mfFastRescale = mSettings.mfThumbnailFastRescale;
  return mThumbnailProviderManager->GetPossibleThumbnailFor(&theRequest);
}

bool TamarelDataBaseUpdater::AddFile(const char* aPath, const TamarelDataBaseUpdaterInfo& anInfo, bool afShared) {
  // The date before the read: a write after it gives the file a new date, and the next rescan reads it.
  int64_t theDateTime = 0;
  uint64_t theSize = 0;
  GetFileState(aPath, &theDateTime, &theSize);
  std::unique_ptr<yrMediaInfo> theInfo(GetFileInfo(aPath));
  const bool theWhole = !mfLastFileUnread && IsSettled(theDateTime);
  yrLogDebug(kTamarelUpdater_LogModule, "DB: %s file '%s'\n", theInfo ? "Adding" : "Ignoring", aPath);
  if (!theInfo) return theWhole;
  const yrCString theDLNAInfo = theInfo->GetString("dl");
  if (mDLNAMediaMapper != nullptr) {
    const size_t theEqual = theDLNAInfo.Find('=');
    if ((theEqual != yrCString::npos) && mDLNAMediaMapper->IsDisabledProfile(theDLNAInfo.SubString(theEqual + 1).c_str()))
      return theWhole;
  }
  if ((theDLNAInfo.Contains("MPEG_PS_PAL") || theDLNAInfo.Contains("MPEG_PS_NTSC")) &&
      !TamarelHelper::GetIFOFilePath(aPath).IsEmpty())
    theInfo->SetUInt32("hi", 1);
  const int theMediaType = GetMediaTypeOf(*theInfo);
  // A row no view would show is not worth storing.
  if (theMediaType == 0) return theWhole;
  if ((theMediaType == 4) && (mConfig != nullptr) && !mConfig->PlaylistEnabled()) return theWhole;
  MarkUpdated(theMediaType, false);
  const yrCString theName = yrPathName(aPath).GetFileName();
  theInfo->SetUInt32("th", GetFileThumbnail(aPath, theInfo.get()));
  const yrCString theMetaData = theInfo->Serialize();
  const yrCString thePublished = GetPublishedDate(theInfo->GetString("da").c_str(), theDateTime);
  mCommandCache.Cache_AddFile(theName.c_str(), theInfo->GetTitle().c_str(), theMediaType, anInfo, afShared,
                              static_cast<uint64_t>(GetNextSystemUpdateID()), theDateTime,
                              thePublished.IsEmpty() ? nullptr : thePublished.c_str(), theMetaData.c_str(),
                              theInfo->GetTrackNumber(), nullptr, false);
  mCommandCache.Cache_AddFileAttribute(anInfo.mRootKey, theMediaType, theInfo->GetCreator().c_str(),
                                       theInfo->GetGenre().c_str(), theInfo->GetAlbum().c_str());
  mCommandCache.Cache_SetReader(theMediaType, TamarelReaderVersion(theMediaType), theDateTime);
  return theWhole;
}

bool TamarelDataBaseUpdater::UpdateFile(const char* aPath, int64_t aKey, uint64_t aRootKey,
                                        yrMediaInfo* aKnownMediaInfo, bool* afWhole) {
  NoteItemRewritten(aKey);
  int64_t theDateTime = 0;
  uint64_t theSize = 0;
  GetFileState(aPath, &theDateTime, &theSize);
  std::unique_ptr<yrMediaInfo> theParsed(GetFileInfo(aPath));
  if (afWhole != nullptr) *afWhole = !mfLastFileUnread && IsSettled(theDateTime);
  yrMediaInfo* theInfo = theParsed.get();
  const bool thePCM = (theInfo != nullptr) && (aKnownMediaInfo != nullptr) && (theInfo->GetString("mt") == "audio/L16");
  if (thePCM) {
    // An uploaded PCM stream keeps the metadata its uploader gave.
    theInfo = aKnownMediaInfo;
    if (theInfo->GetTitle().IsEmpty()) theInfo->SetTitle(yrPathName(aPath).GetFileName().c_str());
  }
  yrLogDebug(kTamarelUpdater_LogModule, "%s file '%s'\n", theInfo ? "Updating" : "Going to remove", aPath);
  if (theInfo == nullptr) return false;
  const int theMediaType = GetMediaTypeOf(*theInfo);
  if ((theMediaType == 0) || ((theMediaType == 4) && (mConfig != nullptr) && !mConfig->PlaylistEnabled())) return false;
  MarkUpdated(theMediaType, false);
  if (thePCM) {
    theInfo->Remove("ru");
    theInfo->Remove("cn");
    theInfo->Remove("ocm.title");
    theInfo->SetString("fe", theParsed->GetString("fe"));
    theInfo->SetUInt64("fs", theParsed->GetUInt64("fs"));
    theInfo->SetString("cn", "item.audioItem");
  }
  if (!TamarelHelper::GetIFOFilePath(aPath).IsEmpty()) theInfo->SetUInt32("hi", 1);
  theInfo->SetUInt32("th", GetFileThumbnail(aPath, theParsed.get()));
  const yrCString theMetaData = theInfo->Serialize();
  const yrCString thePublished = GetPublishedDate(theParsed->GetString("da").c_str(), theDateTime);
  // The row's name is the file's name.ext, as the rescan looks rows up by it.
  mCommandCache.Cache_UpdateFile(theMediaType, aKey, theInfo->GetTitle().c_str(),
                                 static_cast<uint64_t>(GetNextSystemUpdateID()), theDateTime,
                                 thePublished.IsEmpty() ? nullptr : thePublished.c_str(), theMetaData.c_str(),
                                 yrPathName(aPath).GetFileName().c_str());
  mCommandCache.Cache_AddFileAttribute(aRootKey, theMediaType, theInfo->GetCreator().c_str(), theInfo->GetGenre().c_str(),
                                       theInfo->GetAlbum().c_str());
  mCommandCache.Cache_SetReader(theMediaType, TamarelReaderVersion(theMediaType), theDateTime);
  return true;
}

bool TamarelDataBaseUpdater::FindItemsOfOlderReaders(std::vector<int64_t>* aKeys) {
  // Read from the date index and the records alone: at every start, whatever the size of the library.
  yrCString theVersions("CASE R.MediaType");
  for (int theType = 0; theType < static_cast<int>(std::size(kTamarelReaderVersions)); theType++)
    theVersions.AppendFormat(" WHEN %d THEN %u", theType, TamarelReaderVersion(theType));
  theVersions.Append(" ELSE 0 END");
  int theError = 0;
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      mDB, &theError,
      "SELECT M.MediaKey FROM MediaItem AS M LEFT JOIN MediaReader AS R ON (R.MediaKey = M.MediaKey) WHERE "
      "(R.MediaKey ISNULL) OR (R.DateTime IS NOT M.DateTime) OR (R.Version < %s);",
      theVersions.c_str());
  while (theCursor && theCursor->Next()) aKeys->push_back(theCursor->GetField_RowID(0));
  if (theCursor) theError = theCursor->GetError();
  return theCursor && ((theError == SQLITE_DONE) || (theError == SQLITE_OK));
}

bool TamarelDataBaseUpdater::ReadAgainItemsOfOlderReaders() {
  std::vector<int64_t> theKeys;
  if (!FindItemsOfOlderReaders(&theKeys)) {
    yrLogWarning(kTamarelUpdater_LogModule, "Cannot look for items read by older readers\n");
    mfReadAgainPending = false;
    return false;
  }
  // In key order: the items of a folder were added together, and the folder's path is built once.
  std::sort(theKeys.begin(), theKeys.end());
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, "Reading again items of older readers");
  if (!theKeys.empty())
    yrLogInfo(kTamarelUpdater_LogModule, "%u items were read by older readers\n",
              static_cast<unsigned>(theKeys.size()));
  const uint64_t theWritten = mCommandCache.GetWrittenChangeCount();
  uint64_t theDeadline = yrClock_GetMonotonicMs() + mSettings.mUpdateIDInterval;
  bool theHasFlushed = false;
  bool theResult = true;
  bool theInterrupted = false;
  TamarelPathCache theCache;
  for (const int64_t theKey : theKeys) {
    if (NeedInterruptOperation()) {
      theInterrupted = true;
      break;
    }
    uint64_t theRootKey = 0;
    int theMediaType = 0;
    yrCString theMetaData;
    {
      auto theRow = yrSQLiteQuery::ExecuteCursor(
          mDB, nullptr, "SELECT RootKey, MediaType, Uploading, MetaData FROM MediaItem WHERE (MediaKey = %lld);",
          static_cast<long long>(theKey));
      // An upload's row belongs to its upload.
      if (!theRow || !theRow->Next() || (theRow->GetField_UInt32(2) != 0)) continue;
      theRootKey = theRow->GetField_UInt64(0);
      theMediaType = static_cast<int>(theRow->GetField_UInt32(1));
      theMetaData = theRow->GetField(3) ? theRow->GetField(3) : "";
    }
    const yrCString thePath = mDB->GetPath(static_cast<uint64_t>(theKey), true, &theCache).GetFullPath();
    // A file gone is the rescan's to remove.
    if (thePath.IsEmpty() || !yrPathName::FileExists(thePath.c_str())) continue;
    State_StartUpdate();
    // The facts a client gave an upload (kept by UpdateFile for PCM audio) stay.
    yrMediaInfo theStored;
    theStored.Deserialize(theMetaData.c_str());
    if (!UpdateFile(thePath.c_str(), theKey, theRootKey, &theStored)) {
      // Unreadable now: kept as it is, and read again at a later start.
      if (mfLastFileUnread) continue;
      RemoveFile(theKey, theMediaType);
    }
    theResult = PacedFlush(&theDeadline, &theHasFlushed);
    if (!theResult) break;
  }
  if (theResult) theResult = mCommandCache.Flush(true);
  if (!theResult) {
    mCommandCache.Clear();
    yrLogError(kTamarelUpdater_LogModule, "Failed to read again items of older readers\n");
  }
  // An interrupted pass goes on after the request; a failed one waits for the next start or asked rescan.
  if (!theInterrupted) mfReadAgainPending = false;
  return mCommandCache.GetWrittenChangeCount() != theWritten;
}
