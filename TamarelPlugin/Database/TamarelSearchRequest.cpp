// Search requests: who may search, the choice between a known form's query and the generic query, and
// the turning of generic rows into candidates (one per view the object appears in), each tested
// against the criteria and, inside the requested page, answered with its own parent.
#include <string.h>

#include <map>
#include <memory>
#include <vector>

#include "ILibString.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "TamarelSearch.h"
#include "yrLatin1.h"
#include "yrLog.h"

// Answers a search in two stages. PerformSearch parses the criteria, picks a query and returns an
// executed cursor that owns the parser; HandleSearch checks the requester first, then turns the
// cursor's rows into published objects. Rows of an optimized query go out as they come, with the
// total taken from a count query. Rows of the generic query are expanded by RowCandidates,
// narrowed by SearchScope, then tested, counted and paged in HandleSearch. That path depends on
// candidate order staying the same between an item's two reads, because it pairs them by position.
void TamarelSearchOptimizer_Delete(TamarelSearchOptimizer* anOptimizer) { delete anOptimizer; }

namespace {

// Reported both when the requester may not search and when the criteria do not parse, so mError
// alone does not tell the two apart.
constexpr int kSearchRefused = 708;

// One candidate of a generic row: the object as it appears under one view.
struct Candidate {
  // mRootID holds the view and mID the object; entries computed from values are identified by
  // their names instead of by mID.
  TamarelObjectLocator mLocator;
  bool mfDynamic = false;  // an entry computed from values (attribute, letter range, date)
};

// Gives null when the row has no value under that name, which lets one function read rows of
// different column sets.
const char* RowText(yrSQLiteResultCursor* aCursor, const char* aName) {
  unsigned theIndex = 0;
  return aCursor->HasFieldNotNull(aName, &theIndex) ? aCursor->GetField(theIndex) : nullptr;
}

// A missing value reads as 0, so a folder at the top has parent key 0; SearchScope::FolderWithin
// relies on that to end its test.
int64_t RowInt(yrSQLiteResultCursor* aCursor, const char* aName) {
  unsigned theIndex = 0;
  return aCursor->HasFieldNotNull(aName, &theIndex) ? aCursor->GetField_RowID(theIndex) : 0;
}

// The index views' range of a value ("A-C", "#", "*"); null when the index has no entry for it.
const char* RangeOf(const TamarelObjectLocator& aBrowsed, int anIndexKey, const yrCString& aValue) {
  // Without a set, or with an empty index, an object simply gets no letter-index candidate; its
  // other candidates are unaffected.
  if (!aBrowsed.mByInfoSet) return nullptr;
  yrRef<TamarelByInfo> theIndex = aBrowsed.mByInfoSet->Get(anIndexKey);
  if (!theIndex || theIndex->GetCount() == 0) return nullptr;
  return theIndex->GetEntryName(aValue);
}

// The returned reference points into the vector, so it must be filled in before the next candidate
// is added: growth can move the elements.
Candidate& NewCandidate(std::vector<Candidate>* aList, int64_t aRootID, bool afContainer) {
  aList->emplace_back();
  Candidate& c = aList->back();
  c.mLocator.mRootID = aRootID;
  c.mLocator.mfContainer = afContainer;
  c.mLocator.mfParentIDSet = true;
  return c;
}

// A letter-index container ("MI") of the view anIndexID: a range (level 1) or a value in the range
// aByIDName (level 2).
void AddIndexCandidate(std::vector<Candidate>* aList, int64_t anIndexID, int aLevel, const yrCString& aByIDName,
                       const yrCString& aName) {
  // For a range both names are the range, such as "A-C" and "A-C" at level 1; for a value they
  // differ, such as "A-C" and "Blue" at level 2. SearchScope::Below tells the two apart by the
  // level.
  Candidate& c = NewCandidate(aList, anIndexID, true);
  c.mfDynamic = true;
  c.mLocator.mfDynamicContainer = true;
  c.mLocator.mByIDLevel = aLevel;
  c.mLocator.mByIDName = aByIDName;
  c.mLocator.mName = aName;
  c.mLocator.SetMarker("MI");
}

// The candidates of one generic row: the object as it appears under each view (see the query's parts),
// in the order they are answered. Reads the row's columns by name: an item's narrow row and its whole
// row give the same candidates, though only the whole row names the folder its My views list it under.
void RowCandidates(TamarelDataBase* aDB, const yrCString& anUnknown, const TamarelObjectLocator& aBrowsed,
                   const yrCString& aDBMonth, yrSQLiteResultCursor* aCursor, std::vector<Candidate>* aList) {
  // The caller reuses one vector across rows, so an early return below must leave it empty and not
  // holding the previous row's candidates.
  aList->clear();
  TamarelConfig* aConfig = aDB->GetConfig();
  yrCString theCategory(RowText(aCursor, "Cat"));
  const char* theTitle = RowText(aCursor, "Title");
  const yrCString theTitleText(theTitle);
  const int64_t theContainerKey = RowInt(aCursor, "ContainerKey");
  const int64_t theParentKey = RowInt(aCursor, "ParentKey");

  if (theCategory.Equals("media")) {
    const int theType = static_cast<int>(RowInt(aCursor, "MediaType"));
    const int64_t theKey = RowInt(aCursor, "MediaKey");
    // An item's candidates share key and type and differ in view, marker and names. HandleSearch
    // matches the narrow row's list to the whole row's by index, so a condition for adding one
    // must not depend on a column that the narrow row lacks.
    auto theItem = [&](int64_t aRootID, const char* aMarker) -> Candidate& {
      Candidate& c = NewCandidate(aList, aRootID, false);
      c.mLocator.mID = theKey;
      c.mLocator.mMediaType = theType;
      c.mLocator.SetMarker(aMarker);
      return c;
    };
    if (aConfig->AllMediaEnabled()) theItem(kContainer_AllMedia_ID, "AM");
    if (theType == kMediaType_Audio && aConfig->MusicEnabled()) {
      theItem(kContainer_AllMusics_ID, "AL");
      theItem(kContainer_MyMusics_ID, "MY").mLocator.mParentID = theParentKey;
      // Ties each attribute column to its plain view and its letter-index view, so one loop adds
      // both kinds of candidate.
      static const struct {
        const char* mColumn;
        int mView;
        int mIndex;
      } kAttributes[] = {{"Album", kContainer_MusicAlbum_ID, kContainer_MusicAlbumIndex_ID},
                         {"Creator", kContainer_MusicArtist_ID, kContainer_MusicArtistIndex_ID},
                         {"Genre", kContainer_MusicGenre_ID, kContainer_MusicGenreIndex_ID}};
      for (const auto& a : kAttributes) {
        const char* theValue = RowText(aCursor, a.mColumn);
        // An item without the attribute is filed under the unknown entry's name, so it still
        // appears in the album, artist and genre views.
        const yrCString theName = theValue != nullptr ? yrCString(theValue) : anUnknown;
        theItem(a.mView, "MM").mLocator.mName = theName;
        const char* theRange = RangeOf(aBrowsed, a.mIndex, theName);
        if (theRange == nullptr) continue;
        Candidate& c = theItem(a.mIndex, "MI");
        // Level 3 is an item inside an entry: with album "Blue" in range "A-C", the range is level
        // 1, the entry "Blue" level 2 and the track level 3. mByIDName keeps the range and
        // mByIDEntryName the entry.
        c.mLocator.mByIDLevel = 3;
        c.mLocator.mByIDName = theRange;
        c.mLocator.mByIDEntryName = theName;
        c.mLocator.mName = theName;
      }
    }
    const char* theDate = RowText(aCursor, "MediaDateTime");
    // The first seven characters are the month: "2009-05-17" gives "2009-05". An item with a
    // missing or empty date is filed under the month of the database's own timestamp.
    const yrCString theMonth = (theDate != nullptr && *theDate != '\0') ? yrCString(theDate).Left(7) : aDBMonth;
    static const struct {
      int mType;
      bool (TamarelConfig::*mEnabled)() const;
      int mAll, mDate, mMy;
    } kKinds[] = {{kMediaType_Video, &TamarelConfig::VideoEnabled, kContainer_AllVideos_ID, kContainer_VideoDate_ID,
                   kContainer_MyVideos_ID},
                  {kMediaType_Image, &TamarelConfig::PictureEnabled, kContainer_AllPictures_ID,
                   kContainer_PictureDate_ID, kContainer_MyPictures_ID}};
    for (const auto& k : kKinds) {
      if (theType != k.mType || !(aConfig->*k.mEnabled)()) continue;
      theItem(k.mAll, "AL");
      // A date that does not yield a valid container name costs the item its date candidate alone;
      // it stays in the complete and My views.
      if (TamarelHelper::IsDateContainerName(theMonth.c_str())) theItem(k.mDate, "YD").mLocator.mName = theMonth;
      theItem(k.mMy, "MY").mLocator.mParentID = theParentKey;
    }
  } else if (theCategory.Equals("myfolder")) {
    static const struct {
      bool (TamarelConfig::*mEnabled)() const;
      int mMy;
      int mType;
    } kFolders[] = {{&TamarelConfig::MusicEnabled, kContainer_MyMusics_ID, kMediaType_Audio},
                    {&TamarelConfig::VideoEnabled, kContainer_MyVideos_ID, kMediaType_Video},
                    {&TamarelConfig::PictureEnabled, kContainer_MyPictures_ID, kMediaType_Image}};
    // One folder can give up to three candidates, for instance one under My Musics and one under
    // My Pictures when it holds shared media of both types.
    for (const auto& f : kFolders) {
      // Only where the view lists the folder.
      if (!(aConfig->*f.mEnabled)() || !aDB->IsFolderListed(theContainerKey, f.mType)) continue;
      Candidate& c = NewCandidate(aList, f.mMy, true);
      c.mLocator.mID = theContainerKey;
      c.mLocator.mParentID = theParentKey;
      c.mLocator.SetMarker("MY");
    }
  } else if (theCategory.Equals("byalbum") || theCategory.Equals("byartist") || theCategory.Equals("bygenre")) {
    // The title is the entry's name and its whole identity here, so a row without one gives no
    // candidate.
    if (theTitle == nullptr) return;
    const int theView = theCategory.Equals("byalbum")   ? kContainer_MusicAlbum_ID
                        : theCategory.Equals("bygenre") ? kContainer_MusicGenre_ID
                                                        : kContainer_MusicArtist_ID;
    // Relies on the index view constants following the same order and spacing as the plain view
    // constants: a view two past the album view maps to the index two past the album index.
    // Renumbering one group without the other would send entries to the wrong index.
    const int theIndex = theView - kContainer_MusicAlbum_ID + kContainer_MusicAlbumIndex_ID;
    Candidate& c = NewCandidate(aList, theView, true);
    c.mfDynamic = true;
    c.mLocator.mfDynamicContainer = true;
    c.mLocator.mName = theTitleText;
    c.mLocator.SetMarker("MM");
    const char* theRange = RangeOf(aBrowsed, theIndex, theTitleText);
    if (theRange != nullptr) AddIndexCandidate(aList, theIndex, 2, theRange, theTitleText);
  } else if (theCategory.Equals("byalbumindex") || theCategory.Equals("byartistindex") ||
             theCategory.Equals("bygenreindex")) {
    if (theTitle == nullptr) return;
    const int theIndex = theCategory.Equals("byalbumindex")    ? kContainer_MusicAlbumIndex_ID
                         : theCategory.Equals("byartistindex") ? kContainer_MusicArtistIndex_ID
                                                               : kContainer_MusicGenreIndex_ID;
    // The row's title is the range itself, so it serves as both range and name.
    AddIndexCandidate(aList, theIndex, 1, theTitleText, theTitleText);
  } else if (theCategory.StartsWith("byyear_") || theCategory.StartsWith("bymonth_")) {
    if (theTitle == nullptr || !TamarelHelper::IsDateContainerName(theTitle)) return;
    // The category's ending picks the view: "bymonth_video" goes to the video dates and
    // "bymonth_picture" to the picture dates. Another ending gives no candidate.
    const bool theVideo = theCategory.EndsWith("_video");
    if (!theVideo && !theCategory.EndsWith("_picture")) {
      _yrAssert("Unknown category", __FILE__, __LINE__);
      return;
    }
    Candidate& c = NewCandidate(aList, theVideo ? kContainer_VideoDate_ID : kContainer_PictureDate_ID, true);
    c.mfDynamic = true;
    c.mLocator.mfDynamicContainer = true;
    c.mLocator.mName = theTitleText;
    c.mLocator.mfIsYearContainer = theCategory.StartsWith("byyear_");
    c.mLocator.SetMarker("YD");
  } else if (theCategory.Equals("root") || theCategory.Equals("second")) {
    if (theContainerKey < kContainer_Root_ID || theContainerKey > kContainer_LastBuiltinContainer_ID) return;
    // A built-in view is rooted at the root container and not at itself, which is why
    // SearchScope::Below compares such candidates by mID and the others by mRootID.
    Candidate& c = NewCandidate(aList, kContainer_Root_ID, true);
    c.mLocator.mID = theContainerKey;
    // A "root" row hangs directly from the root whatever its ParentKey holds; a "second" row takes
    // its parent from that column.
    c.mLocator.mParentID = theCategory.Equals("root") ? static_cast<int64_t>(kContainer_Root_ID) : theParentKey;
    c.mLocator.SetMarker("BI");
  } else {
    _yrAssert("Unknown category", __FILE__, __LINE__);
    // The list stays empty here, so HandleSearch skips the row and the search goes on.
    yrLogError(kTamarelDB_LogModule, "HandleSearch: unknown category '%s'\n", theCategory.c_str());
    return;
  }
}

// Looser than ==, so an item can match an entry whose name is spelled differently; Below then
// copies the entry's spelling into the candidate.
bool SameValue(const yrCString& aLeft, const yrCString& aRight) {
  return yrLatin1_Equal(aLeft.c_str(), aLeft.GetLength(), aRight.c_str(), aRight.GetLength());
}

// A Search below a container answers what a walk of Browse below it lists: the candidates of a row that
// lie below the searched container stay, as they appear there (an entry's items under the entry's name as
// the container has it, whatever their own spelling); the others go.
class SearchScope {
public:
  SearchScope(TamarelDataBase* aDB, const TamarelObjectLocator& aContainer) : mDB(aDB), mContainer(aContainer) {
    mfRoot = aContainer.mfContainer && aContainer.mID == kContainer_Root_ID && aContainer.HasMarker("BI");
  }
  void Keep(std::vector<Candidate>* aList) {
    // Everything lies below the root, so the list passes through untouched.
    if (mfRoot) return;
    // Survivors keep their relative order, which HandleSearch needs when it pairs the two lists of
    // an item by index.
    std::vector<Candidate> theKept;
    for (Candidate& c : *aList)
      if (Below(&c)) theKept.push_back(std::move(c));
    aList->swap(theKept);
  }

private:
  // Decides by the searched container's marker, and may rewrite the candidate's names to the
  // container's spelling; it does so just before accepting, so a rejected candidate is unchanged.
  bool Below(Candidate* c) {
    const TamarelObjectLocator& b = mContainer;
    TamarelObjectLocator& l = c->mLocator;
    // An item or a playlist has nothing below it in this search, so the result is empty.
    if (!b.mfContainer || b.mfPlaylist) return false;
    // A fixed view: every view below it, and what those list.
    if (b.HasMarker("BI") && b.mID >= kContainer_Root_ID && b.mID <= kContainer_LastBuiltinContainer_ID) {
      // The searched view is excluded from its own results; views nested in it are kept.
      if (l.HasMarker("BI")) return l.mID != b.mID && TamarelViewWithin(l.mID, b.mID);
      return TamarelViewWithin(l.mRootID, b.mID);
    }
    // From here on the container belongs to a single view. An album entry therefore takes an
    // item's album candidate and leaves the same item's artist or all-media candidates out.
    if (l.mRootID != b.mRootID) return false;
    if (b.HasMarker("MM")) {
      if (l.mfContainer || !SameValue(l.mName, b.mName)) return false;
      l.mName = b.mName;
      return true;
    }
    if (b.HasMarker("MI")) {
      if (!l.HasMarker("MI") || l.mByIDName != b.mByIDName) return false;
      // A range such as "A-C" keeps its entries (level 2) and their items (level 3), but not
      // itself (level 1).
      if (b.mByIDLevel == 1) return l.mByIDLevel >= 2;
      // Below an entry there are just items, so the entry's own container candidate is dropped.
      if (l.mfContainer || !SameValue(l.mByIDEntryName, b.mName)) return false;
      l.mName = l.mByIDEntryName = b.mName;
      return true;
    }
    if (b.HasMarker("YD")) {
      if (!l.HasMarker("YD")) return false;
      // A name without a dash is a year. Searching "2009" keeps the month container "2009-05" and
      // the items filed in it; the appended dash keeps "2009" itself out. Searching "2009-05"
      // keeps that month's items.
      const bool theYear = b.mName.Find('-') == yrCString::npos;
      if (theYear) return l.mName.StartsWith((b.mName + "-").c_str());
      return !l.mfContainer && l.mName == b.mName;
    }
    if (b.HasMarker("MY")) {
      if (!l.HasMarker("MY")) return false;
      // A sub-folder at any depth, or an item of the folder or of one below it.
      return l.mfContainer ? (l.mID != b.mID && FolderWithin(l.mID)) : FolderWithin(l.mParentID);
    }
    return false;
  }

