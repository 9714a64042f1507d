// Playlists whose entries come from the media database instead of a file: the resolved entries of one
// playlist file (TamarelPlaylistItemParser), and a playlist made on the fly from the items of a folder,
// an album, an artist, a genre or a date (TamarelDynamicContentPlaylistParser), which can also write
// itself as a DIDL-V document.
//
// An entry carries its item's media key as stream position and the item's file extension as URI: the
// served M3U lines are made of these (PlaylistParser::GetURLFor), and the requests for those lines come
// back as "pla_tmr/<media key>/...".
//
// Only shared items that are not being uploaded and not under a parental lock are listed, and the
// counts are taken over the same selection, so a count always agrees with the entries.
//
// The parsers read the database through the plug-in's TamarelDataBaseCalls, on the request's thread;
// a short-lived parser serves one request.
#pragma once

#include <stdint.h>

#include <memory>

#include "PlaylistParser.h"
#include "TamarelBrowserView.h"
#include "yrCString.h"

class CDSRPRequestInfo;
class TamarelDataBaseCalls;
class TamarelItemInfo;
class TamarelRPHelper;
class yrFile;

class TamarelPlaylistParser : public PlaylistParser {
public:
  explicit TamarelPlaylistParser(TamarelDataBaseCalls* aDataBase);

  // Entries are fetched by index only: these report "Not Supported" and fail.
  bool ParseAll(PlaylistParserCallback aCallback, void* aUserData) override;
  bool FetchEntryAtPos(const yruint64& aPosition, PlaylistParserEntry* anEntry) override;
  bool SeekBytes(const yruint64& aPosition) override;
  // The entry whose index follows anEntry's.
  bool FetchNextEntry(PlaylistParserEntry* anEntry) override;

protected:
  // The entry of the cursor's row (MediaKey, Title, MetaData).
  void FillEntry(yrSQLiteResultCursor* aCursor, uint32_t anIndex, PlaylistParserEntry* anEntry);

  TamarelDataBaseCalls* mDB;
};

// The stored entries of one playlist file, in their order in the file.
class TamarelPlaylistItemParser : public TamarelPlaylistParser {
public:
  TamarelPlaylistItemParser(TamarelDataBaseCalls* aDataBase, int64_t aPlaylistID);
  bool FetchEntryAtIndex(uint32_t anIndex, PlaylistParserEntry* anEntry) override;

private:
  int64_t mPlaylistID;
};

class TamarelDynamicContentPlaylistParser : public TamarelPlaylistParser {
public:
  // The items of the folder aContainerKey when it is not 0, else of the browsed object's attribute
  // value or date (its media type, attribute and name), ordered by title.
  TamarelDynamicContentPlaylistParser(TamarelDataBaseCalls* aDataBase, const TamarelBrowsedObjectLocator* aLocator,
                                      int64_t aContainerKey);

  // The number of entries: of the stored playlist aPlaylistKey when it is not 0, else of the folder
  // aContainerKey when that is not 0, else of the items whose attribute aMediaAttribute is aName (has
  // none, when aName is the unknown-entry name) or, for the date attribute, fall in that year or month.
  // 0 when the query fails.
  static uint32_t GetTrackCount(TamarelDataBaseCalls* aDataBase, int64_t aPlaylistKey, int64_t aContainerKey,
                                int aMediaType, int aMediaAttribute, const char* aName);

  bool FetchEntryAtIndex(uint32_t anIndex, PlaylistParserEntry* anEntry) override;
  // A new item info of the entry at that index (the caller deletes it); false when there is none.
  bool FetchInfoAtIndex(uint32_t anIndex, TamarelItemInfo** anItemInfo);

  // Writes the entries (of aPlaylistKey, else of aContainerKey, else of the parser's attribute) as a
  // DIDL-Lite document of one container, the browsed object, into the open file. False when there is
  // nothing to list or a write failed.
  virtual bool FillWithEntries(yrFile* aFile, const TamarelBrowsedObjectLocator* aLocator,
                               CDSRPRequestInfo* aRequest, TamarelBrowser* aBrowser, TamarelRPHelper* aRPHelper,
                               int64_t aPlaylistKey, int64_t aContainerKey);

private:
  // The selection's rows from anOffset on (all when aCount is 0); null on failure.
  std::unique_ptr<yrSQLiteResultCursor> GetQueryResult(int64_t aPlaylistKey, int64_t aContainerKey,
                                                       uint32_t anOffset, uint32_t aCount);

  int mMediaType = 0;
  int mMediaAttribute = -1;
  yrCString mName;
  int64_t mContainerKey;
};
