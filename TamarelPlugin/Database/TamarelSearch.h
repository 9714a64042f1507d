// Search in the media database: the criteria parser with its property table, the evaluator that tests
// one candidate, the known criteria answered by one fixed query (the optimizer), and the query pair a
// search runs. The entry (TamarelDataBase::HandleSearch) is in TamarelSearchRequest.cpp.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "TamarelByInfo.h"
#include "TamarelUpdaterView.h"
#include "UPnPSearchCriteriaParser.h"
#include "yrCString.h"

class TamarelDataBase;
class yrSQLiteResultCursor;
struct TamarelBrowsedObjectLocator;

// Property IDs of the search criteria.
enum TamarelSearchProperty {
  kTamarelSearch_Title = 1,
  kTamarelSearch_Creator = 2,
  kTamarelSearch_Class = 3,
  kTamarelSearch_ProtocolInfo = 4,
  kTamarelSearch_RefID = 5,
  kTamarelSearch_Genre = 6,
  kTamarelSearch_Album = 7,
  kTamarelSearch_Date = 8,
  kTamarelSearch_Artist = 9,
  kTamarelSearch_ID = 10,
  kTamarelSearch_ObjectUpdateID = 11,
  kTamarelSearch_ContainerUpdateID = 12,
};

// Value kinds of the property table.
enum { kTamarelSearchKind_Integer = 1, kTamarelSearchKind_Text = 2, kTamarelSearchKind_Date = 3 };

struct TamarelSearchCriteriaInfo {
  const char* mName;
  int mPropertyID;
  int mKind;
};
// Ended by a row with a null name.
extern const TamarelSearchCriteriaInfo sSearchCriteriaInfo[];

// The values of one candidate, borrowed for one evaluation.
class yrTamarelSearchEvaluator : public yrSearchExpressionEvaluator {
public:
  explicit yrTamarelSearchEvaluator(TamarelDataBase* aDB) : mDB(aDB) {}
  bool Evaluate(yrRelExpression* anExpression) override;

  TamarelDataBase* mDB;
  const char* mTitle = "";
  const char* mProtocolInfo = "";
  const char* mClassName = "";
  double mDateTimeValue = 0.0;
  const char* mCreator = "";
  const char* mGenre = "";
  const char* mAlbum = "";
  const char* mRefID = "";
  const char* mID = "";
  int64_t mObjectUpdateID = 0;
  int64_t mContainerUpdateID = 0;
};

// The values of the cursor's current row that do not depend on the candidate, read once for all the
// candidates of the row (a music item is tested under up to nine views).
struct TamarelSearchRow {
  const char* mTitle = "";
  double mDateTimeValue = 0.0;
  yrCString mItemClass;  // from a non-zero media type, else "object.container"
  const char* mCreator = "";
  const char* mGenre = "";
  const char* mAlbum = "";
  int64_t mObjectUpdateID = 0;
  int64_t mContainerUpdateID = 0;
  yrCString mProtocolInfo;  // only when the criteria name it
};

class TamarelSearchParser : public UPnPSearchCriteriaParser, public TamarelSearchRowTest {
public:
  TamarelSearchParser(TamarelDataBase* aDB, const yrCString& anUnknownEntryName, const yrCString& aCriteria,
                      const TamarelSearchCriteriaInfo* anInfo = sSearchCriteriaInfo);
  ~TamarelSearchParser() override;

  bool Parse() override;
  int GetPropertyID(const yrCString& aName) override;
  bool OperandSupportedForProperty(int anOperator, int aPropertyID) override;

  bool HasAttributeCriteria() const { return mfHasAttributeCriteria; }
  bool HasAttributeCriteria(const char* aName) const;
  // Whether the criteria name the property (the candidate's value is then worth computing).
  bool UsesProperty(int aPropertyID) const;

  // The test of the cursor's current row as one candidate; aClassName (may be null) is the class the
  // candidate is published with, else the row's media type decides.
  bool Search(yrSQLiteResultCursor* aCursor, const char* aRefID, const char* anObjectID, const char* aClassName);
  // The same in two steps: the row's values (valid while the cursor stays on the row), then each candidate.
  void ReadRow(yrSQLiteResultCursor* aCursor, TamarelSearchRow* aRow);
  bool Search(const TamarelSearchRow& aRow, const char* aRefID, const char* anObjectID, const char* aClassName);
  // The UPnPSearch SQL function's test of one row (arguments after the handle).
  bool TestRow(int anArgCount, struct sqlite3_value** anArgs) override;
  // The UPnPSearchTerm SQL function's test of one relation on one value: the title, an attribute (a
  // missing one is the unknown entry), the Julian day (none is the database's date) or an update ID,
  // by the relation's property. Relations on other values are not decided here (true).
  bool TestTerm(int64_t aRelation, struct sqlite3_value* aValue) override;
  // The handle under which UPnPSearch finds this parser (0 without a database).
  uint64_t GetSQLHandle() const { return mSQLHandle; }

