// The media description of one database row as the resource logic needs it: the stored metadata, the
// row's key and parental lock, and on demand the media file's path (and its DVD IFO companion).
// Lives on the stack of one operation.
#pragma once

#include <stdint.h>

#include "yrMediaInfo.h"

class CDSRPRequestInfo;
class TamarelDataBaseCalls;
class yrSQLiteResultCursor;
struct CDSRPResourceInfo;
struct TamarelObjectLocator;
struct TamarelPathCache;

class TamarelItemInfo : public yrMediaInfo {
public:
  // aLocator may be null; the cursor stands on the row. afValuesOnly: for a reader of the typed values, the
  // path and the flags only (resources): the named text members (title, creator...) stay empty.
  TamarelItemInfo(TamarelDataBaseCalls* aDataBase, const TamarelObjectLocator* aLocator, yrSQLiteResultCursor* aCursor,
                  bool afValuesOnly = false);

  // Looked up at most once; "" when unknown.
  yrCString GetPath(TamarelPathCache* aPathCache);
  // The ".IFO" (else ".ifo") file beside the item; when afSetAsFile, it becomes the file path.
  yrCString GetIFOPath(TamarelPathCache* aPathCache, bool afSetAsFile);
  bool Fill(CDSRPResourceInfo* anInfo);
  bool Fill(CDSRPRequestInfo* anInfo);

  int64_t GetKey() const { return mKey; }
  bool IsParentalLocked() const { return mfParentalLock; }
  // The row is still receiving an upload (its file is not whole yet).
  bool IsUploading() const { return mfUploading; }

private:
  int64_t mKey = 0;
  bool mfParentalLock = false;
  bool mfUploading = false;
  bool mfGotFilePath = false;
  TamarelDataBaseCalls* mDataBase;
};
