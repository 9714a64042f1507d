// Browse and metadata queries: the SQL for each kind of container, ordering, paging and child counts.
// Every value taken from a client's object identifier is validated and quoted before it reaches SQL.
#include <sqlite3.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "TamarelItemInfo.h"
#include "yrLatin1.h"
#include "yrLog.h"

namespace {

// The page window of the statements kept between pages: ?1 rows from ?2 on.
constexpr const char kBoundLimit[] = " LIMIT ?1 OFFSET ?2";

// The most rows of a page of a view sorted by creator or date read by their keys (an IN list of them).
constexpr uint32_t kSortedPageRows = 1000;

constexpr const char kMusicAlbumClass[] = "container.album.musicAlbum";
// The date of an item row: NULL for a day number in the usual range, which the browser writes from
// PublishedDate itself (TamarelHelper::FormatJulianDay), strftime's text otherwise. The column is REAL:
// a number in it reads as a real, and text or a blob never falls in the range (both sort after every
// number), so the two bounds alone pick the real values of the range, as typeof() = 'real' with them did.
// Given to a statement's format as a %s value (so its % signs are single).
constexpr const char kItemDate[] =
    "CASE WHEN MediaItem.PublishedDate >= 1721425.5 AND MediaItem.PublishedDate < 5373484.0 THEN NULL ELSE "
    "strftime('%Y-%m-%dT%H:%M:%S', MediaItem.PublishedDate) END AS MediaDateTime";

// The attribute column of a by-attribute view, or null when the index is not one (client-reachable).
const char* AttributeColumn(int anAttribute) {
  if ((anAttribute < 1) || (anAttribute > 3)) return nullptr;
  return sMediaAttribute_Name[anAttribute];
}

// The columns of an item row that the browser reads from a browse cursor, by name: TamarelBrowser (key,
// title, name, parent, date, update ID), TamarelItemInfo (metadata, lock, upload) and TamarelRP
// (upload, name, relations). SQLite computes every result column of each row it returns, so an item
// view names these rather than taking all columns of the item and its attributes. The type comes
// first, from the table the view selects by (the name a reader finds is the first column of it).
constexpr const char kItemColumns[] =
    "MediaItem.MediaKey AS MediaKey, MediaItem.Name AS Name, MediaItem.Title AS Title, MediaItem.ParentKey AS "
    "ParentKey, MediaItem.ObjectUpdateID AS ObjectUpdateID, MediaItem.PublishedDate AS PublishedDate, "
    "MediaItem.MetaData AS MetaData, MediaItem.Relations AS Relations, MediaItem.ParentalLock AS ParentalLock, "
    "MediaItem.Uploading AS Uploading";
// What every listing of items adds for the description the browser writes of a track, so that a track
// reads the same in each listing as in its own metadata: its track and disc (SetDiscTrackNumber) and,
// when asked, its attributes (SetAttributesInfo; a row without them has none and reads "Unknown").
// A folder lists its sub-folders beside its items: their rows hold the same columns, empty.
constexpr const char kTrackColumn[] = ", MediaItem.TrackNumber AS TrackNumber";
constexpr const char kAttributeColumns[] =
    ", MediaAttribute.Creator AS Creator, MediaAttribute.Genre AS Genre, MediaAttribute.Album AS Album";
constexpr const char kNoTrackColumn[] = ", 0 AS TrackNumber";
constexpr const char kNoAttributeColumns[] = ", '' AS Creator, '' AS Genre, '' AS Album";

const char* ItemTables(bool afAttributes) {
  return afAttributes ? "MediaItem LEFT JOIN MediaAttribute ON (MediaItem.MediaKey = MediaAttribute.MediaKey)"
                      : "MediaItem";
}

// "SELECT <type>, <item columns>, <track>[, <attribute columns>]", the head of an item view's statement
// (put together piece by piece: formatted, its long text cost more than the rest of a page's statement).
yrCString ItemSelect(const char* aTypeColumn, bool afAttributes) {
  yrCString theSelect("SELECT ");
  theSelect.Append(aTypeColumn);
  theSelect.Append(" AS MediaType, ");
  theSelect.Append(kItemColumns, sizeof(kItemColumns) - 1);
  theSelect.Append(kTrackColumn, sizeof(kTrackColumn) - 1);
  if (afAttributes) theSelect.Append(kAttributeColumns, sizeof(kAttributeColumns) - 1);
  return theSelect;
}

// The first sort key of a request (kSortOrder_*), title when none.
uint32_t SortKey(const TamarelBrowserInfo* anInfo) { return (anInfo != nullptr) ? (anInfo->mSortingInfo & 0x7Fu) : 0; }

bool IsFixedKey(int64_t aKey) { return (aKey >= kContainer_Root_ID) && (aKey <= kContainer_LastBuiltinContainer_ID); }

unsigned long long U64(int64_t aValue) { return static_cast<unsigned long long>(aValue); }

bool IsIndexKey(int64_t aKey) {
  return (aKey >= kContainer_MusicAlbumIndex_ID) && (aKey <= kContainer_MusicGenreIndex_ID);
}

// The entries of one letter range, as the album, artist or genre view lists and names them, with the first
// letter of each as "Alpha" (the entry of the items without a value counts as "U"); only values of shared
// items, as in the index itself.
yrCString LetterRangeSelect(const char* aColumn, const char* anUnknown, int aMediaType, const char* aRange) {
  const yrCString theEntries = TamarelHelper::AttributeEntriesSQL(
      aColumn, anUnknown, aMediaType, yrCString::MakeFormat(", COUNT(%s) AS ValueCount", aColumn).c_str());
  return TamarelHelper::FormatCString(
      "SELECT Title, 0 as DateTime, CHAR(MIN(UNICODE(SUBSTR(CASE WHEN ValueCount = 0 THEN 'U' ELSE UPPER(Title) END, "
      "1, 1)), 128)) AS Alpha FROM (%s) WHERE %s",
      theEntries.c_str(), aRange);
}

// The sub-folders C of folder %llu that hold items of type %d at any depth below them: the folder's
// container rows, each tested by one seek in the items' (MediaType, CPath) index for a chain that begins
// with the sub-folder's own (from C.CPath up to the same text with its last ',' raised to '-').
constexpr const char kSubFolders[] =
    "(C.ParentKey = %llu) AND (C.Shared = 1) AND EXISTS (SELECT 1 FROM MediaItem AS I WHERE (I.MediaType = %d) AND "
    "(I.CPath >= C.CPath) AND (I.CPath < SUBSTR(C.CPath, 1, LENGTH(C.CPath) - 1) || '-') AND (I.Shared = 1))";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clauses and enabled views

yrCString TamarelDataBase::GetOrderByPart(uint32_t aSortingInfo, bool afContainer) {
  const char* theDirection = (aSortingInfo & 0x80u) ? " DESC" : "";
  const uint32_t theKey = aSortingInfo & 0x7Fu;
  const char* theColumn = "Title";
  if (!afContainer && (theKey == 1)) theColumn = "Creator";
  if (!afContainer && (theKey == 4)) theColumn = "PublishedDate";
  yrCString theOrder(" ORDER BY ");
  theOrder.Append(theColumn);
  theOrder.Append(theDirection);
  return theOrder;
}

void TamarelDataBase::GetOrderByLimitPart(uint32_t aSortingInfo, uint32_t aStartingIndex, uint32_t aRequestedCount,
                                          yrCString* aLimit, yrCString* aMediaOrder, yrCString* aContainerOrder) {
  aLimit->Empty();
  if ((aRequestedCount != 0) && (aRequestedCount != 0xFFFFFFFFu)) {
    aLimit->Append(" LIMIT ");
    aLimit->Append(std::to_string(aRequestedCount).c_str());
  } else if (aStartingIndex > 0) {
    aLimit->Append(" LIMIT -1");
  }
  if (!aLimit->IsEmpty()) {
    aLimit->Append(" OFFSET ");
    aLimit->Append(std::to_string(aStartingIndex).c_str());
  }
  *aMediaOrder = GetOrderByPart(aSortingInfo, false);
  *aContainerOrder = GetOrderByPart(aSortingInfo, true);
}

bool TamarelDataBase::IsMediaTypeEnabled(int aMediaType) const {
  switch (aMediaType) {
    case kMediaType_Image: return mConfig->PictureEnabled();
    case kMediaType_Audio: return mConfig->MusicEnabled();
    case kMediaType_Video: return mConfig->VideoEnabled();
    case kMediaType_Playlist: return mConfig->PlaylistEnabled();
    default: return false;
  }
}

bool TamarelDataBase::IsContainerEnabled(int64_t aKey) const {
  if (!IsFixedKey(aKey)) return false;
  if (aKey == kContainer_Root_ID) return true;
  if (aKey == kContainer_AllMedia_ID) return mConfig->AllMediaEnabled();
  if (aKey >= kContainer_MusicAlbumIndex_ID) return mConfig->MusicEnabled();
  if (aKey == kContainer_VideoDate_ID) return mConfig->VideoEnabled();
  if (aKey == kContainer_PictureDate_ID) return mConfig->PictureEnabled();
  return IsMediaTypeEnabled(sTamarelContainerItemInfo[aKey].mMediaType);
}

yrCString TamarelDataBase::GetRootContainerIDList() const {
  yrCString theList;
  for (int theKey : {kContainer_Music_ID, kContainer_Video_ID, kContainer_Picture_ID, kContainer_AllMedia_ID,
                     kContainer_Playlist_ID})
    if (IsContainerEnabled(theKey)) theList.AppendFormat("%s%d", theList.IsEmpty() ? "" : ",", theKey);
  return theList;
}

yrCString TamarelDataBase::GetAllMediaTypeList() const {
  yrCString theList;
  for (int theType : {kMediaType_Audio, kMediaType_Video, kMediaType_Image})
    if (IsMediaTypeEnabled(theType)) theList.AppendFormat("%s%d", theList.IsEmpty() ? "" : ",", theType);
  return theList;
}

// The enabled types as comparisons, not an IN list: a list of three is tested through a temporary
// index, a seek for every row walked (the skipped rows of a deep page too).
yrCString TamarelDataBase::GetAllMediaTypeTest(const char* aColumn) const {
  yrCString theTest;
  for (int theType : {kMediaType_Audio, kMediaType_Video, kMediaType_Image})
    if (IsMediaTypeEnabled(theType)) theTest.AppendFormat("%s+%s = %d", theTest.IsEmpty() ? "(" : " OR ", aColumn, theType);
  if (theTest.IsEmpty()) return yrCString("(0)");
  theTest += ")";
  return theTest;
}

bool TamarelDataBase::WantsAttributes(const TamarelBrowserInfo* anInfo) const {
  return (anInfo != nullptr) && (anInfo->mCDSQuery != nullptr) &&
         ((anInfo->mCDSQuery->mFilterInfo & kCDSFilter_Attributes) != 0);
}

// ---------------------------------------------------------------------------------------------
// Child counts

bool TamarelDataBase::CountFolderChildren(TamarelObjectLocator* aLocator, uint32_t* aCount) {
  uint32_t theItems = 0;
  if (!GetUInt32At(&theItems, 0, "SELECT COUNT(*) FROM MediaItem WHERE (ParentKey = %llu) AND (MediaType = %d) AND (Shared = 1);",
                   U64(aLocator->mID), aLocator->mMediaType))
    return false;
  // The sub-folders as the browse lists them.
  const yrCString theFolders = yrCString::MakeFormat(kSubFolders, U64(aLocator->mID), aLocator->mMediaType);
  uint32_t theFolderCount = 0;
  const bool theResult =
      GetUInt32At(&theFolderCount, 0, "SELECT COUNT(*) FROM ContainerItem AS C WHERE %s;", theFolders.c_str());
  *aCount = theItems + theFolderCount;
  return theResult;
}

bool TamarelDataBase::GetChildCountForContainerKey(TamarelObjectLocator* aLocator, uint32_t* aCount) {
  *aCount = 0;
  const int64_t theKey = aLocator->mID;
  if (aLocator->mfPlaylist) {
    return GetUInt32At(aCount, 0,
                       "SELECT COUNT(*) FROM Playlist, MediaItem WHERE (Playlist.PlaylistKey = %llu) AND "
                       "(Playlist.MediaKey = MediaItem.MediaKey) AND (MediaItem.Shared = 1);",
                       U64(theKey));
  }
  if (aLocator->mfContainer && IsFixedKey(theKey)) {
    if (theKey < kContainer_MusicAlbumIndex_ID) return CountFixedContainerCached(theKey, aCount);
    return CountFixedContainer(aLocator, aCount);
  }
  return CountOtherContainer(aLocator, aCount);
}

// The counts of the fixed views hold until the next write on this connection (or a new update ID, or
// other enabled views): a BrowseMetadata of "All Media" then costs no walk over every item.
bool TamarelDataBase::CountFixedContainerCached(int64_t aKey, uint32_t* aCount) {
  static_assert(kFixedCountSlots == kContainer_MusicAlbumIndex_ID, "one slot per fixed view");
  const int theChanges = GetChangeCount();
  const int64_t theUpdateID = GetSystemUpdateID();
  // What the counts depend on besides the content: the enabled views, one letter each, and the name
  // of the unknown entry.
  yrCString theViews;
  for (const bool theEnabled : {mConfig->AllMediaEnabled(), mConfig->MusicEnabled(), mConfig->VideoEnabled(),
                                mConfig->PictureEnabled(), mConfig->PlaylistEnabled()})
    theViews.Append(theEnabled ? '1' : '0');
  theViews.Append('|');
  theViews.Append(mUnknownEntryName);
  FixedCount& theEntry = mFixedCounts[aKey];
  {
    yrMutexLocker theLock(mFixedCountMutex);
    if (theEntry.mfValid && (theEntry.mChanges == theChanges) && (theEntry.mUpdateID == theUpdateID) &&
        (theEntry.mViews == theViews)) {
      *aCount = theEntry.mCount;
      return true;
    }
  }
  TamarelObjectLocator theLocator;
  theLocator.mID = aKey;
  theLocator.mfContainer = true;
  if (!CountFixedContainer(&theLocator, aCount)) return false;
  // Counted after the change count was read: a write in between leaves the entry stale-marked.
  yrMutexLocker theLock(mFixedCountMutex);
  theEntry.mfValid = true;
  theEntry.mChanges = theChanges;
  theEntry.mUpdateID = theUpdateID;
  theEntry.mViews = theViews;
  theEntry.mCount = *aCount;
  return true;
}

bool TamarelDataBase::CountFixedContainer(TamarelObjectLocator* aLocator, uint32_t* aCount) {
  const int64_t theKey = aLocator->mID;
  {
    const ContainerItemInfo& theInfo = sTamarelContainerItemInfo[theKey];
    switch (theKey) {
      case 1:
        return GetUInt32At(aCount, 0,
                           "SELECT COUNT(*) FROM ContainerItem WHERE (ParentKey = %llu) AND (Shared = 1) AND "
                           "ContainerKey IN (%s);",
                           U64(theKey), GetRootContainerIDList().c_str());
      case 2:
        return GetUInt32At(aCount, 0, "SELECT COUNT(*) FROM MediaItem WHERE (MediaType IN (%s)) AND (Shared = 1);",
                           GetAllMediaTypeList().c_str());
      case 3: case 9: case 12: case 15:
        return GetUInt32At(aCount, 0, "SELECT COUNT(*) FROM ContainerItem WHERE (ParentKey = %llu) AND (Shared = 1);",
                           U64(theKey));
      case 4: case 10: case 13: case 16:
        return GetUInt32At(aCount, 0, "SELECT COUNT(*) FROM MediaItem WHERE (MediaType = %d) AND (Shared = 1);",
                           theInfo.mMediaType);
      case 5: case 11: case 14: case 17:
        return GetUInt32At(aCount, 0, "SELECT COUNT(*) FROM ContainerItem WHERE (ParentKey ISNULL) AND (Shared = 1);");
      case 6: case 7: case 8:
        // The entries as the view lists them.
        return GetUInt32At(aCount, 0, "SELECT COUNT(*) FROM (%s);",
                           TamarelHelper::AttributeEntriesSQL(AttributeColumn(theInfo.mMediaAttribute),
                                                              mUnknownEntryName.c_str(), theInfo.mMediaType, "")
                               .c_str());
      case 18: case 19:
        return GetUInt32At(aCount, 0,
                           "SELECT COUNT(*) FROM (SELECT DISTINCT strftime('%%Y', DateTime(MediaItem.PublishedDate)) "
                           "FROM MediaItem WHERE (+MediaType = %d) AND (Shared = 1));",
                           theInfo.mMediaType);
      case 20: case 21: case 22: {
        yrRef<TamarelByInfo> theIndex = GetLetterIndex(aLocator, theKey);
        if (!theIndex) return false;
        *aCount = theIndex->GetCount();
        return true;
      }
      default:
        return false;
    }
  }
  return false;
}

bool TamarelDataBase::CountOtherContainer(TamarelObjectLocator* aLocator, uint32_t* aCount) {
  if (!aLocator->mfContainer) return true;  // an item has no children
  if (aLocator->HasMarker("MI") && (aLocator->mByIDLevel == 1)) {
    yrCString theRange;
    const char* theColumn = nullptr;
    if (!GetLetterRange(aLocator, &theColumn, &theRange)) return false;
    // Counted as listed, so that TotalMatches equals the rows of the range.
    const yrCString theSelect =
        LetterRangeSelect(theColumn, mUnknownEntryName.c_str(), aLocator->mMediaType, theRange.c_str());
    return GetUInt32At(aCount, 0, "SELECT COUNT(*) FROM (%s);", theSelect.c_str());
  }
  if (aLocator->HasMarker("MM") || (aLocator->HasMarker("MI") && (aLocator->mByIDLevel == 2))) {
    const char* theColumn = AttributeColumn(aLocator->mMediaAttribute);
    if (theColumn == nullptr) return false;
    return CountAttributeEntry(aLocator, theColumn, aCount);
  }
  if (aLocator->HasMarker("YD")) {
    if (!TamarelHelper::IsDateContainerName(aLocator->mName.c_str())) return false;
    bool theYear = false;
    yrCString theStart = TamarelHelper::GetDateStart(aLocator->mName.c_str(), &theYear);
    return GetUInt32At(aCount, 0,
                       theYear ? "SELECT COUNT(DISTINCT(strftime('%%m', DateTime(MediaItem.PublishedDate)))) FROM "
                                 "MediaItem WHERE (+MediaType = %d) AND (PublishedDate >= julianday('%q')) AND "
                                 "(PublishedDate < julianday('%q', '+1 year')) AND (Shared = 1);"
                               : "SELECT COUNT(*) FROM MediaItem WHERE (+MediaType = %d) AND (PublishedDate >= "
                                 "julianday('%q')) AND (PublishedDate < julianday('%q', '+1 month')) AND (Shared = 1);",
                       aLocator->mMediaType, theStart.c_str(), theStart.c_str());
  }
  if (aLocator->HasMarker("MI")) {
    yrLogError(kTamarelDB_LogModule, "GetChildCountForContainerKey: invalid letter index level %d\n",
               aLocator->mByIDLevel);
    return false;
  }
  return CountFolderChildren(aLocator, aCount);
}

// ---------------------------------------------------------------------------------------------
// Child counts of attribute entries

// What one answer has counted of each attribute view.
struct TamarelDataBase::ChildCountScope::State {
  struct View {
    std::string mColumn;
    int mMediaType = 0;
    uint64_t mCounted = 0;   // tracks counted entry by entry so far
    int64_t mTotal = -1;     // attribute rows of the view, read once it matters
    bool mfGrouped = false;
    int64_t mUpdateID = 0;   // the SystemUpdateID the grouped counts were made at
    std::unordered_map<std::string, uint32_t> mCounts;  // shared tracks by value (yrLatin1_Key)
    uint32_t mNullCount = 0;                            // shared tracks without a value
  };
  std::vector<View> mViews;

