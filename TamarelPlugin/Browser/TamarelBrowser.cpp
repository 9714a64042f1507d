// The browser: a server query turned into a database query, and each result row into a content object.
#include "CDSPluginRecords.h"
#include "TamarelBrowserView.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "TamarelItemInfo.h"
#include "TamarelRP.h"
#include "yrLog.h"
#include "yrSQLiteDB.h"

namespace {

constexpr int kLogModule = 40;

// Filter bits that ask for resources.
constexpr uint32_t kCDSFilter_Res = 0x1000;
constexpr uint32_t kCDSFilter_AlbumArtURI = 0x2000000;
constexpr uint32_t kCDSFilter_AlbumArtURIProfile = 0x4000000;
// One of these bits in the filter is enough; together they are 0x6001000.
constexpr uint32_t kResourceFilterBits = kCDSFilter_Res | kCDSFilter_AlbumArtURI | kCDSFilter_AlbumArtURIProfile;

// DLNA managed flags of a writable object.
constexpr uint32_t kManaged_CreateItem = 0x1;
constexpr uint32_t kManaged_CreateContainer = 0x2;
constexpr uint32_t kManaged_Item = 0x4;

// The row's columns read here, found once per cursor (by index in kColumns, -1: not a column).
const char* const kColumns[] = {"MediaType", "MediaKey", "ContainerKey", "Title", "Name", "ParentKey", "MediaDateTime",
                                "PublishedDate", "TrackNumber", "Creator", "Album", "Genre", "ContainerUpdateID",
                                "TotalDeletedChildCount", "ObjectUpdateID"};
// Each value is an index into kColumns, so both lists must keep the same order and length:
// kCol_Title is 3 and kColumns[3] is "Title".
enum Column {
  kCol_MediaType, kCol_MediaKey, kCol_ContainerKey, kCol_Title, kCol_Name, kCol_ParentKey, kCol_MediaDateTime,
  kCol_PublishedDate, kCol_TrackNumber, kCol_Creator, kCol_Album, kCol_Genre, kCol_ContainerUpdateID,
  kCol_TotalDeletedChildCount, kCol_ObjectUpdateID
};

// Turns a Column into the column's position in this cursor's result, or -1 when the query does not
// select it.
int ColumnIndex(const yrSQLiteResultCursor* aCursor, Column aColumn) {
  return aCursor->GetColumnList(kColumns, sizeof(kColumns) / sizeof(kColumns[0]))[aColumn];
}

// False when the column is missing or NULL. Several callers ignore the result and rely on the
// value they set beforehand, so initialise it before the call.
bool RowInt64(yrSQLiteResultCursor* aCursor, Column aColumn, int64_t* aValue) {
  return aCursor->GetInt64NotNullAt(ColumnIndex(aCursor, aColumn), aValue);
}

// On failure aText is left as it was, which gives callers that start with an empty string an empty
// name.
bool RowText(yrSQLiteResultCursor* aCursor, Column aColumn, yrCString* aText) {
  const char* theText = nullptr;
  if (!aCursor->GetTextNotNullAt(ColumnIndex(aCursor, aColumn), &theText)) return false;
  *aText = theText;
  return true;
}

void SetText(CDSObject* anObject, const char* aTag, const char* aText) {
  yrPropertyList_SetString(anObject->mPropertyList, aTag, aText);
}

// The creator, artist, album and genre of a row with a title (afTitle: its Title is there and not
// NULL); aUnknown stands for a missing one.
void SetAttributes(CDSObject* anObject, bool afTitle, const TamarelObjectLocator* aLocator,
                   yrSQLiteResultCursor* aCursor, const char* aUnknown) {
  // Without a title the row gets none of the four tags, not even the unknown name; a playlist gets
  // none either.
  if (!afTitle || aLocator->mfPlaylist) return;
  // The row's own texts (valid until the next row), no copies of them.
  const int* theColumns = aCursor->GetColumnList(kColumns, sizeof(kColumns) / sizeof(kColumns[0]));
  auto theText = [&](Column aColumn) {
    const char* theValue = nullptr;
    return aCursor->GetTextNotNullAt(theColumns[aColumn], &theValue) ? theValue : aUnknown;
  };
  // One column serves both tags, so creator and artist always agree.
  const char* theCreator = theText(kCol_Creator);
  SetText(anObject, kCDSTag_Creator, theCreator);
  SetText(anObject, kCDSTag_Artist, theCreator);
  SetText(anObject, kCDSTag_Album, theText(kCol_Album));
  SetText(anObject, kCDSTag_Genre, theText(kCol_Genre));
}

// A null query counts as not wanting resources, which also lets FillMetaData use aQuery after this
// test. FillChildren handles null itself, the other way round.
bool WantsResources(const CDSQueryInfo* aQuery) {
  return aQuery != nullptr && (aQuery->mFilterInfo & kResourceFilterBits) != 0;
}

// The browser the plug-in builds: its two fill operations are the base's fills.
class TamarelQueryBrowser final : public TamarelBrowser {
public:
  TamarelQueryBrowser(TamarelDataBaseCalls* aDataBase, TamarelRP* aRP) : TamarelBrowser(aDataBase, aRP) {}
  void SetBrowseChildrenFields(CDSObject* anObject, CDSQueryInfo* aQuery, IPRequestInfo* anIPInfo,
                               TamarelBrowsedObjectLocator* aLocator, yrSQLiteResultCursor* aCursor,
                               bool afComputeChildCount, TamarelPathCache* aPathCache) override {
    FillChildren(anObject, aQuery, anIPInfo, aLocator, aCursor, afComputeChildCount, aPathCache);
  }
  void SetBrowseMetaDataFields(CDSObject* anObject, CDSQueryInfo* aQuery, TamarelObjectLocator* aLocator,
                               yrSQLiteResultCursor* aCursor, bool afComputeChildCount, TamarelPathCache* aPathCache,
                               TamarelItemInfo** anItemInfo) override {
    FillMetaData(anObject, aQuery, aLocator, aCursor, afComputeChildCount, aPathCache, anItemInfo);
  }
};

}  // namespace

