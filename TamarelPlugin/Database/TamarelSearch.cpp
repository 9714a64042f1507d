// The search criteria parser of the media database, the evaluator of one candidate, the row tests
// (in code for the generic query, in SQL through UPnPSearch) and the generic query's text.
#include "TamarelSearch.h"

#include <sqlite3.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "yrLog.h"
#include "yrMediaInfo.h"

const TamarelSearchCriteriaInfo sSearchCriteriaInfo[] = {
    {"dc:title", kTamarelSearch_Title, kTamarelSearchKind_Text},
    {"dc:creator", kTamarelSearch_Creator, kTamarelSearchKind_Text},
    {"upnp:class", kTamarelSearch_Class, kTamarelSearchKind_Text},
    {"res@protocolInfo", kTamarelSearch_ProtocolInfo, kTamarelSearchKind_Text},
    {"@refID", kTamarelSearch_RefID, kTamarelSearchKind_Text},
    {"upnp:genre", kTamarelSearch_Genre, kTamarelSearchKind_Text},
    {"upnp:album", kTamarelSearch_Album, kTamarelSearchKind_Text},
    {"dc:date", kTamarelSearch_Date, kTamarelSearchKind_Date},
    {"upnp:artist", kTamarelSearch_Artist, kTamarelSearchKind_Text},
    {"@id", kTamarelSearch_ID, kTamarelSearchKind_Text},
    {"upnp:objectUpdateID", kTamarelSearch_ObjectUpdateID, kTamarelSearchKind_Integer},
    {"upnp:containerUpdateID", kTamarelSearch_ContainerUpdateID, kTamarelSearchKind_Integer},
    {nullptr, kyrPropertyID_Invalid, 0},
};

