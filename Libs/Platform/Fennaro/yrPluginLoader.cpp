/*
 * Finds libraries by file name in a directory, and on request in its sub-directories, opens each
 * through a handler object and keeps the accepted handlers in one list. Both load calls end in
 * ScanDirectory, which appends to that list while failures are counted separately. Ownership ties
 * the parts together: dropping a handler from the list deletes it, and deleting it closes its
 * library, so function addresses taken from a handler must not be used after that.
 */
#include "yrPluginLoader.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "yrDynamicLibrary.h"
#include "yrLog.h"

namespace {
// Deep enough for any sane plug-in tree; stops a symlink loop from recursing for ever.
constexpr unsigned kMaxScanDepth = 8;
}  // namespace

// ---------------------------------------------------------------------------------------------
// yrPluginHandler

yrPluginHandler::yrPluginHandler(const char* const* aFunctionNames) : mFunctionNames(aFunctionNames) {}

yrPluginHandler::~yrPluginHandler() { Unload(); }

int yrPluginHandler::Load(const char* aPath) {
  if (mLibrary != nullptr) return -2;
  const char* theError = nullptr;
  void* theLibrary = yrDynamicLibrary_Open(aPath, &theError);
  if (theLibrary == nullptr) {
    yrLogError(0, "Cannot load plugin '%s': %s\n", aPath != nullptr ? aPath : "", theError != nullptr ? theError : "");
    return -1;
  }
  mLibrary = theLibrary;
  mPath = aPath;
  mFunctions.clear();
  if (mFunctionNames != nullptr) {
    for (const char* const* theName = mFunctionNames; *theName != nullptr; ++theName) {
      // A missing name is stored as null instead of being skipped, so index i here stays index i
      // of the name table.
      mFunctions.push_back(yrDynamicLibrary_GetSymbol(mLibrary, *theName));
    }
  }
  return 0;
}

void yrPluginHandler::Unload() {
  if (mLibrary != nullptr) {
    yrDynamicLibrary_Close(mLibrary);
    mLibrary = nullptr;
  }
  // The addresses point into the library just closed, so they are dropped with it. mPath keeps the
  // last path, and Load may be called again.
  mFunctions.clear();
}

void* yrPluginHandler::GetFunction(size_t anIndex) const {
  return anIndex < mFunctions.size() ? mFunctions[anIndex] : nullptr;
}

void* yrPluginHandler::GetSymbol(const char* aName) const { return yrDynamicLibrary_GetSymbol(mLibrary, aName); }

// ---------------------------------------------------------------------------------------------
// yrPluginLoader

yrPluginLoader::yrPluginLoader() = default;

yrPluginLoader::~yrPluginLoader() { UnloadPlugins(); }

int yrPluginLoader::LoadPlugins(const char* aPattern, bool afRecursive, bool afAllRequired) {
  const std::string thePath = GetPluginsPath() != nullptr ? GetPluginsPath() : "";
  return LoadPluginsFrom(thePath.c_str(), aPattern, afRecursive, afAllRequired);
}

int yrPluginLoader::LoadPluginsFrom(const char* aDirectory, const char* aPattern, bool afRecursive,
                                    bool afAllRequired) {
  if (aDirectory == nullptr || aDirectory[0] == '\0' || aPattern == nullptr) return -2;
  // The result is the growth of the list: 2 handlers before and 5 after give 3. A handler that
  // OnPluginLoaded appends itself is counted too.
  const size_t theBefore = mHandlers.size();
  int theFailures = 0;
  if (ScanDirectory(aDirectory, aPattern, afRecursive, 0, theFailures) != 0) {
    yrLogError(0, "Cannot read plugin directory '%s'\n", aDirectory);
    return -2;
  }
  if (theFailures > 0 && afAllRequired) return -1;
  return static_cast<int>(mHandlers.size() - theBefore);
}

int yrPluginLoader::ScanDirectory(const std::string& aDirectory, const char* aPattern, bool afRecursive,
                                  unsigned aDepth, int& aFailures) {
  DIR* theDir = opendir(aDirectory.c_str());
  if (theDir == nullptr) return -1;
  // The names are collected and the directory closed before any library is opened, so recursion
  // does not pile up open directories.
  std::vector<std::string> theNames;
  while (struct dirent* theEntry = readdir(theDir)) {
    const std::string theName = theEntry->d_name;
    if (theName != "." && theName != "..") theNames.push_back(theName);
  }
  closedir(theDir);
  // Name order, so the load order does not depend on the file system.
  std::sort(theNames.begin(), theNames.end());

  for (const std::string& theName : theNames) {
    const std::string theFullPath = aDirectory + "/" + theName;
    struct stat theInfo {};
    // stat follows symbolic links, so a linked library loads like a plain file, while a dangling
    // link is skipped without counting as a failure.
    if (stat(theFullPath.c_str(), &theInfo) != 0) continue;
    if (S_ISDIR(theInfo.st_mode)) {
      // The top directory has depth 0, so the deepest one scanned has depth 7. A sub-directory
      // that cannot be read is passed over and does not fail the scan.
      if (afRecursive && aDepth + 1 < kMaxScanDepth) {
        (void)ScanDirectory(theFullPath, aPattern, afRecursive, aDepth + 1, aFailures);
      }
      continue;
    }
    if (!S_ISREG(theInfo.st_mode) || fnmatch(aPattern, theName.c_str(), 0) != 0) continue;
    if (!IsPluginActive(theName.c_str())) {
      yrLogInfo(0, "Plugin '%s' is switched off, not loaded\n", theFullPath.c_str());
      continue;
    }
    // Until the push_back below, this pointer owns the handler, so each early continue also
    // deletes it and closes its library.
    std::unique_ptr<yrPluginHandler> theHandler(NewPluginHandler());
    if (!theHandler || theHandler->Load(theFullPath.c_str()) != 0) {
      ++aFailures;
      continue;
    }
    if (OnPluginLoaded(theHandler.get()) != 0) {
      yrLogError(0, "Plugin '%s' refused after loading\n", theFullPath.c_str());
      ++aFailures;
      continue;
    }
    yrLogInfo(0, "Plugin '%s' loaded\n", theFullPath.c_str());
    mHandlers.push_back(std::move(theHandler));
  }
  return 0;
}

// Handlers are popped singly from the back because clearing the vector would not promise
// last-loaded-first order.
void yrPluginLoader::UnloadPlugins() {
  while (!mHandlers.empty()) mHandlers.pop_back();
}

yrPluginHandler* yrPluginLoader::GetPluginHandler(size_t anIndex) const {
  return anIndex < mHandlers.size() ? mHandlers[anIndex].get() : nullptr;
}

void yrPluginLoader::AddPluginHandler(yrPluginHandler* aHandler) {
  if (aHandler != nullptr) mHandlers.emplace_back(aHandler);
}

void yrPluginLoader::RemovePluginHandler(size_t anIndex) {
  if (anIndex < mHandlers.size()) mHandlers.erase(mHandlers.begin() + static_cast<std::ptrdiff_t>(anIndex));
}