  // Whether folder aFolder is the searched folder or lies below it (its chain names it).
  bool FolderWithin(int64_t aFolder) {
    if (aFolder == mContainer.mID) return true;
    // Key 0 means the folder has no parent, so there is no chain to look up.
    if (aFolder <= 0) return false;
    // Rows often share a parent folder; remembering the answer, negative ones included, saves a
    // query for each repeat.
    auto theFound = mFolders.find(aFolder);
    if (theFound != mFolders.end()) return theFound->second;
    yrCString theChain;
    // CPath lists folder keys between commas. Looking for ",12," with both commas finds 12 in
    // ",3,12,40," but not in ",3,112,". A failed read counts as not below.
    const bool theBelow =
        mDB->GetStringAt(&theChain, 0, "SELECT CPath FROM ContainerItem WHERE ContainerKey = %lld;",
                         static_cast<long long>(aFolder)) &&
        theChain.Find(yrCString::MakeFormat(",%lld,", static_cast<long long>(mContainer.mID)).c_str()) != yrCString::npos;
    mFolders[aFolder] = theBelow;
    return theBelow;
  }

  TamarelDataBase* mDB;
  // Held by reference, so the searched locator must outlive the scope.
  const TamarelObjectLocator& mContainer;
  bool mfRoot = false;
  std::map<int64_t, bool> mFolders;  // folder: below the searched one
};

}  // namespace

