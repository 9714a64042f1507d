// The peak resident set of this process, as the benchmarks print it.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

// VmHWM in KiB, or -1 where the system does not tell.
inline long PeakRSSKiB() {
  std::ifstream theStatus("/proc/self/status");
  std::string theLine;
  while (std::getline(theStatus, theLine))
    if (theLine.compare(0, 6, "VmHWM:") == 0) return atol(theLine.c_str() + 6);
  return -1;
}
