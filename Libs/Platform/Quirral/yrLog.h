// Quirral logging: one line per record on stderr and, when set, in a log file.
//
// Levels: 1 error, 2 warning, 3 info, 4 debug. A record is written when its level is at most
// _yrLog_Level (default 3). Environment, read once when the library starts:
//   YR_LOG_LEVEL=<1..4>   initial level
//   YR_LOG_FILE=<path>    also append every record to this file
//
// Line layout (stderr and file):
//   2024-05-01 12:00:00.123 I [m12] File.cpp:34 text
// The message text loses one trailing "\n" (callers write texts ending in "\n"); the line gets its own.
//
// Tests can capture records with yrLog_SetSink(); the sink gets the message text as formatted (one
// trailing "\n" removed) and nothing is written to stderr while a sink is set (the file still is).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#define kyrLog_Error 1
#define kyrLog_Warning 2
#define kyrLog_Info 3
#define kyrLog_Debug 4

#ifdef __cplusplus
extern "C" {
#endif

// Current level; callers compare before formatting anything.
extern int _yrLog_Level;

// Writes one record (no level check here: the macros do it).
void yrLog_Print(int aLevel, int aModule, const char* aFile, int aLine, const char* aFormat, ...)
    __attribute__((format(printf, 5, 6)));
void yrLog_VPrint(int aLevel, int aModule, const char* aFile, int aLine, const char* aFormat, va_list anArgs)
    __attribute__((format(printf, 5, 0)));

// Sets the level (clamped to 0..4; 0 silences everything).
void yrLog_SetLevel(int aLevel);
int yrLog_GetLevel(void);

// Also append records to aPath (opened in append mode); null or "" stops file output. Returns 1 on success.
int yrLog_SetFile(const char* aPath);

// Capture hook. aSink null restores normal stderr output.
typedef void (*yrLogSink)(int aLevel, int aModule, const char* aFile, int aLine, const char* aText, void* aUserData);
void yrLog_SetSink(yrLogSink aSink, void* aUserData);

// The letter used for a level in the line: 'E', 'W', 'I', 'D' ('?' otherwise).
char yrLog_LevelLetter(int aLevel);

// Broken invariant: logs "Assertion failed: <expr> (<file>:<line>)" at error level; never stops.
void _yrAssert(const char* anExpressionText, const char* aFile, int aLine);
// Number of _yrAssert calls since start (tests check that an assertion was reported).
unsigned yrAssert_GetCount(void);

#ifdef __cplusplus
}
#endif

#define yrLog(level, module, ...)                                                    \
  do {                                                                               \
    if (_yrLog_Level >= (level)) yrLog_Print((level), (module), __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
#define yrLogError(module, ...) yrLog(kyrLog_Error, module, __VA_ARGS__)
#define yrLogWarning(module, ...) yrLog(kyrLog_Warning, module, __VA_ARGS__)
#define yrLogInfo(module, ...) yrLog(kyrLog_Info, module, __VA_ARGS__)
#define yrLogDebug(module, ...) yrLog(kyrLog_Debug, module, __VA_ARGS__)

#define yrAssert(expr)                                      \
  do {                                                      \
    if (!(expr)) _yrAssert(#expr, __FILE__, __LINE__);      \
  } while (0)

#ifdef __cplusplus
#include <string>

// A record built in pieces: open with level and module, append text, written when closed (or destroyed).
// Nothing is collected when the level is above _yrLog_Level.
class yrLogRecord {
public:
  yrLogRecord(int aLevel, int aModule, const char* aFile = __builtin_FILE(), int aLine = __builtin_LINE());
  ~yrLogRecord();
  yrLogRecord(const yrLogRecord&) = delete;
  yrLogRecord& operator=(const yrLogRecord&) = delete;

  void SetSource(const char* aFile, int aLine);
  void Append(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));
  bool IsActive() const { return mfActive; }
  void Close();

private:
  int mLevel;
  int mModule;
  const char* mFile;
  int mLine;
  bool mfActive;
  std::string mText;
};

// Logs "<name> took <ms> ms" at its level when the scope ends (nothing when the level is filtered, at
// its start or its end).
class yrLogTimingScope {
public:
  yrLogTimingScope(int aLevel, int aModule, const char* aName, const char* aFile = __builtin_FILE(),
                   int aLine = __builtin_LINE());
  ~yrLogTimingScope();
  yrLogTimingScope(const yrLogTimingScope&) = delete;
  yrLogTimingScope& operator=(const yrLogTimingScope&) = delete;

  // Microseconds since the scope began.
  int64_t ElapsedMicroseconds() const;

private:
  int mLevel;
  int mModule;
  bool mfActive;  // the level was on when the scope began: it has its name and writes its record
  std::string mName;
  const char* mFile;
  int mLine;
  int64_t mStartMicroseconds;
};

// One kind of event that a flood can repeat (refused connections, dropped searches): written at once the
// first time, then at most once a second as one line with the count of those held back, "<text> (N times in
// S s)". Times are milliseconds of the caller's steady clock. Zero-filled is the state before any event, so
// that it may live in records allocated with calloc. Not locked: one thread counts and writes.
struct yrLogRepeated {
  uint64_t mPending;   // events not yet in a line
  uint64_t mFirst;     // when the first of them happened
  uint64_t mLastLine;  // when the last line was written
  bool mfWritten;      // a line was written once
  char mLast[160];     // what the last event held back was about, for its line ("" when nothing is said)

  static constexpr uint64_t kLineMs = 1000;

  // What the next counted event is about (cut to fit), said in the line after the count: "<text>: <what>", or
  // "<text> (N times in S s, the last: <what>)".
  void About(const char* aWhat);

  // One more event at aNow; its line is written when the last one is a second old or there was none.
  void Count(int aLevel, int aModule, const char* aText, uint64_t aNow, const char* aFile = __builtin_FILE(),
             int aLine = __builtin_LINE());
  // Writes the line of the events held back once their second has passed.
  void Write(int aLevel, int aModule, const char* aText, uint64_t aNow, const char* aFile = __builtin_FILE(),
             int aLine = __builtin_LINE());
  // Milliseconds until the line of the events held back is due (0: now); UINT64_MAX when none is held back.
  uint64_t DueIn(uint64_t aNow) const;
};
#endif