// The new object is not kept here, so its deletion is up to the caller.
TamarelBrowser* TamarelBrowser::New(TamarelDataBaseCalls* aDataBase, TamarelRP* aRP) {
  return new TamarelQueryBrowser(aDataBase, aRP);
}

// The name for missing attributes is read once, here; a later change in the database object does
// not reach this browser. Without a database it is empty.
TamarelBrowser::TamarelBrowser(TamarelDataBaseCalls* aDataBase, TamarelRP* aRP)
    : mDB(aDataBase), mRP(aRP), mUnknownEntryName(aDataBase != nullptr ? aDataBase->GetUnknownEntryName() : yrCString()) {}

// Resolves the object ID into a locator, works out the sort bits from the query and that locator,
// and passes both on. An ID that cannot be parsed ends with 701, the ContentDirectory error for no
// such object, before any database query.
int TamarelBrowser::HandleQuery(CDSQueryInfo* aQuery, CDSPluginResponseHandler aResponse) {
  TamarelBrowsedObjectLocator theLocator;
  if (!TamarelHelper::ParseObjectID(mDB != nullptr ? mDB->GetDataBase() : nullptr, aQuery->mObjectID, &theLocator,
                                    aQuery->mQueryType))
    return 701;
  return GetQueryResults(&theLocator, TamarelHelper::GetSortBitString(aQuery, &theLocator), aQuery, aResponse);
}

int TamarelBrowser::GetQueryResults(TamarelBrowsedObjectLocator* aLocator, uint32_t aSortingInfo, CDSQueryInfo* aQuery,
                                    CDSPluginResponseHandler aResponse) {
  yrLogTimingScope theTiming(kyrLog_Debug, kLogModule, "GetQueryResults");
  // Lives on the stack, like the locator it points to, so the database handlers must be finished
  // with both when they return.
  TamarelBrowserInfo theInfo;
  theInfo.mResponseHandler = aResponse;
  theInfo.mCDSQuery = aQuery;
  theInfo.mLocator = aLocator;
  theInfo.mSortingInfo = aSortingInfo;
  theInfo.mStartingIndex = aQuery->mStartingIndex;
  theInfo.mRequestedCount = aQuery->mRequestedCount;
  theInfo.mUserAgent = aQuery->mUserAgent;
  yrLogDebug(kLogModule, "GetQueryResults: Start index=%u, Request count=%u, Query type=%d\n", theInfo.mStartingIndex,
             theInfo.mRequestedCount, aLocator->mQueryType);
  // The type comes from the parsed locator, not from the query. The handlers return nothing used
  // here: an error reaches the caller through theInfo.mError, and an unknown type is just logged
  // and leaves mError at its initial value.
  switch (aLocator->mQueryType) {
    case 1: mDB->HandleBrowse(aLocator, &theInfo); break;
    case 2: mDB->HandleGetInfo(aLocator, &theInfo); break;
    case 0: mDB->HandleSearch(aLocator, &theInfo); break;
    default: yrLogWarning(kLogModule, "GetQueryResults: Unhandled query type %d\n", aLocator->mQueryType); break;
  }
  return theInfo.mError;
}

