// The resource logic: every resource of an object (the media file, JPEG and PNG thumbnails, M3U and
// DIDL-V renderings of containers and playlists, subtitle files) described as resource infos and handed
// to the server to become "res" entries. The "uri " paths written here come back in the HTTP requests
// the provider serves, so their forms are fixed: "<id>.<ext>", "thj_<id>.jpg", "thp_<id>.png".
#pragma once

#include <stdint.h>

#include "CDSPluginRecords.h"
#include "TamarelMimeTypes.h"
#include "yrCString.h"

class TamarelBrowser;
class TamarelConfig;
class TamarelDataBaseCalls;
class TamarelDynamicContentPlaylistParser;
class TamarelItemInfo;
class TamarelRPHelper;
class yrFile;
class yrFileCacheManager;
class yrMediaInfo;
class yrSQLiteResultCursor;
class yrStream;
class yrThumbnailProviderManager;
struct TamarelBrowsedObjectLocator;
struct TamarelObjectLocator;
struct TamarelPathCache;
struct TamarelResourceSource;
struct TamarelThumbnailPlan;

class TamarelRP {
public:
  TamarelRP(CDSHandler aCDSHandler, yrPropertyList* anEnvironmentInfo, TamarelRPHelper* aRPHelper);
  virtual ~TamarelRP() = default;
  TamarelRP(const TamarelRP&) = delete;
  TamarelRP& operator=(const TamarelRP&) = delete;

  // Stores the collaborators (not owned) and reads Thumbnails.Enable.
  void Setup(TamarelDataBaseCalls* aDataBase, TamarelConfig* aConfig, TamarelBrowser* aBrowser,
             yrThumbnailProviderManager* aThumbnailProviderManager, yrFileCacheManager* aFileCacheManager);

  void GetResources(CDSResourceList* aList, yrSQLiteResultCursor* aCursor, TamarelObjectLocator* aLocator,
                    const CDSQueryInfo* aQuery, const IPRequestInfo* anIPInfo, const char* anObjectID,
                    uint32_t aChildCount, TamarelPathCache* aPathCache);
  void GeneratePlaylistResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo, const char* anObjectID,
                                 bool afParentalLock, const char* anExtension, const char* aMimeType,
                                 const char* aProfileName, int64_t aTrackCount);
  void GenerateThumbnailResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                                  const char* anObjectID, TamarelPathCache* aPathCache);
  void AddThumbnailResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                             const char* anObjectID, TamarelPathCache* aPathCache);
  void AddSubtitleResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                            const TamarelObjectLocator* aLocator);
  yrCString GetPlaySingleObjectID(yrSQLiteResultCursor* aCursor, TamarelObjectLocator* aLocator);

  bool IsThumbnailEnabled() const { return mfThumbnailEnabled; }
  // The types items are listed and served with (the user's MimeTypes.ini lines among them).
  const TamarelMimeTypes& GetMimeTypes() const { return mMimeTypes; }

  // HTTP requests (server threads; see TamarelRPStreams.cpp): the stream of the item a request path
  // names, or null; its local file path, or "".
  yrStream* GetStream(CDSRPRequestInfo* aRequest);
  yrCString GetLocalFileFullPath(CDSRPRequestInfo* aRequest);
  // 1 "thj_<id>" (JPEG), 2 "thp_<id>" (PNG), else 0; a thumbnail prefix is replaced by the ID in anURI.
  int GetThumbnailID(yrCString& anURI) const;

  // Playlist renderings of a parsed request (TamarelRPPlaylists.cpp), by the request's extension:
  // "m3u" an M3U stream of absolute "pla_<id>" URLs, "didlv" a DIDL-V document from the file cache;
  // null for any other extension or object. GetPlaylistStream serves stored playlists, the dynamic one
  // folders (afBrowsingAMyFolder), albums, artists, genres and dates.
  yrStream* GetPlaylistStream(TamarelBrowsedObjectLocator* aLocator, CDSRPRequestInfo* aRequest);
  yrStream* GetDynamicContentPlaylistStream(TamarelBrowsedObjectLocator* aLocator, CDSRPRequestInfo* aRequest,
                                            bool afBrowsingAMyFolder);
  yrStream* GetDIDLDynamicContentPlaylistStream(TamarelDynamicContentPlaylistParser* aParser,
                                                TamarelBrowsedObjectLocator* aLocator, CDSRPRequestInfo* aRequest,
                                                int64_t aPlaylistKey, int64_t aContainerKey);
  // The server's address and port as the requesting client reaches it; false when unknown.
  bool FetchIPAndPort(CDSRPRequestInfo* aRequest, uint32_t* anIPAddress, uint16_t* aPort);

