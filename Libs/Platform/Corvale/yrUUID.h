// Random (version 4) UUIDs as text: 36 lower-case characters "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
#pragma once

#include "yrCString.h"

yrCString yrUUID_New();
// True when aText has the 8-4-4-4-12 hex form (any case, any version).
bool yrUUID_IsValid(const char* aText);
