/*
 * Maps file extensions to MIME types, starting from a built-in table and overlaying entries read
 * from configuration files. Lookups, additions and file entries share one normal form of the
 * extension made by Key, so case and a leading dot make no difference. Entries from a file pass
 * the two format checks before they reach the table, and are recorded a second time in
 * mFileEntries.
 */
#include "yrMimeTypesDotIniParser.h"

#include <ctype.h>
#include <string.h>

#include "yrConfig.h"
#include "yrConfigConfig.h"
#include "yrLog.h"
#include "yrPropertyList.h"

namespace {

const int kLogModule = 1;
const char kFileName[] = "MimeTypes.ini";
const char kSection[] = "MimeTypes";

// Drops one leading dot and lowers the case, so ".JPG" becomes "jpg"; null becomes an empty key.
// The cast matters because tolower is undefined for negative char values.
std::string Key(const char* anExtension) {
  std::string theKey(anExtension != nullptr ? anExtension : "");
  if (!theKey.empty() && theKey[0] == '.') theKey.erase(0, 1);
  for (char& c : theKey) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return theKey;
}

// Extensions here must already be in the form Key produces, since the constructor stores them
// without calling it.
const char* const kDefaults[][2] = {
    {"htm", "text/html"},        {"html", "text/html"},       {"css", "text/css"},
    {"js", "application/javascript"}, {"json", "application/json"}, {"xml", "text/xml"},
    {"txt", "text/plain"},       {"png", "image/png"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},      {"gif", "image/gif"},        {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},     {"svg", "image/svg+xml"},    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},        {"m4a", "audio/mp4"},        {"mp4", "video/mp4"},
    {"mpg", "video/mpeg"},       {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},
};

// Printable ASCII without blanks: the text goes into a Content-Type header unchanged.
bool IsToken(const char* aText, size_t aMaxLength) {
  const size_t theLength = strlen(aText);
  if (theLength == 0 || theLength > aMaxLength) return false;
  for (size_t i = 0; i < theLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// One leading dot is allowed, but none after it: ".jpg" passes, while "tar.gz" and a lone "." are
// refused.
bool IsExtension(const char* anExtension) {
  const char* theName = anExtension[0] == '.' ? anExtension + 1 : anExtension;
  return IsToken(theName, yrMimeTypesDotIniParser::kMaxExtensionLength) && strchr(theName, '/') == nullptr &&
         strchr(theName, '.') == nullptr;
}

// The first slash must have text on both sides, so "/png" and "image/" are refused.
bool IsMimeType(const char* aType) {
  const char* theSlash = strchr(aType, '/');
  return IsToken(aType, yrMimeTypesDotIniParser::kMaxMimeTypeLength) && theSlash != nullptr && theSlash != aType &&
         theSlash[1] != '\0';
}

}  // namespace

yrMimeTypesDotIniParser::yrMimeTypesDotIniParser() {
  for (const auto& theEntry : kDefaults) mTypes[theEntry[0]] = theEntry[1];
}

yrMimeTypesDotIniParser::yrMimeTypesDotIniParser(const yrPropertyList* anEnvironment, unsigned /*aFlags*/)
    : yrMimeTypesDotIniParser() {
  // The built-in table is already filled by the delegated constructor, so each early return below
  // leaves a working map. One of the two keys is enough to keep the path file from being asked.
  const char* theReadOnlyKey = yrPropertyList_GetString(anEnvironment, "ReadOnlyConfigPath");
  const char* theReadWriteKey = yrPropertyList_GetString(anEnvironment, "ReadWriteConfigPath");
  yrCString theReadOnly(theReadOnlyKey != nullptr ? theReadOnlyKey : "");
  yrCString theReadWrite(theReadWriteKey != nullptr ? theReadWriteKey : "");
  // The server makes its table before it fills the environment: the path file names the same directories.
  if (theReadOnly.IsEmpty() && theReadWrite.IsEmpty() &&
      !yrConfigConfig().GetAndCheckPaths(theReadOnly, theReadWrite))
    return;
  // yrConfig reads the read-only file first and lets the read-write copy override it key by key.
  const yrConfig theFile(theReadOnly.c_str(), theReadWrite.c_str(), kFileName);
  if (!theFile.WasRead()) return;
  const uint32_t theCount = theFile.GetKeyCount(kSection);
  for (uint32_t i = 0; i < theCount; ++i) {
    const yrCString theExtension = theFile.GetKeyName(kSection, i);
    const yrCString theType = theFile.GetString(kSection, theExtension.c_str());
    // A bad entry is logged and passed over; the remaining ones are still read.
    if (!IsExtension(theExtension.c_str()) || !IsMimeType(theType.c_str())) {
      yrLogWarning(kLogModule, "%s: entry '%s' skipped\n", kFileName, theExtension.c_str());
      continue;
    }
    Add(theExtension.c_str(), theType.c_str());
    // Uses the same key form as Add, so "JPG" in a file replaces the built-in "jpg" and is listed
    // here as "jpg".
    mFileEntries[Key(theExtension.c_str())] = theType.str();
  }
}

void yrMimeTypesDotIniParser::Add(const char* anExtension, const char* aMimeType) {
  // An empty extension or a null type changes nothing. Types given here do not enter mFileEntries,
  // which holds file entries alone.
  const std::string theKey = Key(anExtension);
  if (!theKey.empty() && aMimeType != nullptr) mTypes[theKey] = aMimeType;
}

yrCString yrMimeTypesDotIniParser::FileExtensionToMimeType(const char* anExtension) const {
  const auto theFound = mTypes.find(Key(anExtension));
  return theFound != mTypes.end() ? yrCString(theFound->second.c_str()) : yrCString();
}
