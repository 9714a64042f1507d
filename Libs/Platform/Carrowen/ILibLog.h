// Logging of the UPnP stack layer (module number kILibLogModule).
#pragma once

#include "yrLog.h"

#define kILibLogModule 40
#define ILibLogError(...) yrLogError(kILibLogModule, __VA_ARGS__)
#define ILibLogWarning(...) yrLogWarning(kILibLogModule, __VA_ARGS__)
#define ILibLogInfo(...) yrLogInfo(kILibLogModule, __VA_ARGS__)
#define ILibLogDebug(...) yrLogDebug(kILibLogModule, __VA_ARGS__)
