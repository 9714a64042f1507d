// Playlists read from the media database (see the header).
#include "TamarelPlaylistParser.h"

#include <string.h>

#include "CDSPluginRecords.h"
#include "ILibXML.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "TamarelItemInfo.h"
#include "TamarelRPHelper.h"
#include "yrFile.h"
#include "yrLog.h"
#include "yrSQLiteDB.h"

namespace {

// What a playlist may show of an item: the browse views show only shared items too, a row still
// uploading is not a whole file yet, and a locked item is served to nobody who came through a playlist.
constexpr const char kVisible[] =
    "(MediaItem.Shared = 1) AND (MediaItem.Uploading = 0) AND (MediaItem.ParentalLock = 0)";

// Every column the entries, the item infos and the browser's fill of a DIDL-V entry read.
constexpr const char kColumns[] =
    "MediaItem.MediaKey AS MediaKey, MediaItem.Title AS Title, MediaItem.Name AS Name, MediaItem.MetaData AS "
    "MetaData, MediaItem.Uploading AS Uploading, MediaAttribute.Album AS Album, MediaAttribute.Creator AS Creator, "
    "MediaAttribute.Genre AS Genre, MediaItem.MediaType AS MediaType, MediaItem.ParentKey AS ParentKey, "
    "MediaItem.ParentalLock AS ParentalLock, MediaItem.Relations AS Relations, MediaItem.TrackNumber AS "
    "TrackNumber, MediaItem.ObjectUpdateID AS ObjectUpdateID, strftime('%Y-%m-%dT%H:%M:%S', "
    "MediaItem.PublishedDate) AS MediaDateTime";

// The LEFT JOIN keeps an item that has no MediaAttribute row: it is listed with Album, Creator and
// Genre null. A plain JOIN would drop it from folder and date playlists.
constexpr const char kWithAttributes[] =
    "MediaItem LEFT JOIN MediaAttribute ON (MediaAttribute.MediaKey = MediaItem.MediaKey)";

// Dates have no column in MediaAttribute, so Select handles this value before it checks that the
// attribute lies in 1 to 3.
constexpr int kAttribute_Date = 4;

// Ends inside the quotes of the container's id: FillWithEntries must write the escaped object ID
// next and then close the quote and the tag.
constexpr const char kDIDLOpening[] =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">"
    "\r\n<container id=\"";
constexpr const char kDIDLClosing[] = "\r\n</container>\r\n</DIDL-Lite>";

// A %llu argument passed through a variable argument list must have exactly this type, which
// int64_t is not.
unsigned long long U64(int64_t aValue) { return static_cast<unsigned long long>(aValue); }

// The rows one playlist lists: tables, condition and order. One selection gives both the entries and
// their count.
struct Selection {
  yrCString mFrom;
  yrCString mWhere;
  // Points to string literals only, so nothing is owned. A count ignores it.
  const char* mOrder = "";
};

// False when the arguments name nothing that can be listed (an attribute that is not one).
bool Select(TamarelDataBaseCalls* aDataBase, int64_t aPlaylistKey, int64_t aContainerKey, int aMediaType,
            int aMediaAttribute, const yrCString& aName, Selection* aSelection) {
  // The first key that is not 0 decides, the playlist before the folder. The media type, attribute
  // and name are not looked at for a stored playlist.
  if (aPlaylistKey != 0) {
    // The inner join leaves out stored entries whose MediaItem row no longer exists, while an item
    // that merely lacks attributes stays.
    aSelection->mFrom = yrCString(
        "Playlist JOIN MediaItem ON (MediaItem.MediaKey = Playlist.MediaKey) LEFT JOIN MediaAttribute ON "
        "(MediaAttribute.MediaKey = MediaItem.MediaKey)");
    aSelection->mWhere = TamarelHelper::FormatCString("(Playlist.PlaylistKey = %llu) AND %s", U64(aPlaylistKey), kVisible);
    aSelection->mOrder = "Playlist.MediaIndex";
    return true;
  }
  // Equal titles are told apart by key, so that fetching by offset never gives one item twice.
  aSelection->mOrder = "MediaItem.Title, MediaItem.MediaKey";
  if (aContainerKey != 0) {
    aSelection->mFrom = kWithAttributes;
    // In SQLite the unary + bars the term from choosing an index, so the lookup goes by ParentKey
    // rather than by the far less selective media type. The comparison itself is unchanged.
    aSelection->mWhere = TamarelHelper::FormatCString("(MediaItem.ParentKey = %llu) AND (+MediaItem.MediaType = %d) AND %s",
                                                      U64(aContainerKey), aMediaType, kVisible);
    return true;
  }
  if (aMediaAttribute == kAttribute_Date) {
    // "YYYY" or "YYYY-MM": the items published in that year or month, as the date views list them.
    if (!TamarelHelper::IsDateContainerName(aName.c_str())) return false;
    // Set by GetDateStart according to the form of the name; it chooses the length of the range
    // below.
    bool theYear = false;
    const yrCString theStart = TamarelHelper::GetDateStart(aName.c_str(), &theYear);
    aSelection->mFrom = kWithAttributes;
    // The range includes its start and excludes its end, so an item published exactly at midnight
    // between two months falls in one of them only. For a start of 2023-05-01 with theYear false,
    // it runs up to but not including 2023-06-01. An item with a null PublishedDate fails both
    // comparisons and is not listed.
    aSelection->mWhere = TamarelHelper::FormatCString(
        "(+MediaItem.MediaType = %d) AND (MediaItem.PublishedDate >= julianday(%Q)) AND (MediaItem.PublishedDate < "
        "julianday(%Q, %Q)) AND %s",
        aMediaType, theStart.c_str(), theStart.c_str(), theYear ? "+1 year" : "+1 month", kVisible);
    return true;
  }
  // Album, artist, genre: the columns of MediaAttribute.
  if (aMediaAttribute < 1 || aMediaAttribute > 3) return false;
  // The range check above guards this index. The name is put into the statement with %s, as an
  // identifier, so it has to come from this table and never from a caller's text; values go
  // through %Q, which quotes them.
  const char* theColumn = sMediaAttribute_Name[aMediaAttribute];
  // Items without a value are shown under this display name, which is not stored in the column.
  // They have to be found with IS NULL, since comparing null with = matches no row.
  const bool theUnknown = aDataBase != nullptr && aName == aDataBase->GetUnknownEntryName();
  aSelection->mFrom = "MediaAttribute JOIN MediaItem ON (MediaAttribute.MediaKey = MediaItem.MediaKey)";
  aSelection->mWhere =
      theUnknown ? TamarelHelper::FormatCString("(+MediaAttribute.MediaType = %d) AND (MediaAttribute.%s IS NULL) AND %s",
                                                aMediaType, theColumn, kVisible)
                 : TamarelHelper::FormatCString("(+MediaAttribute.MediaType = %d) AND (MediaAttribute.%s = %Q) AND %s",
                                                aMediaType, theColumn, aName.c_str(), kVisible);
  return true;
}

// A short write counts as a failure. An empty text succeeds without calling Write, so an empty
// piece does not stop the document.
bool WriteAll(yrFile* aFile, const char* aText, size_t aLength) {
  return aLength == 0 || aFile->Write(aText, aLength) == static_cast<int64_t>(aLength);
}
bool WriteAll(yrFile* aFile, const yrCString& aText) { return WriteAll(aFile, aText.c_str(), aText.GetLength()); }

// Measures first, then escapes into a buffer of that size plus one. The buffer is zeroed
// beforehand, so the text is terminated in any case. Gives an empty text when the measured length
// is 0 or less.
yrCString XmlEscaped(const char* aText) {
  yrCString theText;
  const int theLength = ILibXmlEscapeLength(aText);
  if (theLength <= 0) return theText;
  std::string theBuffer(static_cast<size_t>(theLength) + 1, '\0');
  ILibXmlEscape(&theBuffer[0], aText);
  return yrCString(theBuffer.c_str());
}

}  // namespace

