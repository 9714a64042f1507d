// Media class lists of the thumbnail providers: comma-separated classes ("audio,video"), a class being the
// part of a MIME type before "/", lower-cased.
#pragma once

#include "yrCString.h"

// The list as kept: ending with "," unless empty.
yrCString ThumbnailMediaClasses_Make(const char* aList);
// A whole entry of the list equals the class (an empty class never matches).
bool ThumbnailMediaClasses_Contains(const yrCString& aList, const yrCString& aClass);