  View* Find(const char* aColumn, int aMediaType) {
    for (View& v : mViews)
      if (v.mMediaType == aMediaType && v.mColumn == aColumn) return &v;
    mViews.push_back(View{});
    mViews.back().mColumn = aColumn;
    mViews.back().mMediaType = aMediaType;
    return &mViews.back();
  }
};

TamarelDataBase::ChildCountScope::ChildCountScope(TamarelDataBase* aDB) : mDB(aDB) {
  std::thread::id theNone;
  if (!mDB->mChildCountThread.compare_exchange_strong(theNone, std::this_thread::get_id())) return;
  mState = std::make_unique<State>();
  mDB->mChildCountState = mState.get();
}

TamarelDataBase::ChildCountScope::~ChildCountScope() {
  if (!mState) return;
  mDB->mChildCountState = nullptr;
  mDB->mChildCountThread.store(std::thread::id());
}

namespace {
// Entry by entry, a track is a look-up of its item by key; grouped, every track of the view is read once
// in key order, which costs about as much as counting an eighth of them one by one. Below the minimum
// (a page of albums or artists) counting entry by entry stays cheap and the view's size is not asked.
constexpr uint64_t kGroupedCountShare = 8;
constexpr uint64_t kGroupedCountMinimum = 4096;
}  // namespace

bool TamarelDataBase::CountAttributeEntry(TamarelObjectLocator* aLocator, const char* aColumn, uint32_t* aCount) {
  const char* theName = aLocator->mName.c_str();
  const bool theUnknown = yrLatin1_Equal(theName, aLocator->mName.GetLength(), mUnknownEntryName.c_str(),
                                         mUnknownEntryName.GetLength());
  ChildCountScope::State::View* theView = nullptr;
  if ((mChildCountThread.load() == std::this_thread::get_id()) && (mChildCountState != nullptr))
    theView = mChildCountState->Find(aColumn, aLocator->mMediaType);
  if ((theView != nullptr) && theView->mfGrouped) {
    if (theView->mUpdateID == GetSystemUpdateID()) {
      auto theFound = theView->mCounts.find(yrLatin1_Key(theName, aLocator->mName.GetLength()));
      *aCount = (theFound != theView->mCounts.end() ? theFound->second : 0) + (theUnknown ? theView->mNullCount : 0);
      return true;
    }
    // The content changed since: count afresh.
    theView->mfGrouped = false;
    theView->mCounted = 0;
    theView->mCounts.clear();
  }
  // The rows the entry lists, found in the attribute's index: one scan of every track per entry made a
  // page of 50 albums take half a second on a large library.
  if (!GetUInt32At(aCount, 0,
                   "SELECT COUNT(*) FROM MediaAttribute, MediaItem WHERE (MediaAttribute.MediaType = %d) AND "
                   "(MediaAttribute.MediaKey = MediaItem.MediaKey) AND %s AND (Shared = 1);",
                   aLocator->mMediaType,
                   TamarelHelper::AttributeEntryCondition(aColumn, theName, mUnknownEntryName.c_str()).c_str()))
    return false;
  if (theView == nullptr) return true;
  theView->mCounted += *aCount;
  if (theView->mCounted < kGroupedCountMinimum) return true;
  if (theView->mTotal < 0) {
    uint32_t theTotal = 0;
    if (!GetUInt32At(&theTotal, 0, "SELECT COUNT(*) FROM MediaAttribute WHERE (MediaType = %d);",
                     aLocator->mMediaType))
      return true;
    theView->mTotal = theTotal;
  }
  if (theView->mCounted * kGroupedCountShare < static_cast<uint64_t>(theView->mTotal)) return true;
  // Every shared track of the view once, in key order, counted by its value as the entry count compares
  // (the column's collation; a grouping in SQL would sort them all first). Of the values only text without
  // a NUL can equal an entry's name (the column holds text, blobs or NULL; any text sorts before any blob).
  const int64_t theUpdateID = GetSystemUpdateID();
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      this, nullptr,
      "SELECT MediaAttribute.%s, MediaAttribute.%s < x'' FROM MediaAttribute, MediaItem WHERE "
      "(MediaAttribute.MediaType = %d) AND (MediaAttribute.MediaKey = MediaItem.MediaKey) AND (MediaItem.Shared = 1);",
      aColumn, aColumn, aLocator->mMediaType);
  theView->mCounted = 0;  // a failed look is tried again only after as many entries again
  if (!theCursor) return true;
  std::unordered_map<std::string, uint32_t> theCounts;  // by yrLatin1_Key
  uint32_t theNullCount = 0;
  while (theCursor->Next()) {
    size_t theLength = 0;
    const char* theValue = theCursor->GetField(0, &theLength);
    if (theValue == nullptr)
      ++theNullCount;
    else if ((strlen(theValue) == theLength) && (theCursor->GetField_UInt32(1) != 0))  // text (not a blob), no NUL
      ++theCounts[yrLatin1_Key(theValue, theLength)];
  }
  if (theCursor->GetError() != SQLITE_DONE) return true;
  theView->mCounts = std::move(theCounts);
  theView->mNullCount = theNullCount;
  theView->mUpdateID = theUpdateID;
  theView->mfGrouped = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Browse

std::unique_ptr<yrSQLiteResultCursor> TamarelDataBase::PerformBrowseFixed(TamarelObjectLocator* aLocator,
                                                                          TamarelBrowserInfo* anInfo,
                                                                          const yrCString& aMediaOrder,
                                                                          const yrCString& aContainerOrder,
                                                                          const yrCString& aLimit) {
  const int64_t theKey = aLocator->mID;
  const ContainerItemInfo& theInfo = sTamarelContainerItemInfo[theKey];
  const bool theAttributes = WantsAttributes(anInfo);
  // An order by creator reads the attribute rows whatever the filter; their columns come only when asked.
  const char* theTables = ItemTables(theAttributes || (SortKey(anInfo) == kSortOrder_Creator));
  const char* theLimit = aLimit.c_str();
  // One page of the items that pass aFilter, in the view's title order. A date in the usual range comes as
  // its stored day number, written by the browser (TamarelHelper::FormatJulianDay), not by strftime on
  // every row.
  const auto theItemView = [&](const yrCString& aFilter, bool afOneKind) {
    yrCString theSeek;
    std::vector<yrSQLiteBinding> theValues;
    PageWindow(aFilter, anInfo, &theSeek, &theValues);
    yrCString theSQL = ItemSelect("MediaItem.MediaType", theAttributes);
    const uint32_t theSortKey = SortKey(anInfo);
    if (afOneKind && ((theSortKey == kSortOrder_Creator) || (theSortKey == kSortOrder_Date))) {
      // By creator or date no index gives the order (the creator is an attribute, ties come in title
      // order, then by key, as the kind's title index gives them): the view's keys are sorted once per
      // change and kept, and a page reads only its own rows by key, whatever its offset.
      yrCString theOrder(aMediaOrder);
      theOrder.Append(", MediaItem.Title, MediaItem.MediaKey");
      const std::string theName = std::string(aFilter.c_str()) + "|s" + std::to_string(anInfo->mSortingInfo);
      // With a LIMIT (none in effect) SQLite sorts in a temporary b-tree, as the page statement below
      // does, not in its sorter, whose memory stays with the process after the walk.
      const yrCString theWalk =
          yrCString::MakeFormat("SELECT MediaItem.MediaKey FROM %s WHERE %s AND (Shared = 1)%s LIMIT -1;",
                                theTables, aFilter.c_str(), theOrder.c_str());
      const uint32_t theCount = anInfo->mRequestedCount == 0xFFFFFFFFu ? 0 : anInfo->mRequestedCount;
      std::string theKeys;
      // A page of more rows than a client shows at once (the whole view asked at once) is sorted with its rows.
      const bool theSmallPage = (theCount != 0) && (theCount <= kSortedPageRows);
      if (theSmallPage && FindSortedPage(theName, theWalk, anInfo->mStartingIndex, theCount, &theKeys)) {
        for (const char* thePart : {", ", kItemDate, " FROM ", theTables, " WHERE MediaItem.MediaKey IN (",
                                    theKeys.c_str(), ")", theOrder.c_str(), ";"})
          theSQL.Append(thePart);
        return yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s", theSQL.c_str());  // not kept: one per page
      }
      for (const char* thePart : {", ", kItemDate, " FROM ", theTables,
                                  " WHERE MediaItem.MediaKey IN (SELECT MediaItem.MediaKey FROM ", theTables,
                                  " WHERE ", aFilter.c_str(), " AND (Shared = 1)",
                                  theOrder.c_str(), kBoundLimit, ")", theOrder.c_str(), ";"})
        theSQL.Append(thePart);
    } else {
      for (const char* thePart : {", ", kItemDate, " FROM ", theTables, " WHERE ", aFilter.c_str(),
                                  " AND (Shared = 1)", theSeek.c_str(), aMediaOrder.c_str(), kBoundLimit, ";"})
        theSQL.Append(thePart);
    }
    return yrSQLiteQuery::ExecuteCursorBound(this, nullptr, theValues, "%s", theSQL.c_str());
  };
  switch (theKey) {
    case 1:
      return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                          "SELECT *, Name as Title FROM ContainerItem WHERE (ParentKey = %llu) AND "
                                          "(Shared = 1) AND ContainerKey IN (%s)%s%s;",
                                          U64(theKey), GetRootContainerIDList().c_str(), aContainerOrder.c_str(), theLimit);
    case 2:  // the children of "All" lists
      return theItemView(GetAllMediaTypeTest("MediaItem.MediaType"), false);
    case 3: case 9: case 12: case 15:
      return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                          "SELECT *, Name as Title FROM ContainerItem WHERE (ParentKey = %llu) AND "
                                          "(Shared = 1)%s%s;",
                                          U64(theKey), aContainerOrder.c_str(), theLimit);
    case 4: case 10: case 13: case 16:
      // Sought in the kind's title index (MediaType, Shared, Title, MediaKey): the same order as the
      // title index, without stepping over the other kinds.
      return theItemView(yrCString::MakeFormat("(MediaItem.MediaType = %d)", theInfo.mMediaType), true);
    case 5: case 11: case 14: case 17:
      return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                          "SELECT *, Name as Title FROM ContainerItem WHERE (ParentKey ISNULL) AND "
                                          "(Shared = 1)%s%s;",
                                          aContainerOrder.c_str(), theLimit);
    case 6: case 7: case 8: {
      const char* theColumn = AttributeColumn(theInfo.mMediaAttribute);
      // Albums, artists and genres have no date of their own: by date they come in title order, as the
      // other lists of groupings do.
      const yrCString& theOrder = (SortKey(anInfo) == kSortOrder_Date) ? aContainerOrder : aMediaOrder;
      const yrCString theEntries = TamarelHelper::AttributeEntriesSQL(
          theColumn, mUnknownEntryName.c_str(), theInfo.mMediaType,
          theAttributes ? ", Creator, Genre, Album, 0 as DateTime" : ", 0 as DateTime");
      return yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s%s%s;", theEntries.c_str(), theOrder.c_str(), theLimit);
    }
    case 18: case 19:
      return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                          "SELECT DISTINCT strftime('%%Y', DateTime(MediaItem.PublishedDate)) AS Title "
                                          "FROM MediaItem WHERE (+MediaType = %d) AND (Shared = 1) %s%s;",
                                          theInfo.mMediaType, aContainerOrder.c_str(), theLimit);
    case 20: case 21: case 22: {
      yrRef<TamarelByInfo> theIndex = GetLetterIndex(aLocator, theKey);
      return theIndex ? theIndex->BrowseRoot(aContainerOrder.c_str(), theLimit) : nullptr;
    }
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Page anchors

