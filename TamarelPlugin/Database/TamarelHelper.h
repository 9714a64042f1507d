// Small static helpers shared by the database, the updater, the uploads and the resource provider.
#pragma once

#include <stdint.h>

#include <functional>

#include "yrCString.h"
#include "yrTypes.h"

class TamarelDataBase;
class yrMediaInfo;
class yrPackedData;
struct CDSQueryInfo;
struct TamarelObjectLocator;
struct TamarelBrowsedObjectLocator;

// Sort code of a query: one byte per criterion (at most four, first in the low byte), each the key
// below or-ed with the order flag; 0 is title ascending.
enum : uint32_t {
  kSortOrder_Default = 0,
  kSortOrder_Title = 0,
  kSortOrder_Creator = 1,
  kSortOrder_Genre = 2,
  kSortOrder_Album = 3,
  kSortOrder_Date = 4,
  kSortOrderFlag_Ascending = 0x00,
  kSortOrderFlag_Descending = 0x80,
};

// The My container of a media type: 14 pictures, 5 music, 11 video; 0 for the others.
int GetMyIDForMediaType(int aMediaType);

// The date-time of a folder or file that has none (ms since 1970 UTC cannot be this low).
constexpr int64_t kTamarelInvalidDateTime = INT64_MIN;

// The condition that a MediaAttribute row's item is shared. Looking the item up by key from each row
// reads the item table in key order; "MediaKey IN (SELECT ...)" first listed every shared key and
// then probed the attributes one key at a time.
constexpr const char kTamarelAttributeOfSharedItem[] =
    "EXISTS (SELECT 1 FROM MediaItem WHERE (MediaItem.MediaKey = MediaAttribute.MediaKey) AND (MediaItem.Shared = 1))";

class TamarelHelper {
public:
  // '\' becomes '/'; one final '/' removed (files) or added when missing (folders, not to "").
  static yrCString AdjustFileName(const char* aPath);
  static yrCString AdjustFolderName(const char* aPath);
  // AdjustFileName for an existing file, else AdjustFolderName.
  static yrCString AdjustPathName(const char* aPath);
  // Whether a shared-folder text names an existing folder, resolved as the updater resolves it when it
  // adds the folder.
  static bool IsExistingFolder(const char* aPath);
  static int64_t GetInvalidDate() { return kTamarelInvalidDateTime; }
  // Media type of a MIME type: 4 playlists, 1 image, 2 audio, 3 video (and DASH), 0 otherwise.
  static int GetMediaTypeFromMimeType(const char* aMimeType);
  // Each of " * / : < > ? \ | becomes '_'.
  static yrCString GetCleanFileName(const char* aName);
  // Optionally without extension; bytes that do not start well-formed UTF-8 become '?'.
  static yrCString GetTitleFromFileName(const char* aName, bool afRemoveExtension);
  // The path without anEnding when it is longer and ends with it (case counts); else "".
  static yrCString GetFilePathWithoutExtension(const char* aPath, const char* anEnding);
  // A free file name for an upload: anEnding dropped, aWantedExtension appended when the name has
  // another one, then "(0)", "(1)" ... added to the name while it is taken (1000 tries, then ""). Taken
  // means a file exists under it, unless anIsTaken says what takes it.
  static yrCString GetFilePathWithFinalExtension(const char* aPath, const char* aWantedExtension,
                                                 const char* anEnding,
                                                 const std::function<bool(const yrCString&)>& anIsTaken = nullptr);
  // The DVD companion of a video: the path with extension "IFO", else "ifo", when such a file exists.
  static yrCString GetIFOFilePath(const char* aPath);
  // Creates the file (and the companion, when given) empty unless it exists; the flags tell which were made.
  static bool GetOrCreateFileUpload(const char* aFilePath, bool* afNewFile, const char* aCompanionPath,
                                    bool* afNewCompanion);
  // A missing file or directory counts as removed; a directory is removed only when empty.
  static bool RemoveFile(const char* aPath);
  static bool RemoveDir(const char* aPath);
  // The file of an item and its DVD companion (the path with the extension "ifo"); each one removed is
  // reported (event 1007) when a database is given.
  static bool RemoveFileAndCompanion(const char* aPath, TamarelDataBase* aDB);
  // What an unfinished upload wrote: "<aFinalPath>.upload" and, when it has a DVD companion, that one's
  // "<name>.ifo.upload"; never a file under a final name, which is not the upload's.
  static bool RemoveUploadFiles(const char* aFinalPath, bool afWithCompanion);
  // "<name>.ifo" beside "<name>.<ext>".
  static yrCString GetCompanionPath(const char* aPath);
  // julianday() of an ISO date text; 0 when SQLite gives no value.
  static double DateTimeToJulianDay(TamarelDataBase* aDB, const char* anISODate);
  // A date container's name: "YYYY" or "YYYY-MM" (month 01-12). Anything else is refused.
  static bool IsDateContainerName(const char* aName);
  // "YYYY" -> "YYYY-01-01" (a year), "YYYY-MM" -> "YYYY-MM-01".
  static yrCString GetDateStart(const char* aName, bool* afIsYear);

