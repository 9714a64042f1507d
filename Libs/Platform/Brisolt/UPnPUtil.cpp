#include "UPnPUtil.h"

unsigned UPnPUtil_CheckRange(unsigned value, unsigned defaultValue, unsigned minimum, unsigned maximum)
{
  if (value < minimum || value > maximum)
    return defaultValue;
  return value;
}