// The rows of a title-ordered item view come from the title index in (Title, MediaKey) order (forwards,
// or backwards when descending). One walk of the view's index entries notes every step-th row; a page
// then starts at the nearest noted row before it with a row-value bound the index seeks to, and skips
// only the rest (fewer than a step) - a page at the end of 50,000 items costs about what the first does.
// The notes hold until the next write, update ID or change of enabled views, as the fixed counts.
void TamarelDataBase::PageWindow(const yrCString& aFilter, const TamarelBrowserInfo* anInfo, yrCString* aCondition,
                                 std::vector<yrSQLiteBinding>* aValues) {
  const uint32_t theCount = (anInfo != nullptr) ? anInfo->mRequestedCount : 0;
  const int64_t theLimit = ((theCount != 0) && (theCount != 0xFFFFFFFFu)) ? static_cast<int64_t>(theCount) : -1;
  uint32_t theOffset = (anInfo != nullptr) ? anInfo->mStartingIndex : 0;
  std::string theTitle;
  int64_t theKey = 0;
  aCondition->Empty();
  if (SeekPageAnchor(aFilter, anInfo, aCondition, &theTitle, &theKey, &theOffset)) {
    aValues->assign({theLimit, static_cast<int64_t>(theOffset), yrSQLiteBinding(theTitle), theKey});
  } else {
    aValues->assign({theLimit, static_cast<int64_t>(theOffset)});
  }
}

