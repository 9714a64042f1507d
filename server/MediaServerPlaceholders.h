// Stand-ins for the server pieces whose real code is not in the tree yet. Each one does nothing and
// claims nothing: set-up succeeds without starting anything, no command or request is answered,
// bus messages are dropped (logged at debug level).
#pragma once

#include "MediaServerParts.h"

class PlaceholderCommandHandler : public DMSCommandHandler {
public:
  void SetRunning(bool) override {}
  void SetCDS(ContentDirectoryServer*) override {}
  bool HandleCommand(const char*, const char*) override { return false; }
  const char* HandleRequest(const char*, const char*, yrCString&) override { return nullptr; }
};

class PlaceholderScheduledRecording : public DMSScheduledRecording {
public:
  void SetRunning(bool) override {}
  void SetCDS(ContentDirectoryServer*) override {}
};

class PlaceholderMimeTypes : public DMSMimeTypes {};

