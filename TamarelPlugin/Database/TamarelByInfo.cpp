// Letter indexes of the music attributes.
#include "TamarelByInfo.h"

#include <string.h>

#include "TamarelBrowserView.h"
#include "TamarelContainerTable.h"
#include "TamarelHelper.h"
#include "yrLog.h"
#include "yrSQLiteDB.h"

namespace {
// Derived from the array itself, so the limit follows its size. Load needs at most 28 entries: 26
// single letters, "#" and "*".
constexpr uint32_t kMaxEntries = sizeof(TamarelByInfoIndex::mArray) / sizeof(TamarelByInfoEntry);
}

yrRef<TamarelByInfo> TamarelByInfo::New(yrSQLiteDB* aDB, const char* anAttributeName, uint32_t aClusterSize) {
  // The constructor only stores its arguments; Load fills the index before the reference is handed
  // out, so callers of New get an index that has already been read.
  yrRef<TamarelByInfo> theInfo(new TamarelByInfo(aDB, anAttributeName, aClusterSize));
  theInfo->Load();
  return theInfo;
}

TamarelByInfo::TamarelByInfo(yrSQLiteDB* aDB, const char* anAttributeName, uint32_t aClusterSize)
    : mDB(aDB), mAttributeName(anAttributeName), mClusterSize(aClusterSize) {}

void TamarelByInfo::AddNamedEntry(const char* aName, uint32_t aCount) {
  // An entry beyond the array is dropped silently, and its values then belong to no entry.
  if (mInfo.mCount >= kMaxEntries) return;
  TamarelByInfoEntry& theEntry = mInfo.mArray[mInfo.mCount++];
  // The name field holds three characters and the terminator, just enough for "A-C". strncpy
  // writes no terminator when it cuts a name, hence the explicit one below.
  strncpy(theEntry.mEntryName, aName, sizeof(theEntry.mEntryName) - 1);
  theEntry.mEntryName[sizeof(theEntry.mEntryName) - 1] = '\0';
  theEntry.mEntryCount = aCount;
}

void TamarelByInfo::AddEntry(char aFirstLetter, char aLastLetter, uint32_t aCount) {
  // A zero first letter means that no range was open when aLastLetter alone passed the cluster
  // size; the entry then gets the single-letter name.
  if (aFirstLetter == '\0') aFirstLetter = aLastLetter;
  char theName[4] = {aFirstLetter, '\0', '\0', '\0'};
  if (aFirstLetter != aLastLetter) {
    theName[1] = '-';
    theName[2] = aLastLetter;
  }
  AddNamedEntry(theName, aCount);
}

void TamarelByInfo::Load() {
  // Emptied first, so a repeated Load does not append to the old entries, and a null database or a
  // failed query leaves an index with no entries.
  mInfo = TamarelByInfoIndex{};
  if (mDB == nullptr) return;
  // Upper-cased first characters (NULL counts as "U", anything above 128 as 128) with the number of
  // distinct values under each; music attributes of shared items only, so that a hidden item's values
  // name no range. The distinct upper-cased values are made first and then grouped by their first
  // character, which is what counting them per character does, without a distinct count per group.
  auto theTable = yrSQLiteQuery::ExecuteTable(
      mDB, nullptr,
      "SELECT UNICODE(CHAR(MIN(UNICODE(SUBSTR(Value, 1, 1)), 128))) AS Alpha, COUNT(*) FROM (SELECT DISTINCT "
      "IFNULL(UPPER(%s), 'U') AS Value FROM MediaAttribute WHERE (MediaType = 2) AND %s) GROUP BY Alpha;",
      mAttributeName.c_str(), kTamarelAttributeOfSharedItem);
  if (!theTable) return;
  uint32_t theLetters = 0, theDigits = 0, theOthers = 0;
  // theFirst is the start of the open range, '\0' when none is open. With a cluster size of 10,
  // the counts A=4, B=5, C=3, D=15 give 4, 9 and 12, which closes "A-C" with 12; D then passes the
  // size alone and becomes "D" with 15. The merging takes the rows in ascending character order.
  char theFirst = '\0', theLast = '\0';
  unsigned char theCharacter = 0;
  for (unsigned theRow = 0; theRow < theTable->GetRowCount(); ++theRow) {
    // Unsigned, because the code 128 has to compare greater than 'Z' below; in a signed char it
    // would be negative.
    theCharacter = static_cast<unsigned char>(theTable->GetField_UInt32(theRow, 0) & 0xFF);
    const uint32_t theCount = theTable->GetField_UInt32(theRow, 1);
    if (theCharacter >= '0' && theCharacter <= '9') {
      theDigits += theCount;
    } else if (theCharacter >= 'A' && theCharacter <= 'Z') {
      theLetters += theCount;
      // The letter that takes the range over the cluster size still belongs to it.
      if (theLetters > mClusterSize) {
        AddEntry(theFirst, static_cast<char>(theCharacter), theLetters);
        theFirst = '\0';
        theLetters = 0;
      } else if (theFirst == '\0') {
        theFirst = static_cast<char>(theCharacter);
      }
      theLast = static_cast<char>(theCharacter);
    } else {
      theOthers += theCount;
    }
  }
  // Letters left over form a last range, even though it never passed the cluster size. When the
  // final row is a character behind 'Z', theLast supplies the end: E=2, F=1 and then a row 128
  // give "E-F" with 3.
  if (theLetters != 0) AddEntry(theFirst, theCharacter > 'Z' ? theLast : static_cast<char>(theCharacter), theLetters);
  if (theDigits != 0) AddNamedEntry("#", theDigits);
  if (theOthers != 0) AddNamedEntry("*", theOthers);
}