bool TamarelDataBase::SeekPageAnchor(const yrCString& aFilter, const TamarelBrowserInfo* anInfo,
                                     yrCString* aCondition, std::string* aTitle, int64_t* aKey, uint32_t* anOffset) {
  if (anInfo == nullptr) return false;
  const uint32_t theStart = anInfo->mStartingIndex;
  const uint32_t theKey = anInfo->mSortingInfo & 0x7Fu;
  // Only the title order (not by creator or date) has the index to seek in.
  if ((theStart < kPageAnchorStep) || (theKey == 1) || (theKey == 4)) return false;
  const bool theDescending = (anInfo->mSortingInfo & 0x80u) != 0;
  std::string theName(aFilter.c_str());
  theName += theDescending ? "|d" : "|a";
  const yrCString theWalk = yrCString::MakeFormat(
      "SELECT MediaItem.Title, MediaItem.MediaKey FROM MediaItem WHERE %s AND (Shared = 1) ORDER BY Title%s;",
      aFilter.c_str(), theDescending ? " DESC" : "");
  if (!FindPageAnchor(theName, theWalk, theDescending, theStart, aTitle, aKey, anOffset)) return false;
  *aCondition = theDescending ? " AND ((MediaItem.Title, MediaItem.MediaKey) <= (?3, ?4))"
                              : " AND ((MediaItem.Title, MediaItem.MediaKey) >= (?3, ?4))";
  return true;
}

