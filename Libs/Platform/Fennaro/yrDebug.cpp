#include "yrDebug.h"

#include <execinfo.h>
#include <string.h>
#include <unistd.h>

namespace {

// The first backtrace() loads the unwinder, which allocates: do it at start-up, not in a fault handler.
struct BackTraceWarmUp {
  BackTraceWarmUp() {
    void* theFrames[2];
    (void)backtrace(theFrames, 2);
  }
};
BackTraceWarmUp sWarmUp;

void WriteText(int aFd, const char* aText) {
  ssize_t theResult = write(aFd, aText, strlen(aText));
  (void)theResult;
}

}  // namespace

void yrDebug_BackTraceToFd(int aFd) {
  void* theFrames[64];
  const int theCount = backtrace(theFrames, 64);
  WriteText(aFd, "Back-trace:\n");
  backtrace_symbols_fd(theFrames, theCount, aFd);
}

void yrDebug_BackTraceCurrent(void) { yrDebug_BackTraceToFd(STDERR_FILENO); }
