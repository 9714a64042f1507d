// The media database's view of its updater thread: the one call the database makes to wake it.
// TamarelDataBaseUpdater implements it (tests use a fake).
#pragma once

#include <stdint.h>

class TamarelOperationSink {
public:
  virtual ~TamarelOperationSink() = default;
  // New work is queued; a priority request may interrupt the running operation.
  virtual void OperationPending(bool afPriorityOperation) = 0;
};

// The search evaluator's row test, run inside SQL by the UPnPSearch function; the search parser
// implements it and registers itself with TamarelDataBase::RegisterSQLHandle.
class TamarelSearchRowTest {
public:
  virtual ~TamarelSearchRowTest() = default;
  // Arguments as the query passes them (title, julian day, metadata, media type, key, update id
  // [, creator, genre, album]); with none, only counts a match. True when the row matches.
  virtual bool TestRow(int anArgCount, struct sqlite3_value** anArgs) = 0;
  // One relation of the criteria (by its index) on one value of the row, as the row test would decide
  // it: the generic search's SQL keeps only rows that can match (UPnPSearchTerm).
  virtual bool TestTerm(int64_t aRelation, struct sqlite3_value* aValue) = 0;
};