// A folder's rows come in title order, ties by MediaKey ascending whatever the direction (the order the
// UNION's merge takes: its later terms are the other columns, ascending), a sub-folder (MediaKey 0)
// before the items of its title. The walk lists the same order from the indexes alone.
bool TamarelDataBase::SeekFolderAnchor(TamarelObjectLocator* aLocator, const yrCString& aFolders,
                                       const TamarelBrowserInfo* anInfo, std::string* aTitle, int64_t* aKey,
                                       uint32_t* anOffset) {
  if (anInfo == nullptr) return false;
  const uint32_t theStart = anInfo->mStartingIndex;
  const uint32_t theKey = anInfo->mSortingInfo & 0x7Fu;
  if ((theStart < kPageAnchorStep) || (theKey == 1) || (theKey == 4)) return false;
  const bool theDescending = (anInfo->mSortingInfo & 0x80u) != 0;
  const std::string theName = "folder " + std::to_string(aLocator->mID) + " " + std::to_string(aLocator->mMediaType) +
                              (theDescending ? "|d" : "|a");
  const yrCString theWalk = yrCString::MakeFormat(
      "SELECT MediaItem.Title AS Title, MediaItem.MediaKey AS MediaKey FROM MediaItem WHERE (MediaItem.ParentKey = "
      "%llu) AND (MediaItem.MediaType = %d) AND (Shared = 1) UNION ALL SELECT C.Name, 0 FROM ContainerItem AS C "
      "WHERE %s ORDER BY 1%s, 2;",
      U64(aLocator->mID), aLocator->mMediaType, aFolders.c_str(), theDescending ? " DESC" : "");
  return FindPageAnchor(theName, theWalk, theDescending, theStart, aTitle, aKey, anOffset);
}

bool TamarelDataBase::FindPageAnchor(const std::string& aName, const yrCString& aWalk, bool afDescending,
                                     uint32_t aStart, std::string* aTitle, int64_t* aKey, uint32_t* anOffset) {
  const int theChanges = GetChangeCount();
  const int64_t theUpdateID = GetSystemUpdateID();
  yrMutexLocker theLock(mPageAnchorMutex);
  // The notes of many large folders are not kept for ever: past a few dozen views they start again.
  if ((mPageAnchors.size() >= kPageAnchorViews) && (mPageAnchors.find(aName) == mPageAnchors.end()))
    mPageAnchors.clear();
  PageAnchors& theAnchors = mPageAnchors[aName];
  if (!theAnchors.mfWalked || (theAnchors.mChanges != theChanges) || (theAnchors.mUpdateID != theUpdateID)) {
    theAnchors.mRows.clear();
    theAnchors.mfUsable = false;
    theAnchors.mfWalked = true;  // a failed or unusable walk is not made again under the same changes
    theAnchors.mChanges = theChanges;
    theAnchors.mUpdateID = theUpdateID;
    auto theWalk = yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s", aWalk.c_str());
    if (!theWalk) return false;
    bool theUntitled = false;
    uint64_t theRow = 0;
    while (theWalk->Next()) {
      ++theRow;
      size_t theLength = 0;
      const char* theTitle = theWalk->GetField(0, &theLength);
      if (theTitle == nullptr) {
        theUntitled = true;
        if (afDescending) break;
      }
      if ((theRow % kPageAnchorStep) != 0) continue;
      // An untitled row cannot be a bound (NULL compares to nothing), nor a title with a NUL byte
      // (a text with one compares otherwise than the column's), nor a row that is no item (key 0):
      // its slot stays unused.
      const int64_t theKey = theWalk->GetField_RowID(1);
      const bool theBound = (theTitle != nullptr) && (strlen(theTitle) == theLength) && (theKey > 0);
      theAnchors.mRows.emplace_back(theBound ? std::string(theTitle, theLength) : std::string(), theBound ? theKey : -1);
    }
    if ((theWalk->GetError() != SQLITE_DONE) || (afDescending && theUntitled)) {
      theAnchors.mRows.clear();
      return false;
    }
    theAnchors.mfUsable = true;
  }
  if (!theAnchors.mfUsable) return false;
  // Anchor i is row (i + 1) * step, that is the offset (i + 1) * step - 1.
  size_t theIndex = (static_cast<size_t>(aStart) + 1) / kPageAnchorStep;
  while ((theIndex > 0) && (theIndex > theAnchors.mRows.size() || theAnchors.mRows[theIndex - 1].second < 0)) --theIndex;
  if (theIndex == 0) return false;
  const auto& theAnchor = theAnchors.mRows[theIndex - 1];
  *aTitle = theAnchor.first;
  *aKey = theAnchor.second;
  *anOffset = aStart - static_cast<uint32_t>(theIndex * kPageAnchorStep - 1);
  return true;
}

// A view sorted by creator or date: one walk lists its keys in order (the one sort of the whole view until
// the next change), and each page takes its slice. Four bytes a row: 480 KB for 120,000 songs, for the
// last view walked only.
bool TamarelDataBase::FindSortedPage(const std::string& aName, const yrCString& aWalk, uint32_t aStart,
                                     uint32_t aCount, std::string* aKeys) {
  const int theChanges = GetChangeCount();
  const int64_t theUpdateID = GetSystemUpdateID();
  yrMutexLocker theLock(mPageAnchorMutex);
  if ((mPageAnchors.size() >= kPageAnchorViews) && (mPageAnchors.find(aName) == mPageAnchors.end()))
    mPageAnchors.clear();
  PageAnchors& theView = mPageAnchors[aName];
  if (!theView.mfWalked || (theView.mChanges != theChanges) || (theView.mUpdateID != theUpdateID)) {
    theView.mKeys.clear();
    theView.mKeys.shrink_to_fit();
    theView.mfUsable = false;
    theView.mfWalked = true;  // a failed walk is not made again under the same changes
    theView.mChanges = theChanges;
    theView.mUpdateID = theUpdateID;
    // The keys of one sorted view are kept at a time: a client pages one order; another order asked
    // costs one walk, as each page did before.
    if (mSortedView != aName) {
      auto theOther = mPageAnchors.find(mSortedView);
      if (theOther != mPageAnchors.end()) mPageAnchors.erase(theOther);
      mSortedView = aName;
    }
    auto theWalk = yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s", aWalk.c_str());
    if (!theWalk) return false;
    std::vector<uint32_t> theKeys;
    bool theFits = true;
    while (theFits && theWalk->Next()) {
      const int64_t theKey = theWalk->GetField_RowID(0);
      theFits = (theKey > 0) && (theKey <= static_cast<int64_t>(UINT32_MAX));
      theKeys.push_back(static_cast<uint32_t>(theKey));
    }
    if (!theFits || (theWalk->GetError() != SQLITE_DONE)) return false;
    theView.mKeys = std::move(theKeys);
    theView.mfUsable = true;
  }
  if (!theView.mfUsable) return false;
  const size_t theSize = theView.mKeys.size();
  const size_t theStart = std::min<size_t>(aStart, theSize);
  const size_t theEnd = (aCount == 0) ? theSize : std::min<size_t>(theSize, theStart + aCount);
  aKeys->clear();
  for (size_t i = theStart; i < theEnd; ++i) {
    if (i > theStart) aKeys->push_back(',');
    aKeys->append(std::to_string(theView.mKeys[i]));
  }
  return true;
}