// Used by RowCandidates so that a search offers a folder just under the views that show it. A
// failed query counts as not listed.
bool TamarelDataBase::IsFolderListed(int64_t aFolder, int aMediaType) {
  // A top folder is listed under every My view; a folder below it where it holds that view's media at any
  // depth, as the folder's listing tests its sub-folders.
  uint32_t theListed = 0;
  // The CPath range is a prefix test that can use an index. The upper bound replaces the folder's
  // final comma with '-', the next character after ',' in ASCII: for ",3,12," it covers ",3,12,"
  // up to but not including ",3,12-", so ",3,12,40," is inside and ",3,120," is not.
  return GetUInt32At(&theListed, 0,
                     "SELECT COUNT(*) FROM ContainerItem AS C WHERE (C.ContainerKey = %lld) AND (C.Shared = 1) AND "
                     "((C.ParentKey IS NULL) OR EXISTS (SELECT 1 FROM MediaItem AS I WHERE (I.MediaType = %d) AND "
                     "(I.CPath >= C.CPath) AND (I.CPath < SUBSTR(C.CPath, 1, LENGTH(C.CPath) - 1) || '-') AND "
                     "(I.Shared = 1)));",
                     static_cast<long long>(aFolder), aMediaType) &&
         theListed != 0;
}

