// Small static helpers shared by the database, the updater, the uploads and the resource provider.
#pragma once

#include "yrCString.h"

class TamarelHelper {
public:
  // '\' becomes '/'; one final '/' removed (files) or added when missing (folders, not to "").
  static yrCString AdjustFileName(const char* aPath);
  static yrCString AdjustFolderName(const char* aPath);
  // Media type of a MIME type: 4 playlists, 1 image, 2 audio, 3 video (and DASH), 0 otherwise.
  static int GetMediaTypeFromMimeType(const char* aMimeType);
  // Each of " * / : < > ? \ | becomes '_'.
  static yrCString GetCleanFileName(const char* aName);
  // Optionally without extension; bytes that do not start well-formed UTF-8 become '?'.
  static yrCString GetTitleFromFileName(const char* aName, bool afRemoveExtension);
  // A date container's name: "YYYY" or "YYYY-MM" (month 01-12). Anything else is refused.
  static bool IsDateContainerName(const char* aName);
  // "YYYY" -> "YYYY-01-01" (a year), "YYYY-MM" -> "YYYY-MM-01".
  static yrCString GetDateStart(const char* aName, bool* afIsYear);
};