  // --- Upload metadata (packed records of a CreateObject request) -------------------------------------
  // The text under aTag in entry anEntry ("" when absent or not a text); also stored in anInfo under aKey
  // when it is present and both are given.
  static yrCString CopyStrFromPackedData(const yrPackedData* aData, uint16_t aTag, yrMediaInfo* anInfo,
                                         const char* aKey, uint32_t anEntry = 0);
  // The serialised media info of an object to create, from the item (entry 0) and its first resource,
  // with the values the caller checks handed out: title, class, create class, MIME type, protocol
  // information ("DLNA.ORG_PN=<profile>" or "") and size. Either record may be null or empty.
  static yrCString GetMetaDataFromPackedData(const yrPackedData* anItemData, const yrPackedData* aResourceData,
                                             yrCString* aTitle, yrCString* aClassName, yrCString* aCreateClassName,
                                             yrCString* aMimeType, yrCString* aProtocolInfo, yruint64* aSize);

  // --- Object identifiers ---------------------------------------------------------------------------
  // "0" the root; "-name" a shortcut; "tmr/" kind "/" marker key ["/" segments], kind C container, I item,
  // P playlist, E playlist entry, marker two letters, key the fixed container (1-22) the object is
  // reached under. Numbers are strict unsigned decimal; names are escaped (EscapeID) so they hold no "/".

  // printf through SQLite's formatter (%q, %Q, %llu); out of memory stops the process.
  static yrCString FormatCString(const char* aFormat, ...);
  // The entries of an album, artist or genre view (aColumn of MediaAttribute), one row each: the values of
  // the shared items of aMediaType grouped as the column's collation compares them, so one entry holds
  // every spelling of its value, and the items without a value in the entry named anUnknown (with the
  // values equal to that name). The entry's "Title" is the spelling of its value that sorts first byte by
  // byte: the same name every time. anExtraColumns (", ..." or "") come from that spelling's row. Without
  // afSharedOnly the values of hidden items count too (a Search's candidates, which would otherwise look
  // up the item of every attribute row).
  static yrCString AttributeEntriesSQL(const char* aColumn, const char* anUnknown, int aMediaType,
                                       const char* anExtraColumns, bool afSharedOnly = true);
  // The condition on MediaAttribute that an item belongs to the entry aName of the view of aColumn: its value
  // equal to the name in the column's collation (sought in the column's index), or, for the unknown entry,
  // no value.
  static yrCString AttributeEntryCondition(const char* aColumn, const char* aName, const char* anUnknown);
  // Fills the locator from the identifier; false (one log line) when it does not parse.
  static bool ParseObjectID(TamarelDataBase* aDB, const char* anObjectID, TamarelBrowsedObjectLocator* aLocator,
                            int aQueryType);
  // The locator's mBrowsed.mName names a shortcut; true when it resolves (parsed again, as a children browse).
  static bool ResolveShortcut(TamarelDataBase* aDB, TamarelBrowsedObjectLocator* aLocator);
  // Builds mObjectIDStr (and mMarker) from the locator.
  static void FetchItemObjectID(TamarelObjectLocator* aLocator);
  static yrCString GetParentObjectID(const TamarelObjectLocator* aLocator);
  // The refID of an item listed outside its "All" container; "" when it has none.
  static yrCString GetObjectIDRef(const TamarelObjectLocator* aLocator);
  static yrCString GetObjectIDFromRoot(const TamarelObjectLocator* aLocator);
  // A stored day number (julianday) within kJulianDayFormatFirst and kJulianDayFormatEnd as
  // "YYYY-MM-DDTHH:MM:SS", the same text SQLite's strftime gives it; false outside that range.
  static constexpr double kJulianDayFormatFirst = 1721425.5;  // 0001-01-01T00:00:00
  static constexpr double kJulianDayFormatEnd = 5373484.0;    // 9999-12-31T12:00:00
  static bool FormatJulianDay(double aDay, char (&aText)[20]);
  // "$" escapes "/", "$" and control bytes as "$" and two hex digits; UnescapeID fails on a bad escape.
  static yrCString EscapeID(const char* aText);
  static bool UnescapeID(const char* aText, yrCString* aResult);
  static yrCString GetParentObjectIDForUpload(int64_t aParentKey, int aMediaType);
  static yrCString GetObjectIDForUpload(int aMediaType, int64_t aMediaKey, bool afForIFO);
  static yrCString GetContainerObjectIDForUpload(int aMediaType, int64_t aContainerKey);
  static uint32_t GetSortBitString(const CDSQueryInfo* aQuery, const TamarelBrowsedObjectLocator* aLocator);
  static uint32_t GetSortBitString(const char* aSortCriteria);
  // "Genre" for 8 and 22, "Creator" for 7 and 21, "Album" for 6 and 20; null otherwise.
  static const char* GetContainerIDAttributeName(int64_t aContainerKey);
  static void FetchMediaInfo(TamarelObjectLocator* aLocator);
  static void SetRestrictedFlag(TamarelDataBase* aDB, TamarelObjectLocator* aLocator);
  static const char* GetMediaTypeClassName(int aMediaType);
  static yrCString GetMediaTypeFullClassName(int aMediaType);
  static int GetMediaTypeRefID(int aMediaType);
  static int GetMediaTypeForMediaClass(const char* aClassName);
  static bool IsByIDID(int64_t aKey) { return aKey >= 20 && aKey <= 22; }
};