// Decides what the row is and takes its key. The playlist type wins; otherwise a non-zero MediaKey
// makes it an item, and a missing, NULL or zero one makes it a container identified by
// ContainerKey. MediaKey 0 with ContainerKey 12 gives container 12.
void TamarelBrowser::FetchItemTypeAndID(TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor) {
  int64_t theType = 0, theKey = 0;
  if (RowInt64(aCursor, kCol_MediaType, &theType) && theType == kMediaType_Playlist) {
    // A playlist is not flagged as a container although it can have children, so code that asks
    // about children has to test both flags.
    aLocator->mfPlaylist = true;
    aLocator->mfContainer = false;
    RowInt64(aCursor, kCol_MediaKey, &aLocator->mID);
    return;
  }
  aLocator->mfPlaylist = false;
  bool theFromMedia = RowInt64(aCursor, kCol_MediaKey, &theKey) && theKey != 0;
  if (!theFromMedia) RowInt64(aCursor, kCol_ContainerKey, &theKey);
  // A row without a usable key leaves mID alone, and FillChildren then judges the value that was
  // there before.
  if (theKey != 0) aLocator->mID = theKey;
  aLocator->mfContainer = !theFromMedia;
}

// Must run before SetUPnPCreateClass, which reads the managed flags set here. mFlags is
// overwritten, so flags set earlier are lost; a restricted object keeps its managed flags as they
// were.
void TamarelBrowser::SetFlags(CDSObject* anObject, const TamarelObjectLocator* aLocator) {
  anObject->mFlags = aLocator->mfSearchable ? kCDSObjectFlag_Searchable : 0;
  if (aLocator->mfRestricted)
    anObject->mFlags |= kCDSObjectFlag_Restricted;
  else if (aLocator->mfContainer)
    anObject->mDLNAManagedFlags = kManaged_CreateItem | kManaged_CreateContainer;
  else
    anObject->mDLNAManagedFlags |= kManaged_Item;
}

// Lists the classes that may be created below the object, built from its managed flags. A writable
// container of audio gives "object.container,1;object.item.audioItem,1". A plain item carries
// neither create flag, so it gets no tag.
void TamarelBrowser::SetUPnPCreateClass(CDSObject* anObject, const TamarelObjectLocator* aLocator) {
  if (aLocator->mfRestricted || anObject->mDLNAManagedFlags == 0) return;
  yrCString theClasses;
  if (anObject->mDLNAManagedFlags & kManaged_CreateContainer) theClasses = "object.container,1";
  if (anObject->mDLNAManagedFlags & kManaged_CreateItem) {
    const char* theItemClass = nullptr;
    switch (aLocator->mMediaType) {
      case kMediaType_Video: theItemClass = "object.item.videoItem,1"; break;
      case kMediaType_Audio: theItemClass = "object.item.audioItem,1"; break;
      case kMediaType_Image: theItemClass = "object.item.imageItem,1"; break;
      // With no item class to offer for this media type, the create-item flag is withdrawn, so
      // flags and class list stay in step and just "object.container,1" remains.
      default: anObject->mDLNAManagedFlags &= ~kManaged_CreateItem; break;
    }
    if (theItemClass != nullptr) theClasses += yrCString(theClasses.IsEmpty() ? "" : ";") + theItemClass;
  }
  if (!theClasses.IsEmpty()) SetText(anObject, kCDSTag_CreateClass, theClasses.c_str());
}

// The choice depends on whether the result has a Title column, not on its value: a NULL Title
// gives an empty name and does not fall back to Name.
yrCString TamarelBrowser::GetItemName(const TamarelObjectLocator*, yrSQLiteResultCursor* aCursor) {
  yrCString theName;
  if (ColumnIndex(aCursor, kCol_Title) >= 0)
    RowText(aCursor, kCol_Title, &theName);
  else
    RowText(aCursor, kCol_Name, &theName);
  return theName;
}

// Just a plain item has a file name; containers, dynamic objects and playlists give an empty text.
yrCString TamarelBrowser::GetItemFileName(const TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor) {
  yrCString theName;
  if (aLocator->mfContainer || aLocator->mfDynamicContainer || aLocator->mfDynamicContent || aLocator->mfPlaylist)
    return theName;
  RowText(aCursor, kCol_Name, &theName);
  return theName;
}