yrRef<TamarelByInfo> TamarelDataBase::GetLetterIndex(TamarelObjectLocator* aLocator, int64_t anIndexKey) {
  if (!IsIndexKey(anIndexKey)) return yrRef<TamarelByInfo>();
  if (aLocator->mByInfoSet) {
    yrRef<TamarelByInfo> theIndex = aLocator->mByInfoSet->Get(anIndexKey);
    if (theIndex) return theIndex;
  }
  // A locator that came without the set (a search hit, a row of another view) loads the index here.
  const char* theColumn = TamarelHelper::GetContainerIDAttributeName(anIndexKey);
  return TamarelByInfo::New(this, theColumn, mByIndexClusterSize);
}

bool TamarelDataBase::GetLetterRange(TamarelObjectLocator* aLocator, const char** aColumn, yrCString* aRange) {
  yrRef<TamarelByInfo> theIndex = GetLetterIndex(aLocator, aLocator->mRootID);
  *aColumn = AttributeColumn(aLocator->mMediaAttribute);
  // A range row being listed carries its name as mName only; a parsed range has both.
  const yrCString& theName = aLocator->mByIDName.IsEmpty() ? aLocator->mName : aLocator->mByIDName;
  // The range name came from a client: only a name of one of the index's entries reaches SQL.
  if (!theIndex || (*aColumn == nullptr) || (theIndex->GetEntryCount(theName.c_str()) == 0)) {
    yrLogError(kTamarelDB_LogModule, "Unknown letter range '%s' (container %lld)\n", theName.c_str(),
               static_cast<long long>(aLocator->mRootID));
    return false;
  }
  *aRange = TamarelByInfo::GetLetterRangeForSQL(theName.c_str());
  return !aRange->IsEmpty();
}

std::unique_ptr<yrSQLiteResultCursor> TamarelDataBase::PerformBrowseMusicContainer(TamarelObjectLocator* aLocator,
                                                                                   TamarelBrowserInfo* anInfo,
                                                                                   const yrCString& anOrder,
                                                                                   const yrCString& aLimit) {
  const char* theColumn = AttributeColumn(aLocator->mMediaAttribute);
  if (theColumn == nullptr) {
    yrLogError(kTamarelDB_LogModule, "PerformBrowse: invalid attribute %d\n", aLocator->mMediaAttribute);
    return nullptr;
  }
  const char* theSort = (anInfo && anInfo->mCDSQuery) ? anInfo->mCDSQuery->mSortCriteria : nullptr;
  yrCString theOrder = ((theSort == nullptr) || (*theSort == '\0')) ? yrCString(" ORDER BY TrackNumber, Title") : anOrder;
  // Every spelling of the entry's value, as the list groups them and the count counts them.
  return yrSQLiteQuery::ExecuteCursor(
      this, nullptr,
      "%s, %s FROM MediaAttribute, "
      "MediaItem WHERE (MediaAttribute.MediaType = %d) AND (MediaAttribute.MediaKey = MediaItem.MediaKey) AND "
      "%s AND (Shared = 1)%s%s;",
      ItemSelect("MediaAttribute.MediaType", true).c_str(), kItemDate, aLocator->mMediaType,
      TamarelHelper::AttributeEntryCondition(theColumn, aLocator->mName.c_str(), mUnknownEntryName.c_str()).c_str(),
      theOrder.c_str(), aLimit.c_str());
}

std::unique_ptr<yrSQLiteResultCursor> TamarelDataBase::PerformBrowsePlaylist(TamarelObjectLocator* aLocator,
                                                                             TamarelBrowserInfo* anInfo,
                                                                             const yrCString& anOrder,
                                                                             const yrCString& aLimit) {
  // Without sort criteria a playlist plays as its file lists it (an entry twice, twice); with them the
  // file's order stays among equal keys, so that pages follow one another. The count
  // (GetChildCountForContainerKey) takes the same shared entries.
  const char* theSort = (anInfo && anInfo->mCDSQuery) ? anInfo->mCDSQuery->mSortCriteria : nullptr;
  const bool theFileOrder = (theSort == nullptr) || (*theSort == '\0');
  yrCString theOrder(" ORDER BY Playlist.MediaIndex, Playlist.rowid");
  if (!theFileOrder) theOrder = anOrder + ", Playlist.MediaIndex, Playlist.rowid";
  // An order by artist needs the attributes, asked for or not.
  const bool theAttributes = WantsAttributes(anInfo) || (!theFileOrder && ((anInfo->mSortingInfo & 0x7Fu) == 1));
  yrCString theSQL = ItemSelect("MediaItem.MediaType", theAttributes);
  for (const char* thePart : {", ", kItemDate, " FROM Playlist, ", ItemTables(theAttributes), " WHERE "})
    theSQL.Append(thePart);
  theSQL.AppendFormat("(Playlist.PlaylistKey = %llu) AND (Playlist.MediaKey = MediaItem.MediaKey) AND "
                      "(MediaItem.Shared = 1)",
                      U64(aLocator->mID));
  return yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s%s%s;", theSQL.c_str(), theOrder.c_str(), aLimit.c_str());
}

