#include "TamarelMimeTypes.h"

#include <strings.h>

#include "yrMimeTypesDotIniParser.h"

namespace {

// Types older versions stored that no renderer lists, with the registered ones renderers take.
constexpr const char* kRenamed[][2] = {
    {"audio/x-ogg", "audio/ogg"},
};

}  // namespace

TamarelMimeTypes::TamarelMimeTypes(const yrPropertyList* anEnvironment) {
  const yrMimeTypesDotIniParser theFile(anEnvironment, 0);
  // A protocolInfo splits its fields at ':' and a list of them at ',': a type with either is left out.
  for (const auto& theLine : theFile.GetFileEntries())
    if (theLine.second.find_first_of(":,") == std::string::npos) mLines.push_back(theLine);
}

const char* TamarelMimeTypes::Served(const char* aStored, const char* anExtension) const {
  if (anExtension != nullptr && anExtension[0] != '\0')
    for (const auto& theLine : mLines)
      if (strcasecmp(theLine.first.c_str(), anExtension) == 0) return theLine.second.c_str();
  if (aStored == nullptr) return "";
  for (const auto& theRenamed : kRenamed)
    if (strcasecmp(aStored, theRenamed[0]) == 0) return theRenamed[1];
  return aStored;
}