// Tries the sources in order: a MediaDateTime text, then the day number in PublishedDate, then the
// database's own date. The day number is used just when the MediaDateTime column exists but is
// NULL; an empty text there goes straight to the database's date.
void TamarelBrowser::SetDateTime(CDSObject* anObject, yrSQLiteResultCursor* aCursor) const {
  const char* theText = nullptr;
  // Declared out here because theText may point into it until SetText has been called.
  char theFormatted[20];
  double theDay = 0.0;
  const int* theColumns = aCursor->GetColumnList(kColumns, sizeof(kColumns) / sizeof(kColumns[0]));
  if (aCursor->GetTextNotNullAt(theColumns[kCol_MediaDateTime], &theText)) {
    if (theText == nullptr || theText[0] == '\0') theText = nullptr;
  } else if (theColumns[kCol_MediaDateTime] >= 0 && aCursor->GetRealAt(theColumns[kCol_PublishedDate], &theDay) &&
             TamarelHelper::FormatJulianDay(theDay, theFormatted)) {
    // A query that leaves the usual dates to us gives MediaDateTime NULL and the stored day number.
    theText = theFormatted;
  }
  if (theText != nullptr) {
    SetText(anObject, kCDSTag_Date, theText);
    return;
  }
  const yrCString theDate = mDB != nullptr ? mDB->GetDBDateTimeStr() : yrCString();
  SetText(anObject, kCDSTag_Date, theDate.c_str());
}

// The column packs two numbers into 32 bits, the track in the low half and the disc in the high
// half: 131077 is 0x00020005, disc 2, track 5. A half that is 0 or 0xFFFF sets no tag.
void TamarelBrowser::SetDiscTrackNumber(CDSObject* anObject, yrSQLiteResultCursor* aCursor) {
  int64_t theValue = 0;
  if (!RowInt64(aCursor, kCol_TrackNumber, &theValue) || theValue == 0) return;
  const uint32_t theTrack = static_cast<uint32_t>(theValue) & 0xFFFF;
  const uint32_t theDisc = (static_cast<uint32_t>(theValue) >> 16) & 0xFFFF;
  if (theTrack != 0 && theTrack != 0xFFFF) yrPropertyList_SetUInt32(anObject->mPropertyList, kCDSTag_TrackNumber, theTrack);
  if (theDisc != 0 && theDisc != 0xFFFF) yrPropertyList_SetUInt32(anObject->mPropertyList, kCDSTag_DiscNumber, theDisc);
}

// A container gets its update ID and deleted-child total, anything else its object update ID. A
// stored 0 is written; a missing or NULL column leaves the tag out.
void TamarelBrowser::SetUpdateIDs(CDSObject* anObject, const TamarelObjectLocator* aLocator,
                                  yrSQLiteResultCursor* aCursor) {
  struct UpdateIDColumn {
    Column mColumn;
    const char* mTag;
    bool mfContainer;
  };
  // Hides the file's kColumns within this method. RowInt64 still looks columns up in the outer
  // list, so mColumn must stay a Column value.
  static constexpr UpdateIDColumn kColumns[] = {{kCol_ContainerUpdateID, kCDSTag_ContainerUpdateID, true},
                                                {kCol_TotalDeletedChildCount, kCDSTag_TotalDeletedChildCount, true},
                                                {kCol_ObjectUpdateID, kCDSTag_ObjectUpdateID, false}};
  for (const UpdateIDColumn& theColumn : kColumns) {
    int64_t theValue = 0;
    if (theColumn.mfContainer == aLocator->mfContainer && RowInt64(aCursor, theColumn.mColumn, &theValue))
      yrPropertyList_SetUInt64(anObject->mPropertyList, theColumn.mTag, static_cast<uint64_t>(theValue));
  }
}

// Asks the cursor about Title on behalf of FillMetaData; FillChildren already knows the answer and
// calls SetAttributes directly.
void TamarelBrowser::SetAttributesInfo(CDSObject* anObject, const TamarelObjectLocator* aLocator,
                                       yrSQLiteResultCursor* aCursor) const {
  SetAttributes(anObject, !aCursor->IsNullAt(ColumnIndex(aCursor, kCol_Title)), aLocator, aCursor, mUnknownEntryName.c_str());
}

