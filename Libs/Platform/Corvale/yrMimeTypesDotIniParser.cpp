#include "yrMimeTypesDotIniParser.h"

#include <ctype.h>

namespace {

std::string Key(const char* anExtension) {
  std::string theKey(anExtension != nullptr ? anExtension : "");
  if (!theKey.empty() && theKey[0] == '.') theKey.erase(0, 1);
  for (char& c : theKey) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return theKey;
}

const char* const kDefaults[][2] = {
    {"htm", "text/html"},        {"html", "text/html"},       {"css", "text/css"},
    {"js", "application/javascript"}, {"json", "application/json"}, {"xml", "text/xml"},
    {"txt", "text/plain"},       {"png", "image/png"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},      {"gif", "image/gif"},        {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},     {"svg", "image/svg+xml"},    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},        {"m4a", "audio/mp4"},        {"mp4", "video/mp4"},
    {"mpg", "video/mpeg"},       {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},
};

}  // namespace

yrMimeTypesDotIniParser::yrMimeTypesDotIniParser() {
  for (const auto& theEntry : kDefaults) mTypes[theEntry[0]] = theEntry[1];
}

void yrMimeTypesDotIniParser::Add(const char* anExtension, const char* aMimeType) {
  const std::string theKey = Key(anExtension);
  if (!theKey.empty() && aMimeType != nullptr) mTypes[theKey] = aMimeType;
}

yrCString yrMimeTypesDotIniParser::FileExtensionToMimeType(const char* anExtension) const {
  const auto theFound = mTypes.find(Key(anExtension));
  return theFound != mTypes.end() ? yrCString(theFound->second.c_str()) : yrCString();
}
