// The console's commands over one manager: the command table, the checks of what a person types and the
// printing of every result. Runs on the console thread; the manager's change callback prints from the bus
// thread through the same output (whole lines under one lock).
#pragma once

#include <stdio.h>

#include <string>

class Dormath;
struct yrCommandEntry;
class yrKuvaroConfig;

class KuvaroConsole {
public:
  KuvaroConsole(Dormath& aManager, const yrKuvaroConfig& aConfig);

  // Reads commands from anInput until "exit" or its end.
  void Run(FILE* anInput);
  // Runs one command line (tests).
  void RunLine(const char* aLine);

  // The manager's change callback: "Server event '<key>' returned '<value>'".
  static void PrintValueChange(void* aUser, const char* aKey, const char* aValue);

  // How long "setFriendlyName" waits for the server to publish the name before restarting it.
  static constexpr unsigned kNameWaitMs = 5000;
  // How long a command waits for a server that answers but has not shown its state yet.
  static constexpr unsigned kStateWaitMs = 3000;
  // How long "status" and "start" wait for the server's answer to a ping.
  static constexpr unsigned kStatusWaitMs = 2000;

private:
  using Method = void (KuvaroConsole::*)(int, const char* const*);
  // The interpreter's handler of one command; afNeedsServer: refused until the server runs.
  template <Method aMethod, bool afNeedsServer>
  static void Call(void* aUser, int anArgc, const char* const* anArgv);
  static const yrCommandEntry kCommands[];

  // Whether the server runs and its state is known, waiting a little for one just seen.
  bool ServerReady() const;
  void Report(const char* aLabel, int aResult) const;
  // The full folder path of a typed one, or "" after printing why it cannot be used.
  std::string CheckedFolder(const char* aTyped, bool afMustExist) const;
  // The stored form of a shared folder matching aTyped, or "" after printing why not.
  std::string SharedFolder(const char* aTyped) const;

  void Start(int anArgc, const char* const* anArgv);
  void Restart(int anArgc, const char* const* anArgv);
  void Stop(int anArgc, const char* const* anArgv);
  void SetFriendlyName(int anArgc, const char* const* anArgv);
  void GetFriendlyName(int anArgc, const char* const* anArgv);
  void SetUpdateInterval(int anArgc, const char* const* anArgv);
  void GetUpdateInterval(int anArgc, const char* const* anArgv);
  void Add(int anArgc, const char* const* anArgv);
  void Remove(int anArgc, const char* const* anArgv);
  void GetFolders(int anArgc, const char* const* anArgv);
  void Update(int anArgc, const char* const* anArgv);
  void Status(int anArgc, const char* const* anArgv);
  void RebuildDataBase(int anArgc, const char* const* anArgv);
  void ClearDataBase(int anArgc, const char* const* anArgv);
  void GetInactivity(int anArgc, const char* const* anArgv);
  void SetMediaType(int anArgc, const char* const* anArgv);
  void GetMediaType(int anArgc, const char* const* anArgv);
  void GetMediaCount(int anArgc, const char* const* anArgv);

  Dormath& mManager;
  const yrKuvaroConfig& mConfig;
};