// Fills the object for a single browsed object from its locator and row. It also completes the
// locator (name, parent, media type, parent ID text), which the resource and item-info steps near
// the end receive, so those steps must stay behind the ones that fill it.
void TamarelBrowser::FillMetaData(CDSObject* anObject, CDSQueryInfo* aQuery, TamarelObjectLocator* aLocator,
                                  yrSQLiteResultCursor* aCursor, bool afComputeChildCount, TamarelPathCache* aPathCache,
                                  TamarelItemInfo** anItemInfo) {
  // Both calls come before mMediaType is reset below, so a container's create class follows the
  // media type the locator arrived with.
  SetFlags(anObject, aLocator);
  SetUPnPCreateClass(anObject, aLocator);
  // Key 0 is accepted for dynamic objects alone. This return leaves *anItemInfo untouched, so a
  // caller that passes it should set it to null first.
  if (aLocator->mID == 0 && !aLocator->mfDynamicContent && !aLocator->mfDynamicContainer) {
    _yrAssert("false", __FILE__, __LINE__);
    return;
  }
  aLocator->mMediaType = 0;
  const yrCString theTitle = GetItemName(aLocator, aCursor);
  SetText(anObject, kCDSTag_Title, theTitle.c_str());
  if (aLocator->mfDynamicContent) aLocator->mName = theTitle;
  // A parent that is already known wins over the row's. The flag is set even if the row has no
  // ParentKey, so the lookup is not repeated.
  if (!aLocator->mfParentIDSet) {
    RowInt64(aCursor, kCol_ParentKey, &aLocator->mParentID);
    aLocator->mfParentIDSet = true;
  }
  SetDateTime(anObject, aCursor);
  SetDiscTrackNumber(anObject, aCursor);
  int64_t theType = 0;
  // A real container keeps media type 0 here; items and playlists take the row's type, which
  // FetchMediaInfo needs in place.
  if (!aLocator->mfContainer || aLocator->mfPlaylist) {
    RowInt64(aCursor, kCol_MediaType, &theType);
    aLocator->mMediaType = static_cast<int>(theType);
  }
  TamarelHelper::FetchMediaInfo(aLocator);
  if (aLocator->mMediaClass != nullptr) SetText(anObject, kCDSTag_MediaClass, aLocator->mMediaClass);
  aLocator->mParentIDStr = TamarelHelper::GetParentObjectID(aLocator);
  SetText(anObject, kCDSTag_ID, aLocator->mObjectIDStr.c_str());
  SetText(anObject, kCDSTag_ParentID, aLocator->mParentIDStr.c_str());
  SetUpdateIDs(anObject, aLocator, aCursor);
  const yrCString theRef = TamarelHelper::GetObjectIDRef(aLocator);
  if (!theRef.IsEmpty()) SetText(anObject, kCDSTag_RefID, theRef.c_str());
  const bool theHasChildren = aLocator->mfContainer || aLocator->mfPlaylist;
  // Items have 0 children. Containers and playlists start as unknown and get a real number just
  // when the caller asks for the count and there is a database.
  uint32_t theCount = theHasChildren ? kCDSObject_ChildCountUnknown : 0;
  if (afComputeChildCount && theHasChildren && mDB != nullptr) mDB->GetChildCountForContainerKey(aLocator, &theCount);
  anObject->mChildCount = theCount;
  if (WantsResources(aQuery) && mRP != nullptr)
    mRP->GetResources(anObject->mResourceList, aCursor, aLocator, aQuery, &aQuery->mIPInfo,
                      aLocator->mObjectIDStr.c_str(), theCount, aPathCache);
  // Allocated with new and handed over, so the caller has to delete it.
  if (anItemInfo != nullptr) *anItemInfo = new TamarelItemInfo(mDB, aLocator, aCursor);
  SetAttributesInfo(anObject, aLocator, aCursor);
}

