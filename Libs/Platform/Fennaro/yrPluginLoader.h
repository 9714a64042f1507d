// Plug-in libraries found by file-name pattern in a directory.
//
// yrPluginHandler: one opened library; resolves a null-terminated table of entry-point names in order
// (a missing name reads as null) when it is loaded. Subclasses keep their own per-library state and
// may call into the library from their destructor (the library is closed after it).
//
// yrPluginLoader: scans a directory for names matching a shell pattern ("CDS_*", matched with fnmatch
// on the file name only), in name order, asks IsPluginActive(fileName) for each (so switched-off
// plug-ins are never opened), makes a handler with NewPluginHandler(), opens the library, and calls
// OnPluginLoaded(handler) (where a subclass can look up entry points and refuse the library). The
// handlers stay in a list until UnloadPlugins() deletes them (last loaded first); a subclass may append
// handlers of its own to that list.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

class yrPluginHandler {
public:
  // aFunctionNames: null-terminated table of names to resolve at load; may be null (no table).
  explicit yrPluginHandler(const char* const* aFunctionNames = nullptr);
  virtual ~yrPluginHandler();  // closes the library
  yrPluginHandler(const yrPluginHandler&) = delete;
  yrPluginHandler& operator=(const yrPluginHandler&) = delete;

  // Opens the library and resolves the table. 0 on success, -1 when it cannot be opened (the loader's
  // message is logged), -2 when a library is already open in this handler.
  int Load(const char* aPath);
  void Unload();

  // Opened and resolved.
  bool IsLoaded() const { return mLibrary != nullptr; }
  const char* GetPath() const { return mPath.c_str(); }
  // Entry aIndex of the table (null when missing or out of range).
  void* GetFunction(size_t anIndex) const;
  size_t GetFunctionCount() const { return mFunctions.size(); }
  // Any exported name (null when missing or not loaded).
  void* GetSymbol(const char* aName) const;

private:
  const char* const* mFunctionNames;
  void* mLibrary = nullptr;
  std::string mPath;
  std::vector<void*> mFunctions;
};

class yrPluginLoader {
public:
  yrPluginLoader();
  virtual ~yrPluginLoader();  // UnloadPlugins
  yrPluginLoader(const yrPluginLoader&) = delete;
  yrPluginLoader& operator=(const yrPluginLoader&) = delete;

  // Loads from GetPluginsPath(). afRecursive: also scan sub-directories. afAllRequired: a matching,
  // active library that cannot be loaded makes the result negative (the others stay loaded; the
  // owner's UnloadPlugins frees them). Result: number of libraries loaded, or a negative value:
  // -1 a library failed (afAllRequired), -2 the directory cannot be read.
  int LoadPlugins(const char* aPattern, bool afRecursive, bool afAllRequired);
  int LoadPluginsFrom(const char* aDirectory, const char* aPattern, bool afRecursive, bool afAllRequired);

  // Deletes every handler (last loaded first), which closes the libraries.
  void UnloadPlugins();

  size_t GetPluginCount() const { return mHandlers.size(); }
  yrPluginHandler* GetPluginHandler(size_t anIndex) const;
  // Deletes one handler (its library is closed); the following ones move down one index.
  void RemovePluginHandler(size_t anIndex);
  // Appends a handler made outside a scan (it may stay without library); the loader owns and deletes it
  // like the others.
  void AddPluginHandler(yrPluginHandler* aHandler);

  // Directory used by LoadPlugins(pattern, ...). Default: the one given to SetPluginsPath, else "./plugins".
  virtual const char* GetPluginsPath() { return mPluginsPath.c_str(); }
  void SetPluginsPath(const char* aPath) { mPluginsPath = aPath != nullptr ? aPath : ""; }

protected:
  // Hook: a handler for the next library. Default: a handler without a name table.
  virtual yrPluginHandler* NewPluginHandler() { return new yrPluginHandler(); }
  // Hook: whether the library with this file name (no directory) should be loaded. Default: yes.
  virtual bool IsPluginActive(const char* aFileName) {
    (void)aFileName;
    return true;
  }
  // Hook: the library was opened. Non-zero refuses it (the handler is deleted; counts as a failure).
  virtual int OnPluginLoaded(yrPluginHandler* aHandler) {
    (void)aHandler;
    return 0;
  }

private:
  int ScanDirectory(const std::string& aDirectory, const char* aPattern, bool afRecursive, unsigned aDepth,
                    int& aFailures);
  std::string mPluginsPath = "./plugins";
  std::vector<std::unique_ptr<yrPluginHandler>> mHandlers;
};
