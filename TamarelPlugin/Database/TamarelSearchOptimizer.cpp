// The search optimizer: criteria that control points send again and again are recognised and answered
// by one fixed query with SQL paging and an SQL count. Every value a client sent goes into SQL through
// %Q or as a checked unsigned number; the finished texts are run as they are, never formatted again.
#include <sqlite3.h>
#include <string.h>

#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "TamarelSearch.h"
#include "yrLog.h"

// The position of a text is its form number: the constructor keeps this order, and kForms and the
// switch in TamarelSearch_GetBestQuery are indexed by it. A text added, removed or moved here
// needs the same change there and in kFormCount. For the texts with "*" the value is read from the
// request's own criteria (forms 8, 9, 11 and 12).
const char* const sSearchOptimizer[] = {
    "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false",
    "upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false",
    "upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false",
    "(upnp:class = \"object.container.album.musicAlbum\")",
    "(upnp:class = \"object.container.person.musicArtist\")",
    "(upnp:class = \"object.container.genre.musicGenre\")",
    "(upnp:class = \"object.container.playlistContainer\")",
    "(upnp:class derivedfrom \"object.item.audioItem\")",
    "(upnp:class = \"object.container.album.musicAlbum\") and (upnp:artist = \"*\")",
    "(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"*\")",
    "upnp:class derivedfrom \"object.container.playlistContainer\" and @refID exists false",
    "upnp:class derivedfrom \"object.item\" and upnp:objectUpdateID > \"*\" and @refID exists false",
    "upnp:containerUpdateID > \"*\"",
    nullptr,
};

TamarelSearchOptimizer::TamarelSearchOptimizer(TamarelDataBase*) {
  // The known parsers are only compared, never evaluated: they need no database (and no SQL handle).
  for (const char* const* theText = sSearchOptimizer; *theText != nullptr; ++theText) {
    auto theParser = std::make_unique<TamarelSearchParser>(nullptr, yrCString(), yrCString(*theText));
    // The parser is added below whatever Parse returned, so one bad text does not shift the
    // numbers of the forms after it.
    if (!theParser->Parse()) _yrAssert("theParser->Parse()", __FILE__, __LINE__);
    mOptimizedQueries.push_back(std::move(theParser));
  }
}

// The index in mOptimizedQueries is the form number, and the first equal form wins. A match only
// says that the criteria are known; whether the form also suits the searched container is decided
// by FormFits.
int TamarelSearchOptimizer::FindForm(const TamarelSearchParser* aParser) const {
  for (size_t i = 0; i < mOptimizedQueries.size(); ++i)
    if (aParser->IsSameAs(mOptimizedQueries[i].get())) return static_cast<int>(i);
  return -1;
}

