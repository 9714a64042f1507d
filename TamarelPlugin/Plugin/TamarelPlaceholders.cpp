// Least forms of the plug-in's neighbours (see the header).
#include "TamarelPlaceholders.h"

#include <atomic>

#include "yrLog.h"

namespace {
constexpr int kLogModule = 40;

void LogOnce(std::atomic<bool>& aLogged, const char* aWhat) {
  // exchange sets the flag and returns its old value in one step, so when several threads arrive
  // together just one sees false and logs. Each caller passes its own static flag, giving one
  // warning per feature.
  if (!aLogged.exchange(true)) yrLogWarning(kLogModule, "%s is not available in this build\n", aWhat);
}
}  // namespace

uint32_t TamarelDecliningProvider::GetPossibleThumbnailFor(const ThumbnailInfo*) {
  static std::atomic<bool> sLogged{false};
  LogOnce(sLogged, "Thumbnails from remote pictures");
  return 0;
}

yrMediaInfo* SubtitleFileParser::Parse(yrMediaParserStream&) {
  static std::atomic<bool> sLogged{false};
  LogOnce(sLogged, "The subtitle file parser");
  return nullptr;
}
