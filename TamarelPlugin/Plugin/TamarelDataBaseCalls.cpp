// The plug-in's calls forwarded to the media database. Calls whose database side is not built yet log
// once and report failure (false, "", error 720), never a made-up success.
#include "TamarelDataBaseCalls.h"

#include <atomic>
#include <memory>

#include "TamarelDataBase.h"
#include "TamarelItemInfo.h"
#include "yrLog.h"

namespace {

constexpr int kLogModule = 40;

void LogNotBuilt(std::atomic<bool>& aLogged, const char* aWhat) {
  if (!aLogged.exchange(true)) yrLogWarning(kLogModule, "TamarelDataBase: %s is not available in this build\n", aWhat);
}

#define TAMAREL_NOT_BUILT(what)              \
  do {                                       \
    static std::atomic<bool> sLogged{false}; \
    LogNotBuilt(sLogged, what);              \
  } while (0)

yrError NotProcessed() { return yrError(720, "Cannot process the request"); }

class TamarelDataBaseForwarder : public TamarelDataBaseCalls {
public:
  TamarelDataBaseForwarder(TamarelConfig* aConfig, yrMediaParserManager* aParserManager, void* aCDSHandler,
                           bool afSupportUpload)
      : mDB(new TamarelDataBase(aConfig, aParserManager, aCDSHandler, afSupportUpload)) {}

  TamarelDataBase* GetDataBase() override { return mDB.get(); }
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
    if (aKey <= 0) return yrCString();
    const yrPathName thePath = mDB->GetPath(static_cast<uint64_t>(aKey), afIsMedia, aCache);
    return thePath.IsEmpty() ? yrCString() : thePath.GetFullPath();
  }
  TamarelItemInfo* GetInfo(const char* anObjectID) override {
    // The database hands out the browser's item info under its base type.
    return static_cast<TamarelItemInfo*>(mDB->GetInfo(anObjectID, nullptr).release());
  }
  bool FetchUploadedSize(const char*, uint64_t*) override {
    TAMAREL_NOT_BUILT("The upload status");
    return false;
  }

  bool RebuildDatabase(bool afClear, const char* aFolder) override { return mDB->RebuildDatabase(afClear, aFolder); }
  yrCString GetSharedFolders(bool afWithLock) override { return mDB->GetSharedFolders(afWithLock); }
  yrCString GetSharedMediaCount(const char* aFolder) override { return mDB->GetSharedMediaCount(aFolder); }
  bool AddSharedFolder(const char* aPath) override { return mDB->AddSharedFolder(aPath); }
  bool RemoveSharedFolder(const char* aPath) override { return mDB->RemoveSharedFolder(aPath); }
  bool SetSharedFolderParentalLock(const char* aPath, bool afLock) override {
    return mDB->SetSharedFolderParentalLock(aPath, afLock);
  }
  bool ResetParentalLock() override { return mDB->ResetParentalLock(); }
  bool IsLockSharedFolder(const char* aPath) override { return mDB->IsLockSharedFolder(aPath); }
  bool UpdatePath(const char* aPath) override { return mDB->UpdatePath(aPath); }
  bool SetShared(const char* aPath, bool afShared) override { return mDB->SetShared(aPath, afShared); }

  yrError GetUploadInfo(const void*, const void*, const char*, yrCString*, yrCString*, yrCString*, yrCString*) override {
    return UploadNotBuilt();
  }
  yrError CreateContainer(const void*, const void*, const char*, yrCString*, yrCString*) override {
    return UploadNotBuilt();
  }
  yrError DestroyObject(const char*) override { return UploadNotBuilt(); }
  yrError StartUpload(uint64_t, const char*, const char*, const char*, uint64_t, bool*) override {
    return UploadNotBuilt();
  }
  yrError Upload(const char*, const void*, size_t) override { return UploadNotBuilt(); }
  yrError StopUpload(const char*, int) override { return UploadNotBuilt(); }
  yrError UpdateObject(const char*, const char*, const char*) override { return UploadNotBuilt(); }

private:
  static yrError UploadNotBuilt() {
    TAMAREL_NOT_BUILT("Object creation and upload");
    return NotProcessed();
  }

  std::unique_ptr<TamarelDataBase> mDB;
};

}  // namespace

TamarelDataBaseCalls* TamarelDataBaseCalls_New(TamarelConfig* aConfig, yrMediaParserManager* aParserManager,
                                               void* aCDSHandler, bool afSupportUpload) {
  return new TamarelDataBaseForwarder(aConfig, aParserManager, aCDSHandler, afSupportUpload);
}
