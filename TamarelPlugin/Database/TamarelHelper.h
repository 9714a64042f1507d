// Small static helpers shared by the database, the updater, the uploads and the resource provider.
#pragma once

#include <stdint.h>

#include "yrCString.h"

class TamarelDataBase;

// The date-time of a folder or file that has none (ms since 1970 UTC cannot be this low).
constexpr int64_t kTamarelInvalidDateTime = INT64_MIN;

class TamarelHelper {
public:
  // '\' becomes '/'; one final '/' removed (files) or added when missing (folders, not to "").
  static yrCString AdjustFileName(const char* aPath);
  static yrCString AdjustFolderName(const char* aPath);
  // AdjustFileName for an existing file, else AdjustFolderName.
  static yrCString AdjustPathName(const char* aPath);
  static int64_t GetInvalidDate() { return kTamarelInvalidDateTime; }
  // Media type of a MIME type: 4 playlists, 1 image, 2 audio, 3 video (and DASH), 0 otherwise.
  static int GetMediaTypeFromMimeType(const char* aMimeType);
  // Each of " * / : < > ? \ | becomes '_'.
  static yrCString GetCleanFileName(const char* aName);
  // Optionally without extension; bytes that do not start well-formed UTF-8 become '?'.
  static yrCString GetTitleFromFileName(const char* aName, bool afRemoveExtension);
  // The path without anEnding when it is longer and ends with it (case counts); else "".
  static yrCString GetFilePathWithoutExtension(const char* aPath, const char* anEnding);
  // A free file name for an upload: anEnding dropped, aWantedExtension appended when the name has
  // another one, then "(0)", "(1)" ... added to the name while such a file exists (1000 tries, then "").
  static yrCString GetFilePathWithFinalExtension(const char* aPath, const char* aWantedExtension,
                                                 const char* anEnding);
  // The DVD companion of a video: the path with extension "IFO", else "ifo", when such a file exists.
  static yrCString GetIFOFilePath(const char* aPath);
  // Creates the file (and the companion, when given) empty unless it exists; the flags tell which were made.
  static bool GetOrCreateFileUpload(const char* aFilePath, bool* afNewFile, const char* aCompanionPath,
                                    bool* afNewCompanion);
  // A missing file or directory counts as removed; a directory is removed only when empty.
  static bool RemoveFile(const char* aPath);
  static bool RemoveDir(const char* aPath);
  // The file (unless only upload files are asked), its ".upload" file, then its "ifo" companion and that
  // one's ".upload" file. Each real file removed is reported (event 1007) when a database is given.
  static bool RemoveFileAndUploadFile(const char* aPath, TamarelDataBase* aDB, bool afOnlyUploadFiles);
  // julianday() of an ISO date text; 0 when SQLite gives no value.
  static double DateTimeToJulianDay(TamarelDataBase* aDB, const char* anISODate);
  // A date container's name: "YYYY" or "YYYY-MM" (month 01-12). Anything else is refused.
  static bool IsDateContainerName(const char* aName);
  // "YYYY" -> "YYYY-01-01" (a year), "YYYY-MM" -> "YYYY-MM-01".
  static yrCString GetDateStart(const char* aName, bool* afIsYear);
};
