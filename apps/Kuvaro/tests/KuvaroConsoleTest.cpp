// The console's commands over a manager whose bus could not be set up: what a person reads when nothing
// reaches the server.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "Dormath.h"
#include "KuvaroConsole.h"
#include "yrKuvaroConfig.h"
#include "yrSocket.h"
#include "yrUlbrin.h"

namespace {

// The console's output while it runs aLine.
std::string Printed(KuvaroConsole& aConsole, const char* aLine) {
  FILE* theFile = tmpfile();
  if (theFile == nullptr) return "(no temporary file)";
  yrUlbrin_SetOutput(theFile);
  aConsole.RunLine(aLine);
  yrUlbrin_SetOutput(nullptr);
  std::string theText;
  rewind(theFile);
  char theBuffer[512];
  for (size_t theCount; (theCount = fread(theBuffer, 1, sizeof(theBuffer), theFile)) > 0;) theText.append(theBuffer, theCount);
  fclose(theFile);
  return theText;
}

// A status ping that cannot be sent is reported under its label before the status itself.
TEST(KuvaroConsoleCommands, StatusReportsThePingThenTheStatus) {
  yrSocket_SetInitFailureForTest(1);
  {
    Dormath theManager(nullptr, nullptr);
    yrKuvaroConfig theConfig;
    KuvaroConsole theConsole(theManager, theConfig);
    EXPECT_EQ("Get Status: Error Cannot Connect\nDMS status : unknown\n", Printed(theConsole, "status"));
  }
  yrSocket_SetInitFailureForTest(0);
}

}  // namespace
