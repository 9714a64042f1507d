/*
 * Ties each plug-in library to a handler that calls the library's exported functions by index, and
 * takes the libraries through install, execute and uninstall. The loader creates the handlers and
 * gives them one shared table, which leads from an object registered by a library back to its
 * handler. InstallPlugins has to come before RunPlugins, because it drops libraries that lack a
 * needed entry or fail to install. Uninstall is called from the handler's destructor, so the table
 * has to outlive the handlers.
 */
#include "CDSPluginLoader.h"

#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "yrLog.h"

// The position of a name is its CDSPluginFunc value: GetMissingLibraryEntry indexes this table by
// it, and Entry fetches the function by the same number. A name put in out of step would make a
// wrapper call one function through the type of another.
const char* const sCDSPluginFunc_Name[kCDSPluginFunc_FunctionCount + 1] = {
    "CDSPlugin_Install",
    "CDSPlugin_Uninstall",
    "CDSPlugin_Execute",
    "CDSBP_HandleQuery",
    "CDSBP_HandleFreeFormQuery",
    "CDSBP_GetID",
    "CDSBP_HandlePathContentChanged",
    "CDSBP_GetConfigProperty",
    "CDSBP_SetConfigProperty",
    "CDSBP_PerformConfigAction",
    "CDSRPP_GetID",
    "CDSRPP_BuildResourceList",
    "CDSRPP_GetRedirectURI",
    "CDSRPP_GetLocalFileFullPath",
    "CDSRPP_GetStream",
    "CDSRPP_GetStreamerEndPoint",
    "CDSBP_PerformUploadOperation",
    "CDSPresentation_GetID",
    "CDSPresentation_GetStream",
    nullptr,
};

namespace {

const int kLogModule = 1;
const char* const kPluginPrefix = "CDS_";

// Entries the server calls without a fall-back, per kind of object.
struct RequiredEntries {
  CDSPluginKind mKind;
  // Both ends belong to the range, which runs in the order of the name table above.
  CDSPluginFunc mFirst;
  CDSPluginFunc mLast;
};
// A browser has two rows because "CDSBP_HandleFreeFormQuery" lies between them and is optional:
// its wrapper answers 501. The stream and upload entries are left out for the same reason, as
// their wrappers answer null or error 720.
constexpr RequiredEntries kRequiredEntries[] = {
    {CDSPluginKind::Browser, kCDSPluginFunc_HandleQuery, kCDSPluginFunc_HandleQuery},
    {CDSPluginKind::Browser, kCDSPluginFunc_GetBrowserPluginID, kCDSPluginFunc_PerformConfigAction},
    {CDSPluginKind::ResourceProvider, kCDSPluginFunc_GetResourceProviderPluginID,
     kCDSPluginFunc_GetLocalFileFullPath},
    {CDSPluginKind::Presentation, kCDSPluginFunc_GetPresentationPluginID, kCDSPluginFunc_GetPresentationPluginID},
};

// Plug-ins may answer or be handed null text; turning it into "" lets callers such as
// CDSPluginManager::Get use strcmp without a test.
const char* NotNull(const char* aText) { return aText != nullptr ? aText : ""; }

}  // namespace

// --- handle table -------------------------------------------------------------------------------------

void CDSPluginHandleTable::RegisterHandler(CDSPluginHandler* aPluginHandler, void* aHandle) {
  // Registering a handle a second time replaces its former handler.
  mHandlers[aHandle] = aPluginHandler;
}

void CDSPluginHandleTable::UnregisterHandler(CDSPluginHandler* aPluginHandler, void* aHandle) {
  auto theEntry = mHandlers.find(aHandle);
  CDSPluginHandler* thePluginHandler = theEntry != mHandlers.end() ? theEntry->second : nullptr;
  // A handle that is not in the table counts as mapped to null, so a null aPluginHandler would
  // pass this assertion; the end test below keeps erase from getting an invalid iterator then.
  yrAssert(thePluginHandler == aPluginHandler);
  if (thePluginHandler == aPluginHandler && theEntry != mHandlers.end()) mHandlers.erase(theEntry);
}

void CDSPluginHandleTable::RemoveAll(CDSPluginHandler* aPluginHandler) {
  // Erasing invalidates the current iterator, so the loop goes on from the one erase returns and
  // advances by itself only when the entry stays.
  for (auto it = mHandlers.begin(); it != mHandlers.end();) {
    if (it->second == aPluginHandler)
      it = mHandlers.erase(it);
    else
      ++it;
  }
}