bool TamarelDataBase::SearchAllowed(const char* anObjectID, const char* aUserAgent) {
  // A search of the object "0" is open to every client; for other objects the user agent decides.
  if (anObjectID != nullptr && strcmp(anObjectID, "0") == 0) return true;
  if (ILibUserAgentHas(aUserAgent, "Xbox/")) return true;
  // "Windows" alone is not enough: one of the three further tokens must be present too.
  return ILibUserAgentHas(aUserAgent, "Windows") &&
         (ILibUserAgentHas(aUserAgent, "9x)") || ILibUserAgentHas(aUserAgent, "NT/5.1)") ||
          ILibUserAgentHas(aUserAgent, "Windows-Media-Player/"));
}

// Returns an executed cursor with the parser as its user data, or null. Null comes with mError set
// for criteria that do not parse; a failed count, a missing query or a failed execution returns
// null without setting it here.
std::unique_ptr<yrSQLiteResultCursor> TamarelDataBase::PerformSearch(TamarelBrowsedObjectLocator* aLocator,
                                                                     TamarelBrowserInfo* anInfo,
                                                                     uint32_t* aTotalMatched, bool* afOptimized) {
  uint32_t theTotalStore = 0;
  // Callers may pass null for either output; the outputs get their defaults first, so each early
  // return leaves them defined.
  uint32_t* theTotal = aTotalMatched != nullptr ? aTotalMatched : &theTotalStore;
  *theTotal = 0;
  if (afOptimized != nullptr) *afOptimized = false;
  yrCString theLimit, theMediaOrder, theContainerOrder;
  GetOrderByLimitPart(anInfo->mSortingInfo, anInfo->mStartingIndex, anInfo->mRequestedCount, &theLimit, &theMediaOrder,
                      &theContainerOrder);
  const char* theCriteria = anInfo->mCDSQuery != nullptr ? anInfo->mCDSQuery->mSearchCriteria : nullptr;
  auto theParser = std::make_unique<TamarelSearchParser>(this, mUnknownEntryName, yrCString(theCriteria));
  if (!theParser->Parse()) {
    yrLogInfo(kTamarelDB_LogModule, "PerformSearch: invalid search criteria\n");
    anInfo->mError = kSearchRefused;
    return nullptr;
  }
  // A creator sort needs the attribute columns as much as a creator filter does.
  const bool theAttributes =
      WantsAttributes(anInfo) || theParser->HasAttributeCriteria() || (anInfo->mSortingInfo & 0x7Fu) == kSortOrder_Creator;
  theParser->mTotalMatches = theTotal;
  // Built on the first search that needs it and kept for later ones; with the setting off, the
  // query choice below receives null.
  if (mfSearchOptimizerEnabled && !mSearchOptimizer) mSearchOptimizer.reset(new TamarelSearchOptimizer(this));
  TamarelSearchQueryPair thePair;
  const int theForm = TamarelSearch_GetBestQuery(this, &thePair, aLocator,
                                                 mfSearchOptimizerEnabled ? mSearchOptimizer.get() : nullptr,
                                                 theParser.get(), theAttributes, anInfo->mSortingInfo, theMediaOrder,
                                                 theLimit);
  if (theForm < 0) aLocator->mCurrent.mByInfoSet = aLocator->mBrowsed.mByInfoSet;
  // The finished texts hold client values already quoted: they are run as they are.
  if (thePair.mCountQuery != nullptr) {
    uint32_t theCount = 0;
    // The text goes in as the argument of "%s", so a percent sign in a client's value, as in
    // "100%", is not read as a format directive. A failed main count ends the search.
    if (!GetUInt32At(&theCount, 0, "%s", thePair.mCountQuery)) return nullptr;
    uint32_t theExtra = 0;
    // The extra count is a supplement: if it is absent or fails, the main count stands alone.
    if (thePair.mCountQueryExtra != nullptr && GetUInt32At(&theExtra, 0, "%s", thePair.mCountQueryExtra))
      theCount += theExtra;
    *theTotal = theCount;
  }
  // The total may already be set at this point, even though no cursor is returned.
  if (thePair.mQuery == nullptr) return nullptr;
  if (afOptimized != nullptr) *afOptimized = thePair.mfOptimizedQuery;
  auto theCursor = std::make_unique<yrSQLiteResultCursor>(this);
  if (!theCursor->Execute(thePair.mQuery)) return nullptr;
  // Ownership of the parser passes to the cursor, which frees it through the given function.
  // Releasing it after Execute has succeeded means the failure return above still frees it through
  // the unique_ptr.
  theCursor->SetUserData(theParser.release(), &TamarelSearchParser_Delete);
  return theCursor;
}

