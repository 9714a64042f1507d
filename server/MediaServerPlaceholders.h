// Stand-ins for the server pieces whose real code is not in the tree yet. Each one does nothing and
// claims nothing: set-up succeeds without starting anything, no command or request is answered.
#pragma once

#include "MediaServerParts.h"

class PlaceholderScheduledRecording : public DMSScheduledRecording {
public:
  void SetRunning(bool) override {}
  void SetCDS(ContentDirectoryServer*) override {}
};

