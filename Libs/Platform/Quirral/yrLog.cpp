// Quirral logging: formatting, level, file output and the capture hook.
#include "yrLog.h"
#include "yrFormat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>

// Set by a constant, so it already holds its default when EnvironmentReader runs and may replace
// it.
int _yrLog_Level = kyrLog_Info;

namespace {

// mMutex guards the other three fields and is held while a record is written, which keeps lines
// from different threads whole.
struct LogState {
  std::mutex mMutex;
  FILE* mFile = nullptr;
  yrLogSink mSink = nullptr;
  void* mSinkUserData = nullptr;
};

// Made on first use, so EnvironmentReader and other static initialisers can log or set a file
// whatever order they run in.
LogState& State() {
  static LogState* sState = new LogState();  // never destroyed: logging may happen during exit
  return *sState;
}

std::atomic<unsigned> sAssertCount{0};

int ClampLevel(int aLevel) { return aLevel < 0 ? 0 : (aLevel > kyrLog_Debug ? kyrLog_Debug : aLevel); }

// Environment settings are read once before main, so the level check in the macros already sees them.
struct EnvironmentReader {
  EnvironmentReader() {
    const char* theLevel = getenv("YR_LOG_LEVEL");
    // Takes exactly one digit: "2" sets 2 and "9" is clamped to 4, while "12", "-1" or an empty
    // value leave the default.
    if (theLevel != nullptr && theLevel[0] >= '0' && theLevel[0] <= '9' && theLevel[1] == '\0')
      _yrLog_Level = ClampLevel(theLevel[0] - '0');
    const char* theFile = getenv("YR_LOG_FILE");
    if (theFile != nullptr && theFile[0] != '\0') yrLog_SetFile(theFile);
  }
};
EnvironmentReader sEnvironmentReader;

// "src/a.cpp" gives "a.cpp". The result points into aPath, so it lives no longer than that.
const char* BaseName(const char* aPath) {
  if (aPath == nullptr) return "?";
  const char* theSlash = strrchr(aPath, '/');
  return theSlash != nullptr ? theSlash + 1 : aPath;
}

// Where yrLog_VPrint and yrLogRecord::Close meet. The level is not checked here, and the caller's
// aText loses its trailing newline.
void Emit(int aLevel, int aModule, const char* aFile, int aLine, std::string& aText) {
  // Removes one newline only: "a\n\n" still ends in one.
  if (!aText.empty() && aText.back() == '\n') aText.pop_back();

  timespec theNow{};
  clock_gettime(CLOCK_REALTIME, &theNow);
  tm theLocal{};
  localtime_r(&theNow.tv_sec, &theLocal);
  char theStamp[64];
  snprintf(theStamp, sizeof theStamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", theLocal.tm_year + 1900,
           theLocal.tm_mon + 1, theLocal.tm_mday, theLocal.tm_hour, theLocal.tm_min, theLocal.tm_sec,
           static_cast<int>(theNow.tv_nsec / 1000000));
  char theHead[160];
  snprintf(theHead, sizeof theHead, "%s %c [m%d] %s:%d ", theStamp, yrLog_LevelLetter(aLevel), aModule,
           BaseName(aFile), aLine);
  std::string theLine = theHead;
  theLine += aText;
  theLine += '\n';

  LogState& theState = State();
  // The line is built before locking, so threads wait for each other only during output. The sink
  // runs with the lock held and therefore must not log or call yrLog_SetFile or yrLog_SetSink: a
  // std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> theLock(theState.mMutex);
  if (theState.mSink != nullptr) {
    theState.mSink(aLevel, aModule, aFile, aLine, aText.c_str(), theState.mSinkUserData);
  } else {
    fwrite(theLine.data(), 1, theLine.size(), stderr);
  }
  if (theState.mFile != nullptr) {
    fwrite(theLine.data(), 1, theLine.size(), theState.mFile);
    // Flushed after each record, so the lines written so far survive a crash of the process.
    fflush(theState.mFile);
  }
}


// The steady clock does not jump when the system time is changed, but its values mean something
// only as differences.
int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

extern "C" {

void yrLog_VPrint(int aLevel, int aModule, const char* aFile, int aLine, const char* aFormat, va_list anArgs) {
  std::string theText;
  yrFormat_AppendV(theText, aFormat, anArgs);
  Emit(aLevel, aModule, aFile, aLine, theText);
}

void yrLog_Print(int aLevel, int aModule, const char* aFile, int aLine, const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  yrLog_VPrint(aLevel, aModule, aFile, aLine, aFormat, theArgs);
  va_end(theArgs);
}

void yrLog_SetLevel(int aLevel) { _yrLog_Level = ClampLevel(aLevel); }

int yrLog_GetLevel(void) { return _yrLog_Level; }

int yrLog_SetFile(const char* aPath) {
  FILE* theFile = nullptr;
  if (aPath != nullptr && aPath[0] != '\0') {
    // Opened before the old file is closed, so a failed open returns 0 and leaves the current
    // output running. The "e" closes the descriptor on exec, so started programs do not inherit
    // it.
    theFile = fopen(aPath, "ae");
    if (theFile == nullptr) return 0;
  }
  LogState& theState = State();
  std::lock_guard<std::mutex> theLock(theState.mMutex);
  // Swapped under the lock, so no Emit can be writing to the file being closed.
  if (theState.mFile != nullptr) fclose(theState.mFile);
  theState.mFile = theFile;
  return 1;
}

// Sink and user data change together under the lock that Emit holds during the call. Once this
// returns, the previous sink is no longer running and its user data may be released.
void yrLog_SetSink(yrLogSink aSink, void* aUserData) {
  LogState& theState = State();
  std::lock_guard<std::mutex> theLock(theState.mMutex);
  theState.mSink = aSink;
  theState.mSinkUserData = aUserData;
}

char yrLog_LevelLetter(int aLevel) {
  switch (aLevel) {
    case kyrLog_Error: return 'E';
    case kyrLog_Warning: return 'W';
    case kyrLog_Info: return 'I';
    case kyrLog_Debug: return 'D';
    default: return '?';
  }
}

void _yrAssert(const char* anExpressionText, const char* aFile, int aLine) {
  // Counted before the level check, so a failed assertion shows in yrAssert_GetCount even at level
  // 0.
  sAssertCount.fetch_add(1);
  if (_yrLog_Level >= kyrLog_Error)
    yrLog_Print(kyrLog_Error, 0, aFile, aLine, "Assertion failed: %s (%s:%d)\n",
                anExpressionText != nullptr ? anExpressionText : "?", BaseName(aFile), aLine);
}

unsigned yrAssert_GetCount(void) { return sAssertCount.load(); }

}  // extern "C"

// The level is compared once, here; a later yrLog_SetLevel does not change whether this record is
// written. Only the aFile pointer is kept, so the name must outlive the record.
yrLogRecord::yrLogRecord(int aLevel, int aModule, const char* aFile, int aLine)
    : mLevel(aLevel), mModule(aModule), mFile(aFile), mLine(aLine), mfActive(_yrLog_Level >= aLevel) {}

yrLogRecord::~yrLogRecord() { Close(); }

void yrLogRecord::SetSource(const char* aFile, int aLine) {
  mFile = aFile;
  mLine = aLine;
}

void yrLogRecord::Append(const char* aFormat, ...) {
  if (!mfActive) return;
  va_list theArgs;
  va_start(theArgs, aFormat);
  yrFormat_AppendV(mText, aFormat, theArgs);
  va_end(theArgs);
}

void yrLogRecord::Close() {
  if (!mfActive) return;
  // Cleared first, so that an explicit Close followed by the destructor writes one record, and a
  // later Append adds nothing.
  mfActive = false;
  Emit(mLevel, mModule, mFile, mLine, mText);
}

yrLogTimingScope::yrLogTimingScope(int aLevel, int aModule, const char* aName, const char* aFile, int aLine)
    : mLevel(aLevel),
      mModule(aModule),
      mfActive(_yrLog_Level >= aLevel),
      mFile(aFile),
      mLine(aLine),
      mStartMicroseconds(NowMicroseconds()) {
  // A scope whose level is off (a debug timing around every row of a page) copies no name.
  if (mfActive) mName = aName != nullptr ? aName : "";
}

yrLogTimingScope::~yrLogTimingScope() {
  // The level is looked at again because it may have been lowered while the scope ran. A scope
  // that began filtered has no name and stays silent even if the level was raised.
  if (!mfActive || (_yrLog_Level < mLevel)) return;
  int64_t theElapsed = ElapsedMicroseconds();
  // Split into whole milliseconds and a zero-padded rest: 12045 microseconds print as "12.045 ms".
  yrLog_Print(mLevel, mModule, mFile, mLine, "%s took %lld.%03lld ms\n", mName.c_str(),
              static_cast<long long>(theElapsed / 1000), static_cast<long long>(theElapsed % 1000));
}

int64_t yrLogTimingScope::ElapsedMicroseconds() const { return NowMicroseconds() - mStartMicroseconds; }

void yrLogRepeated::Count(int aLevel, int aModule, const char* aText, uint64_t aNow, const char* aFile, int aLine) {
  // Only the first event held back sets mFirst, as the span in the line is measured from it. Write
  // sets mPending back to 0, which starts the next group.
  if (mPending++ == 0) mFirst = aNow;
  Write(aLevel, aModule, aText, aNow, aFile, aLine);
}

void yrLogRepeated::About(const char* aWhat) {
  snprintf(mLast, sizeof(mLast), "%s", aWhat != nullptr ? aWhat : "");
}

void yrLogRepeated::Write(int aLevel, int aModule, const char* aText, uint64_t aNow, const char* aFile, int aLine) {
  // Covers both reasons to wait: the second is not over, or nothing is pending and DueIn gave
  // UINT64_MAX.
  if (DueIn(aNow) != 0) return;
  if (_yrLog_Level >= aLevel) {
    // With "x" in mLast, one event gives "text: x" and three give "text (3 times in 0.9 s, the
    // last: x)".
    const char* theSeparator = mLast[0] == '\0' ? "" : mPending == 1 ? ": " : ", the last: ";
    if (mPending == 1)
      yrLog_Print(aLevel, aModule, aFile, aLine, "%s%s%s\n", aText, theSeparator, mLast);
    else
      yrLog_Print(aLevel, aModule, aFile, aLine, "%s (%llu times in %.1f s%s%s)\n", aText,
                  (unsigned long long)mPending, (double)(aNow - mFirst) / 1000.0, theSeparator, mLast);
  }
  // Reset even when the level kept the line from being written, so filtered events are dropped and
  // not added to a later count.
  mLast[0] = '\0';
  mPending = 0;
  mLastLine = aNow;
  mfWritten = true;
}

uint64_t yrLogRepeated::DueIn(uint64_t aNow) const {
  if (mPending == 0) return UINT64_MAX;
  // Tested before the subtraction below, which is unsigned and would wrap to a huge wait once the
  // second is over.
  if (!mfWritten || aNow >= mLastLine + kLineMs) return 0;
  return mLastLine + kLineMs - aNow;
}
