// Static helpers: path texts, names, titles, MIME types and date container names.
#include "TamarelHelper.h"

#include <ctype.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include "TamarelDataBase.h"
#include "yrFile.h"
#include "yrLog.h"
#include "yrPathName.h"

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

yrCString TamarelHelper::AdjustPathName(const char* aPath) {
  return yrPathName::FileExists(aPath) ? AdjustFileName(aPath) : AdjustFolderName(aPath);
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

// ---------------------------------------------------------------------------------------------
// Files

yrCString TamarelHelper::GetFilePathWithoutExtension(const char* aPath, const char* anEnding) {
  yrCString thePath(aPath);
  const size_t theEnding = (anEnding != nullptr) ? strlen(anEnding) : 0;
  if ((thePath.GetLength() <= theEnding) || !thePath.EndsWith(anEnding ? anEnding : "")) return yrCString();
  return thePath.Truncate(thePath.GetLength() - theEnding);
}

namespace {

// "name(n)" -> n, when the name ends with a decimal number in parentheses.
bool GetCopyNumber(const yrCString& aName, size_t* anOpen, uint32_t* aNumber) {
  if (!aName.EndsWith(")")) return false;
  const size_t theOpen = aName.ReverseFind('(');
  if ((theOpen == yrCString::npos) || (theOpen + 2 >= aName.GetLength())) return false;
  yrCString theDigits = aName.SubString(theOpen + 1, aName.GetLength() - theOpen - 2);
  for (size_t i = 0; i < theDigits.GetLength(); i++)
    if (!isdigit(static_cast<unsigned char>(theDigits[i]))) return false;
  if (!theDigits.ToUInt32(*aNumber)) return false;
  *anOpen = theOpen;
  return true;
}

}  // namespace

yrCString TamarelHelper::GetFilePathWithFinalExtension(const char* aPath, const char* aWantedExtension,
                                                       const char* anEnding) {
  yrCString thePath = GetFilePathWithoutExtension(aPath, anEnding);
  yrCString theWanted(aWantedExtension);
  yrPathName theName(thePath);
  if (!thePath.IsEmpty() && !theWanted.IsEmpty() && !theName.GetExtension().Equals(theWanted.c_str(), true)) {
    thePath.Append('.').Append(theWanted);
    theName.SetFullPath(thePath.c_str());
  }
  if (thePath.IsEmpty()) return thePath;
  constexpr int kMaxAttempts = 1000;
  for (int theAttempt = 0; yrFile::Exists(thePath.c_str()); theAttempt++) {
    if (theAttempt >= kMaxAttempts) return yrCString();
    yrCString theBase = theName.GetName();
    size_t theOpen = 0;
    uint32_t theNumber = 0;
    if (GetCopyNumber(theBase, &theOpen, &theNumber) && (theNumber < UINT32_MAX)) {
      theBase.Truncate(theOpen);
      theBase.AppendFormat("(%u)", theNumber + 1);
    } else {
      theBase.Append("(0)");
    }
    theName.SetName(theBase.c_str());
    thePath = theName.GetFullPath();
  }
  return thePath;
}

yrCString TamarelHelper::GetIFOFilePath(const char* aPath) {
  yrPathName thePath(aPath);
  for (const char* theExtension : {"IFO", "ifo"}) {
    thePath.SetExtension(theExtension);
    yrCString theCandidate = thePath.GetFullPath();
    if (yrPathName::FileExists(theCandidate.c_str())) return theCandidate;
  }
  return yrCString();
}

bool TamarelHelper::GetOrCreateFileUpload(const char* aFilePath, bool* afNewFile, const char* aCompanionPath,
                                          bool* afNewCompanion) {
  struct Target {
    const char* mPath;
    bool* mfCreated;
  } const kTargets[] = {{aFilePath, afNewFile}, {aCompanionPath, afNewCompanion}};
  for (const Target& t : kTargets) {
    if (t.mfCreated != nullptr) *t.mfCreated = false;
    if ((t.mPath == nullptr) || (*t.mPath == '\0')) {
      if (t.mPath == aFilePath) return false;  // the file itself is needed; the companion is optional
      continue;
    }
    if (yrFile::Exists(t.mPath)) continue;
    yrFile theFile;
    if (!theFile.Create(t.mPath)) return false;
    if (t.mfCreated != nullptr) *t.mfCreated = true;
  }
  return true;
}

bool TamarelHelper::RemoveFile(const char* aPath) {
  if ((aPath == nullptr) || (*aPath == '\0')) {
    yrLogError(kTamarelDB_LogModule, "Cannot remove file with an empty path\n");
    return false;
  }
  if (!yrFile::Exists(aPath)) return true;
  if (yrFile::Delete(aPath)) {
    yrLogInfo(kTamarelDB_LogModule, "Removed file '%s'\n", aPath);
    return true;
  }
  yrLogError(kTamarelDB_LogModule, "Unable to remove file '%s'\n", aPath);
  return false;
}

bool TamarelHelper::RemoveDir(const char* aPath) {
  if ((aPath == nullptr) || (*aPath == '\0')) {
    yrLogError(kTamarelDB_LogModule, "Cannot remove directory with an empty path\n");
    return false;
  }
  if (!yrPathName::DirectoryExists(aPath)) return true;
  // Never recursive: only an empty directory goes.
  std::error_code theError;
  if (std::filesystem::remove(std::filesystem::path(aPath), theError) && !theError) {
    yrLogInfo(kTamarelDB_LogModule, "Removed directory '%s'\n", aPath);
    return true;
  }
  yrLogError(kTamarelDB_LogModule, "Unable to remove directory '%s'\n", aPath);
  return false;
}

namespace {

// Removes a file and its ".upload" file; the real file is reported to the server when it was there.
bool RemoveWithUpload(const yrCString& aPath, TamarelDataBase* aDB, bool afOnlyUploadFiles) {
  bool theResult = true;
  if (!afOnlyUploadFiles) {
    const bool theExisted = yrFile::Exists(aPath.c_str());
    theResult = TamarelHelper::RemoveFile(aPath.c_str());
    if (theExisted && theResult && (aDB != nullptr)) {
      CDSPluginEventRecord theRecord;
      memset(&theRecord, 0, sizeof(theRecord));
      theRecord.mKind1 = 1;
      theRecord.mKind2 = 2;
      theRecord.mCodeAndPartCount = 1007u * 256u + 1u;
      theRecord.mParts[0].mKind1 = kCDSPluginEventPart_TextKind1;
      theRecord.mParts[0].mKind2 = kCDSPluginEventPart_TextKind2;
      theRecord.mParts[0].mText = aPath.c_str();
      aDB->Report(kTamarelEvent_Record, &theRecord);
    }
  }
  yrCString theUpload(aPath);
  theUpload.Append(".upload");
  return TamarelHelper::RemoveFile(theUpload.c_str()) && theResult;
}

}  // namespace

bool TamarelHelper::RemoveFileAndUploadFile(const char* aPath, TamarelDataBase* aDB, bool afOnlyUploadFiles) {
  if ((aPath == nullptr) || (*aPath == '\0')) return RemoveFile(aPath);
  bool theResult = RemoveWithUpload(aPath, aDB, afOnlyUploadFiles);
  yrPathName theCompanion(aPath);
  theCompanion.SetExtension("ifo");
  return RemoveWithUpload(theCompanion.GetFullPath(), aDB, afOnlyUploadFiles) && theResult;
}

double TamarelHelper::DateTimeToJulianDay(TamarelDataBase* aDB, const char* anISODate) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(aDB, nullptr, "SELECT julianday(%Q)", anISODate);
  if (!theCursor || !theCursor->Next()) return 0.0;
  return theCursor->GetField_Double(0);
}