namespace {

// A date value: "YYYY-MM-DD", optionally followed by a time. julianday also reads plain numbers as
// day counts, which no client means as a date.
bool LooksLikeDate(const char* aText) {
  static const char kPattern[] = "dddd-dd-dd";
  if (aText == nullptr || strlen(aText) < sizeof(kPattern) - 1) return false;
  for (size_t i = 0; i + 1 < sizeof(kPattern); ++i)
    if (kPattern[i] == 'd' ? (aText[i] < '0' || aText[i] > '9') : aText[i] != kPattern[i]) return false;
  return true;
}

const char* ColumnText(yrSQLiteResultCursor* aCursor, const char* aName, const char* aDefault) {
  unsigned theIndex = 0;
  if (!aCursor->HasFieldNotNull(aName, &theIndex)) return aDefault;
  const char* theText = aCursor->GetField(theIndex);
  return theText != nullptr ? theText : aDefault;
}

int64_t ColumnInt(yrSQLiteResultCursor* aCursor, const char* aName) {
  unsigned theIndex = 0;
  return aCursor->HasFieldNotNull(aName, &theIndex) ? aCursor->GetField_RowID(theIndex) : 0;
}

const char* ValueText(sqlite3_value* aValue, const char* aDefault) {
  const unsigned char* theText = sqlite3_value_text(aValue);
  return theText != nullptr ? reinterpret_cast<const char*>(theText) : aDefault;
}

yrCString ProtocolInfoOf(const char* aMetaData) {
  if (aMetaData == nullptr || *aMetaData == '\0') return yrCString();
  yrMediaInfo theInfo;
  if (!theInfo.Deserialize(aMetaData)) return yrCString();
  return theInfo.GetString("dl");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Evaluator

bool yrTamarelSearchEvaluator::Evaluate(yrRelExpression* anExpression) {
  if (anExpression == nullptr) return false;
  switch (anExpression->mPropertyID) {
    case kTamarelSearch_Title: return anExpression->MatchString(mTitle);
    case kTamarelSearch_Creator:
    case kTamarelSearch_Artist: return anExpression->MatchString(mCreator);
    case kTamarelSearch_Class: return anExpression->MatchString(mClassName);
    case kTamarelSearch_ProtocolInfo: return anExpression->MatchString(mProtocolInfo);
    case kTamarelSearch_RefID: return anExpression->MatchString(mRefID);
    case kTamarelSearch_Genre: return anExpression->MatchString(mGenre);
    case kTamarelSearch_Album: return anExpression->MatchString(mAlbum);
    case kTamarelSearch_ID: return anExpression->MatchString(mID);
    case kTamarelSearch_Date:
      if (anExpression->mDoubleState == yrRelExpression::kDouble_NotYet) {
        // Once per relation: a value that is no date makes the relation false, not "the epoch".
        const double theDay = (mDB != nullptr && LooksLikeDate(anExpression->mValue.c_str()))
                                  ? TamarelHelper::DateTimeToJulianDay(mDB, anExpression->mValue.c_str())
                                  : 0.0;
        anExpression->mDoubleValue = theDay;
        anExpression->mDoubleState =
            theDay > 0.0 ? yrRelExpression::kDouble_Converted : yrRelExpression::kDouble_Invalid;
      }
      return anExpression->MatchDouble(mDateTimeValue);
    case kTamarelSearch_ObjectUpdateID:
      return mObjectUpdateID != 0 && anExpression->MatchInt(mObjectUpdateID);
    case kTamarelSearch_ContainerUpdateID:
      return mContainerUpdateID != 0 && anExpression->MatchInt(mContainerUpdateID);
    case kyrPropertyID_Invalid:
      _yrAssert("anExpression->mPropertyID != kyrPropertyID_Invalid", __FILE__, __LINE__);
      return false;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Parser

TamarelSearchParser::TamarelSearchParser(TamarelDataBase* aDB, const yrCString& anUnknownEntryName,
                                         const yrCString& aCriteria, const TamarelSearchCriteriaInfo* anInfo)
    : UPnPSearchCriteriaParser(aCriteria), mUnknownEntryName(anUnknownEntryName), mInfo(anInfo), mDB(aDB) {
  ComputeAttributeCriteria();
  if (mDB != nullptr)
    mSQLHandle = mDB->RegisterSQLHandle(TamarelDataBase::kHandle_SearchRowTest, static_cast<TamarelSearchRowTest*>(this));
}

TamarelSearchParser::~TamarelSearchParser() {
  if (mDB != nullptr && mSQLHandle != 0) mDB->UnregisterSQLHandle(mSQLHandle);
}

void TamarelSearchParser_Delete(void* aParser) { delete static_cast<TamarelSearchParser*>(aParser); }

void TamarelSearchParser::ComputeAttributeCriteria() {
  mfHasAttributeCriteria = HasAttributeCriteria("dc:creator") || HasAttributeCriteria("upnp:genre") ||
                           HasAttributeCriteria("upnp:album") || HasAttributeCriteria("upnp:artist");
}

bool TamarelSearchParser::HasAttributeCriteria(const char* aName) const {
  const yrCString theList = GetSearchCriteriaList();
  const yrCString theEntry = yrCString(aName) + ",";
  // Whole entries only: "dc:title," is not found inside "xdc:title,".
  for (size_t thePosition = theList.Find(theEntry.c_str()); thePosition != yrCString::npos;
       thePosition = theList.Find(theEntry.c_str(), thePosition + 1))
    if (thePosition == 0 || theList[thePosition - 1] == ',') return true;
  return false;
}

bool TamarelSearchParser::UsesProperty(int aPropertyID) const {
  for (const yrRelExpression& theRelation : GetRelations())
    if (theRelation.mPropertyID == aPropertyID) return true;
  return false;
}

bool TamarelSearchParser::Parse() {
  const bool theResult = UPnPSearchCriteriaParser::Parse();
  if (theResult) ComputeAttributeCriteria();
  return theResult;
}

int TamarelSearchParser::GetPropertyID(const yrCString& aName) {
  for (const TamarelSearchCriteriaInfo* theRow = mInfo; theRow != nullptr && theRow->mName != nullptr; ++theRow)
    if (aName.Equals(theRow->mName)) return theRow->mPropertyID;
  return kyrPropertyID_Invalid;
}

bool TamarelSearchParser::OperandSupportedForProperty(int anOperator, int aPropertyID) {
  // "like" in any spelling: the base parser keeps one spelling, this is the second lock.
  if (anOperator == kyrExpr_Like) return false;
  switch (aPropertyID) {
    case kTamarelSearch_Class: return anOperator == kyrExpr_Equal || anOperator == kyrExpr_DerivedFrom;
    case kTamarelSearch_RefID:
    case kTamarelSearch_ID: return anOperator == kyrExpr_Equal || anOperator == kyrExpr_Exists;
    default: return true;
  }
}

bool TamarelSearchParser::Search(yrSQLiteResultCursor* aCursor, const char* aRefID, const char* anObjectID,
                                 const char* aClassName) {
  TamarelSearchRow theRow;
  ReadRow(aCursor, &theRow);
  return Search(theRow, aRefID, anObjectID, aClassName);
}

void TamarelSearchParser::ReadRow(yrSQLiteResultCursor* aCursor, TamarelSearchRow* aRow) {
  aRow->mTitle = ColumnText(aCursor, "Title", "");
  aRow->mProtocolInfo = UsesProperty(kTamarelSearch_ProtocolInfo)
                            ? ProtocolInfoOf(ColumnText(aCursor, "MetaData", nullptr))
                            : yrCString();
  unsigned theIndex = 0;
  double theDate = aCursor->HasFieldNotNull("PublishedDate", &theIndex) ? aCursor->GetField_Double(theIndex) : 0.0;
  if (theDate == 0.0 && mDB != nullptr) theDate = mDB->GetDBDateTimeJulian();
  aRow->mDateTimeValue = theDate;
  const int64_t theType = ColumnInt(aCursor, "MediaType");
  aRow->mItemClass = theType != 0 ? TamarelHelper::GetMediaTypeFullClassName(static_cast<int>(theType))
                                  : yrCString("object.container");
  aRow->mCreator = ColumnText(aCursor, "Creator", mUnknownEntryName.c_str());
  aRow->mGenre = ColumnText(aCursor, "Genre", mUnknownEntryName.c_str());
  aRow->mAlbum = ColumnText(aCursor, "Album", mUnknownEntryName.c_str());
  aRow->mObjectUpdateID = ColumnInt(aCursor, "ObjectUpdateID");
  aRow->mContainerUpdateID = ColumnInt(aCursor, "ContainerUpdateID");
}

bool TamarelSearchParser::Search(const TamarelSearchRow& aRow, const char* aRefID, const char* anObjectID,
                                 const char* aClassName) {
  yrTamarelSearchEvaluator theEvaluator(mDB);
  theEvaluator.mTitle = aRow.mTitle;
  theEvaluator.mProtocolInfo = aRow.mProtocolInfo.c_str();
  theEvaluator.mDateTimeValue = aRow.mDateTimeValue;
  theEvaluator.mClassName = aClassName != nullptr ? aClassName : aRow.mItemClass.c_str();
  theEvaluator.mCreator = aRow.mCreator;
  theEvaluator.mGenre = aRow.mGenre;
  theEvaluator.mAlbum = aRow.mAlbum;
  theEvaluator.mObjectUpdateID = aRow.mObjectUpdateID;
  theEvaluator.mContainerUpdateID = aRow.mContainerUpdateID;
  theEvaluator.mRefID = aRefID != nullptr ? aRefID : "";
  theEvaluator.mID = anObjectID != nullptr ? anObjectID : "";
  return Evaluate(&theEvaluator);
}

bool TamarelSearchParser::TestRow(int anArgCount, sqlite3_value** anArgs) {
  if (anArgCount == 0) {
    if (mTotalMatches != nullptr) ++*mTotalMatches;
    return true;
  }
  if (anArgCount != 6 && anArgCount != 9) return false;
  yrTamarelSearchEvaluator theEvaluator(mDB);
  theEvaluator.mTitle = ValueText(anArgs[0], "");
  double theDate = sqlite3_value_double(anArgs[1]);
  if (theDate == 0.0 && mDB != nullptr) theDate = mDB->GetDBDateTimeJulian();
  theEvaluator.mDateTimeValue = theDate;
  yrCString theProtocolInfo;
  if (UsesProperty(kTamarelSearch_ProtocolInfo)) theProtocolInfo = ProtocolInfoOf(ValueText(anArgs[2], nullptr));
  theEvaluator.mProtocolInfo = theProtocolInfo.c_str();
  const int theType = sqlite3_value_int(anArgs[3]);
  const yrCString theClass = TamarelHelper::GetMediaTypeFullClassName(theType);
  theEvaluator.mClassName = theClass.c_str();
  yrCString theRefID;
  const int theRefContainer = TamarelHelper::GetMediaTypeRefID(theType);
  if (theRefContainer != 0)
    theRefID = TamarelHelper::FormatCString("tmr/I/AL%d/%llu", theRefContainer,
                                            static_cast<unsigned long long>(sqlite3_value_int64(anArgs[4])));
  theEvaluator.mRefID = theRefID.c_str();
  theEvaluator.mObjectUpdateID = sqlite3_value_int64(anArgs[5]);
  if (anArgCount == 9) {
    theEvaluator.mCreator = ValueText(anArgs[6], mUnknownEntryName.c_str());
    theEvaluator.mGenre = ValueText(anArgs[7], mUnknownEntryName.c_str());
    theEvaluator.mAlbum = ValueText(anArgs[8], mUnknownEntryName.c_str());
  }
  if (!Evaluate(&theEvaluator)) return false;
  if (mTotalMatches != nullptr) ++*mTotalMatches;
  return true;
}

bool TamarelSearchParser::TestTerm(int64_t aRelation, sqlite3_value* aValue) {
  if (aRelation < 0 || static_cast<uint64_t>(aRelation) >= GetRelations().size()) return false;
  yrTamarelSearchEvaluator theEvaluator(mDB);
  switch (GetRelations()[static_cast<size_t>(aRelation)].mPropertyID) {
    case kTamarelSearch_Title: theEvaluator.mTitle = ValueText(aValue, ""); break;
    case kTamarelSearch_Creator:
    case kTamarelSearch_Artist: theEvaluator.mCreator = ValueText(aValue, mUnknownEntryName.c_str()); break;
    case kTamarelSearch_Genre: theEvaluator.mGenre = ValueText(aValue, mUnknownEntryName.c_str()); break;
    case kTamarelSearch_Album: theEvaluator.mAlbum = ValueText(aValue, mUnknownEntryName.c_str()); break;
    case kTamarelSearch_Date: {
      double theDate = sqlite3_value_double(aValue);
      if (theDate == 0.0 && mDB != nullptr) theDate = mDB->GetDBDateTimeJulian();
      theEvaluator.mDateTimeValue = theDate;
      break;
    }
    case kTamarelSearch_ObjectUpdateID: theEvaluator.mObjectUpdateID = sqlite3_value_int64(aValue); break;
    case kTamarelSearch_ContainerUpdateID: theEvaluator.mContainerUpdateID = sqlite3_value_int64(aValue); break;
    default: return true;
  }
  return EvaluateRelation(static_cast<size_t>(aRelation), &theEvaluator);
}

// ---------------------------------------------------------------------------------------------
// Query pair

TamarelSearchQueryPair::~TamarelSearchQueryPair() { Clear(); }

void TamarelSearchQueryPair::Clear() {
  sqlite3_free(mQuery);
  sqlite3_free(mCountQuery);
  sqlite3_free(mCountQueryExtra);
  mQuery = mCountQuery = mCountQueryExtra = nullptr;
  mfOptimizedQuery = false;
}

// ---------------------------------------------------------------------------------------------
// Generic query

namespace {

constexpr const char kTail[] =
    " NULL AS MediaType, NULL AS ObjectUpdateID, NULL AS ContainerUpdateID, NULL AS TotalDeletedChildCount, NULL AS "
    "Creator, NULL AS Genre, NULL AS Album, 0 AS Uploading, NULL AS Relations,";

// An item row of the generic query. Its title, key, type and attributes always; the values read from
// the item's own row only where aValues asks for them, so that the rows of a search that does not test
// them are read from the indexes and the attribute rows (a video's or a picture's date is read all the
// same: it names the date views it appears in).
yrCString ItemColumns(uint32_t aValues) {
  auto theValue = [aValues](uint32_t aValue, const char* aColumn) {
    return (aValues & aValue) != 0 ? aColumn : "NULL";
  };
  const bool theDates = (aValues & kGenericRow_Date) != 0;
  const yrCString theSongsWithout =
      yrCString::MakeFormat("CASE WHEN MediaItem.MediaType = %d THEN NULL ELSE ", kMediaType_Audio);
  return TamarelHelper::FormatCString(
      "MediaItem.Title AS Title, %s AS Name, %s As PublishedDate, %s%s%s AS MediaDateTime, MediaItem.MediaKey AS "
      "MediaKey, NULL AS ContainerKey, %s AS ParentKey, %s AS MetaData, MediaItem.MediaType AS MediaType, %s AS "
      "ObjectUpdateID, NULL AS ContainerUpdateID, NULL AS TotalDeletedChildCount, MediaAttribute.Creator As Creator, "
      "MediaAttribute.Genre As Genre, MediaAttribute.Album As Album, %s As Uploading, %s AS Relations, 'media' AS Cat",
      theValue(kGenericRow_File, "MediaItem.Name"), theValue(kGenericRow_Date, "MediaItem.PublishedDate"),
      theDates ? "" : theSongsWithout.c_str(),
      "strftime('%Y-%m-%dT%H:%M:%S', MediaItem.PublishedDate)", theDates ? "" : " END",
      theValue(kGenericRow_Parent, "MediaItem.ParentKey"), theValue(kGenericRow_MetaData, "MediaItem.MetaData"),
      theValue(kGenericRow_UpdateID, "MediaItem.ObjectUpdateID"), theValue(kGenericRow_File, "MediaItem.Uploading"),
      theValue(kGenericRow_File, "MediaItem.Relations"));
}

// SQLite's formatter (%q, %Q): not printf, so the compiler's format check stays off.
void AppendPart(yrCString* aQuery, const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  char* theText = sqlite3_vmprintf(aFormat, theArgs);
  va_end(theArgs);
  if (theText == nullptr) {
    yrLogError(kTamarelDB_LogModule, "Out of memory\n");
    abort();
  }
  aQuery->Append(theText);
  sqlite3_free(theText);
}

// What one part of the generic query holds of its rows' values: a container part holds its title only
// (the other values of its rows are those of every container: no attributes, no date of their own, no
// update IDs, no protocol information); the media part holds the item's values.
struct PartValues {
  const char* mTitle;                        // SQL of the row's title
  bool mfItems;                              // the media part
  std::vector<int> mViews;                   // views whose class its candidates take; empty: any fixed container
  const char* mContainerUpdateID = nullptr;  // SQL of the container update ID, null: none
  const char* mTitleValue = nullptr;         // a title to decide the criteria on, instead of SQL
};

// The classes a candidate of a container part may be published with (as HandleSearch gives them).
std::vector<yrCString> ContainerClasses(const PartValues& aPart) {
  std::vector<yrCString> theClasses;
  auto theAdd = [&](int aKey) {
    const char* theClass = sTamarelContainerItemInfo[aKey].mClassName;
    theClasses.push_back(yrCString("object.") + (theClass != nullptr ? theClass : "container"));
  };
  if (aPart.mViews.empty())
    for (int theKey = kContainer_Root_ID; theKey <= kContainer_LastBuiltinContainer_ID; ++theKey) theAdd(theKey);
  for (int theKey : aPart.mViews) theAdd(theKey);
  return theClasses;
}

// The part's WHERE addition for the criteria: " AND (...)", " AND 0" when no row of the part can
// match, nothing when every row may. Relations on a value the rows hold become UPnPSearchTerm tests;
// those on a value the same for the whole part are decided here, on a copy of the relation; those on
// the candidate's identifiers (@id, @refID) and an item's protocol information stay true. And/or
// keep their meaning and no relation is negated, so the rows kept include every row that can match.
yrCString PartFilter(TamarelDataBase* aDB, const TamarelSearchParser* aFilter, const PartValues& aPart) {
  // A parser without a database has no handle for UPnPSearchTerm: its search walks everything.
  if (aFilter == nullptr || aFilter->GetSQLHandle() == 0) return yrCString();
  using Condition = yrExpressionCondition;
  const unsigned long long theHandle = static_cast<unsigned long long>(aFilter->GetSQLHandle());
  const yrCString theUnknown = aDB->GetUnknownEntryName();
  auto theTerm = [&](size_t anIndex, const char* aValue) {
    return Condition::Text(TamarelHelper::FormatCString("UPnPSearchTerm(%llu, %u, %s)", theHandle,
                                                        static_cast<unsigned>(anIndex), aValue));
  };
  auto theDecide = [&](const yrRelExpression& aRelation, yrTamarelSearchEvaluator* anEvaluator) {
    yrRelExpression theCopy = aRelation;
    return Condition::Constant(anEvaluator->Evaluate(&theCopy));
  };
  const Condition theCondition = aFilter->Fold(
      [&](size_t anIndex, const yrRelExpression& aRelation) -> Condition {
        yrTamarelSearchEvaluator theValues(aDB);
        theValues.mCreator = theValues.mGenre = theValues.mAlbum = theUnknown.c_str();
        theValues.mDateTimeValue = aDB->GetDBDateTimeJulian();
        switch (aRelation.mPropertyID) {
          case kTamarelSearch_Title:
            if (aPart.mTitleValue == nullptr) return theTerm(anIndex, aPart.mTitle);
            theValues.mTitle = aPart.mTitleValue;
            return theDecide(aRelation, &theValues);
          case kTamarelSearch_Creator:
          case kTamarelSearch_Artist:
            return aPart.mfItems ? theTerm(anIndex, "MediaAttribute.Creator") : theDecide(aRelation, &theValues);
          case kTamarelSearch_Genre:
            return aPart.mfItems ? theTerm(anIndex, "MediaAttribute.Genre") : theDecide(aRelation, &theValues);
          case kTamarelSearch_Album:
            return aPart.mfItems ? theTerm(anIndex, "MediaAttribute.Album") : theDecide(aRelation, &theValues);
          case kTamarelSearch_Date:
            return aPart.mfItems ? theTerm(anIndex, "MediaItem.PublishedDate") : theDecide(aRelation, &theValues);
          case kTamarelSearch_ObjectUpdateID:
            return aPart.mfItems ? theTerm(anIndex, "MediaItem.ObjectUpdateID") : theDecide(aRelation, &theValues);
          case kTamarelSearch_ContainerUpdateID:
            return aPart.mContainerUpdateID != nullptr ? theTerm(anIndex, aPart.mContainerUpdateID)
                                                       : theDecide(aRelation, &theValues);
          case kTamarelSearch_ProtocolInfo:
            return aPart.mfItems ? Condition::Constant(true) : theDecide(aRelation, &theValues);
          case kTamarelSearch_Class: {
            // Items: the types of the part whose class fits; containers: whether any class of the part fits.
            yrCString theTypes;
            bool theAny = false, theAll = true;
            std::vector<yrCString> theClasses;
            std::vector<int> theTypeList;
            if (aPart.mfItems) {
              for (int theType : {kMediaType_Audio, kMediaType_Video, kMediaType_Image})
                if (aDB->IsMediaTypeEnabled(theType)) {
                  theTypeList.push_back(theType);
                  theClasses.push_back(TamarelHelper::GetMediaTypeFullClassName(theType));
                }
            } else {
              theClasses = ContainerClasses(aPart);
            }
            for (size_t i = 0; i < theClasses.size(); ++i) {
              theValues.mClassName = theClasses[i].c_str();
              const bool theFits = theDecide(aRelation, &theValues).mKind == Condition::kTrue;
              theAny = theAny || theFits;
              theAll = theAll && theFits;
              if (theFits && aPart.mfItems) theTypes.AppendFormat("%s%d", theTypes.IsEmpty() ? "" : ",", theTypeList[i]);
            }
            if (!aPart.mfItems || theAll || !theAny) return Condition::Constant(theAny);
            return Condition::Text(yrCString("MediaItem.MediaType IN (") + theTypes + ")");
          }
          default: return Condition::Constant(true);
        }
      },
      " AND ", " OR ");
  switch (theCondition.mKind) {
    case Condition::kTrue: return yrCString();
    case Condition::kFalse: return yrCString(" AND 0");
    default: break;
  }
  if (aPart.mfItems) {
    // A condition on the attributes alone picks the item keys from the attribute rows first: only the
    // matches' entries of the title index are looked at then. A title condition is tested on the title
    // index as it is walked.
    const std::string theText = theCondition.mText.str();
    const bool theAttributes = theText.find("MediaAttribute.") != std::string::npos;
    if (theAttributes && theText.find("MediaItem.") == std::string::npos)
      return yrCString(" AND (MediaItem.MediaKey IN (SELECT MediaKey FROM MediaAttribute WHERE ") + theCondition.mText +
             "))";
  }
  return yrCString(" AND (") + theCondition.mText + ")";
}

// A part of the distinct values of one expression (an attribute or a date view). Filtered, the values
// are made first and each is tested once, not each row that has it ("LIMIT -1" keeps SQLite from
// moving the test into the DISTINCT). With aName (SQL of the value "Title"), each value kept is answered
// by that name.
yrCString DistinctValuesPart(TamarelDataBase* aDB, const TamarelSearchParser* aFilter, const char* aValue,
                             const char* aFrom, int aContainerKey, int aParentKey, const char* aCategory,
                             const PartValues& aPart, const std::vector<yrCString>* aPossibleValues = nullptr,
                             const char* aName = nullptr) {
  char* theColumns = sqlite3_mprintf(
      "NULL AS Name, 0 As PublishedDate, '' as MediaDateTime, NULL AS MediaKey, %d AS ContainerKey, %d AS ParentKey, "
      "NULL AS MetaData,%s '%s' AS Cat",
      aContainerKey, aParentKey, kTail, aCategory);
  yrCString theFilter = PartFilter(aDB, aFilter, aPart);
  // Values known to be among a few (the dates' years and months): when none of them can match, the
  // part reads nothing.
  if (aPossibleValues != nullptr && theFilter.StartsWith(" AND (")) {
    bool theAny = false;
    PartValues theValue = aPart;
    for (size_t i = 0; i < aPossibleValues->size() && !theAny; ++i) {
      theValue.mTitleValue = (*aPossibleValues)[i].c_str();
      theAny = !PartFilter(aDB, aFilter, theValue).Equals(" AND 0");
    }
    if (!theAny) theFilter = " AND 0";
  }
  yrCString thePart;
  if (theFilter.StartsWith(" AND (") || (aName != nullptr && !theFilter.Equals(" AND 0")))
    thePart = yrCString(" UNION ALL SELECT ") + (aName != nullptr ? aName : "Title") + " AS Title, " + theColumns +
              " FROM (SELECT DISTINCT " + aValue + " AS Title FROM " + aFrom + " LIMIT -1) WHERE 1" + theFilter;
  else
    thePart =
        yrCString(" UNION ALL SELECT DISTINCT ") + aValue + " AS Title, " + theColumns + " FROM " + aFrom + theFilter;
  sqlite3_free(theColumns);
  return thePart;
}

// Every name a date view can give the items' dates ("YYYY" with aMonths false, "YYYY-MM" with true):
// the years from the earliest date to the latest. False when the dates are not all numbers within a
// few centuries (the names are then not listed).
bool DateNames(TamarelDataBase* aDB, bool afMonths, std::vector<yrCString>* aNames) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      aDB, nullptr,
      "SELECT typeof(a), typeof(b), CAST(strftime('%%Y', DateTime(a)) AS INTEGER), CAST(strftime('%%Y', "
      "DateTime(b)) AS INTEGER) FROM (SELECT (SELECT MIN(PublishedDate) FROM MediaItem) AS a, (SELECT "
      "MAX(PublishedDate) FROM MediaItem) AS b);");
  if (!theCursor || !theCursor->Next()) return false;
  for (unsigned i = 0; i < 2; ++i) {
    const char* theType = theCursor->GetField(i);
    if (theType == nullptr || (strcmp(theType, "real") != 0 && strcmp(theType, "integer") != 0)) return false;
  }
  if (theCursor->IsFieldNull(2) || theCursor->IsFieldNull(3)) return false;
  const int64_t theFirst = theCursor->GetField_RowID(2), theLast = theCursor->GetField_RowID(3);
  if (theFirst < 0 || theLast > 9999 || theFirst > theLast || theLast - theFirst > 400) return false;
  aNames->clear();
  for (int64_t theYear = theFirst; theYear <= theLast; ++theYear) {
    if (!afMonths) aNames->push_back(yrCString::MakeFormat("%04d", static_cast<int>(theYear)));
    for (int theMonth = 1; afMonths && theMonth <= 12; ++theMonth)
      aNames->push_back(yrCString::MakeFormat("%04d-%02d", static_cast<int>(theYear), theMonth));
  }
  return true;
}

}  // namespace

yrRef<TamarelByInfoSet> TamarelDataBase::GetSearchByInfoSet() {
  const int theChanges = GetChangeCount();
  const int64_t theUpdateID = GetSystemUpdateID();
  yrMutexLocker theLock(mSearchByInfoMutex);
  if (!mSearchByInfoSet || mSearchByInfoChanges != theChanges || mSearchByInfoUpdateID != theUpdateID ||
      mSearchByInfoClusterSize != mByIndexClusterSize) {
    mSearchByInfoSet = new TamarelByInfoSet(this, kContainer_Music_ID, mByIndexClusterSize);
    mSearchByInfoChanges = theChanges;
    mSearchByInfoUpdateID = theUpdateID;
    mSearchByInfoClusterSize = mByIndexClusterSize;
  }
  return mSearchByInfoSet;
}

uint32_t TamarelSearch_GenericRowValues(const TamarelSearchParser* aCriteria, uint32_t aSortingInfo) {
  uint32_t theValues = 0;
  if ((aSortingInfo & 0x7Fu) == kSortOrder_Date) theValues |= kGenericRow_Date;
  if (aCriteria == nullptr)
    return theValues | kGenericRow_Date | kGenericRow_Parent | kGenericRow_UpdateID | kGenericRow_MetaData;
  if (aCriteria->UsesProperty(kTamarelSearch_Date)) theValues |= kGenericRow_Date;
  if (aCriteria->UsesProperty(kTamarelSearch_ID) || aCriteria->UsesProperty(kTamarelSearch_RefID))
    theValues |= kGenericRow_Parent;
  if (aCriteria->UsesProperty(kTamarelSearch_ObjectUpdateID)) theValues |= kGenericRow_UpdateID;
  if (aCriteria->UsesProperty(kTamarelSearch_ProtocolInfo)) theValues |= kGenericRow_MetaData;
  return theValues;
}

char* TamarelSearch_GetGenericSearchItemQuery(int64_t aMediaKey) {
  return sqlite3_mprintf("SELECT %s FROM MediaItem, MediaAttribute WHERE (MediaItem.MediaKey = %lld) AND "
                         "(MediaAttribute.MediaKey = %lld)",
                         ItemColumns(kGenericRow_All).c_str(), static_cast<long long>(aMediaKey),
                         static_cast<long long>(aMediaKey));
}

char* TamarelSearch_GetGenericSearchQuery(TamarelDataBase* aDB, const yrCString& anOrderBy,
                                          yrRef<TamarelByInfoSet>* aByInfoSet, const TamarelSearchParser* aFilter,
                                          uint32_t aRowValues) {
  TamarelConfig* theConfig = aDB->GetConfig();
  yrRef<TamarelByInfoSet> theSet = aDB->GetSearchByInfoSet();
  if (aByInfoSet != nullptr) *aByInfoSet = theSet;
  const yrCString theRoots = aDB->GetRootContainerIDList();
  const yrCString theUnknown = aDB->GetUnknownEntryName();
  yrCString theQuery;
  AppendPart(&theQuery,
             "SELECT Name AS Title, NULL AS Name, 0 As PublishedDate, '' as MediaDateTime, NULL AS MediaKey, "
             "ContainerKey, ParentKey, NULL AS MetaData,%s 'root' AS Cat FROM ContainerItem WHERE (ParentKey = 1) AND "
             "(Shared = 1) AND ContainerKey IN (%s)%s",
             kTail, theRoots.c_str(), PartFilter(aDB, aFilter, {"Name", false, {}}).c_str());
  AppendPart(&theQuery,
             " UNION ALL SELECT Name AS Title, NULL AS Name, 0 As PublishedDate, '' as MediaDateTime, NULL AS "
             "MediaKey, ContainerKey, ParentKey, NULL AS MetaData, NULL AS MediaType, NULL AS ObjectUpdateID, "
             "ContainerUpdateID, TotalDeletedChildCount, NULL AS Creator, NULL AS Genre, NULL AS Album, 0 AS "
             "Uploading, NULL AS Relations, 'second' AS Cat FROM ContainerItem WHERE (ParentKey IN (%s))%s",
             theRoots.c_str(), PartFilter(aDB, aFilter, {"Name", false, {}, "ContainerUpdateID"}).c_str());
  if (theConfig->MusicEnabled()) {
    static const struct {
      const char* mColumn;
      const char* mCategory;
      int mView, mIndex;
    } kAttributes[] = {{"Creator", "byartist", kContainer_MusicArtist_ID, kContainer_MusicArtistIndex_ID},
                       {"Genre", "bygenre", kContainer_MusicGenre_ID, kContainer_MusicGenreIndex_ID},
                       {"Album", "byalbum", kContainer_MusicAlbum_ID, kContainer_MusicAlbumIndex_ID}};
    // The entries as the views list them: one for the values they group as one (those equal in the
    // column's collation), named as the views name them, by the spelling that sorts first byte by byte (an
    // item without the value counting as the unknown name). The name is looked up for the entries the
    // criteria keep only, each in the column's index; the values of hidden items count too, as a look-up of
    // the item of every attribute row would cost each Search more than the rest of its walk.
    for (const auto& a : kAttributes) {
      char* theValue = sqlite3_mprintf("IFNULL(%s, '%q') COLLATE LATIN1", a.mColumn, theUnknown.c_str());
      char* theFrom = sqlite3_mprintf("MediaAttribute WHERE MediaType = %d", kMediaType_Audio);
      char* theName = sqlite3_mprintf(
          "CASE WHEN (Title = %Q COLLATE LATIN1) AND EXISTS (SELECT 1 FROM MediaAttribute AS N WHERE (N.MediaType = "
          "%d) AND (N.%s IS NULL)) THEN MIN(%Q, IFNULL((SELECT MIN(N.%s COLLATE BINARY) FROM MediaAttribute AS N "
          "WHERE (N.MediaType = %d) AND (N.%s = Title)), %Q)) ELSE IFNULL((SELECT MIN(N.%s COLLATE BINARY) FROM "
          "MediaAttribute AS N WHERE (N.MediaType = %d) AND (N.%s = Title)), Title) END",
          theUnknown.c_str(), kMediaType_Audio, a.mColumn, theUnknown.c_str(), a.mColumn, kMediaType_Audio, a.mColumn,
          theUnknown.c_str(), a.mColumn, kMediaType_Audio, a.mColumn);
      AppendPart(&theQuery, "%s",
                 DistinctValuesPart(aDB, aFilter, theValue, theFrom, 0, kContainer_Music_ID, a.mCategory,
                                    {"Title", false, {a.mView, a.mIndex}}, nullptr, theName)
                     .c_str());
      sqlite3_free(theName);
      sqlite3_free(theFrom);
      sqlite3_free(theValue);
    }
    static const struct {
      int mKey;
      const char* mCategory;
    } kIndexes[] = {{kContainer_MusicArtistIndex_ID, "byartistindex"},
                    {kContainer_MusicGenreIndex_ID, "bygenreindex"},
                    {kContainer_MusicAlbumIndex_ID, "byalbumindex"}};
    for (const auto& i : kIndexes) {
      yrRef<TamarelByInfo> theIndex = theSet->Get(i.mKey);
      if (theIndex) theQuery += theIndex->GetSearchQuery(aDB, i.mCategory);
    }
  }
  AppendPart(&theQuery,
             " UNION ALL SELECT Name AS Title, NULL AS Name, 0 As PublishedDate, strftime('%%Y-%%m-%%dT%%H:%%M:%%S', "
             "datetime(DateTime/1000, 'unixepoch')) AS MediaDateTime, NULL AS MediaKey, ContainerKey, "
             "ContainerItem.ParentKey AS ParentKey, NULL AS MetaData,%s 'myfolder' AS Cat FROM ContainerItem WHERE "
             "(CPATH IS NOT NULL) AND (Shared = 1)%s",
             kTail,
             PartFilter(aDB, aFilter,
                        {"Name", false, {kContainer_MyMusics_ID, kContainer_MyVideos_ID, kContainer_MyPictures_ID}})
                 .c_str());
  static const struct {
    bool (TamarelConfig::*mEnabled)() const;
    int mParent;
    const char* mName;
    int mType;
    int mView;
  } kDates[] = {{&TamarelConfig::VideoEnabled, kContainer_Video_ID, "video", kMediaType_Video, kContainer_VideoDate_ID},
                {&TamarelConfig::PictureEnabled, kContainer_Picture_ID, "picture", kMediaType_Image,
                 kContainer_PictureDate_ID}};
  for (const auto& d : kDates) {
    if (!(theConfig->*d.mEnabled)()) continue;
    for (const char* thePattern : {"%Y", "%Y-%m"}) {
      const bool theMonths = thePattern[2] != '\0';
      const yrCString theValue = yrCString("strftime('") + thePattern + "', DateTime(MediaItem.PublishedDate))";
      const yrCString theFrom = yrCString::MakeFormat("MediaItem WHERE MediaType = %d", d.mType);
      const yrCString theCategory = yrCString::MakeFormat("%s_%s", theMonths ? "bymonth" : "byyear", d.mName);
      std::vector<yrCString> theNames;
      const bool theKnown = aFilter != nullptr && DateNames(aDB, theMonths, &theNames);
      AppendPart(&theQuery, "%s",
                 DistinctValuesPart(aDB, aFilter, theValue.c_str(), theFrom.c_str(), 0, d.mParent, theCategory.c_str(),
                                    {"Title", false, {d.mView}}, theKnown ? &theNames : nullptr)
                     .c_str());
    }
  }
  AppendPart(&theQuery, " UNION ALL SELECT %s FROM MediaItem, MediaAttribute WHERE (MediaItem.MediaType IN (%s)) AND "
             "(MediaItem.Shared = 1) AND (MediaItem.MediaKey = MediaAttribute.MediaKey)%s",
             ItemColumns(aRowValues).c_str(), aDB->GetAllMediaTypeList().c_str(),
             PartFilter(aDB, aFilter, {"MediaItem.Title", true, {}}).c_str());
  if (!anOrderBy.IsEmpty()) {
    // Rows of one sort value come by title, then containers (which have no key) before items, each
    // kind in its own order: the order is the same whichever columns the rows carry.
    theQuery += anOrderBy;
    if (!anOrderBy.StartsWith(" ORDER BY Title")) theQuery += ", Title";
    theQuery += ", MediaKey, MediaDateTime, ContainerKey, ParentKey, Cat";
  }
  return sqlite3_mprintf("%s", theQuery.c_str());
}