private:
  // The server's protocolInfo for the info's tags; with the answer's path cache, one made for an earlier
  // row of the same tags is copied. aSource: an item's info just filled (no protocolInfo, protocol or
  // transcoding set), whose tags are then not read back from the list.
  void FetchProtocolInfo(CDSRPResourceInfo* anInfo, TamarelPathCache* aPathCache = nullptr,
                         const TamarelResourceSource* aSource = nullptr);
  // GenerateThumbnailResources in two steps: what is read of the info, then the resources.
  void PlanThumbnails(CDSResourceList* aList, const CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                      const char* anObjectID, TamarelPathCache* aPathCache, TamarelThumbnailPlan* aPlan);
  void MakeThumbnails(CDSResourceList* aList, CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                      const char* anObjectID, TamarelPathCache* aPathCache, const TamarelThumbnailPlan& aPlan);
  // The item a request names (null when none may be served); the thumbnail kind it asks for.
  TamarelItemInfo* GetInfo(CDSRPRequestInfo* aRequest, int* aThumbnailKind);
  // The opened file a request names (and a copy of its media info, the caller's); fills the request.
  yrFile* GetFile(CDSRPRequestInfo* aRequest, yrMediaInfo** aMediaInfo);
  yrFile* GetMediaFile(TamarelItemInfo* anItem, CDSRPRequestInfo* aRequest, int aThumbnailKind);
  static void GetThumbnailWidthHeight(const CDSRPRequestInfo* aRequest, uint32_t* aWidth, uint32_t* aHeight,
                                      uint32_t* aWidthMax, uint32_t* aHeightMax, uint32_t* aPixelRatioHeight,
                                      uint32_t* aPixelRatioWidth);
  yrFile* GetThumbnail(TamarelItemInfo* anItem, int aThumbnailKind, uint32_t aWidth, uint32_t aHeight,
                       uint32_t aWidthMax, uint32_t aHeightMax, uint32_t aPixelRatioHeight, uint32_t aPixelRatioWidth,
                       bool afParentalLocked, bool afUseDefaultProvider);
  // Takes the item info (handed to the stream, or deleted).
  yrStream* GetThumbnailStream(TamarelItemInfo* anItem, CDSRPRequestInfo* aRequest, int aThumbnailKind);
  void FetchRequestInfo(CDSRPRequestInfo* aRequest, TamarelItemInfo* anItem);
  void FetchIFOURI(TamarelItemInfo* anItem, CDSRPRequestInfo* aRequest);
  // Playlist renderings of containers and playlists, and the album art of album containers.
  enum PlaylistRoute { kPlaylistRoute_AlbumArt, kPlaylistRoute_Folder, kPlaylistRoute_Attribute, kPlaylistRoute_Stored };
  yrStream* GetPlaylistRouteStream(PlaylistRoute aRoute, TamarelBrowsedObjectLocator* aLocator,
                                   CDSRPRequestInfo* aRequest);

  yrThumbnailProviderManager* mThumbnailProviderManager = nullptr;
  TamarelDataBaseCalls* mDataBase = nullptr;
  TamarelBrowser* mBrowser = nullptr;
  TamarelRPHelper* mRPHelper;
  yrFileCacheManager* mFileCacheManager = nullptr;
  CDSHandler mCDSHandler;
  yrPropertyList* mEnvironmentInfo;
  TamarelMimeTypes mMimeTypes;
  TamarelConfig* mConfig = nullptr;
  bool mfThumbnailEnabled = true;
};