uint32_t TamarelByInfo::GetEntryCount(const char* anEntryName) const {
  if (anEntryName == nullptr) return 0;
  for (uint32_t i = 0; i < mInfo.mCount; ++i)
    if (strcmp(mInfo.mArray[i].mEntryName, anEntryName) == 0) return mInfo.mArray[i].mEntryCount;
  // Load adds no entry with a count of 0, so 0 can only mean an unknown name. ValidateLocator
  // relies on this.
  return 0;
}

const char* TamarelByInfo::GetEntryName(const yrCString& aName) const {
  char theCharacter = aName.GetAt(0);
  // Load counts upper-cased values, so a value is named by its upper-cased first letter as well.
  if (theCharacter >= 'a' && theCharacter <= 'z') theCharacter = static_cast<char>(theCharacter - 'a' + 'A');
  // "#" and "*" are returned by the character alone, whether or not the index has such an entry.
  if (theCharacter >= '0' && theCharacter <= '9') return "#";
  if (theCharacter < 'A' || theCharacter > 'Z') return "*";
  for (uint32_t i = 0; i < mInfo.mCount; ++i) {
    const char* theName = mInfo.mArray[i].mEntryName;
    if (theName[1] == '\0' && theName[0] == theCharacter) return theName;
    // A letter inside a range matches even if it had no values at loading. A letter between two
    // entries, such as E between "D" and "F-H", matches none and ends at the assertion. The
    // returned pointer refers to mInfo, so it is valid only as long as this index.
    if (theName[1] == '-' && theName[0] <= theCharacter && theName[2] >= theCharacter) return theName;
  }
  _yrAssert("theEntryName != NULL", __FILE__, __LINE__);
  return nullptr;
}

yrCString TamarelByInfo::GetLetterRangeForSQL(const char* anEntryName) {
  // The name is checked character by character because its letters go into the SQL text. Alpha is
  // compared as a character here, whereas the column of the same name in Load is a numeric code.
  const size_t theLength = anEntryName != nullptr ? strlen(anEntryName) : 0;
  if (theLength == 1 && anEntryName[0] == '*')
    return yrCString("Alpha NOT BETWEEN '0' AND '9' AND Alpha NOT BETWEEN 'A' AND 'Z'");
  if (theLength == 1 && anEntryName[0] == '#') return yrCString("Alpha BETWEEN '0' AND '9'");
  if (theLength == 1 && anEntryName[0] >= 'A' && anEntryName[0] <= 'Z')
    return yrCString::MakeFormat("Alpha = '%c'", anEntryName[0]);
  // Both ends must lie in A-Z and in ascending order, so "C-A" is refused.
  if (theLength == 3 && anEntryName[1] == '-' && anEntryName[0] >= 'A' && anEntryName[2] <= 'Z' &&
      anEntryName[0] <= anEntryName[2])
    return yrCString::MakeFormat("Alpha BETWEEN '%c' AND '%c'", anEntryName[0], anEntryName[2]);
  _yrAssert("GetLetterRangeForSQL", __FILE__, __LINE__);
  return yrCString();
}