void TamarelDataBase::HandleSearch(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) {
  // The request's object ID takes precedence; the browsed locator's is the fallback, so the
  // permission check has an ID to test in both cases.
  const char* theObjectID = (anInfo->mCDSQuery != nullptr && anInfo->mCDSQuery->mObjectID != nullptr)
                                ? anInfo->mCDSQuery->mObjectID
                                : aLocator->mBrowsed.mObjectIDStr.c_str();
  if (!SearchAllowed(theObjectID, anInfo->mUserAgent)) {
    anInfo->mError = kSearchRefused;
    return;
  }
  ChildCountScope theChildCounts(this);
  uint32_t theTotal = 0;
  bool theOptimized = false;
  auto theCursor = PerformSearch(aLocator, anInfo, &theTotal, &theOptimized);
  if (!theCursor) {
    yrLogInfo(kTamarelDB_LogModule, "PerformSearch: theCursor is NULL\n");
    return;
  }
  if (mBrowser == nullptr) return;
  // Child counts need both the database setting and a request that asks for them in its filter.
  const bool theChildCount = mfComputeChildCount && (anInfo->mCDSQuery != nullptr) &&
                             ((anInfo->mCDSQuery->mFilterInfo & kCDSFilter_ChildCount) != 0);
  IPRequestInfo* theIPInfo = (anInfo->mCDSQuery != nullptr) ? &anInfo->mCDSQuery->mIPInfo : nullptr;
  TamarelPathCache thePathCache;
  // The value returned here is added to the total that either branch reports at its end, so this
  // call has to come before objects are added.
  const uint32_t theKept = CDS_AdjustTotalMatched(anInfo->mResponseHandler, anInfo->mStartingIndex);

  // The query has already applied the criteria and the page limit, so each row becomes one object
  // without further tests, and the total comes from the count query.
  if (theOptimized) {
    yrLogTimingScope theTiming(kyrLog_Debug, kTamarelDB_LogModule, "HandleSearch optimized");
    while (theCursor->Next()) {
      CDSObject* theObject = CDSObject_New();
      if (theObject == nullptr) break;
      mBrowser->SetBrowseChildrenFields(theObject, anInfo->mCDSQuery, theIPInfo, aLocator, theCursor.get(),
                                        theChildCount, &thePathCache);
      CDS_AddAndDeleteCDSObject(anInfo->mCDSQuery, theObject, anInfo->mResponseHandler);
    }
    CDS_AdjustTotalMatched(anInfo->mResponseHandler, theTotal + theKept);
    return;
  }

  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelDB_LogModule, "HandleSearch not optimized");
  // Borrowed from the cursor, so it is valid just as long as theCursor lives.
  auto* theParser = static_cast<TamarelSearchParser*>(theCursor->GetUserData());
  // Building identifiers for each candidate is extra work, done just when the criteria test an ID
  // or a reference ID.
  const bool theNeedIDs = theParser->UsesProperty(kTamarelSearch_ID) || theParser->UsesProperty(kTamarelSearch_RefID);
  // Both 0 and the largest 32-bit value ask for everything from the starting index on.
  const bool theUnbounded = anInfo->mRequestedCount == 0 || anInfo->mRequestedCount == 0xFFFFFFFFu;
  const TamarelObjectLocator& theBrowsed = aLocator->mBrowsed;
  SearchScope theScope(this, theBrowsed);
  const yrCString theDBMonth = mDBDateTimeStr.Left(7);
  // theMatches counts fitting candidates inside and outside the page and gives the total;
  // theAnswered counts objects actually sent.
  uint32_t theMatches = 0;
  uint32_t theAnswered = 0;
  std::vector<Candidate> theCandidates, theWholeCandidates;
  mLastGenericSearchRows = 0;
  while (theCursor->Next()) {
    ++mLastGenericSearchRows;
    RowCandidates(this, mUnknownEntryName, theBrowsed, theDBMonth, theCursor.get(), &theCandidates);
    theScope.Keep(&theCandidates);
    // Checked before the row's values are read, so a row outside the searched container costs
    // little.
    if (theCandidates.empty()) continue;
    TamarelSearchRow theRow;
    theParser->ReadRow(theCursor.get(), &theRow);
    // An item's candidates differ by their identifiers alone: criteria that do not test those decide
    // them all at once. An item answered in the page is described from its whole row, read then.
    const bool theItem = !theCandidates.front().mLocator.mfContainer;
    // -1 is undecided, 0 does not fit, 1 fits. The first candidate's test sets it and the item's
    // other candidates reuse it; containers leave it at -1 and are tested one by one.
    int theItemFits = -1;
    // Shared by the row's candidates, so an item answered under several views has its whole row
    // read once.
    std::unique_ptr<yrSQLiteResultCursor> theWhole;
    for (size_t i = 0; i < theCandidates.size(); ++i) {
      const Candidate& c = theCandidates[i];
      if (theItem && !theNeedIDs && theItemFits >= 0) {
        if (theItemFits == 0) break;
      } else {
        // The class the candidate is published with: an item's from its type, a container's from its view.
        yrCString theClass;
        if (c.mLocator.mfContainer) {
          // Worked on as a copy because the candidate's own locator is used unchanged in the
          // answer.
          TamarelObjectLocator theInfo = c.mLocator;
          TamarelHelper::FetchMediaInfo(&theInfo);
          theClass = yrCString("object.") + (theInfo.mMediaClass != nullptr ? theInfo.mMediaClass : "container");
        }
        yrCString theID, theRefID;
        if (theNeedIDs) {
          TamarelObjectLocator theIDs = c.mLocator;
          TamarelHelper::FetchItemObjectID(&theIDs);
          theID = theIDs.mObjectIDStr;
          theRefID = TamarelHelper::GetObjectIDRef(&c.mLocator);
        }
        const bool theFits = theParser->Search(theRow, theRefID.c_str(), theID.c_str(),
                                               c.mLocator.mfContainer ? theClass.c_str() : nullptr);
        if (theItem && !theNeedIDs) theItemFits = theFits ? 1 : 0;
        if (!theFits) continue;
      }
      // Tested before the count goes up, so theMatches is the candidate's zero-based position.
      // With start 10 and count 5, positions 10 to 14 are answered and later ones are just
      // counted. An item that cannot be read does not use up a place, so the next match fills it.
      const bool theInPage = theMatches >= anInfo->mStartingIndex && (theUnbounded || theAnswered < anInfo->mRequestedCount);
      ++theMatches;
      if (!theInPage) continue;
      yrSQLiteResultCursor* theSource = theCursor.get();
      const Candidate* theCandidate = &c;
      if (theItem) {
        if (!theWhole) {
          char* theQuery = TamarelSearch_GetGenericSearchItemQuery(c.mLocator.mID);
          theWhole = std::make_unique<yrSQLiteResultCursor>(this);
          const bool theRead = theQuery != nullptr && theWhole->Execute(theQuery) && theWhole->Next();
          // Needed on both outcomes; sqlite3_free accepts null, so a query that could not be built
          // needs no separate case.
          sqlite3_free(theQuery);
          if (!theRead) {
            yrLogError(kTamarelDB_LogModule, "HandleSearch: item %lld not read\n",
                       static_cast<long long>(c.mLocator.mID));
            // Drops the cursor that has no row, so the item's next candidate tries the read again
            // instead of using it. The match stays in the total.
            theWhole.reset();
            continue;
          }
          // Runs the same expansion and scope as the narrow row did, so index i names the same
          // view in both lists.
          RowCandidates(this, mUnknownEntryName, theBrowsed, theDBMonth, theWhole.get(), &theWholeCandidates);
          theScope.Keep(&theWholeCandidates);
        }
        // Covers a second read that yields fewer candidates than the first, for instance because
        // the item changed in between.
        if (i >= theWholeCandidates.size()) continue;
        theSource = theWhole.get();
        theCandidate = &theWholeCandidates[i];
      }
      CDSObject* theObject = CDSObject_New();
      if (theObject == nullptr) break;
      // Dresses the candidate as a browse result, so the code that fills in browsed children can
      // describe it: mBrowsed is the searched container with its dynamic flags reset for this
      // candidate, and mCurrent is the candidate.
      TamarelBrowsedObjectLocator theAnswer;
      theAnswer.mQueryType = 0;
      theAnswer.mBrowsed = theBrowsed;
      theAnswer.mBrowsed.mfDynamicContent = theCandidate->mfDynamic;
      theAnswer.mBrowsed.mfDynamicContainer = false;
      theAnswer.mBrowsed.mfIsYearContainer = false;
      theAnswer.mCurrent = theCandidate->mLocator;
      // RowCandidates leaves the index set unset in its locators, so the searched container's set
      // is supplied here.
      theAnswer.mCurrent.mByInfoSet = theBrowsed.mByInfoSet;
      {
        // The parent's ID is derived from the object's own, so that is built first, on a copy.
        TamarelObjectLocator theParent = theCandidate->mLocator;
        TamarelHelper::FetchItemObjectID(&theParent);
        theAnswer.mCurrent.mParentIDStr = TamarelHelper::GetParentObjectID(&theParent);
      }
      mBrowser->SetBrowseChildrenFields(theObject, anInfo->mCDSQuery, theIPInfo, &theAnswer, theSource, theChildCount,
                                        &thePathCache);
      // Results of one search can lie in different containers, so each object carries its own
      // parent's ID; the list is created first if filling in the fields left none.
      if (theObject->mPropertyList == nullptr) theObject->mPropertyList = yrPropertyList_New();
      yrPropertyList_SetString(theObject->mPropertyList, kCDSTag_ParentID, theAnswer.mCurrent.mParentIDStr.c_str());
      CDS_AddAndDeleteCDSObject(anInfo->mCDSQuery, theObject, anInfo->mResponseHandler);
      ++theAnswered;
    }
  }
  // The loop reads to the last row even after the page is full, because this total has to include
  // the matches beyond it.
  CDS_AdjustTotalMatched(anInfo->mResponseHandler, theMatches + theKept);
  yrLogDebug(kTamarelDB_LogModule, "HandleSearch: %u rows, %u matches\n", mLastGenericSearchRows, theMatches);
}