CDSPluginHandler* CDSPluginHandleTable::GetPluginHandler(void* aHandle) const {
  // Uses find rather than the index operator, which would insert a null entry for each unknown
  // handle.
  auto theEntry = mHandlers.find(aHandle);
  return theEntry != mHandlers.end() ? theEntry->second : nullptr;
}

// --- handler ------------------------------------------------------------------------------------------

CDSPluginHandler::CDSPluginHandler(CDSPluginHandleTable* aTable, ContentDirectoryServer* aCDS,
                                   yrPropertyList* anEnvironment)
    : yrPluginHandler(sCDSPluginFunc_Name), mPluginHandlerHashTable(aTable), mEnvironmentInfo(anEnvironment),
      mCDS(aCDS) {}

// Must happen in this destructor: once the base class part is being destroyed, the function
// pointers that Finalize needs can no longer be relied on.
CDSPluginHandler::~CDSPluginHandler() { Finalize(); }

bool CDSPluginHandler::HasRequiredEntries(CDSPluginKind aKind) const {
  for (const RequiredEntries& theRange : kRequiredEntries) {
    if (theRange.mKind != aKind) continue;
    for (int i = theRange.mFirst; i <= theRange.mLast; ++i)
      if (GetFunction(static_cast<size_t>(i)) == nullptr) return false;
  }
  // A presentation, for example, passes with its ID entry alone, even when it has no stream entry.
  return true;
}

const char* CDSPluginHandler::GetMissingLibraryEntry() const {
  // Uninstall is not demanded, since Finalize does without it. When both entries are missing,
  // Install is the one reported.
  for (CDSPluginFunc theEntry : {kCDSPluginFunc_Install, kCDSPluginFunc_Execute})
    if (GetFunction(theEntry) == nullptr) return sCDSPluginFunc_Name[theEntry];
  return nullptr;
}

int CDSPluginHandler::Install() {
  auto theEntry = Entry<CDSPlugin_Install_Func>(kCDSPluginFunc_Install);
  // InstallPlugins takes 0 as success; any other value gets the library dropped.
  return theEntry != nullptr ? theEntry(this, mCDS, mEnvironmentInfo) : -1;
}

void CDSPluginHandler::Finalize() {
  // The destructor comes here for handlers whose library never loaded too, and those have nothing
  // to uninstall.
  if (!IsLoaded()) return;
  auto theEntry = Entry<CDSPlugin_Uninstall_Func>(kCDSPluginFunc_Uninstall);
  if (theEntry != nullptr) theEntry(mCDS);
}

void CDSPluginHandler::Execute() {
  auto theEntry = Entry<CDSPlugin_Execute_Func>(kCDSPluginFunc_Execute);
  if (theEntry != nullptr) theEntry(mCDS);
}

const char* CDSPluginHandler::GetBrowserPluginID(CDSBrowserHandler aBrowser) const {
  auto theEntry = Entry<CDSBP_GetID_Func>(kCDSPluginFunc_GetBrowserPluginID);
  return theEntry != nullptr ? NotNull(theEntry(aBrowser)) : "";
}

int CDSPluginHandler::HandleQuery(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery,
                                  CDSPluginResponseHandler aResponse) {
  auto theEntry = Entry<CDSBP_HandleQuery_Func>(kCDSPluginFunc_HandleQuery);
  // The fall-back is not 0, so the plug-in manager counts a missing entry as a failed query.
  return theEntry != nullptr ? theEntry(aBrowser, aQuery, aResponse) : 720;
}

int CDSPluginHandler::HandleFreeFormQuery(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery) {
  auto theEntry = Entry<CDSBP_HandleFreeFormQuery_Func>(kCDSPluginFunc_HandleFreeFormQuery);
  return theEntry != nullptr ? theEntry(aBrowser, aQuery) : 501;
}

void CDSPluginHandler::HandlePathContentChanged(CDSBrowserHandler aBrowser, const yrCString& aPath) {
  auto theEntry = Entry<CDSBP_HandlePathContentChanged_Func>(kCDSPluginFunc_HandlePathContentChanged);
  if (theEntry != nullptr) theEntry(aBrowser, aPath);
}

yrCString CDSPluginHandler::GetConfigProperty(CDSBrowserHandler aBrowser, const char* aPropertyID,
                                              const char* aParameter) {
  // The plug-in fills the string by reference; it stays empty when the entry is missing.
  yrCString theValue;
  auto theEntry = Entry<CDSBP_GetConfigProperty_Func>(kCDSPluginFunc_GetConfigProperty);
  if (theEntry != nullptr) theEntry(aBrowser, NotNull(aPropertyID), NotNull(aParameter), theValue);
  return theValue;
}

