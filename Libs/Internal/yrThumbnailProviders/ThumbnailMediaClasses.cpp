#include "ThumbnailMediaClasses.h"

yrCString ThumbnailMediaClasses_Make(const char* aList) {
  yrCString theList(aList);
  if (!theList.IsEmpty() && !theList.EndsWith(",")) theList += ",";
  return theList;
}

bool ThumbnailMediaClasses_Contains(const yrCString& aList, const yrCString& aClass) {
  if (aClass.IsEmpty()) return false;
  // Entries are matched whole: "o" is not in "audio,video,".
  return ("," + aList).Find(("," + aClass + ",").c_str()) != yrCString::npos;
}
