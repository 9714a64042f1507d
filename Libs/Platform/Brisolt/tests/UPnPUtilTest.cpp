#include <gtest/gtest.h>

#include "UPnPUtil.h"

TEST(UPnPUtil, CheckRangeKeepsInsideAndDefaultsOutside)
{
  struct Case { unsigned value, def, min, max, expected; };
  const Case cases[] = {
    {5, 7, 1, 10, 5},    // inside
    {1, 7, 1, 10, 1},    // lower bound included
    {10, 7, 1, 10, 10},  // upper bound included
    {0, 7, 1, 10, 7},    // below
    {11, 7, 1, 10, 7},   // above
    {0xFFFFFFFFu, 3, 0, 0xFFFFFFFEu, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, UPnPUtil_CheckRange(c.value, c.def, c.min, c.max)) << c.value;
}
