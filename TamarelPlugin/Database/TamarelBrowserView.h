// The parsed object identifiers (locators), the record one query carries through the database, the
// path cache of one answer, and the content plug-in's browser, whose two fill operations the database
// calls once per result row. The identifier grammar itself is TamarelHelper's.
//
// Only forward declarations of the plug-in records are used here, so both the database and the plug-in
// (which sees the server's records) can include this file.
#pragma once

#include <stdint.h>

#include <memory>

#include "TamarelByInfo.h"
#include "yrCString.h"
#include "yrPathName.h"
#include "yrRefCounted.h"

struct CDSObject;
struct CDSQueryInfo;
struct IPRequestInfo;
typedef void* CDSPluginResponseHandler;
class yrSQLiteResultCursor;
class TamarelDataBase;
class TamarelDataBaseCalls;
class TamarelItemInfo;
class TamarelRP;

// The parsed form of one object identifier (names and meanings shared with the database).
struct TamarelObjectLocator {
  bool mfShortcut = false;
  yrCString mObjectIDStr;
  yrCString mParentIDStr;
  bool mfContainer = false;
  bool mfDynamicContainer = false;  // a grouping (attribute value, date, letter range), not a row
  bool mfDynamicContent = false;    // children computed from attributes
  bool mfPlaylist = false;
  int64_t mParentPlaylistID = 0;    // playlist of a playlist entry
  yrCString mName;                  // attribute value, date or letter range of a dynamic container
  int64_t mID = 0;
  int64_t mParentID = 0;
  int64_t mRootID = 0;              // the fixed container (1-22) the object is reached under
  bool mfSearchable = false;
  bool mfRestricted = true;
  bool mfParentIDSet = false;
  yrCString mByIDName;              // letter-index range
  yrCString mByIDEntryName;         // value within the range
  int mByIDLevel = 0;               // 0 index, 1 range, 2 value, 3 item
  yrRef<TamarelByInfoSet> mByInfoSet;
  char mMarker[4] = {0, 0, 0, 0};   // "BI", "MM", "MI", "YD", "MY", "AM", "AL"
  bool mfIsYearContainer = false;
  int mMediaType = 0;
  int mMediaAttribute = -1;
  const char* mMediaClass = nullptr;

  bool HasMarker(const char* aMarker) const { return (mMarker[0] == aMarker[0]) && (mMarker[1] == aMarker[1]); }
  void SetMarker(const char* aMarker) {
    mMarker[0] = aMarker[0];
    mMarker[1] = (aMarker[0] != '\0') ? aMarker[1] : '\0';
    mMarker[2] = '\0';
    mMarker[3] = '\0';
  }
};

struct TamarelBrowsedObjectLocator {
  int mQueryType = 1;  // 0 search, 1 browse children, 2 metadata
  TamarelObjectLocator mBrowsed;
  TamarelObjectLocator mCurrent;  // template of the children being produced
};

// What one query carries through the database.
struct TamarelBrowserInfo {
  CDSPluginResponseHandler mResponseHandler = nullptr;
  CDSQueryInfo* mCDSQuery = nullptr;
  TamarelBrowsedObjectLocator* mLocator = nullptr;
  uint32_t mSortingInfo = 0;  // TamarelHelper::GetSortBitString
  uint32_t mStartingIndex = 0;
  uint32_t mRequestedCount = 0;  // 0 or 0xFFFFFFFF: all
  uint32_t mTotalMatch = 0;
  int mError = 0;
  const char* mUserAgent = nullptr;
};

// What the rows of one answer share: the last container key and its directory, and what the resource
// code keeps for the later rows of the answer (TamarelRP's, opaque here).
struct TamarelPathCache {
  int64_t mKey = 0;
  yrPathName mPath;
  std::shared_ptr<void> mResources;
};

// The content plug-in's browser: the query entry and the filling of each result row. The two fill
// operations are pure here so that the database's own tests can stand in for the browser without the
// plug-in; New gives the plug-in's browser (TamarelPlugin/Browser).
class TamarelBrowser {
public:
  static TamarelBrowser* New(TamarelDataBaseCalls* aDataBase, TamarelRP* aRP);
  virtual ~TamarelBrowser() = default;
  TamarelBrowser(const TamarelBrowser&) = delete;
  TamarelBrowser& operator=(const TamarelBrowser&) = delete;

  // 0 or a UPnP error code (701 for an identifier that does not parse).
  int HandleQuery(CDSQueryInfo* aQuery, CDSPluginResponseHandler aResponse);
  int GetQueryResults(TamarelBrowsedObjectLocator* aLocator, uint32_t aSortingInfo, CDSQueryInfo* aQuery,
                      CDSPluginResponseHandler aResponse);

  // One child or search hit from the cursor's current row (aQuery may be null).
  virtual void SetBrowseChildrenFields(CDSObject* anObject, CDSQueryInfo* aQuery, IPRequestInfo* anIPInfo,
                                       TamarelBrowsedObjectLocator* aLocator, yrSQLiteResultCursor* aCursor,
                                       bool afComputeChildCount, TamarelPathCache* aPathCache) = 0;
  // The object of a metadata answer; anItemInfo (may be null) receives a new item info of the row.
  virtual void SetBrowseMetaDataFields(CDSObject* anObject, CDSQueryInfo* aQuery, TamarelObjectLocator* aLocator,
                                       yrSQLiteResultCursor* aCursor, bool afComputeChildCount,
                                       TamarelPathCache* aPathCache, TamarelItemInfo** anItemInfo) = 0;

  // Row helpers shared by both fills.
  static void FetchItemTypeAndID(TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor);
  static void SetFlags(CDSObject* anObject, const TamarelObjectLocator* aLocator);
  static void SetUPnPCreateClass(CDSObject* anObject, const TamarelObjectLocator* aLocator);
  static yrCString GetItemName(const TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor);
  static yrCString GetItemFileName(const TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor);
  void SetDateTime(CDSObject* anObject, yrSQLiteResultCursor* aCursor) const;
  void SetAttributesInfo(CDSObject* anObject, const TamarelObjectLocator* aLocator,
                         yrSQLiteResultCursor* aCursor) const;
  static void SetDiscTrackNumber(CDSObject* anObject, yrSQLiteResultCursor* aCursor);
  static void SetUpdateIDs(CDSObject* anObject, const TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor);

protected:
  TamarelBrowser() = default;  // for test doubles of the browser
  TamarelBrowser(TamarelDataBaseCalls* aDataBase, TamarelRP* aRP);

  // The plug-in's fills (the browser New gives forwards its two operations to them).
  void FillChildren(CDSObject* anObject, CDSQueryInfo* aQuery, IPRequestInfo* anIPInfo,
                    TamarelBrowsedObjectLocator* aLocator, yrSQLiteResultCursor* aCursor, bool afComputeChildCount,
                    TamarelPathCache* aPathCache);
  void FillMetaData(CDSObject* anObject, CDSQueryInfo* aQuery, TamarelObjectLocator* aLocator,
                    yrSQLiteResultCursor* aCursor, bool afComputeChildCount, TamarelPathCache* aPathCache,
                    TamarelItemInfo** anItemInfo);

  TamarelDataBaseCalls* mDB = nullptr;
  TamarelRP* mRP = nullptr;
  yrCString mUnknownEntryName;
};