// --- TamarelPlaylistParser ---------------------------------------------------------------------------

TamarelPlaylistParser::TamarelPlaylistParser(TamarelDataBaseCalls* aDataBase) : mDB(aDataBase) {
  SetMimeType("audio/x-mpegurl");
}

bool TamarelPlaylistParser::ParseAll(PlaylistParserCallback, void*) {
  _yrAssert("Not Supported", __FILE__, __LINE__);
  return false;
}

// The stream position of these entries is a media key, not a place in a stream, so there is
// nothing to seek to or continue from.
bool TamarelPlaylistParser::FetchEntryAtPos(const yruint64&, PlaylistParserEntry*) {
  _yrAssert("Not Supported", __FILE__, __LINE__);
  return false;
}

bool TamarelPlaylistParser::SeekBytes(const yruint64&) {
  _yrAssert("Not Supported", __FILE__, __LINE__);
  return false;
}

// The entry is both input and output: its index is passed on by value before FillEntry clears it.
// An entry with index 4 is replaced by the one at index 5; at the end of the list it is left as it
// was. The largest index is refused because adding 1 would wrap to 0 and start the list over.
bool TamarelPlaylistParser::FetchNextEntry(PlaylistParserEntry* anEntry) {
  if (anEntry == nullptr || anEntry->mRelativeEntryIndex == 0xFFFFFFFFu) return false;
  return FetchEntryAtIndex(anEntry->mRelativeEntryIndex + 1, anEntry);
}