  uint32_t* mTotalMatches = nullptr;
  yrCString mUnknownEntryName;
  const TamarelSearchCriteriaInfo* mInfo;
  bool mfHasAttributeCriteria = false;
  TamarelDataBase* mDB;

private:
  void ComputeAttributeCriteria();
  uint64_t mSQLHandle = 0;
};

// The destructor as a plain function, for the cursor that owns its parser.
void TamarelSearchParser_Delete(void* aParser);

// The SQL of one search: rows, total, and what to add to the total. Texts from SQLite's formatter.
struct TamarelSearchQueryPair {
  TamarelSearchQueryPair() = default;
  ~TamarelSearchQueryPair();
  TamarelSearchQueryPair(const TamarelSearchQueryPair&) = delete;
  TamarelSearchQueryPair& operator=(const TamarelSearchQueryPair&) = delete;
  void Clear();

  char* mQuery = nullptr;
  char* mCountQuery = nullptr;
  char* mCountQueryExtra = nullptr;
  bool mfOptimizedQuery = false;
};

// The known criteria, parsed once; read-only afterwards.
class TamarelSearchOptimizer {
public:
  static constexpr int kFormCount = 13;
  explicit TamarelSearchOptimizer(TamarelDataBase* aDB);
  // The form the request's criteria are the same as, or -1.
  int FindForm(const TamarelSearchParser* aParser) const;
  size_t GetCount() const { return mOptimizedQueries.size(); }

private:
  std::vector<std::unique_ptr<TamarelSearchParser>> mOptimizedQueries;
};

// Known criteria texts, by form number; ended by a null entry.
extern const char* const sSearchOptimizer[];

// Fills the pair for the request: a known form's query (the locator re-pointed at the view whose
// parents the rows get) or, with none, the generic query. Returns the form, -1 for the generic query.
int TamarelSearch_GetBestQuery(TamarelDataBase* aDB, TamarelSearchQueryPair* aPair,
                               TamarelBrowsedObjectLocator* aLocator, const TamarelSearchOptimizer* anOptimizer,
                               const TamarelSearchParser* aParser, bool afAttributesNeeded, uint32_t aSortingInfo,
                               const yrCString& anOrderBy, const yrCString& aLimit);

// What the item rows of the generic query carry besides the title, key, type, attributes and (for
// videos and pictures) the date text: values read from the item's own row.
enum : uint32_t {
  kGenericRow_Date = 1u,      // the date (PublishedDate, and MediaDateTime for every item)
  kGenericRow_Parent = 2u,    // the folder (ParentKey)
  kGenericRow_UpdateID = 4u,  // ObjectUpdateID
  kGenericRow_MetaData = 8u,  // the media information (MetaData)
  kGenericRow_File = 16u,     // the file name, upload and relation states
  kGenericRow_All = 31u,
};

// The values a search's candidates are tested on and ordered by: those of its criteria and its sort
// (every one without criteria).
uint32_t TamarelSearch_GenericRowValues(const TamarelSearchParser* aCriteria, uint32_t aSortingInfo);

// The whole row of one item, with the columns of the generic query's item rows: what an answered
// candidate is described from.
char* TamarelSearch_GetGenericSearchItemQuery(int64_t aMediaKey);

// Every candidate of the content tree (a UNION ALL of its parts: no row is in two parts), ordered by
// anOrderBy and then so that rows of one sort value always come in one order, without a limit; the
// letter-index set it used goes to aByInfoSet. With aFilter, each part keeps only the rows that can
// match those criteria (the relations decided by UPnPSearchTerm on the row's values, the values a part
// does not hold decided once for the part); the rows kept are tested as candidates all the same. Item
// rows carry the values aRowValues asks for.
char* TamarelSearch_GetGenericSearchQuery(TamarelDataBase* aDB, const yrCString& anOrderBy,
                                          yrRef<TamarelByInfoSet>* aByInfoSet,
                                          const TamarelSearchParser* aFilter = nullptr,
                                          uint32_t aRowValues = kGenericRow_All);
