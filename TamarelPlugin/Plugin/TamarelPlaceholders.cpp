// Least forms of the plug-in's neighbours (see the header).
#include "TamarelPlaceholders.h"

#include <atomic>

#include "yrLog.h"

namespace {
constexpr int kLogModule = 40;

void LogOnce(std::atomic<bool>& aLogged, const char* aWhat) {
  if (!aLogged.exchange(true)) yrLogWarning(kLogModule, "%s is not available in this build\n", aWhat);
}
}  // namespace

yrMediaInfo* DASHParser::Parse(yrMediaParserStream&) {
  static std::atomic<bool> sLogged{false};
  LogOnce(sLogged, "The DASH manifest parser");
  return nullptr;
}