// The cursor must already stand on a row, that is, Next must have returned true.
void TamarelPlaylistParser::FillEntry(yrSQLiteResultCursor* aCursor, uint32_t anIndex, PlaylistParserEntry* anEntry) {
  const TamarelItemInfo theItem(mDB, nullptr, aCursor);
  unsigned theColumn = 0;
  anEntry->Clear();
  // Read from the item's metadata, which is why each query feeding this method selects MetaData.
  anEntry->mURI = theItem.GetString("fe");
  // The whole key: the served line and the request that comes back carry all its 64 bits.
  anEntry->mStreamPos = static_cast<yruint64>(theItem.GetKey());
  // No position leads to the next entry; FetchNextEntry finds it by index.
  anEntry->mNextEntryStreamPos = kyruint64_max;
  // Looked up by name, as the statements behind the cursor select different sets of columns. A
  // null title leaves the cleared one.
  if (aCursor->HasFieldNotNull("Title", &theColumn)) anEntry->mTitle = aCursor->GetField(theColumn);
  anEntry->mDuration = 0;
  anEntry->mRelativeEntryIndex = anIndex;
}

// --- TamarelPlaylistItemParser -----------------------------------------------------------------------

TamarelPlaylistItemParser::TamarelPlaylistItemParser(TamarelDataBaseCalls* aDataBase, int64_t aPlaylistID)
    : TamarelPlaylistParser(aDataBase), mPlaylistID(aPlaylistID) {}

bool TamarelPlaylistItemParser::FetchEntryAtIndex(uint32_t anIndex, PlaylistParserEntry* anEntry) {
  if (anEntry == nullptr || mDB == nullptr || mDB->GetDB() == nullptr || mPlaylistID == 0) return false;
  // The offset counts visible rows only. With stored entries A, B and C where B is locked, index 1
  // gives C, and index 2 gives nothing.
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      mDB->GetDB(), nullptr,
      "SELECT MediaItem.MediaKey AS MediaKey, MediaItem.Title AS Title, MediaItem.MetaData AS MetaData FROM "
      "Playlist, MediaItem WHERE (Playlist.PlaylistKey = %llu) AND (MediaItem.MediaKey = Playlist.MediaKey) AND %s "
      "ORDER BY Playlist.MediaIndex LIMIT 1 OFFSET %u;",
      U64(mPlaylistID), kVisible, anIndex);
  // A failed query and an index past the end look the same to the caller: false, with the entry
  // untouched.
  if (!theCursor || !theCursor->Next()) return false;
  FillEntry(theCursor.get(), anIndex, anEntry);
  return true;
}

// --- TamarelDynamicContentPlaylistParser -------------------------------------------------------------

TamarelDynamicContentPlaylistParser::TamarelDynamicContentPlaylistParser(TamarelDataBaseCalls* aDataBase,
                                                                         const TamarelBrowsedObjectLocator* aLocator,
                                                                         int64_t aContainerKey)
    : TamarelPlaylistParser(aDataBase), mContainerKey(aContainerKey) {
  // Without a locator the attribute stays -1, which Select refuses unless a key is given, so such
  // a parser lists nothing by attribute.
  if (aLocator != nullptr) {
    mMediaType = aLocator->mBrowsed.mMediaType;
    mMediaAttribute = aLocator->mBrowsed.mMediaAttribute;
    mName = aLocator->mBrowsed.mName;
  }
}

// GetResources offers playlist resources only when this is not 0. Arguments that Select refuses
// count as 0 too.
uint32_t TamarelDynamicContentPlaylistParser::GetTrackCount(TamarelDataBaseCalls* aDataBase, int64_t aPlaylistKey,
                                                            int64_t aContainerKey, int aMediaType,
                                                            int aMediaAttribute, const char* aName) {
  if (aDataBase == nullptr || aDataBase->GetDB() == nullptr) return 0;
  Selection theSelection;
  if (!Select(aDataBase, aPlaylistKey, aContainerKey, aMediaType, aMediaAttribute, yrCString(aName), &theSelection))
    return 0;
  uint32_t theCount = 0;
  if (!aDataBase->GetDB()->GetUInt32At(&theCount, 0, "SELECT COUNT(*) FROM %s WHERE %s;", theSelection.mFrom.c_str(),
                                       theSelection.mWhere.c_str()))
    return 0;
  return theCount;
}