void CDSPluginHandler::SetConfigProperty(CDSBrowserHandler aBrowser, const char* aPropertyID, const char* aParameter,
                                         const char* aValue) {
  auto theEntry = Entry<CDSBP_SetConfigProperty_Func>(kCDSPluginFunc_SetConfigProperty);
  if (theEntry != nullptr) theEntry(aBrowser, NotNull(aPropertyID), NotNull(aParameter), NotNull(aValue));
}

void CDSPluginHandler::PerformConfigAction(CDSBrowserHandler aBrowser, const char* anActionID,
                                           const char* aParameter) {
  auto theEntry = Entry<CDSBP_PerformConfigAction_Func>(kCDSPluginFunc_PerformConfigAction);
  if (theEntry != nullptr) theEntry(aBrowser, NotNull(anActionID), NotNull(aParameter));
}

const char* CDSPluginHandler::GetResourceProviderPluginID(CDSResourceProviderHandler aProvider) const {
  auto theEntry = Entry<CDSRPP_GetID_Func>(kCDSPluginFunc_GetResourceProviderPluginID);
  return theEntry != nullptr ? NotNull(theEntry(aProvider)) : "";
}

void CDSPluginHandler::BuildResourceList(CDSResourceProviderHandler aProvider, CDSResourceList* aList,
                                         CDSRPResourceInfo* anInfo) {
  auto theEntry = Entry<CDSRPP_BuildResourceList_Func>(kCDSPluginFunc_BuildResourceList);
  if (theEntry != nullptr) theEntry(aProvider, aList, anInfo);
}

yrCString CDSPluginHandler::GetRedirectURI(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest) {
  yrCString theURI;
  auto theEntry = Entry<CDSRPP_GetRedirectURI_Func>(kCDSPluginFunc_GetRedirectURI);
  if (theEntry != nullptr) theEntry(aProvider, aRequest, theURI);
  return theURI;
}

yrCString CDSPluginHandler::GetLocalFileFullPath(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest) {
  // An empty path makes CDSPluginManager::HandleGetLocalURIOfURI try the next provider, so a
  // missing entry and a plug-in that leaves the path empty look alike to it.
  yrCString thePath;
  auto theEntry = Entry<CDSRPP_GetLocalFileFullPath_Func>(kCDSPluginFunc_GetLocalFileFullPath);
  if (theEntry != nullptr) theEntry(aProvider, aRequest, thePath);
  return thePath;
}

yrStream* CDSPluginHandler::GetStream(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest) {
  auto theEntry = Entry<CDSRPP_GetStream_Func>(kCDSPluginFunc_GetStream);
  return theEntry != nullptr ? theEntry(aProvider, aRequest) : nullptr;
}

yrStreamerEndPoint* CDSPluginHandler::GetStreamerEndPoint(CDSResourceProviderHandler aProvider,
                                                          CDSRPRequestInfo* aRequest, uint32_t aConverterType,
                                                          yrStream* aStream) {
  auto theEntry = Entry<CDSRPP_GetStreamerEndPoint_Func>(kCDSPluginFunc_GetStreamerEndPoint);
  return theEntry != nullptr ? theEntry(aProvider, aRequest, aConverterType, aStream) : nullptr;
}

yrError CDSPluginHandler::PerformOCMOperation(CDSBrowserHandler aBrowser, CDSOCMOperation* anOperation) {
  // This 720 also stands when the plug-in answers null. CDSPluginManager::PerformOCMOperation then
  // offers the operation to the next browser, unless the request named a plug-in.
  yrError theError(720, "Cannot process the request");
  auto theEntry = Entry<CDSBP_PerformUploadOperation_Func>(kCDSPluginFunc_PerformUploadOperation);
  if (theEntry == nullptr) return theError;
  yrError* thePluginError = theEntry(aBrowser, anOperation);
  if (thePluginError != nullptr) {
    // The error object passes to this method, which copies it and then deletes it. A plug-in
    // therefore has to return a fresh object made with new on each call, not a static one.
    theError = *thePluginError;
    delete thePluginError;
  }
  return theError;
}