namespace {

// Arguments: media type, order part, limit part. The last two are appended without a space, so
// each must be empty or begin with its own. The doubled percent signs leave sqlite3_mprintf as
// single ones for strftime. The unary plus keeps SQLite from choosing an index for the MediaType
// term.
constexpr const char kItemsWithAttributes[] =
    "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS MediaDateTime FROM MediaItem, "
    "MediaAttribute WHERE (+MediaItem.MediaType = %d) AND (MediaItem.Shared = 1) AND (MediaItem.MediaKey = "
    "MediaAttribute.MediaKey)%s%s;";
constexpr const char kItems[] =
    "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS MediaDateTime FROM MediaItem WHERE "
    "(+MediaType = %d) AND (Shared = 1)%s%s;";
// Takes no order or limit, so the total covers all pages and not just the one returned.
constexpr const char kItemCount[] = "SELECT COUNT(*) FROM MediaItem WHERE (+MediaType = %d) AND (Shared = 1);";
// Arguments: media type, condition, order part, limit part. Both tables have a MediaType and a
// MediaKey column, so these names must stay qualified. The condition is put between ANDs and must
// bring its own parentheses around an OR.
constexpr const char kAttributeItems[] =
    "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS MediaDateTime FROM MediaAttribute, "
    "MediaItem WHERE (MediaAttribute.MediaType = %d) AND (MediaAttribute.MediaKey = MediaItem.MediaKey) AND %s AND "
    "(Shared = 1)%s%s;";
// The same tables and condition as kAttributeItems; a change to one WHERE clause must be made in
// both, or the total no longer agrees with the rows.
constexpr const char kAttributeItemCount[] =
    "SELECT COUNT(*) FROM MediaAttribute, MediaItem WHERE (MediaAttribute.MediaType = %d) AND (MediaAttribute.MediaKey "
    "= MediaItem.MediaKey) AND %s AND (Shared = 1);";

struct Form {
  bool (TamarelConfig::*mEnabled)() const;  // null: always
  const char* mShortcut;                     // the view the rows are reported under; null: decided by the form
  // Read by forms 0-2 only; the other cases of the switch name their media type themselves or,
  // like form 11, use a list of types.
  int mMediaType;
  const char* mAttribute;                    // forms 3-5
  // Read by FormFits only. With 0, forms 11 and 12 fit nowhere but at the root, while forms 7 and
  // 9 have their own cases there.
  int mView;                                 // the fixed view of mShortcut; 0 for the root or none
};
// One row for each text of sSearchOptimizer, in the same order. Forms 7 and 9 have no shortcut
// because their cases choose the view by the container that was searched.
const Form kForms[TamarelSearchOptimizer::kFormCount] = {
    {&TamarelConfig::MusicEnabled, "-musicall", kMediaType_Audio, nullptr, kContainer_AllMusics_ID},
    {&TamarelConfig::VideoEnabled, "-videoall", kMediaType_Video, nullptr, kContainer_AllVideos_ID},
    {&TamarelConfig::PictureEnabled, "-pictureall", kMediaType_Image, nullptr, kContainer_AllPictures_ID},
    {&TamarelConfig::MusicEnabled, "-musicalbum", kMediaType_Audio, "Album", kContainer_MusicAlbum_ID},
    {&TamarelConfig::MusicEnabled, "-musicartist", kMediaType_Audio, "Creator", kContainer_MusicArtist_ID},
    {&TamarelConfig::MusicEnabled, "-musicgenre", kMediaType_Audio, "Genre", kContainer_MusicGenre_ID},
    {&TamarelConfig::PlaylistEnabled, "-playlist", kMediaType_Playlist, nullptr, kContainer_AllPlaylists_ID},
    {&TamarelConfig::MusicEnabled, nullptr, kMediaType_Audio, nullptr, 0},
    {&TamarelConfig::MusicEnabled, "-musicalbum", kMediaType_Audio, nullptr, kContainer_MusicAlbum_ID},
    {&TamarelConfig::MusicEnabled, nullptr, kMediaType_Audio, nullptr, 0},
    {&TamarelConfig::PlaylistEnabled, "-playlist", kMediaType_Playlist, nullptr, kContainer_AllPlaylists_ID},
    {nullptr, "-all", 0, nullptr, 0},
    {nullptr, "-all", 0, nullptr, 0},
};

// Whether a known form answers only what lies below the searched container: from the root any form; below
// a view the forms whose rows all belong to a view at or below it; the songs of a playlist, of All Music
// and of an album, artist or genre entry (form 7), an album's songs of an artist (form 9).
bool FormFits(int aForm, const TamarelObjectLocator& aSearched) {
  // The marker is tested along with the ID, and playlists are excluded because their mID is a
  // playlist key and not a view's ID.
  const bool theView = aSearched.mfContainer && aSearched.HasMarker("BI") && !aSearched.mfPlaylist;
  if (theView && aSearched.mID == kContainer_Root_ID) return true;
  const bool theEntry = aSearched.mfContainer && aSearched.mfDynamicContainer && aSearched.HasMarker("MM");
  switch (aForm) {
    case 7:
      // Among the views below the root only All Music itself is accepted; for another view the
      // search falls back to the generic query.
      return aSearched.mfPlaylist || theEntry || (theView && aSearched.mID == kContainer_AllMusics_ID);
    case 9:
      // An album entry can be narrowed by artist with one more condition. Artist and genre entries
      // are refused here and take the generic query. A view is accepted if All Music lies at or
      // below it, since the rows are then reported under All Music.
      return (theEntry && aSearched.mRootID == kContainer_MusicAlbum_ID) ||
             (theView && TamarelViewWithin(kContainer_AllMusics_ID, aSearched.mID));
    default:
      return theView && kForms[aForm].mView != 0 && TamarelViewWithin(kForms[aForm].mView, aSearched.mID);
  }
}

// The answer when the form's media category is switched off: WHERE 0 gives no rows but still the
// columns of both tables, and the total is 0.
void FormatNothingQuery(TamarelSearchQueryPair* aPair) {
  aPair->mQuery = sqlite3_mprintf("SELECT * FROM MediaAttribute, MediaItem WHERE 0");
  aPair->mCountQuery = sqlite3_mprintf("SELECT 0");
}

// "(MediaAttribute.<attribute> = '<value>')"; the unknown-entry name also stands for a missing value.
char* FormatMediaAttributePart(const yrCString& anUnknownEntryName, const char* anAttribute, const char* aValue) {
  // The attribute is inserted with %s and must be a column name chosen by the code, never client
  // text. With the unknown name "Unknown", a search for "Unknown" gives ((MediaAttribute.Album =
  // 'Unknown') OR (MediaAttribute.Album IS NULL)). The outer parentheses keep the OR together when
  // the caller joins the part with AND. The caller owns the result and releases it with
  // sqlite3_free.
  if (anUnknownEntryName.Equals(aValue))
    return sqlite3_mprintf("((MediaAttribute.%s = %Q) OR (MediaAttribute.%s IS NULL))", anAttribute, aValue,
                           anAttribute);
  // %Q adds the quotes and doubles those inside the value: O'Neil becomes 'O''Neil'.
  return sqlite3_mprintf("(MediaAttribute.%s = %Q)", anAttribute, aValue);
}

// Both conditions must hold, each with its own handling of the unknown entry. Creator "Abba" and
// Album "Gold" give (MediaAttribute.Creator = 'Abba') AND (MediaAttribute.Album = 'Gold').
char* FormatMediaAttributePart(const yrCString& anUnknownEntryName, const char* anAttribute, const char* aValue,
                               const char* aSecondAttribute, const char* aSecondValue) {
  char* theFirst = FormatMediaAttributePart(anUnknownEntryName, anAttribute, aValue);
  char* theSecond = FormatMediaAttributePart(anUnknownEntryName, aSecondAttribute, aSecondValue);
  // The parts hold client text and are passed as arguments, not as the format, so a percent sign
  // in an album name stays a plain character.
  char* theResult = sqlite3_mprintf("%s AND %s", theFirst, theSecond);
  sqlite3_free(theFirst);
  sqlite3_free(theSecond);
  return theResult;
}

// Items of an attribute condition (forms 7 and 9).
void FormatAttributeItems(TamarelSearchQueryPair* aPair, char* aCondition, const yrCString& anOrderBy,
                          const yrCString& aLimit) {
  aPair->mQuery = sqlite3_mprintf(kAttributeItems, kMediaType_Audio, aCondition, anOrderBy.c_str(), aLimit.c_str());
  aPair->mCountQuery = sqlite3_mprintf(kAttributeItemCount, kMediaType_Audio, aCondition);
  // The condition is taken over from the caller, who must not use or free it afterwards. It is
  // released only here, once both texts have been built from it.
  sqlite3_free(aCondition);
}

// The attribute join affects only the row query; the count depends on the media type alone.
void FormatItems(TamarelSearchQueryPair* aPair, int aMediaType, bool afAttributes, const yrCString& anOrderBy,
                 const yrCString& aLimit) {
  aPair->mQuery = sqlite3_mprintf(afAttributes ? kItemsWithAttributes : kItems, aMediaType, anOrderBy.c_str(),
                                  aLimit.c_str());
  aPair->mCountQuery = sqlite3_mprintf(kItemCount, aMediaType);
}

// An update ID value: digits only, fitting 64 bits.
bool ParseUpdateID(const TamarelSearchParser* aParser, const char* aProperty, unsigned long long* aValue) {
  yrCString theText;
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer text is refused
  // before it is converted.
  if (!aParser->GetRelExpressionValue(aProperty, 0, &theText) || theText.IsEmpty() || theText.GetLength() > 20)
    return false;
  // Refuses signs, blanks and letters, so "-1", "+5" and "12a" all fail.
  for (size_t i = 0; i < theText.GetLength(); ++i)
    if (theText[i] < '0' || theText[i] > '9') return false;
  yruint64 theValue = 0;
  // Twenty digits can still be too many: 99999999999999999999 passes the length test and has to be
  // caught by the conversion.
  if (!theText.ToUInt64(theValue)) return false;
  *aValue = static_cast<unsigned long long>(theValue);
  return true;
}

}  // namespace