// The keys come from the arguments, but the media type, attribute and name are those the
// constructor took from its locator.
std::unique_ptr<yrSQLiteResultCursor> TamarelDynamicContentPlaylistParser::GetQueryResult(int64_t aPlaylistKey,
                                                                                         int64_t aContainerKey,
                                                                                         uint32_t anOffset,
                                                                                         uint32_t aCount) {
  if (mDB == nullptr || mDB->GetDB() == nullptr) return nullptr;
  Selection theSelection;
  if (!Select(mDB, aPlaylistKey, aContainerKey, mMediaType, mMediaAttribute, mName, &theSelection)) return nullptr;
  yrCString theLimit;
  if (aCount != 0) theLimit.AppendFormat(" LIMIT %u", aCount);
  // SQLite accepts OFFSET only after a LIMIT, and LIMIT -1 means no limit. A count of 1 at offset
  // 5 gives " LIMIT 1 OFFSET 5", a count of 0 gives " LIMIT -1 OFFSET 5", and 0 with 0 adds
  // nothing.
  if (anOffset != 0) theLimit.AppendFormat("%s OFFSET %u", aCount != 0 ? "" : " LIMIT -1", anOffset);
  // The columns and the condition are passed as arguments, not joined into the format: kColumns
  // holds the percent signs of strftime and a quoted name may hold some too, and in the format
  // they would be taken for conversions.
  return yrSQLiteQuery::ExecuteCursor(mDB->GetDB(), nullptr, "SELECT %s FROM %s WHERE %s ORDER BY %s%s;", kColumns,
                                      theSelection.mFrom.c_str(), theSelection.mWhere.c_str(), theSelection.mOrder,
                                      theLimit.c_str());
}

// Runs a query of its own for each index, always with playlist key 0: by index, this class reads
// only its folder or attribute. Stored playlists are read by TamarelPlaylistItemParser.
bool TamarelDynamicContentPlaylistParser::FetchEntryAtIndex(uint32_t anIndex, PlaylistParserEntry* anEntry) {
  if (anEntry == nullptr) return false;
  auto theCursor = GetQueryResult(0, mContainerKey, anIndex, 1);
  if (!theCursor || !theCursor->Next()) return false;
  FillEntry(theCursor.get(), anIndex, anEntry);
  return true;
}

// The result is set to null before the query, so after a failure the caller holds no stale
// pointer.
bool TamarelDynamicContentPlaylistParser::FetchInfoAtIndex(uint32_t anIndex, TamarelItemInfo** anItemInfo) {
  if (anItemInfo == nullptr) return false;
  *anItemInfo = nullptr;
  auto theCursor = GetQueryResult(0, mContainerKey, anIndex, 1);
  if (!theCursor || !theCursor->Next()) return false;
  *anItemInfo = new TamarelItemInfo(mDB, nullptr, theCursor.get());
  return true;
}

// Writes the container's opening, one DIDL piece per row and the closing. A false result can leave
// a partial document in the file, so the caller must not use its content then. A selection that is
// valid but has no rows gives a complete document with an empty container.
bool TamarelDynamicContentPlaylistParser::FillWithEntries(yrFile* aFile, const TamarelBrowsedObjectLocator* aLocator,
                                                          CDSRPRequestInfo* aRequest, TamarelBrowser* aBrowser,
                                                          TamarelRPHelper* aRPHelper, int64_t aPlaylistKey,
                                                          int64_t aContainerKey) {
  if (aFile == nullptr || aLocator == nullptr || aBrowser == nullptr || aRPHelper == nullptr) return false;
  // Offset 0 and count 0 ask for every row. The query runs before the first write, so a refused
  // selection leaves the file untouched.
  auto theCursor = GetQueryResult(aPlaylistKey, aContainerKey, 0, 0);
  if (!theCursor) return false;
  // The browser fills the children from the locator's template: a copy keeps the caller's as it was.
  TamarelBrowsedObjectLocator theLocator(*aLocator);
  // One cache for the whole document, so that rows can share what is kept in it, such as thumbnail
  // templates and protocolInfos.
  TamarelPathCache thePathCache;
  bool theResult = WriteAll(aFile, kDIDLOpening, strlen(kDIDLOpening)) &&
                   WriteAll(aFile, XmlEscaped(aLocator->mBrowsed.mObjectIDStr.c_str())) &&
                   WriteAll(aFile, "\">", 2);
  // The result is tested first, so a failed write ends the loop without fetching another row.
  while (theResult && theCursor->Next()) {
    // Made anew for each row and deleted once its text is written, so memory does not grow with
    // the length of the playlist.
    CDSObject* theObject = CDSObject_New();
    if (theObject == nullptr) return false;
    aBrowser->SetBrowseChildrenFields(theObject, nullptr, aRequest != nullptr ? &aRequest->mIPInfo : nullptr,
                                      &theLocator, theCursor.get(), false, &thePathCache);
    theResult = WriteAll(aFile, aRPHelper->DoGetDIDL(aRequest, theObject));
    CDSObject_Delete(theObject);
  }
  // The closing tags are written only when everything before them was.
  return theResult && WriteAll(aFile, kDIDLClosing, strlen(kDIDLClosing));
}