std::unique_ptr<yrSQLiteResultCursor> TamarelDataBase::PerformBrowseFolder(TamarelObjectLocator* aLocator,
                                                                           const TamarelBrowserInfo* anInfo,
                                                                           bool afAttributes,
                                                                           const yrCString& aMediaOrder,
                                                                           const yrCString& aLimit) {
  yrCString theChain;
  if (!GetStringAt(&theChain, 0, "SELECT CPath FROM ContainerItem WHERE ContainerKey = %llu;", U64(aLocator->mID)))
    return nullptr;
  const yrCString theFolders = yrCString::MakeFormat(kSubFolders, U64(aLocator->mID), aLocator->mMediaType);
  // A page deep in the folder starts from the nearest anchor before it (see SeekFolderAnchor); the anchor
  // is written into the statement as a literal, so that folder pages take no kept statement.
  yrCString theItemSeek, theFolderSeek, theLimit(aLimit);
  std::string theTitle;
  int64_t theKey = 0;
  uint32_t theRest = 0;
  if (SeekFolderAnchor(aLocator, theFolders, anInfo, &theTitle, &theKey, &theRest)) {
    char* theQuoted = sqlite3_mprintf("%Q", theTitle.c_str());
    if (theQuoted == nullptr) return nullptr;
    const std::string theLiteral(theQuoted);
    sqlite3_free(theQuoted);
    // The rows from the anchor on: sub-folders sort before items of the same title (their MediaKey is 0).
    if ((anInfo->mSortingInfo & 0x80u) != 0) {
      theItemSeek = yrCString::MakeFormat(" AND ((MediaItem.Title < %s) OR ((MediaItem.Title = %s) AND "
                                          "(MediaItem.MediaKey >= %lld)))",
                                          theLiteral.c_str(), theLiteral.c_str(), static_cast<long long>(theKey));
      theFolderSeek = yrCString::MakeFormat(" AND (C.Name < %s)", theLiteral.c_str());
    } else {
      theItemSeek = yrCString::MakeFormat(" AND ((MediaItem.Title, MediaItem.MediaKey) >= (%s, %lld))",
                                          theLiteral.c_str(), static_cast<long long>(theKey));
      theFolderSeek = yrCString::MakeFormat(" AND (C.Name > %s)", theLiteral.c_str());
    }
    const uint32_t theCount = anInfo->mRequestedCount;
    theLimit = yrCString::MakeFormat(
        " LIMIT %lld OFFSET %u",
        ((theCount != 0) && (theCount != 0xFFFFFFFFu)) ? static_cast<long long>(theCount) : -1LL, theRest);
  }
  // The items' rows end with what every listing of items adds (and their FROM), the sub-folders' alike.
  yrCString theItemColumns(kTrackColumn), theFolderColumns(kNoTrackColumn);
  if (afAttributes) {
    theItemColumns.Append(kAttributeColumns);
    theFolderColumns.Append(kNoAttributeColumns);
  }
  theItemColumns.Append(" FROM ");
  theItemColumns.Append(ItemTables(afAttributes));
  // By date the rows go by the date the client reads (MediaDateTime, to the second), equal dates by title
  // then key as in the fixed views. A sub-folder's date is empty, as its creator is in the order by
  // creator: the sub-folders come together, in title order, between the undated items and the dated ones.
  yrCString theOrder(aMediaOrder);
  if (SortKey(anInfo) == kSortOrder_Date)
    theOrder = yrCString::MakeFormat(" ORDER BY MediaDateTime%s, Title, MediaKey",
                                     ((anInfo->mSortingInfo & 0x80u) != 0) ? " DESC" : "");
  // The items through the folder index (ParentKey, MediaType, Shared, Title, MediaKey), the sub-folders
  // from the folder's container rows: the answer reads what the folder holds, not the library.
  return yrSQLiteQuery::ExecuteCursor(
      this, nullptr,
      "SELECT MediaItem.MediaKey AS MediaKey, MediaItem.MediaType AS MediaType, MediaItem.Title AS Title, "
      "MediaItem.Name AS Name, MediaItem.MetaData AS MetaData, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', "
      "MediaItem.PublishedDate) AS MediaDateTime, 0 AS ContainerKey, MediaItem.ParentKey AS ParentKey, "
      "MediaItem.ParentalLock AS ParentalLock, MediaItem.Uploading AS Uploading, MediaItem.Relations AS Relations, "
      "CPath AS ItemCPath%s WHERE (MediaItem.ParentKey = %llu) AND (MediaItem.MediaType = %d) AND (Shared = 1)%s "
      "UNION SELECT 0 AS MediaKey, 0 AS MediaType, C.Name AS Title, C.Name AS Name, '' AS MetaData, '' AS "
      "MediaDateTime, C.ContainerKey AS ContainerKey, C.ParentKey AS ParentKey, C.ParentalLock AS ParentalLock, 0 AS "
      "Uploading, 0 AS Relations, C.CPath AS ItemCPath%s FROM ContainerItem AS C WHERE %s%s %s%s;",
      theItemColumns.c_str(), U64(aLocator->mID), aLocator->mMediaType, theItemSeek.c_str(), theFolderColumns.c_str(),
      theFolders.c_str(), theFolderSeek.c_str(), theOrder.c_str(), theLimit.c_str());
}

std::unique_ptr<yrSQLiteResultCursor> TamarelDataBase::PerformBrowse(TamarelBrowsedObjectLocator* aBrowsed,
                                                                     TamarelBrowserInfo* anInfo,
                                                                     uint32_t* aTotalMatched) {
  uint32_t theTotal = 0;
  if (aTotalMatched != nullptr) *aTotalMatched = 0;
  TamarelObjectLocator* theLocator = &aBrowsed->mBrowsed;
  yrCString theLimit, theMediaOrder, theContainerOrder;
  GetOrderByLimitPart(anInfo->mSortingInfo, anInfo->mStartingIndex, anInfo->mRequestedCount, &theLimit, &theMediaOrder,
                      &theContainerOrder);
  std::unique_ptr<yrSQLiteResultCursor> theCursor;
  const int64_t theKey = theLocator->mID;

  if (!theLocator->mfPlaylist && theLocator->mfContainer && IsFixedKey(theKey)) {
    // Only containers enter the fixed views: an item whose key happens to be 1-22 has no children.
    if (IsContainerEnabled(theKey)) {
      GetChildCountForContainerKey(theLocator, &theTotal);
      theCursor = PerformBrowseFixed(theLocator, anInfo, theMediaOrder, theContainerOrder, theLimit);
    }
  } else if (theLocator->mfPlaylist) {
    if (mConfig->PlaylistEnabled()) {
      GetChildCountForContainerKey(theLocator, &theTotal);
      theCursor = PerformBrowsePlaylist(theLocator, anInfo, theMediaOrder, theLimit);
    }
  } else if (theLocator->mfContainer && IsMediaTypeEnabled(theLocator->mMediaType)) {
    if (theLocator->HasMarker("MM")) {
      if (mConfig->MusicEnabled()) {
        GetChildCountForContainerKey(theLocator, &theTotal);
        theCursor = PerformBrowseMusicContainer(theLocator, anInfo, theMediaOrder, theLimit);
      }
    } else if (theLocator->HasMarker("MI")) {
      if (!mConfig->MusicEnabled()) {
        // The index views belong to music.
      } else if (theLocator->mByIDLevel == 1) {
        yrCString theRange;
        const char* theColumn = nullptr;
        if (!GetLetterRange(theLocator, &theColumn, &theRange)) {
          anInfo->mError = 701;
        } else {
          GetChildCountForContainerKey(theLocator, &theTotal);
          // The values are groupings, ordered like containers by their title.
          const yrCString theSelect =
              LetterRangeSelect(theColumn, mUnknownEntryName.c_str(), theLocator->mMediaType, theRange.c_str());
          theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s%s%s;", theSelect.c_str(),
                                                   theContainerOrder.c_str(), theLimit.c_str());
        }
      } else if (theLocator->mByIDLevel == 2) {
        GetChildCountForContainerKey(theLocator, &theTotal);
        theCursor = PerformBrowseMusicContainer(theLocator, anInfo, theMediaOrder, theLimit);
      } else {
        yrLogError(kTamarelDB_LogModule, "PerformBrowse: invalid letter index level %d\n", theLocator->mByIDLevel);
        anInfo->mError = 701;
      }
    } else if (theLocator->HasMarker("YD")) {
      if (!TamarelHelper::IsDateContainerName(theLocator->mName.c_str())) {
        yrLogError(kTamarelDB_LogModule,
                   "Unable to get time interval from date container name'%s' object '%s', parent '%s', \n",
                   theLocator->mName.c_str(), theLocator->mObjectIDStr.c_str(), theLocator->mParentIDStr.c_str());
        anInfo->mError = 701;
      } else {
        GetChildCountForContainerKey(theLocator, &theTotal);
        bool theYear = false;
        yrCString theStart = TamarelHelper::GetDateStart(theLocator->mName.c_str(), &theYear);
        // A month's items carry no attributes; an order by creator still reads them.
        if (theYear)
          theCursor = yrSQLiteQuery::ExecuteCursor(
              this, nullptr,
              "SELECT DISTINCT strftime('%%Y-%%m', DateTime(MediaItem.PublishedDate)) AS Title FROM MediaItem "
              "WHERE (+MediaType = %d) AND (PublishedDate >= julianday('%q')) AND (PublishedDate < "
              "julianday('%q', '+1 year')) AND (Shared = 1)%s%s;",
              theLocator->mMediaType, theStart.c_str(), theStart.c_str(), theContainerOrder.c_str(), theLimit.c_str());
        else
          theCursor = yrSQLiteQuery::ExecuteCursor(
              this, nullptr,
              "%s, %s FROM %s WHERE (+MediaItem.MediaType = %d) AND (MediaItem.PublishedDate >= julianday('%q')) "
              "AND (MediaItem.PublishedDate < julianday('%q', '+1 month')) AND (MediaItem.Shared = 1)%s%s;",
              ItemSelect("MediaItem.MediaType", false).c_str(), kItemDate,
              ItemTables(SortKey(anInfo) == kSortOrder_Creator), theLocator->mMediaType, theStart.c_str(),
              theStart.c_str(), theMediaOrder.c_str(), theLimit.c_str());
      }
    } else {
      GetChildCountForContainerKey(theLocator, &theTotal);
      // The folder's UNION orders by its own columns: an order by creator takes the attribute columns.
      theCursor = PerformBrowseFolder(theLocator, anInfo,
                                      WantsAttributes(anInfo) || (SortKey(anInfo) == kSortOrder_Creator),
                                      theMediaOrder, theLimit);
    }
  }
  if (!theCursor) yrLogInfo(kTamarelDB_LogModule, "PerformBrowse: theCursor is NULL\n");
  if (aTotalMatched != nullptr) *aTotalMatched = theCursor ? theTotal : 0;
  return theCursor;
}