// Picks the form, drops it if it does not suit the container, then either builds the generic query
// or fills rows and count for the form. A form's case reads the client's value before it re-points
// the locator, so on a missing or malformed value the locator is left as it was.
int TamarelSearch_GetBestQuery(TamarelDataBase* aDB, TamarelSearchQueryPair* aPair,
                               TamarelBrowsedObjectLocator* aLocator, const TamarelSearchOptimizer* anOptimizer,
                               const TamarelSearchParser* aParser, bool afAttributesNeeded, uint32_t aSortingInfo,
                               const yrCString& anOrderBy, const yrCString& aLimit) {
  const bool theAttributes = afAttributesNeeded || aParser->HasAttributeCriteria();
  // Must come first: the pointers are assigned below without freeing what they held.
  aPair->Clear();
  const TamarelObjectLocator& theSearched = aLocator->mBrowsed;
  const bool theRoot = theSearched.mfContainer && theSearched.mID == kContainer_Root_ID && theSearched.HasMarker("BI");
  // Without an optimizer every search takes the generic query.
  int theForm = anOptimizer != nullptr ? anOptimizer->FindForm(aParser) : -1;
  // Elsewhere the generic road answers what lies below the container (HandleSearch keeps those candidates).
  if (theForm >= 0 && !FormFits(theForm, theSearched)) theForm = -1;
  // Only the row query is made here; aLimit is not used and no count query is set, because the
  // total is known only after the candidates have been tested. Below the root the parent bit is
  // added to the values needed: if criteria and sort need the date (1), the row values become 1 |
  // 2 = 3.
  if (theForm < 0) {
    // Below a folder the items' folders tell which lie below it.
    const uint32_t theValues =
        TamarelSearch_GenericRowValues(aParser, aSortingInfo) | (theRoot ? 0u : static_cast<uint32_t>(kGenericRow_Parent));
    // The criteria are passed as a filter only if the configuration allows it. This reduces the
    // rows read but does not replace the test of each candidate.
    aPair->mQuery = TamarelSearch_GetGenericSearchQuery(aDB, anOrderBy, &aLocator->mBrowsed.mByInfoSet,
                                                        aDB->SearchFilterEnabled() ? aParser : nullptr, theValues);
    return -1;
  }
  // Set before the category check, so the empty answer of a disabled category also counts as an
  // optimized one.
  aPair->mfOptimizedQuery = true;
  yrLogInfo(kTamarelDB_LogModule, "Using optimized query for search request\n");
  const Form& f = kForms[theForm];
  TamarelConfig* theConfig = aDB->GetConfig();
  // A null member pointer must be tested before the call; forms 11 and 12 have none and belong to
  // no single category.
  if (f.mEnabled != nullptr && !(theConfig->*f.mEnabled)()) {
    FormatNothingQuery(aPair);
    return theForm;
  }
  const yrCString theUnknown = aDB->GetUnknownEntryName();
  // Views without a creator or date column (playlists, containers) sort by title.
  const yrCString theTitleOrder = TamarelDataBase::GetOrderByPart(aSortingInfo, true);
  // A copy, because theRepoint rewrites aLocator. Forms 7 and 9 still need the kind, root and name
  // of the container that was searched.
  const TamarelObjectLocator theBrowsed = aLocator->mBrowsed;
  auto theRepoint = [&](const char* aShortcut) { TamarelHelper::ParseObjectID(aDB, aShortcut, aLocator, 0); };

  switch (theForm) {
    case 0: case 1: case 2:
      theRepoint(f.mShortcut);
      FormatItems(aPair, f.mMediaType, theAttributes, anOrderBy, aLimit);
      break;
    case 3: case 4: case 5: {
      theRepoint(f.mShortcut);
      // The entries as the view lists them.
      const yrCString theEntries =
          TamarelHelper::AttributeEntriesSQL(f.mAttribute, theUnknown.c_str(), kMediaType_Audio, "");
      // The entries are sorted by title whatever order the request asks for. The same SELECT is
      // the row query and the subquery of the count, so it must carry no order, limit or semicolon
      // of its own.
      aPair->mQuery = sqlite3_mprintf("%s ORDER BY Title%s;", theEntries.c_str(), aLimit.c_str());
      aPair->mCountQuery = sqlite3_mprintf("SELECT COUNT(*) FROM (%s);", theEntries.c_str());
      break;
    }
    // The exact and the derivedfrom playlist criteria share one query, without the attribute join.
    case 6: case 10:
      theRepoint(f.mShortcut);
      FormatItems(aPair, kMediaType_Playlist, false, theTitleOrder, aLimit);
      break;
    case 7:
      // mID is the playlist key here. The join gives one row for each Playlist entry, so an item
      // listed twice is returned twice and counted twice. The locator stays on the playlist.
      if (theBrowsed.mfPlaylist) {
        // Entries of a locked file are never answered, as in browse.
        aPair->mQuery = sqlite3_mprintf(
            "SELECT strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS MediaDateTime, MediaItem.MediaKey "
            "AS MediaKey, MediaItem.Title AS Title, MediaItem.MediaType AS MediaType, NULL AS ObjectUpdateID, "
            "MediaItem.Name AS Name, MediaItem.MetaData AS MetaData, MediaItem.DateTime AS DateTime, 0 AS ContainerKey, "
            "MediaItem.ParentKey AS ParentKey, MediaItem.ParentalLock AS ParentalLock, MediaItem.Uploading AS "
            "Uploading FROM MediaItem, Playlist WHERE (Playlist.PlaylistKey = %llu) AND (Playlist.MediaKey = "
            "MediaItem.MediaKey) AND (MediaItem.Shared = 1)%s%s;",
            static_cast<unsigned long long>(theBrowsed.mID), theTitleOrder.c_str(), aLimit.c_str());
        aPair->mCountQuery = sqlite3_mprintf(
            "SELECT COUNT(*) FROM MediaItem, Playlist WHERE (Playlist.PlaylistKey = %llu) AND (Playlist.MediaKey = "
            "MediaItem.MediaKey) AND (MediaItem.Shared = 1);",
            static_cast<unsigned long long>(theBrowsed.mID));
      } else if ((theBrowsed.mfContainer && theBrowsed.mID == kContainer_Root_ID) || theBrowsed.mfShortcut ||
                 !theBrowsed.mfDynamicContainer) {
        // From the root the songs are reported under All Music; a search sent to All Music already
        // has the right locator.
        if (theBrowsed.mfContainer && theBrowsed.mID == kContainer_Root_ID) theRepoint("-musicall");
        FormatItems(aPair, kMediaType_Audio, theAttributes, anOrderBy, aLimit);
      } else if (theBrowsed.mRootID == kContainer_MusicGenre_ID || theBrowsed.mRootID == kContainer_MusicAlbum_ID ||
                 theBrowsed.mRootID == kContainer_MusicArtist_ID) {
        // The entry's root decides the column and its name is the value, so the unknown entry also
        // finds songs that have no value in that column.
        FormatAttributeItems(aPair,
                             FormatMediaAttributePart(theUnknown, TamarelHelper::GetContainerIDAttributeName(theBrowsed.mRootID),
                                                      theBrowsed.mName.c_str()),
                             anOrderBy, aLimit);
      }
      break;
    case 8: {
      yrCString theArtist;
      if (!aParser->GetRelExpressionValue("upnp:artist", 0, &theArtist)) break;
      theRepoint(f.mShortcut);
      char* theCondition = FormatMediaAttributePart(theUnknown, "Creator", theArtist.c_str());
      // The first SELECT lists the artist's named albums, the second adds one unknown entry if
      // some track has no album. Its LIMIT 1 sits in a subquery because a LIMIT at the end of a
      // UNION would apply to the whole result. Tracks with albums A, A, none and none give two
      // rows: A and the unknown name. UNION also merges an album that really bears the unknown
      // name with that entry.
      aPair->mQuery = sqlite3_mprintf(
          "SELECT DISTINCT Album AS Title FROM MediaAttribute WHERE (MediaType = %d) AND %s AND (Album IS NOT NULL) "
          "UNION SELECT * FROM (SELECT %Q As Album FROM MediaAttribute WHERE (MediaType = %d) AND %s AND (Album IS "
          "NULL) LIMIT 1)%s%s;",
          kMediaType_Audio, theCondition, theUnknown.c_str(), kMediaType_Audio, theCondition, " ORDER BY TITLE",
          aLimit.c_str());
      // Counts the same union without order and limit; the two texts must be changed together.
      aPair->mCountQuery = sqlite3_mprintf(
          "SELECT COUNT(*) FROM (SELECT DISTINCT Album AS Title FROM MediaAttribute WHERE (MediaType = %d) and %s AND "
          "(Album IS NOT NULL) UNION SELECT * FROM (SELECT %Q As Album FROM MediaAttribute WHERE (MediaType = %d) AND "
          "%s AND (Album IS NULL) LIMIT 1));",
          kMediaType_Audio, theCondition, theUnknown.c_str(), kMediaType_Audio, theCondition);
      // Each of the two texts uses the condition twice, so it can be released only now.
      sqlite3_free(theCondition);
      break;
    }
    case 9: {
      yrCString theArtist;
      if (!aParser->GetRelExpressionValue("upnp:artist", 0, &theArtist)) break;
      char* theCondition = nullptr;
      if (theBrowsed.mfDynamicContainer && theBrowsed.mRootID == kContainer_MusicAlbum_ID) {
        // Sent to an album entry: that album's tracks of the artist, reported under the entry.
        theCondition =
            FormatMediaAttributePart(theUnknown, "Creator", theArtist.c_str(), "Album", theBrowsed.mName.c_str());
      } else {
        // From the root or a view the album does not matter, and the artist alone selects the
        // tracks.
        theRepoint("-musicall");
        theCondition = FormatMediaAttributePart(theUnknown, "Creator", theArtist.c_str());
      }
      // Releases theCondition too, which is why this case has no sqlite3_free.
      FormatAttributeItems(aPair, theCondition, anOrderBy, aLimit);
      break;
    }
    case 11: {
      unsigned long long theID = 0;
      if (!ParseUpdateID(aParser, "upnp:objectUpdateID", &theID)) break;
      theRepoint(f.mShortcut);
      // Only the item types the generic road searches: no subtitles, playlists or untyped rows.
      const yrCString theTypes = aDB->GetAllMediaTypeList();
      // Both formats take the same four arguments in the same order, so a placeholder changed in
      // one must be changed in the other. The comparison is strict: for 41 the first match is 42.
      // Rows with a null ObjectUpdateID do not match.
      aPair->mQuery = sqlite3_mprintf(
          theAttributes
              ? "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS MediaDateTime FROM "
                "MediaItem, MediaAttribute WHERE (MediaItem.ObjectUpdateID > %llu) AND (MediaItem.MediaType IN (%s)) AND "
                "(MediaItem.Shared = 1) AND (MediaItem.MediaKey = MediaAttribute.MediaKey)%s%s;"
              : "SELECT *, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', MediaItem.PublishedDate) AS MediaDateTime FROM "
                "MediaItem WHERE (MediaItem.ObjectUpdateID > %llu) AND (MediaItem.MediaType IN (%s)) AND (Shared = "
                "1)%s%s;",
          theID, theTypes.c_str(), anOrderBy.c_str(), aLimit.c_str());
      aPair->mCountQuery = sqlite3_mprintf(
          "SELECT COUNT(*) FROM MediaItem WHERE (MediaItem.ObjectUpdateID > %llu) AND (MediaItem.MediaType IN (%s)) "
          "AND (Shared = 1);",
          theID, theTypes.c_str());
      break;
    }
    case 12: {
      unsigned long long theID = 0;
      if (!ParseUpdateID(aParser, "upnp:containerUpdateID", &theID)) break;
      theRepoint(f.mShortcut);
      // Containers have a Name instead of a Title; the alias gives the rows and the title order
      // the column they expect.
      aPair->mQuery = sqlite3_mprintf(
          "SELECT *, Name As Title FROM ContainerItem WHERE NOT (ContainerUpdateID ISNULL) AND (ContainerUpdateID > "
          "%llu)%s%s;",
          theID, theTitleOrder.c_str(), aLimit.c_str());
      aPair->mCountQuery = sqlite3_mprintf(
          "SELECT COUNT(*) FROM ContainerItem WHERE NOT (ContainerUpdateID ISNULL) AND (ContainerUpdateID > %llu)",
          theID);
      break;
    }
    default: break;
  }
  // The form is returned even if its case ended early on an unusable value. No query has been set
  // then, so the form number alone does not mean that there is one to run.
  return theForm;
}
