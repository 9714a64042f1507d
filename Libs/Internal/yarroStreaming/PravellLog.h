// Logging of the web-server streaming agents (module number kPravellLogModule).
#pragma once

#include "yrLog.h"

#define kPravellLogModule 60
