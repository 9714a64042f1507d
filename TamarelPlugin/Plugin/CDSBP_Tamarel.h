// The plug-in's browser plug-in ("tmr", "tamarel_sqlite"): owns everything the plug-in builds (settings,
// file cache, parsers, thumbnail providers, database, updater, resource logic, browser), builds it in
// Setup, registers the protocol info the server announces, and answers the server's configuration
// properties, actions and object operations through the database.
#pragma once

#include <stdint.h>

#include <atomic>

#include "CDSPluginBases.h"

class TamarelConfig;
class TamarelDataBaseCalls;
class TamarelRP;
class TamarelBrowser;
class TamarelDataBaseUpdater;
class FreeImageThumbnailGenerator;
class yrFileCacheManager;
class yrMediaParserManager;
class yrThumbnailProviderManager;
struct yrDLNAProfileList;

// Install errors.
enum : int {
  kTamarelError_FileCache = 21761,   // 0x5501
  kTamarelError_DataBase = 21763,    // 0x5503
  kTamarelError_TempDir = 21765,     // 0x5505
  kTamarelError_NoProvider = 21767,  // 0x5507
};

class CDSBP_Tamarel : public CDSBrowserPlugin {
public:
  CDSBP_Tamarel(void* aCookie, CDSHandler aCDSHandler, yrPropertyList* anEnvironmentInfo, const char* anID);
  ~CDSBP_Tamarel() override;

  int Setup() override;
  void Execute() override;
  void Terminate() override;
  void HandlePathContentChanged(const yrCString& aPathName) override;
  int HandleQuery(CDSQueryInfo* aQuery, CDSPluginResponseHandler aResponse) override;
  yrCString GetConfigProperty(const char* aProperty, const char* aParameter) override;
  void SetConfigProperty(const char* aProperty, const char* aParameter, const char* aValue) override;
  void PerformConfigAction(const char* anActionID, const char* aParameter) override;
  yrError PerformOCMOperation(CDSOCMOperation* anOperation) override;

  bool AddSharedFolder(const char* aPath);
  bool RemoveSharedFolder(const char* aPath);
  bool LockSharedFolder(const char* aPath);
  bool UnLockSharedFolder(const char* aPath);
  bool ResetLockedFolder();
  bool IsLockSharedFolder(const char* aPath);
  void SetMediaTypeShared(uint32_t aMediaTypes);  // bits: 1 video, 2 music, 4 picture
  void ForceUpdate();
  void AddDefaultFolders();

  // For tests: the database calls in place of the real database (taken over), and the set-up marked done.
  void SetDataBaseCallsForTest(TamarelDataBaseCalls* aDataBase, TamarelConfig* aConfig);

protected:
  virtual void PerformPlatformSpecificSetup() {}

private:
  int SetupSteps();
  // The library's start once its database is there: the stored update ID reported, the default folders.
  void StartLibrary();
  // On the updater's thread, when set-up found no room for a new database: makes it, then starts the
  // library; false while it still cannot be made.
  bool MakeDataBase();
  void RegisterProtocolInfo();
  void Release();

  TamarelDataBaseCalls* mDataBase = nullptr;
  TamarelDataBaseUpdater* mUpdateThread = nullptr;
  yrMediaParserManager* mMediaParserManager = nullptr;
  yrThumbnailProviderManager* mThumbnailProviderManager = nullptr;
  TamarelConfig* mConfig = nullptr;
  TamarelBrowser* mTamarelBrowser = nullptr;
  TamarelRP* mRP = nullptr;
  yrFileCacheManager* mFileCacheManager = nullptr;
  yrDLNAProfileList* mDLNAUploadProfileList = nullptr;
  FreeImageThumbnailGenerator* mThumbnailGenerator = nullptr;
  bool mfSetupDone = false;
  // False while the database waits for room on its disk: only a rescan request is taken then.
  std::atomic<bool> mfDataBaseMade{false};
};
