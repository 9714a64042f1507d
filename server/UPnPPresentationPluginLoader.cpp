/*
 * Chooses where the web presentation comes from, a loaded library or a UPnPPresentation built
 * here, and ties its lifetime to a handler. LoadPlugin has to run first, so that GetPluginHandler
 * finds an entry; Initialize on that handler then reads the web directory, builds the MIME parser
 * and obtains the object that GetUPnPPresentation returns. Finalize undoes this and also runs from
 * the destructor. Both steps branch on IsLoaded, so an object goes back the way it came.
 */
#include "UPnPPresentationPluginLoader.h"

#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "UPnPPresentation.h"
#include "yrConfig.h"
#include "yrConfigConfig.h"
#include "yrLog.h"
#include "yrMimeTypesDotIniParser.h"

namespace {

const int kLogModule = 1;
const char kPluginPrefix[] = "UPnPPresentation_";
const char kDefaultWebDirectory[] = "./Resources/WebFiles/DMS/";

// Indexed by the enum below, so both must keep the same order; the nullptr ends the list, which is
// passed without a count.
const char* const sUPnPPresentationPluginFunc_Name[] = {"yrUPnPPresentationInitialize", "yrUPnPPresentationFinalize",
                                                        nullptr};
enum { kFunc_Initialize = 0, kFunc_Finalize = 1 };

yrStreamingEngine* EngineOf(ContentDirectoryServer* aCDS) {
  DMSStreamingEngine* theEngine = aCDS != nullptr ? aCDS->GetStreamingEngine() : nullptr;
  return theEngine != nullptr ? theEngine->GetEngine() : nullptr;
}

}  // namespace

// --- configuration -------------------------------------------------------------------------------------

UPnPPresentationConfig::UPnPPresentationConfig() {
  yrCString theReadOnly;
  yrCString theReadWrite;
  // On failure mConfig stays null and getWebDirectory answers with the default directory.
  if (yrConfigConfig().GetAndCheckPaths(theReadOnly, theReadWrite))
    mConfig.reset(new yrConfig(theReadOnly.c_str(), theReadWrite.c_str(), "UPnPPresentation.ini"));
}

// Defaulted here, not in the header, because unique_ptr needs the complete yrConfig to delete it.
UPnPPresentationConfig::~UPnPPresentationConfig() = default;

yrCString UPnPPresentationConfig::getWebDirectory() const {
  return mConfig ? mConfig->GetString("Config", "WebDirectory", kDefaultWebDirectory) : yrCString(kDefaultWebDirectory);
}

// --- handler -------------------------------------------------------------------------------------------

UPnPPresentationPluginHandler::UPnPPresentationPluginHandler() : yrPluginHandler(sUPnPPresentationPluginFunc_Name) {}

UPnPPresentationPluginHandler::~UPnPPresentationPluginHandler() { Finalize(); }

bool UPnPPresentationPluginHandler::Initialize(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment) {
  mCDS = aCDS;
  mUPnPPresentationConfig.reset(new UPnPPresentationConfig());
  if (anEnvironment == nullptr && aCDS != nullptr) anEnvironment = aCDS->GetEnvironmentInfo();
  // Made before the presentation, which gets only the raw pointer; the handler keeps ownership.
  mMimeTypesDotIniParser.reset(new yrMimeTypesDotIniParser(anEnvironment, 0));
  const yrCString theWebDirectory = mUPnPPresentationConfig->getWebDirectory();
  if (IsLoaded()) {
    // A library that lacks this function gives null, so Initialize returns false; the built-in
    // presentation does not step in.
    auto theInitialize = reinterpret_cast<yrUPnPPresentationInitialize_Func>(GetFunction(kFunc_Initialize));
    mUPnPPresentation =
        theInitialize != nullptr ? theInitialize(aCDS, EngineOf(aCDS), theWebDirectory, mMimeTypesDotIniParser.get())
                                 : nullptr;
  } else {
    mUPnPPresentation = new UPnPPresentation(EngineOf(aCDS), theWebDirectory.c_str(), mMimeTypesDotIniParser.get());
  }
  if (mUPnPPresentation == nullptr) yrLogError(kLogModule, "No presentation from %s\n", GetPath());
  return mUPnPPresentation != nullptr;
}

UPnPPresentation* UPnPPresentationPluginHandler::GetUPnPPresentation() {
  yrAssert(mUPnPPresentation != NULL);
  return mUPnPPresentation;
}

void UPnPPresentationPluginHandler::Finalize() {
  if (IsLoaded()) {
    // The library made this object, so it goes back through the library's own function and is not
    // deleted here.
    auto theFinalize = reinterpret_cast<yrUPnPPresentationFinalize_Func>(GetFunction(kFunc_Finalize));
    if (theFinalize != nullptr && mCDS != nullptr) theFinalize(mCDS);
    mUPnPPresentation = nullptr;
  } else {
    delete mUPnPPresentation;
    mUPnPPresentation = nullptr;
  }
  // Cleared so that a second Finalize, such as the destructor's after an explicit one, does not
  // call the library again. The parser goes after the presentation that was given its pointer.
  mCDS = nullptr;
  mMimeTypesDotIniParser.reset();
  mUPnPPresentationConfig.reset();
}

// --- loader --------------------------------------------------------------------------------------------

UPnPPresentationPluginLoader::UPnPPresentationPluginLoader(ContentDirectoryServer* aCDS) : mCDS(aCDS) {
  MediaServerConfig* theConfig = aCDS != nullptr ? aCDS->GetConfig() : nullptr;
  // Without a server or configuration the base's own path stays in force.
  if (theConfig != nullptr) SetPluginsPath(theConfig->GetPluginsPath(yrPluginLoader::GetPluginsPath()).c_str());
}

// The base deletes the handlers (each finalizes its presentation), the one without library too.
UPnPPresentationPluginLoader::~UPnPPresentationPluginLoader() = default;

void UPnPPresentationPluginLoader::LoadPlugin() {
  (void)LoadPlugins("UPnPPresentation_*", false, false);
  // Nothing loaded (now or before): the built-in presentation, from a handler without library.
  if (GetPluginCount() == 0) AddPluginHandler(NewPluginHandler());
}

UPnPPresentationPluginHandler* UPnPPresentationPluginLoader::GetPluginHandler() {
  yrAssert(GetPluginCount() != 0);
  // The qualifier is needed because this method hides the base's indexed one; the cast relies on
  // the entries coming from NewPluginHandler.
  return static_cast<UPnPPresentationPluginHandler*>(yrPluginLoader::GetPluginHandler(0));
}

bool UPnPPresentationPluginLoader::IsPluginActive(const char* aFileName) {
  MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
  // With no configuration every library counts as active.
  return theConfig == nullptr || theConfig->GetPluginActive(kPluginPrefix, aFileName);
}

yrPluginHandler* UPnPPresentationPluginLoader::NewPluginHandler() { return new UPnPPresentationPluginHandler(); }
