// Static helpers: path texts, names, titles, MIME types and date container names.
#include "TamarelHelper.h"

#include <ctype.h>
#include <string.h>

yrCString TamarelHelper::AdjustFileName(const char* aPath) {
  yrCString thePath(aPath);
  thePath.Replace("\\", "/");
  if (thePath.EndsWith("/")) thePath.Truncate(thePath.GetLength() - 1);
  return thePath;
}

yrCString TamarelHelper::AdjustFolderName(const char* aPath) {
  yrCString thePath(aPath);
  thePath.Replace("\\", "/");
  if (!thePath.IsEmpty() && !thePath.EndsWith("/")) thePath.Append('/');
  return thePath;
}

int TamarelHelper::GetMediaTypeFromMimeType(const char* aMimeType) {
  yrCString theType(aMimeType);
  theType.ToLower();
  static const char* const kPlaylistTypes[] = {"audio/x-mpegurl", "audio/x-scpls", "video/x-ms-asf",
                                               "application/vnd.ms-wpl"};
  for (const char* thePlaylist : kPlaylistTypes)
    if (theType == thePlaylist) return 4;
  static const struct {
    const char* mPrefix;
    int mType;
  } kPrefixes[] = {{"image/", 1}, {"audio/", 2}, {"video/", 3}};
  for (const auto& p : kPrefixes)
    if (theType.StartsWith(p.mPrefix)) return p.mType;
  if (theType == "application/dash+xml") return 3;
  return 0;
}

yrCString TamarelHelper::GetCleanFileName(const char* aName) {
  yrCString theName(aName);
  char* p = theName.GetBuffer();
  for (size_t i = 0; i < theName.GetLength(); i++)
    if (strchr("\"*/:<>?\\|", p[i]) != nullptr) p[i] = '_';
  return theName;
}

yrCString TamarelHelper::GetTitleFromFileName(const char* aName, bool afRemoveExtension) {
  yrCString theTitle(aName);
  if (afRemoveExtension) {
    size_t theDot = theTitle.ReverseFind('.');
    if (theDot != yrCString::npos) theTitle.Truncate(theDot);
  }
  unsigned char* p = reinterpret_cast<unsigned char*>(theTitle.GetBuffer());
  const size_t theLength = theTitle.GetLength();
  for (size_t i = 0; i < theLength;) {
    size_t theMore = 0;
    if (p[i] < 0x80) theMore = 0;
    else if ((p[i] >= 0xC2) && (p[i] <= 0xDF)) theMore = 1;
    else if ((p[i] >= 0xE0) && (p[i] <= 0xEF)) theMore = 2;
    else if ((p[i] >= 0xF0) && (p[i] <= 0xF4)) theMore = 3;
    else theMore = SIZE_MAX;
    bool theValid = (theMore != SIZE_MAX) && (i + theMore < theLength);
    for (size_t k = 1; theValid && (k <= theMore); k++) theValid = (p[i + k] & 0xC0) == 0x80;
    if (!theValid) {
      p[i++] = '?';
      continue;
    }
    i += theMore + 1;
  }
  return theTitle;
}

bool TamarelHelper::IsDateContainerName(const char* aName) {
  if (aName == nullptr) return false;
  size_t theLength = strlen(aName);
  if ((theLength != 4) && (theLength != 7)) return false;
  for (size_t i = 0; i < 4; i++)
    if (!isdigit(static_cast<unsigned char>(aName[i]))) return false;
  if (theLength == 4) return true;
  if ((aName[4] != '-') || !isdigit(static_cast<unsigned char>(aName[5])) ||
      !isdigit(static_cast<unsigned char>(aName[6])))
    return false;
  int theMonth = (aName[5] - '0') * 10 + (aName[6] - '0');
  return (theMonth >= 1) && (theMonth <= 12);
}

yrCString TamarelHelper::GetDateStart(const char* aName, bool* afIsYear) {
  yrCString theStart(aName);
  bool theYear = !theStart.Contains("-");
  theStart.Append(theYear ? "-01-01" : "-01");
  if (afIsYear != nullptr) *afIsYear = theYear;
  return theStart;
}