void TamarelDataBase::HandleBrowse(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) {
  ChildCountScope theChildCounts(this);
  uint32_t theTotal = 0;
  auto theCursor = PerformBrowse(aLocator, anInfo, &theTotal);
  if (!theCursor || (mBrowser == nullptr)) return;
  const bool theChildCount = mfComputeChildCount && (anInfo->mCDSQuery != nullptr) &&
                             ((anInfo->mCDSQuery->mFilterInfo & kCDSFilter_ChildCount) != 0);
  TamarelPathCache thePathCache;
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelDB_LogModule, "HandleBrowse");
  uint32_t theKept = CDS_AdjustTotalMatched(anInfo->mResponseHandler, anInfo->mStartingIndex);
  IPRequestInfo* theIPInfo = (anInfo->mCDSQuery != nullptr) ? &anInfo->mCDSQuery->mIPInfo : nullptr;
  while (theCursor->Next()) {
    CDSObject* theObject = CDSObject_New();
    if (theObject == nullptr) break;
    mBrowser->SetBrowseChildrenFields(theObject, anInfo->mCDSQuery, theIPInfo, aLocator, theCursor.get(), theChildCount,
                                      &thePathCache);
    CDS_AddAndDeleteCDSObject(anInfo->mCDSQuery, theObject, anInfo->mResponseHandler);
  }
  CDS_AdjustTotalMatched(anInfo->mResponseHandler, theTotal + theKept);
}

// ---------------------------------------------------------------------------------------------
// Metadata

std::unique_ptr<yrSQLiteResultCursor> TamarelDataBase::PerformGetInfo(TamarelObjectLocator* aLocator) {
  const int64_t theKey = aLocator->mID;
  if (!aLocator->mfContainer) {
    if (aLocator->mfPlaylist)
      return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                          "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS "
                                          "MediaDateTime FROM MediaItem WHERE (MediaItem.MediaKey = %llu) AND "
                                          "(MediaItem.Shared = 1);",
                                          U64(theKey));
    // Joined with its attributes when it has them.
    return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                        "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS "
                                        "MediaDateTime FROM MediaItem LEFT JOIN MediaAttribute ON "
                                        "(MediaAttribute.MediaKey = MediaItem.MediaKey) WHERE (MediaItem.MediaKey = "
                                        "%llu) AND (MediaItem.Shared = 1);",
                                        U64(theKey));
  }
  if (aLocator->mfPlaylist)
    return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                        "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS "
                                        "MediaDateTime FROM MediaItem WHERE (MediaItem.MediaKey = %llu) AND "
                                        "(MediaItem.Shared = 1);",
                                        U64(theKey));
  if (IsFixedKey(theKey) && !aLocator->HasMarker("MM") && !aLocator->HasMarker("MI") && !aLocator->HasMarker("YD") &&
      !aLocator->HasMarker("MY"))
    return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                        "SELECT * FROM ContainerItem WHERE (ContainerKey = %llu) AND (Shared = 1);",
                                        U64(theKey));
  if (aLocator->HasMarker("MM")) {
    const char* theColumn = AttributeColumn(aLocator->mMediaAttribute);
    if (theColumn == nullptr) return nullptr;
    // Named as the list names it, whichever spelling the identifier holds; the unknown entry is there
    // even when no item lacks the value.
    const bool theUnknown = yrLatin1_Equal(aLocator->mName.c_str(), aLocator->mName.GetLength(),
                                           mUnknownEntryName.c_str(), mUnknownEntryName.GetLength());
    return yrSQLiteQuery::ExecuteCursor(
        this, nullptr,
        "SELECT * FROM (SELECT IFNULL(MIN(IFNULL(%s, %Q) COLLATE BINARY), %Q) AS Title, Album, Genre, Creator FROM "
        "MediaAttribute WHERE (MediaAttribute.MediaType = %d) AND %s AND %s) WHERE Title IS NOT NULL;",
        theColumn, mUnknownEntryName.c_str(), theUnknown ? mUnknownEntryName.c_str() : nullptr, aLocator->mMediaType,
        TamarelHelper::AttributeEntryCondition(theColumn, aLocator->mName.c_str(), mUnknownEntryName.c_str()).c_str(),
        kTamarelAttributeOfSharedItem);
  }
  if (aLocator->HasMarker("MI") || aLocator->HasMarker("YD"))
    return yrSQLiteQuery::ExecuteCursor(this, nullptr, "SELECT %Q AS Title;", aLocator->mName.c_str());
  if (aLocator->HasMarker("MY"))
    return yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                        "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', datetime(DateTime/1000, "
                                        "'unixepoch')) AS MediaDateTime FROM ContainerItem WHERE (ContainerKey = %llu) "
                                        "AND (Shared = 1);",
                                        U64(theKey));
  yrLogError(kTamarelDB_LogModule, "PerformGetInfo: Unknown container\n");
  return nullptr;
}

void TamarelDataBase::HandleGetInfo(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) {
  auto theCursor = PerformGetInfo(&aLocator->mBrowsed);
  if (!theCursor || !theCursor->Next() || (mBrowser == nullptr)) return;
  const bool theChildCount = mfComputeChildCount && (anInfo->mCDSQuery != nullptr) &&
                             ((anInfo->mCDSQuery->mFilterInfo & kCDSFilter_ChildCount) != 0);
  CDSObject* theObject = CDSObject_New();
  if (theObject == nullptr) return;
  mBrowser->SetBrowseMetaDataFields(theObject, anInfo->mCDSQuery, &aLocator->mBrowsed, theCursor.get(), theChildCount,
                                    nullptr, nullptr);
  CDS_AddAndDeleteCDSObject(anInfo->mCDSQuery, theObject, anInfo->mResponseHandler);
  anInfo->mTotalMatch++;
}

std::unique_ptr<yrMediaInfo> TamarelDataBase::GetInfo(const char* anObjectID, CDSObject** anObject) {
  if (anObject != nullptr) *anObject = nullptr;
  TamarelBrowsedObjectLocator theLocator;
  if ((mBrowser == nullptr) || !TamarelHelper::ParseObjectID(this, anObjectID, &theLocator, 2)) return nullptr;
  TamarelObjectLocator* theObject = &theLocator.mBrowsed;
  // Of containers only music albums have something to describe (their art).
  const bool theAlbum = (theObject->mMediaClass != nullptr) &&
                        (strncmp(theObject->mMediaClass, kMusicAlbumClass, strlen(kMusicAlbumClass)) == 0);
  if (theObject->mfPlaylist || (theObject->mfContainer && !theAlbum)) return nullptr;
  auto theCursor = PerformGetInfo(theObject);
  if (!theCursor || !theCursor->Next()) return nullptr;
  CDSObject* theCDSObject = CDSObject_New();
  if (theCDSObject == nullptr) return nullptr;
  TamarelItemInfo* theItemInfo = nullptr;
  mBrowser->SetBrowseMetaDataFields(theCDSObject, nullptr, theObject, theCursor.get(), false, nullptr, &theItemInfo);
  std::unique_ptr<yrMediaInfo> theInfo(theItemInfo);
  if (theInfo && theAlbum) theInfo->SetString("mt", "x-musicalbum");
  if (!theInfo || (anObject == nullptr))
    CDSObject_Delete(theCDSObject);
  else
    *anObject = theCDSObject;
  return theInfo;
}