const char* CDSPluginHandler::GetPresentationPluginID(CDSPresentationHandler aPresentation) const {
  auto theEntry = Entry<CDSPresentation_GetID_Func>(kCDSPluginFunc_GetPresentationPluginID);
  return theEntry != nullptr ? NotNull(theEntry(aPresentation)) : "";
}

yrStream* CDSPluginHandler::GetPresentationStream(CDSPresentationHandler aPresentation,
                                                  CDSPresentationRequestInfo* aRequest) {
  auto theEntry = Entry<CDSPresentation_GetStream_Func>(kCDSPluginFunc_GetPresentationStream);
  return theEntry != nullptr ? theEntry(aPresentation, aRequest) : nullptr;
}

// --- loader -------------------------------------------------------------------------------------------

CDSPluginLoader::CDSPluginLoader(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment)
    : mEnvironmentInfo(anEnvironment), mCDS(aCDS) {
  // The base class is named explicitly because this class overrides GetPluginsPath to return
  // mPluginsPath, which is still empty at this point.
  const char* theDefault = yrPluginLoader::GetPluginsPath();
  MediaServerConfig* theConfig = aCDS != nullptr ? aCDS->GetConfig() : nullptr;
  mPluginsPath = theConfig != nullptr ? theConfig->GetPluginsPath(theDefault) : yrCString(theDefault);
}

CDSPluginLoader::~CDSPluginLoader() {
  // The handlers' uninstall calls reach the handle table, which goes with this object.
  UnloadPlugins();
}

yrPluginHandler* CDSPluginLoader::NewPluginHandler() {
  // The handler borrows the address of a member of this loader, so it must not outlive the loader.
  return new CDSPluginHandler(&mPluginHandlerHashTable, mCDS, mEnvironmentInfo);
}

bool CDSPluginLoader::IsPluginActive(const char* aFileName) {
  MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
  // Without a server or a configuration no library is held back.
  return theConfig == nullptr || theConfig->GetPluginActive(kPluginPrefix, aFileName);
}

CDSPluginHandler* CDSPluginLoader::GetCDSPluginHandler(size_t anIndex) const {
  // The cast holds because NewPluginHandler creates handlers of this type.
  return static_cast<CDSPluginHandler*>(GetPluginHandler(anIndex));
}

size_t CDSPluginLoader::InstallPlugins() {
  yrLogInfo(kLogModule, "Installing plugins\n");
  size_t theIndex = 0;
  // The count is read anew each round because a failed library leaves the list. With three
  // libraries of which the second fails, the index stays at 1, the former third is installed
  // there, and the loop ends with a count of 2.
  while (theIndex < GetPluginCount()) {
    CDSPluginHandler* theHandler = GetCDSPluginHandler(theIndex);
    yrLogInfo(kLogModule, "Installing plugin '%s'\n", theHandler->GetPath());
    // Calling a missing entry would crash the server: such a library is dropped like a failed install.
    const char* theMissing = theHandler->GetMissingLibraryEntry();
    int theError = -1;
    if (theMissing != nullptr)
      yrLogError(kLogModule, "Plugin '%s' has no entry '%s'\n", theHandler->GetPath(), theMissing);
    else
      theError = theHandler->Install();
    if (theError != 0) {
      // Logged before the removal, since the path belongs to the handler.
      yrLogError(kLogModule, "Cannot install plugin '%s' (error = %d)\n", theHandler->GetPath(), theError);
      // Once set, the request stays set whatever the later libraries answer; the loop still goes
      // through them.
      mfStopRequested |= (theError == kCDSPlugin_ErrorStopServer);
      RemovePluginHandler(theIndex);  // the next handler takes this index (its uninstall runs here)
      // Whatever the library registered before failing must not outlive it.
      if (mCDS != nullptr) mCDS->ForgetPluginHandler(theHandler);
      // Comes after the removal so that the library's uninstall still finds its handles in the
      // table. RemoveAll only compares the pointer and does not follow it, so the handler need not
      // exist any more.
      ForgetHandles(theHandler);
      continue;
    }
    ++theIndex;
  }
  yrLogInfo(kLogModule, "Plugins installed\n");
  return GetPluginCount();
}

void CDSPluginLoader::ForgetHandles(CDSPluginHandler* aHandler) { mPluginHandlerHashTable.RemoveAll(aHandler); }

void CDSPluginLoader::RunPlugins() {
  // Relies on InstallPlugins having dropped the libraries without an Execute entry; the wrapper
  // would skip them silently.
  for (size_t i = 0; i < GetPluginCount(); ++i) GetCDSPluginHandler(i)->Execute();
}
