// Least forms of the plug-in's neighbours (see the header).
#include "TamarelPlaceholders.h"

#include <atomic>

#include "yrLog.h"
#include "yrPathName.h"

namespace {
constexpr int kLogModule = 40;

void LogOnce(std::atomic<bool>& aLogged, const char* aWhat) {
  if (!aLogged.exchange(true)) yrLogWarning(kLogModule, "%s is not available in this build\n", aWhat);
}
}  // namespace

yrFileCacheManager* yrFileCacheManager::New(uint64_t aSizeInBytes, const char* aDirectory, const char* aName,
                                            const char*) {
  if (aDirectory == nullptr || aName == nullptr) return nullptr;
  const yrCString theDirectory = yrPathName::Join(aDirectory, aName);
  if (!yrPathName::CreateDirectories(theDirectory.c_str())) return nullptr;
  return new yrFileCacheManager(aSizeInBytes, theDirectory);
}

uint32_t TamarelDecliningProvider::GetPossibleThumbnailFor(const ThumbnailInfo*) {
  static std::atomic<bool> sLogged{false};
  LogOnce(sLogged, "Thumbnails from remote pictures");
  return 0;
}

yrMediaInfo* DASHParser::Parse(yrMediaParserStream&) {
  static std::atomic<bool> sLogged{false};
  LogOnce(sLogged, "The DASH manifest parser");
  return nullptr;
}

yrMediaInfo* SubtitleFileParser::Parse(yrMediaParserStream&) {
  static std::atomic<bool> sLogged{false};
  LogOnce(sLogged, "The subtitle file parser");
  return nullptr;
}

uint32_t TamarelDynamicContentPlaylistParser_GetTrackCount(TamarelDataBaseCalls*, int64_t, int64_t, int, int,
                                                           const char*) {
  static std::atomic<bool> sLogged{false};
  LogOnce(sLogged, "Playlist resources");
  return 0;
}
