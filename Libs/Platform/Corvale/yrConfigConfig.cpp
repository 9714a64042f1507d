// The path file "ConfigPath.ini".
#include "yrConfigConfig.h"

#include <stdlib.h>

#include "yrConfig.h"
#include "yrLog.h"
#include "yrPathName.h"

namespace {

// Leaves out ':' in particular, which separates the brand from the rest of a bus address.
bool IsBrandChar(char aChar) {
  return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') || (aChar >= '0' && aChar <= '9') ||
         aChar == '.' || aChar == '_' || aChar == '-';
}

// The brand becomes part of bus addresses ("<brand>:mediaserver"), so only plain words are taken.
bool IsUsableBrand(const yrCString& aBrand) {
  // "my-brand" passes; "my:brand", "my brand" and anything longer than 64 characters do not.
  if (aBrand.IsEmpty() || aBrand.GetLength() > 64) return false;
  for (size_t i = 0; i < aBrand.GetLength(); ++i)
    if (!IsBrandChar(aBrand[i])) return false;
  return true;
}

// Opens the path file as a yrConfig (directory + name).
yrConfig OpenPathFile(const yrCString& aFullPath) {
  yrPathName thePath(aFullPath);
  // The empty read-write directory leaves only the read-only layer, so Save on this object returns
  // false. yrConfig can be neither copied nor moved, so it has to be built right in the return
  // statement.
  return yrConfig(thePath.GetDirectory().c_str(), "", thePath.GetFileName().c_str());
}

}  // namespace

// An absolute name is only checked for existence. Any other is tried first as a path made full on
// its own, then beside the program; the first file that exists wins and "" means none.
yrCString yrConfigConfig::FindPathFile(const char* aFileName) {
  yrCString theName(aFileName != nullptr && aFileName[0] != '\0' ? aFileName : kyrConfigConfig_FileName);
  if (theName.StartsWith("/")) return yrPathName::FileExists(theName.c_str()) ? theName : yrCString();
  // The variable stands in for the default file only; a caller asking for another name goes
  // straight to the search below.
  if (theName == kyrConfigConfig_FileName) {
    const char* theEnv = getenv(kyrConfigConfig_EnvVar);
    // When the variable is set it is the only place looked at, so tests and packagers get what they name.
    if (theEnv != nullptr && theEnv[0] != '\0') {
      yrCString theFull = yrPathName::MakeFullPath(theEnv);
      return yrPathName::FileExists(theFull.c_str()) ? theFull : yrCString();
    }
  }
  yrCString theLocal = yrPathName::MakeFullPath(theName.c_str());
  if (yrPathName::FileExists(theLocal.c_str())) return theLocal;
  yrCString theProgramDir = yrPathName::GetExecutableDirectory();
  if (!theProgramDir.IsEmpty()) {
    yrCString theBeside = yrPathName::MakeFullPath(theName.c_str(), theProgramDir.c_str());
    if (yrPathName::FileExists(theBeside.c_str())) return theBeside;
  }
  return yrCString();
}

yrConfigConfig::yrConfigConfig() : mFilePath(FindPathFile(kyrConfigConfig_FileName)) {}

// The file's existence is not checked here; a wrong path shows up later, when GetAndCheckPaths
// cannot read it.
yrConfigConfig::yrConfigConfig(const char* aPathFile)
    : mFilePath(aPathFile != nullptr && aPathFile[0] != '\0' ? yrPathName::MakeFullPath(aPathFile) : yrCString()) {}

// Both results are assigned only after the last check, so on false the caller's strings are
// unchanged.
bool yrConfigConfig::GetAndCheckPaths(yrCString& aReadOnly, yrCString& aReadWrite) const {
  if (mFilePath.IsEmpty()) {
    yrLogError(0, "Configuration path file '%s' not found\n", kyrConfigConfig_FileName);
    return false;
  }
  yrConfig theFile = OpenPathFile(mFilePath);
  if (!theFile.WasRead()) {
    yrLogError(0, "Unable to read configuration path file '%s'\n", mFilePath.c_str());
    return false;
  }
  yrCString theReadOnly = theFile.GetString("Paths", "ReadOnly");
  yrCString theReadWrite = theFile.GetString("Paths", "ReadWrite");
  if (theReadOnly.IsEmpty() || theReadWrite.IsEmpty()) {
    yrLogError(0, "'%s' lacks [Paths] ReadOnly or ReadWrite\n", mFilePath.c_str());
    return false;
  }
  // Relative entries count from the directory of the path file, not from where the program was
  // started: ReadOnly=ro in /etc/demo/ConfigPath.ini means /etc/demo/ro.
  yrCString theBase = yrPathName(mFilePath).GetDirectory();
  theReadOnly = yrPathName::MakeFullPath(theReadOnly.c_str(), theBase.c_str());
  theReadWrite = yrPathName::MakeFullPath(theReadWrite.c_str(), theBase.c_str());
  // Drops one closing slash, "/etc/demo/" becoming "/etc/demo"; the length test keeps the root "/"
  // from turning into an empty path.
  if (theReadOnly.GetLength() > 1 && theReadOnly.EndsWith("/")) theReadOnly.Truncate(theReadOnly.GetLength() - 1);
  if (theReadWrite.GetLength() > 1 && theReadWrite.EndsWith("/")) theReadWrite.Truncate(theReadWrite.GetLength() - 1);
  if (!yrPathName::DirectoryExists(theReadOnly.c_str())) {
    yrLogError(0, "Read-only configuration directory '%s' does not exist\n", theReadOnly.c_str());
    return false;
  }
  // Unlike the read-only directory, which must already be there, this one is created when missing,
  // as on a first start.
  if (!yrPathName::DirectoryExists(theReadWrite.c_str()) && !yrPathName::CreateDirectories(theReadWrite.c_str())) {
    yrLogError(0, "Unable to create read-write configuration directory '%s'\n", theReadWrite.c_str());
    return false;
  }
  aReadOnly = theReadOnly;
  aReadWrite = theReadWrite;
  return true;
}

bool yrConfigConfig::GetBrandInfo(yrCString& aBrand, const char* aSection, const char* aFile) {
  // Set before anything can fail, so aBrand holds a usable name even when the result is false.
  aBrand = kyrConfigConfig_DefaultBrand;
  yrCString thePath = FindPathFile(aFile);
  if (thePath.IsEmpty()) return false;
  yrConfig theFile = OpenPathFile(thePath);
  yrCString theBrand = theFile.GetString(aSection != nullptr ? aSection : "MBus", "Brand");
  if (!IsUsableBrand(theBrand)) {
    // A missing or empty brand is normal and passes silently; only one that is present but refused
    // is worth a warning.
    if (!theBrand.IsEmpty()) yrLogWarning(0, "Ignoring unusable brand '%s'\n", theBrand.c_str());
    return false;
  }
  aBrand = theBrand;
  return true;
}
