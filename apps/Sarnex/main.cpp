// Sarnex: sends one command on the message bus and exits, or listens (-l) until a peer sends it "exit".
// Exit codes: 0 done, 2 bad command line, 4 the bus could not be set up.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "yrClock.h"
#include "yrCommandLineParser.h"
#include "yrMBusEngineApp.h"
#include "yrMBus.h"
#include "yrSocket.h"

namespace {

const yrCommandLineDescription sCommandLineDesc[] = {
    {yrCommandLineEntryType_Switch, "h", "show this help message", yrCommandLineParameterType_None,
     yrCommandLineFlags_HelpOption},
    {yrCommandLineEntryType_Switch, "v", "verbose mode", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Switch, "l", "listen only mode", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Switch, "b", "broadcast on local link", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Option, "s", "source MBus address", yrCommandLineParameterType_Text,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Option, "d", "destination MBus address", yrCommandLineParameterType_Text,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Option, "c", "command to send", yrCommandLineParameterType_Text, yrCommandLineFlags_None},
    {yrCommandLineEntryType_Option, "a", "arguments of the command", yrCommandLineParameterType_Text,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Switch, "r", "require receipt delivery", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Switch, "z", "report admin commands", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_None, nullptr, nullptr, yrCommandLineParameterType_None, yrCommandLineFlags_None},
};

constexpr int kExitBadCommandLine = 2;
constexpr int kExitSetupFailed = 4;
// Destination, own words, command and arguments together; the rest of a message (header, unique word)
// fits in what the bus allows beyond this.
constexpr size_t kMaxCommandText = 32000;

void OnStopSignal(int) { gfExit.store(true); }

// Address words: printable, no parentheses or quotes (the words are put in a list as they are).
bool AreAddressWords(const char* aText) {
  for (const char* p = aText; *p != '\0'; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7f || c == '(' || c == ')' || c == '"') return false;
  }
  return true;
}

// A command name is one symbol: printable characters, no blank.
bool IsCommandName(const char* aText) {
  if (*aText == '\0') return false;
  for (const char* p = aText; *p != '\0'; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c >= 0x7f || c == '(' || c == ')') return false;
  }
  return true;
}

// A destination is address words, optionally in one pair of parentheses.
bool IsDestination(const char* aText) {
  std::string theWords(aText);
  if (!theWords.empty() && theWords.front() == '(') {
    if (theWords.size() < 2 || theWords.back() != ')') return false;
    theWords = theWords.substr(1, theWords.size() - 2);
  }
  return AreAddressWords(theWords.c_str());
}

int BadCommandLine(const char* aProgram, const char* aText) {
  fprintf(stderr, "%s: %s (use -h for help)\n", aProgram, aText);
  return kExitBadCommandLine;
}

}  // namespace

int main(int argc, char** argv) {
  yrCommandLineParser theParser(sCommandLineDesc, argc, argv);
  const int theParse = theParser.Parse(1);
  if (theParse == yrCommandLineError_Help) return 0;
  if (theParse != yrCommandLineError_None) return kExitBadCommandLine;
  const char* theProgram = theParser.GetProgramName();

  const bool fListen = theParser.IsSet("l");
  const bool fVerbose = theParser.IsSet("v");
  const bool fBroadcast = theParser.IsSet("b");
  const bool fReportAdmin = theParser.IsSet("z");
  const char* theDest = theParser.GetValue("d");
  const char* theWords = theParser.IsSet("s") ? theParser.GetValue("s") : "";
  const char* theCommand = theParser.GetValue("c");
  const char* theArgs = theParser.IsSet("a") ? theParser.GetValue("a") : "";
  const bool fReliable = theParser.IsSet("r");

  // Everything is checked before the bus is touched: a bad line never reaches the wire.
  if (!AreAddressWords(theWords)) return BadCommandLine(theProgram, "bad source address (-s): words without ( ) or \"");
  if (!fListen) {
    if (theCommand == nullptr) return BadCommandLine(theProgram, "no command to send (-c), and not listening (-l)");
    if (theDest == nullptr) return BadCommandLine(theProgram, "no destination address (-d) for the command");
    if (!IsCommandName(theCommand)) return BadCommandLine(theProgram, "bad command (-c): one word without blanks or ( )");
    if (!IsDestination(theDest))
      return BadCommandLine(theProgram, "bad destination address (-d): words without ( ) or \", or (words)");
    if (!yrMBus_IsArgumentList(theArgs))
      return BadCommandLine(theProgram, "bad arguments (-a): parentheses and quotes must be balanced");
    if (strlen(theDest) + strlen(theWords) + strlen(theCommand) + strlen(theArgs) > kMaxCommandText)
      return BadCommandLine(theProgram, "command too long for one bus message");
  }

  struct sigaction theAction {};
  theAction.sa_handler = OnStopSignal;
  sigemptyset(&theAction.sa_mask);
  sigaction(SIGINT, &theAction, nullptr);
  sigaction(SIGTERM, &theAction, nullptr);

  if (yrSocket_Init() != 0) {
    fprintf(stderr, "%s: cannot start the socket layer\n", theProgram);
    return kExitSetupFailed;
  }
  int theExit = 0;
  yrMBusEngineApp* theEngine = new yrMBusEngineApp(theWords, fBroadcast, fVerbose);
  if (theEngine->Setup() != 0) {
    fprintf(stderr, "%s: cannot set up the message bus\n", theProgram);
    theExit = kExitSetupFailed;
  } else {
    if (fVerbose) {
      printf("MBus address is (%s)\n", theEngine->GetAddress().c_str());
      if (fListen) printf("Now listening... (send 'exit' command to quit)\n");
    }
    fflush(stdout);
    theEngine->SetReportAdminCommand(fReportAdmin);
    if (theEngine->Go(4) != 0) {
      fprintf(stderr, "%s: cannot start the message bus thread\n", theProgram);
      theExit = kExitSetupFailed;
    } else if (fListen) {
      while (!gfExit.load()) yrClock_SleepMs(1000);
    } else {
      theEngine->SendCommand(theDest, theCommand, theArgs, fReliable);
    }
  }
  // Sends what is queued and flushes (bounded), then ends the thread.
  theEngine->Terminate();
  delete theEngine;
  yrSocket_Uninit();
  return theExit;
}
