// The media database's view of the content plug-in's browsing side: the parsed object identifiers
// (locators), the per-query record, the path cache and the two per-row fill operations of the browser.
// The content plug-in owns these; its browser implements TamarelBrowser.
#pragma once

#include <stdint.h>

#include "TamarelCoreView.h"
#include "yrCString.h"
#include "yrPathName.h"

class yrSQLiteResultCursor;
class TamarelItemInfo;

// The parsed form of one object identifier.
struct TamarelObjectLocator {
  bool mfShortcut = false;
  yrCString mObjectIDStr;
  yrCString mParentIDStr;
  bool mfContainer = false;
  bool mfDynamicContainer = false;
  bool mfDynamicContent = false;
  bool mfPlaylist = false;
  int64_t mParentPlaylistID = 0;
  yrCString mName;  // attribute value, date or letter range of a dynamic container
  int64_t mID = 0;
  int64_t mParentID = 0;
  int64_t mRootID = 0;
  bool mfSearchable = false;
  bool mfRestricted = true;
  bool mfParentIDSet = false;
  yrCString mByIDName;
  yrCString mByIDEntryName;
  int mByIDLevel = 0;
  char mMarker[4] = {0, 0, 0, 0};  // "MM", "MI", "YD", "MY", "BI"
  bool mfIsYearContainer = false;
  int mMediaType = 0;
  int mMediaAttribute = -1;
  const char* mMediaClass = nullptr;

  bool HasMarker(const char* aMarker) const { return (mMarker[0] == aMarker[0]) && (mMarker[1] == aMarker[1]); }
};

struct TamarelBrowsedObjectLocator {
  int mQueryType = 1;  // 0 search, 1 browse children, 2 metadata
  TamarelObjectLocator mBrowsed;
  TamarelObjectLocator mCurrent;
};

// What one query carries through the database.
struct TamarelBrowserInfo {
  CDSPluginResponseHandler mResponseHandler = nullptr;
  CDSQueryInfo* mCDSQuery = nullptr;
  TamarelBrowsedObjectLocator* mLocator = nullptr;
  uint32_t mSortingInfo = 0;  // low 7 bits: 0 title, 1 creator, 2 genre, 3 album, 4 date; 0x80 descending
  uint32_t mStartingIndex = 0;
  uint32_t mRequestedCount = 0;  // 0 or 0xFFFFFFFF: all
  uint32_t mTotalMatch = 0;
  int mError = 0;
  const char* mUserAgent = nullptr;
};

// Last container key and its directory, shared by the rows of one answer.
struct TamarelPathCache {
  int64_t mKey = 0;
  yrPathName mPath;
};

// The browser's per-row fill operations, called by the database for every result row.
class TamarelBrowser {
public:
  virtual ~TamarelBrowser() = default;
  virtual void SetBrowseChildrenFields(CDSObject* anObject, CDSQueryInfo* aQuery, IPRequestInfo* anIPInfo,
                                       TamarelBrowsedObjectLocator* aLocator, yrSQLiteResultCursor* aCursor,
                                       bool afComputeChildCount, TamarelPathCache* aPathCache) = 0;
  virtual void SetBrowseMetaDataFields(CDSObject* anObject, CDSQueryInfo* aQuery, TamarelObjectLocator* aLocator,
                                       yrSQLiteResultCursor* aCursor, bool afComputeChildCount,
                                       TamarelPathCache* aPathCache, TamarelItemInfo** anItemInfo) = 0;
};