std::unique_ptr<yrSQLiteResultCursor> TamarelByInfo::BrowseRoot(const char* anOrderBy, const char* aLimit) const {
  if (mInfo.mCount == 0 || mDB == nullptr) return nullptr;
  // The first SELECT names the columns for the whole UNION; the later ones only supply values.
  // Entry names are distinct, so UNION merges none of them away.
  yrCString theQuery = TamarelHelper::FormatCString("SELECT %Q AS Title, 0 As DateTime", mInfo.mArray[0].mEntryName);
  for (uint32_t i = 1; i < mInfo.mCount; ++i)
    theQuery = TamarelHelper::FormatCString("%s UNION SELECT %Q, 0", theQuery.c_str(), mInfo.mArray[i].mEntryName);
  // The three parts are joined without a separator, so anOrderBy and aLimit have to begin with a
  // space.
  return yrSQLiteQuery::ExecuteCursor(mDB, nullptr, "%s%s%s", theQuery.c_str(), anOrderBy != nullptr ? anOrderBy : "",
                                      aLimit != nullptr ? aLimit : "");
}

yrCString TamarelByInfo::GetSearchQuery(TamarelDataBase*, const char* aCategoryName) const {
  // Each part begins with UNION ALL, so the text can only follow another SELECT, which must have
  // the same 18 columns in the same order.
  yrCString theQuery;
  for (uint32_t i = 0; i < mInfo.mCount; ++i)
    theQuery += TamarelHelper::FormatCString(
        " UNION ALL SELECT '%q' AS Title, NULL AS Name, 0 As PublishedDate, '' as MediaDateTime, NULL AS MediaKey, "
        "0 AS ContainerKey, 9 AS ParentKey, NULL AS MetaData, NULL AS MediaType, NULL AS ObjectUpdateID, NULL AS "
        "ContainerUpdateID, NULL AS TotalDeletedChildCount, NULL AS Creator, NULL AS Genre, NULL AS Album, 0 AS "
        "Uploading, NULL AS Relations, '%q' AS Cat",
        mInfo.mArray[i].mEntryName, aCategoryName != nullptr ? aCategoryName : "");
  return theQuery;
}

bool TamarelByInfo::ValidateLocator(const TamarelObjectLocator* aLocator) const {
  return aLocator != nullptr && GetEntryCount(aLocator->mByIDName.c_str()) != 0;
}

TamarelByInfoSet::TamarelByInfoSet(yrSQLiteDB* aDB, int aContainerID, uint32_t aClusterSize) {
  // Each index built costs one query over MediaAttribute, so only the Music container gets all
  // three. The references not assigned here stay null.
  const bool theAll = aContainerID == kContainer_Music_ID;
  if (theAll || aContainerID == kContainer_MusicArtistIndex_ID)
    mByArtist = TamarelByInfo::New(aDB, sMediaAttribute_Name[kMediaAttribute_Creator], aClusterSize);
  if (theAll || aContainerID == kContainer_MusicAlbumIndex_ID)
    mByAlbum = TamarelByInfo::New(aDB, sMediaAttribute_Name[kMediaAttribute_Album], aClusterSize);
  if (theAll || aContainerID == kContainer_MusicGenreIndex_ID)
    mByGenre = TamarelByInfo::New(aDB, sMediaAttribute_Name[kMediaAttribute_Genre], aClusterSize);
}

TamarelByInfoSet::~TamarelByInfoSet() {
  mByGenre.Reset();
  mByAlbum.Reset();
  mByArtist.Reset();
}

yrRef<TamarelByInfo> TamarelByInfoSet::Get(int64_t aContainerID) const {
  // A valid key still gives null when the set was built for another container: a set for the
  // artist index has no album index.
  switch (aContainerID) {
    case kContainer_MusicAlbumIndex_ID: return mByAlbum;
    case kContainer_MusicArtistIndex_ID: return mByArtist;
    case kContainer_MusicGenreIndex_ID: return mByGenre;
    default: _yrAssert("", __FILE__, __LINE__); return yrRef<TamarelByInfo>();
  }
}
