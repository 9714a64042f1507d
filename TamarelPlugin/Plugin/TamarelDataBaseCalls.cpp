// The plug-in's calls forwarded to the media database.
#include "TamarelDataBaseCalls.h"

#include <memory>

#include "TamarelDataBase.h"
#include "TamarelItemInfo.h"
#include "yrPackedData.h"

namespace {

// Holds no state besides the database and takes no lock, so results, failures and threading rules
// are those of TamarelDataBase. The calls with a body of more than a plain forward are there to
// bridge types that differ between the two interfaces.
class TamarelDataBaseForwarder : public TamarelDataBaseCalls {
public:
  // The three pointers are handed to the database and neither kept nor deleted here.
  TamarelDataBaseForwarder(TamarelConfig* aConfig, yrMediaParserManager* aParserManager, void* aCDSHandler,
                           bool afSupportUpload)
      : mDB(new TamarelDataBase(aConfig, aParserManager, aCDSHandler, afSupportUpload)) {}

  // Lent, not given: the pointer is valid only as long as this forwarder and must not be deleted
  // by the caller.
  TamarelDataBase* GetDataBase() override { return mDB.get(); }
  // The same object as GetDataBase returns, seen as its SQLite base, so both pointers become
  // invalid together.
  yrSQLiteDB* GetDB() override { return mDB.get(); }
  bool Open() override { return mDB->Open(); }
  void SetHelpers(TamarelOperationSink* anUpdater, TamarelBrowser* aBrowser) override {
    mDB->SetHelpers(anUpdater, aBrowser);
  }
  void SetUploadProfileList(yrDLNAProfileList* aList) override { mDB->SetUploadProfileList(aList); }
  yrCString GetUnknownEntryName() override { return mDB->GetUnknownEntryName(); }
  yrCString GetDBDateTimeStr() override { return mDB->GetDBDateTimeStr(); }
  int64_t GetSystemUpdateID() override { return mDB->GetSystemUpdateID(); }
  bool SupportUpload() override { return mDB->SupportUpload(); }

  void HandleBrowse(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) override {
    mDB->HandleBrowse(aLocator, anInfo);
  }
  void HandleGetInfo(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) override {
    mDB->HandleGetInfo(aLocator, anInfo);
  }
  void HandleSearch(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) override {
    mDB->HandleSearch(aLocator, anInfo);
  }
  bool GetChildCountForContainerKey(TamarelObjectLocator* aLocator, uint32_t* aCount) override {
    return mDB->GetChildCountForContainerKey(aLocator, aCount);
  }
  yrCString GetPath(int64_t aKey, bool afIsMedia, TamarelPathCache* aCache) override {
    // Keys are signed here but unsigned in the database. Without this check a key of -1 would be
    // cast to 18446744073709551615 and looked up as if it were a real one; 0 is turned away as
    // well.
    if (aKey <= 0) return yrCString();
    const yrPathName thePath = mDB->GetPath(static_cast<uint64_t>(aKey), afIsMedia, aCache);
    // An empty path name becomes an empty string here, so GetFullPath is called only on a path
    // that was found.
    return thePath.IsEmpty() ? yrCString() : thePath.GetFullPath();
  }
  TamarelItemInfo* GetInfo(const char* anObjectID) override {
    // The database hands out the browser's item info under its base type.
    return static_cast<TamarelItemInfo*>(mDB->GetInfo(anObjectID, nullptr).release());
  }
  bool FetchUploadedSize(const char* anObjectID, uint64_t* aSize) override {
    // A local of the database's own integer type is needed because a pointer to uint64_t need not
    // convert to a pointer to yruint64, even where both have 64 bits.
    yruint64 theSize = 0;
    // On failure the caller's *aSize keeps its old value, so the result must be checked before the
    // size is used.
    if (!mDB->FetchUploadedSize(anObjectID, &theSize)) return false;
    // A null aSize is allowed and asks only whether a size can be fetched.
    if (aSize != nullptr) *aSize = theSize;
    return true;
  }