// Fills one child from one result row. aLocator->mBrowsed describes the object being browsed and
// is just read, while mCurrent is rewritten to describe this row. Unlike FillMetaData, the key and
// kind come from the row itself, so they are fetched first and the flags are set near the end.
void TamarelBrowser::FillChildren(CDSObject* anObject, CDSQueryInfo* aQuery, IPRequestInfo* anIPInfo,
                                  TamarelBrowsedObjectLocator* aLocator, yrSQLiteResultCursor* aCursor,
                                  bool afComputeChildCount, TamarelPathCache* aPathCache) {
  yrLogTimingScope theTiming(kyrLog_Debug, kLogModule, "SetBrowseChildrenFields");
  TamarelObjectLocator& theCurrent = aLocator->mCurrent;
  const TamarelObjectLocator& theBrowsed = aLocator->mBrowsed;
  FetchItemTypeAndID(&theCurrent, aCursor);
  // Children of a dynamic object may have key 0; elsewhere a row without a key is a programming
  // error and is not filled.
  if (theCurrent.mID != 0 || theBrowsed.mfDynamicContent || theBrowsed.mfDynamicContainer) {
    theCurrent.mMediaType = 0;
    // The row's own text (as GetItemName reads it), no copy of it. Whether the row has a Title that is
    // not NULL also decides its attributes below: the column is asked once.
    const int theTitleColumn = ColumnIndex(aCursor, kCol_Title);
    const bool fTitleColumn = theTitleColumn >= 0;
    const char* theTitle = nullptr;
    // Name is asked just when the result has no Title column, the same rule as in GetItemName.
    const bool fTitleRead =
        aCursor->GetTextNotNullAt(fTitleColumn ? theTitleColumn : ColumnIndex(aCursor, kCol_Name), &theTitle);
    if (!fTitleRead || theTitle == nullptr) theTitle = "";
    SetText(anObject, kCDSTag_Title, theTitle);
    if (theBrowsed.mfDynamicContent) {
      theCurrent.mName = theTitle;
    } else if (theBrowsed.mfDynamicContainer) {
      // Below a year container the child is named by its own title. Below other dynamic containers
      // a child at level 0 takes the browsed object's name, and one at a deeper level keeps the
      // name it has.
      if (theBrowsed.mfIsYearContainer)
        theCurrent.mName = theTitle;
      else if (theCurrent.mByIDLevel == 0)
        theCurrent.mName = theBrowsed.mName;
    }
    // A parent already in mCurrent is kept; 0 means it still has to come from the row.
    if (theCurrent.mParentID == 0) RowInt64(aCursor, kCol_ParentKey, &theCurrent.mParentID);
    SetDateTime(anObject, aCursor);
    SetDiscTrackNumber(anObject, aCursor);
    int64_t theType = 0;
    if (!theCurrent.mfContainer || theCurrent.mfPlaylist) {
      RowInt64(aCursor, kCol_MediaType, &theType);
      theCurrent.mMediaType = static_cast<int>(theType);
    }
    TamarelHelper::FetchMediaInfo(&theCurrent);
    if (theCurrent.mMediaClass != nullptr) SetText(anObject, kCDSTag_MediaClass, theCurrent.mMediaClass);
    // Comes after name, parent and media type are settled and before the two ID texts are read
    // from mCurrent.
    TamarelHelper::FetchItemObjectID(&theCurrent);
    SetText(anObject, kCDSTag_ID, theCurrent.mObjectIDStr.c_str());
    SetText(anObject, kCDSTag_ParentID, theCurrent.mParentIDStr.c_str());
    const bool theHasChildren = theCurrent.mfContainer || theCurrent.mfPlaylist;
    uint32_t theCount = theHasChildren ? kCDSObject_ChildCountUnknown : 0;
    if (afComputeChildCount && theHasChildren && mDB != nullptr) mDB->GetChildCountForContainerKey(&theCurrent, &theCount);
    anObject->mChildCount = theCount;
    const yrCString theRef = TamarelHelper::GetObjectIDRef(&theCurrent);
    if (!theRef.IsEmpty()) SetText(anObject, kCDSTag_RefID, theRef.c_str());
    SetUpdateIDs(anObject, &theCurrent, aCursor);
    // Must come before SetFlags and SetUPnPCreateClass, since both test mfRestricted; called
    // later, they would publish the flags of a stale value.
    TamarelHelper::SetRestrictedFlag(mDB != nullptr ? mDB->GetDataBase() : nullptr, &theCurrent);
    SetFlags(anObject, &theCurrent);
    SetUPnPCreateClass(anObject, &theCurrent);
    // A text that was read from Name does not count as a title, so such a row gets no creator,
    // album or genre.
    SetAttributes(anObject, fTitleColumn && fTitleRead, &theCurrent, aCursor, mUnknownEntryName.c_str());
  } else {
    _yrAssert("false", __FILE__, __LINE__);
  }
  // Here a null query does ask for resources, unlike in FillMetaData. The object ID and child
  // count passed on are the ones filled in above, so this stays last.
  if ((aQuery == nullptr || WantsResources(aQuery)) && mRP != nullptr)
    mRP->GetResources(anObject->mResourceList, aCursor, &theCurrent, aQuery, anIPInfo, theCurrent.mObjectIDStr.c_str(),
                      anObject->mChildCount, aPathCache);
}
