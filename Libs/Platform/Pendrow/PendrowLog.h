// Logging of the streaming library (module number kPendrowLogModule).
#pragma once

#include "yrLog.h"

#define kPendrowLogModule 41
