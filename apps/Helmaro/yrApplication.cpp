/*
 * Takes the server program from its command line to its exit code. yrApplication_main sets up
 * memory handling, signals and logging, then parses the arguments; only a good command line goes
 * on to RunChecked, which lets a single instance through to the module loop. Each outcome comes
 * back as a code, so the closing steps run on every path.
 */
#include "yrApplication.h"

#include "ApplicationHelper.h"
#include "yrCString.h"
#include "yrCommandLineParser.h"
#include "yrConfigConfig.h"
#include "yrDMSMain.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrSingleInstanceChecker.h"
#include "yrUI.h"

namespace {

const int kLogModule = 7;
// 4 << 20 is 4,194,304 bytes, or 4 MiB.
constexpr size_t kLargeBlockSize = 4u << 20;

// The last entry, of type None, ends the table. This file tests only "s"; the parser itself is
// handed on to the server module, which can query the other options.
const yrCommandLineDescription sCommandLineDesc[] = {
    {yrCommandLineEntryType_Switch, "h", "show this help message", yrCommandLineParameterType_None,
     yrCommandLineFlags_HelpOption},
    {yrCommandLineEntryType_Switch, "s", "silent", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Switch, "rebuild_database", "rebuild database", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Option, "clear_database", "clear database", yrCommandLineParameterType_Text,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_None, nullptr, nullptr, yrCommandLineParameterType_None, yrCommandLineFlags_None},
};

int RunChecked(int argc, char** argv, yrCommandLineParser& aParser, const char* aDisplayName) {
  yrCString theBrand;
  yrConfigConfig::GetBrandInfo(theBrand, "MBus", "ConfigPath.ini");
  yrSingleInstanceChecker theChecker(kyrApplication_InstanceID, theBrand.c_str());
  const bool thefSilent = aParser.IsSet("s");

  // Tested first, since a checker that failed to set itself up cannot tell whether another
  // instance runs.
  if (theChecker.HasError()) {
    yrLogError(kLogModule, "Error creating single instance checker\n");
    return kyrApplication_ExitCheckerError;
  }
  if (theChecker.IsAnotherInstanceRunning()) {
    yrLogWarning(kLogModule, "%s is already running\n", aDisplayName);
    // Silent mode drops only the message to the user; the log line and the exit code stay the
    // same.
    if (!thefSilent) {
      yrCString theText;
      theText.Format("%s is already running", aDisplayName);
      yrUI_DisplayToEndUser(aDisplayName, theText.c_str());
    }
    return kyrApplication_ExitAlreadyRunning;
  }
  // The checker is held for the whole loop, restarts included.
  return yrDMS_main(argc, argv, &aParser);
}

}  // namespace

int yrApplication_main(int argc, char** argv) {
  // Pictures are decoded on the request threads, side by side: what a large one took goes back to the system
  // when it is done, not into the arena of the thread that decoded it.
  yrMemory_GiveBackLargeBlocks(kLargeBlockSize);
  // Parser and display name live until this function returns, so the pointers handed down stay
  // valid through every restart of the module.
  yrCommandLineParser theParser(sCommandLineDesc, argc, argv);
  const yrCString theDisplayName(yrUI_GetApplicationDisplayName());

  ApplicationHelper_Init(yrApplication_Callback, nullptr, "dms");
  yrLogInfo(kLogModule, "Starting %s\n", theDisplayName.c_str());

  int theCode = kyrApplication_ExitOK;
  const int theParse = theParser.Parse(1);
  // A request for help also ends the run early but counts as success with code 0; any other
  // non-zero answer gives -5.
  if (theParse == yrCommandLineError_Help) {
    theCode = kyrApplication_ExitOK;
  } else if (theParse != 0) {
    theCode = kyrApplication_ExitBadCommandLine;
  } else {
    theCode = RunChecked(argc, argv, theParser, theDisplayName.c_str());
  }

  yrLogInfo(kLogModule, "Exiting %s with code: %d\n", theDisplayName.c_str(), theCode);
  ApplicationHelper_Close();
  return theCode;
}