  bool RebuildDatabase(bool afClear, const char* aFolder) override { return mDB->RebuildDatabase(afClear, aFolder); }
  yrCString GetSharedFolders(bool afWithLock) override { return mDB->GetSharedFolders(afWithLock); }
  yrCString GetSharedMediaCount(const char* aFolder) override { return mDB->GetSharedMediaCount(aFolder); }
  bool AddSharedFolder(const char* aPath) override { return mDB->AddSharedFolder(aPath); }
  bool MakeDurable() override { return mDB->MakeDurable(); }
  bool RemoveSharedFolder(const char* aPath) override { return mDB->RemoveSharedFolder(aPath); }
  bool SetSharedFolderParentalLock(const char* aPath, bool afLock) override {
    return mDB->SetSharedFolderParentalLock(aPath, afLock);
  }
  bool ResetParentalLock() override { return mDB->ResetParentalLock(); }
  bool IsLockSharedFolder(const char* aPath) override { return mDB->IsLockSharedFolder(aPath); }
  bool UpdatePath(const char* aPath) override { return mDB->UpdatePath(aPath); }
  bool SetShared(const char* aPath, bool afShared) override { return mDB->SetShared(aPath, afShared); }

  yrError GetUploadInfo(const void* anItemData, const void* aResInfo, const char* aParentID, yrCString* anObjectID,
                        yrCString* anIFOObjectID, yrCString* aParentObjectID, yrCString* aFilePath) override {
    // The interface passes both records as void pointers, so the compiler cannot check them: they
    // must point to yrPackedData or be null, and anything else is undefined behaviour.
    return mDB->GetUploadInfo(static_cast<const yrPackedData*>(anItemData), static_cast<const yrPackedData*>(aResInfo),
                              aParentID, anObjectID, anIFOObjectID, aParentObjectID, aFilePath);
  }
  yrError CreateContainer(const void* anItemData, const void* aResInfo, const char* aParentID, yrCString* anObjectID,
                          yrCString* aParentObjectID) override {
    // The same precondition as in GetUploadInfo: both void pointers must really be yrPackedData or
    // null.
    return mDB->CreateContainer(static_cast<const yrPackedData*>(anItemData),
                                static_cast<const yrPackedData*>(aResInfo), aParentID, anObjectID, aParentObjectID);
  }
  yrError DestroyObject(const char* anObjectID) override { return mDB->DestroyObject(anObjectID); }
  yrError StartUpload(uint64_t aStartPos, const char* anObjectID, const char* aMimeType, const char* aDLNAProfile,
                      uint64_t aSize, bool* afInvalidStartPos) override {
    return mDB->StartUpload(aStartPos, anObjectID, aMimeType, aDLNAProfile, aSize, afInvalidStartPos);
  }
  yrError Upload(const char* anObjectID, const void* aBuffer, size_t aSize) override {
    return mDB->Upload(anObjectID, aBuffer, aSize);
  }
  yrError StopUpload(const char* anObjectID, int anErrorCode) override { return mDB->StopUpload(anObjectID, anErrorCode); }
  yrError UpdateObject(const char* anObjectID, const char* aCurrent, const char* aNew) override {
    return mDB->UpdateObject(anObjectID, aCurrent, aNew);
  }

private:
  // Sole owner: deleting the forwarder through its interface destroys the database too.
  std::unique_ptr<TamarelDataBase> mDB;
};

}  // namespace

// The forwarder's class is local to this file, so other code gets one only through this function.
// The caller owns the result and may delete it as a TamarelDataBaseCalls, whose destructor is
// virtual.
TamarelDataBaseCalls* TamarelDataBaseCalls_New(TamarelConfig* aConfig, yrMediaParserManager* aParserManager,
                                               void* aCDSHandler, bool afSupportUpload) {
  return new TamarelDataBaseForwarder(aConfig, aParserManager, aCDSHandler, afSupportUpload);
}
