/*
 * Reads an ini-like file of DLNA settings into four tables and answers look-ups from them. Load
 * picks the file, empties the tables and fills them line by line; the const methods then filter
 * profile lists against the disabled set, look up entries, and complete a yrMediaInfo. Disabled
 * profiles, MIME types and profile names are folded on storing and on look-up, so both sides must
 * go through Fold; file names are not folded. Load changes the tables without a lock, so a caller
 * must not run it alongside look-ups.
 */
#include "DLNAMediaMapper.h"

#include <stdio.h>
#include <string.h>

#include "yrLog.h"
#include "yrPathName.h"
#include "yrStringList.h"

namespace {

constexpr int kLogModule = 60;
constexpr long kMaxFileSize = 1024 * 1024;

enum Section { kSectionNone, kSectionDisabled, kSectionMimeTypes, kSectionProfiles, kSectionFiles };

struct SectionName {
  const char* mName;
  Section mSection;
};

constexpr SectionName kSections[] = {
    {"Disabled", kSectionDisabled}, {"MimeTypes", kSectionMimeTypes}, {"Profiles", kSectionProfiles}, {"Files", kSectionFiles},
};

// The profile of an entry "mime:DLNA.ORG_PN=X[;...]" (or of a bare profile name).
std::string ProfileOf(const std::string& anEntry) {
  // In "audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01" the marker is at 11, the name starts at 11 + 12
  // = 23 and the ';' is at 26, so the result is "MP3". Text with a ':' but no marker gives an
  // empty string.
  size_t thePosition = anEntry.find("DLNA.ORG_PN=");
  if (thePosition == std::string::npos) return anEntry.find(':') == std::string::npos ? anEntry : std::string();
  thePosition += 12;
  size_t theEnd = anEntry.find(';', thePosition);
  return anEntry.substr(thePosition, theEnd == std::string::npos ? std::string::npos : theEnd - thePosition);
}

}  // namespace

DLNAMediaMapper::DLNAMediaMapper(yrMimeTypesDotIniParser*, const char* aReadPath, const char* aWritePath,
                                 const char* aName, const char* aFileName)
    : mReadPath(aReadPath), mWritePath(aWritePath), mName(aName), mFileName(aFileName) {}

// Gives the common key form: " MP3 " and "mp3" both become "mp3".
std::string DLNAMediaMapper::Fold(const char* aText) {
  yrCString theText(aText);
  theText.Trim().ToLower();
  return theText.str();
}

yrError DLNAMediaMapper::Load() {
  // The old content goes first, and mfLoaded turns true only at the end, so it stays false after
  // each early error return.
  mfLoaded = false;
  mDisabled.clear();
  mMimeProfiles.clear();
  mProfileInfos.clear();
  mFiles.clear();
  yrCString thePath = yrPathName::Join(mWritePath.c_str(), mFileName.c_str());
  // A file in the write directory replaces the one in the read directory as a whole; the two are
  // not merged.
  if (mWritePath.IsEmpty() || !yrPathName::FileExists(thePath.c_str())) {
    thePath = yrPathName::Join(mReadPath.c_str(), mFileName.c_str());
    if (!yrPathName::FileExists(thePath.c_str())) return yrError::Make(2, "File not found: %s", thePath.c_str());
  }
  FILE* theFile = fopen(thePath.c_str(), "rb");
  if (theFile == nullptr) return yrError::Make(5, "Cannot open %s", thePath.c_str());
  std::string theText;
  char theBuffer[4096];
  size_t theCount;
  while ((theCount = fread(theBuffer, 1, sizeof(theBuffer), theFile)) > 0) {
    theText.append(theBuffer, theCount);
    // Stops a huge file from being read whole: the text can pass the limit by at most one buffer,
    // and the check after the loop then rejects it. Exactly 1 MiB is still accepted.
    if (theText.size() > static_cast<size_t>(kMaxFileSize)) break;
  }
  bool fError = ferror(theFile) != 0;
  fclose(theFile);
  if (fError || theText.size() > static_cast<size_t>(kMaxFileSize))
    return yrError::Make(5, "Cannot read %s", thePath.c_str());

  Section theSection = kSectionNone;
  unsigned theLineNumber = 0;
  for (const yrCString& theRawLine : yrStringList::Split(theText.c_str(), '\n')) {
    ++theLineNumber;
    yrCString theLine(theRawLine);
    theLine.Trim();
    if (theLine.IsEmpty() || theLine[0] == '#' || theLine[0] == ';') continue;
    if (theLine[0] == '[') {
      if (!theLine.EndsWith("]")) return yrError::Make(22, "%s line %u: bad section", thePath.c_str(), theLineNumber);
      yrCString theName = theLine.SubString(1, theLine.GetLength() - 2);
      theSection = kSectionNone;
      for (const SectionName& theCandidate : kSections)
        if (theName.CompareNoCase(theCandidate.mName) == 0) theSection = theCandidate.mSection;
      if (theSection == kSectionNone)
        return yrError::Make(22, "%s line %u: unknown section '%s'", thePath.c_str(), theLineNumber, theName.c_str());
      continue;
    }
    if (theSection == kSectionNone)
      return yrError::Make(22, "%s line %u: entry outside a section", thePath.c_str(), theLineNumber);
    if (theSection == kSectionDisabled) {
      // A line here is a whole profile name, so it is stored before the '=' check below.
      mDisabled.insert(Fold(theLine.c_str()));
      continue;
    }
    size_t theEquals = theLine.Find('=');
    if (theEquals == yrCString::npos || theEquals == 0)
      return yrError::Make(22, "%s line %u: '=' expected", thePath.c_str(), theLineNumber);
    // Cutting at the first '=' keeps later ones in the value, as in "MP3 = DLNA.ORG_PN=MP3".
    yrCString theKey = theLine.Left(theEquals);
    yrCString theValue = theLine.SubString(theEquals + 1);
    theKey.Trim();
    theValue.Trim();
    switch (theSection) {
      case kSectionMimeTypes: mMimeProfiles[Fold(theKey.c_str())] = theValue.str(); break;
      case kSectionProfiles: mProfileInfos[Fold(theKey.c_str())] = theValue.str(); break;
      case kSectionFiles: mFiles[theKey.str()] = theValue.str(); break;
      default: break;
    }
  }
  mLoadedPath = thePath;
  mfLoaded = true;
  yrLogInfo(kLogModule, "%s: loaded '%s' (%u disabled, %u MIME types, %u profiles, %u files)\n", mName.c_str(),
            thePath.c_str(), static_cast<unsigned>(mDisabled.size()), static_cast<unsigned>(mMimeProfiles.size()),
            static_cast<unsigned>(mProfileInfos.size()), static_cast<unsigned>(mFiles.size()));
  return yrError();
}

bool DLNAMediaMapper::IsDisabledProfile(const char* aProfile) const {
  if (aProfile == nullptr || *aProfile == '\0') return false;
  return mDisabled.count(Fold(aProfile)) != 0;
}

yrCString DLNAMediaMapper::GetEnabledMimeTypeProfileList(const char* aList) const {
  yrCSVStringList theIn(aList), theOut;
  for (const yrCString& theEntry : theIn) {
    std::string theProfile = ProfileOf(theEntry.str());
    // An entry without a profile cannot be disabled and stays in the list.
    if (theProfile.empty() || !IsDisabledProfile(theProfile.c_str())) theOut.Append(theEntry);
  }
  return theOut.GetCSV();
}

yrCString DLNAMediaMapper::GetEnabledProfileList(const char* aList) const { return GetEnabledMimeTypeProfileList(aList); }

bool DLNAMediaMapper::GetFileEntry(const char* aFileName, yrCString& aProtocolInfo) const {
  if (aFileName == nullptr) return false;
  auto it = mFiles.find(aFileName);
  if (it == mFiles.end()) return false;
  aProtocolInfo = yrCString(it->second);
  return true;
}

bool DLNAMediaMapper::GetProfileForMimeType(const char* aMimeType, yrCString& aProfile) const {
  if (aMimeType == nullptr) return false;
  auto it = mMimeProfiles.find(Fold(aMimeType));
  if (it == mMimeProfiles.end()) return false;
  aProfile = yrCString(it->second);
  return true;
}

bool DLNAMediaMapper::GetMergedDLNAProtocolInfo(const char* aProfile, yrCString& aFourthField) const {
  if (aProfile == nullptr) return false;
  auto it = mProfileInfos.find(Fold(aProfile));
  if (it == mProfileInfos.end()) return false;
  aFourthField = yrCString(it->second);
  return true;
}

void DLNAMediaMapper::AdjustMediaInfo(yrMediaInfo& anInfo) const {
  yrCString theProtocolInfo;
  if (GetFileEntry(anInfo.GetFileName().c_str(), theProtocolInfo)) {
    // protocol:network:mime:fourth
    yrStringList theFields = yrStringList::Split(theProtocolInfo.c_str(), ':');
    if (theFields.GetCount() >= 4) {
      yrCString theMime(theFields[2]);
      theMime.ToLower();
      // A wildcard names no type, so the media info keeps its own.
      if (theMime != "*") anInfo.SetString("mt", theMime);
      // For "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3" this is 8 + 1 + 10 + 3 = 22, the offset behind
      // the third ':'. Taking the rest of the text from there keeps a fourth field that contains
      // ':' in one piece.
      size_t theFourth = theFields[0].GetLength() + theFields[1].GetLength() + theFields[2].GetLength() + 3;
      std::string theProfile = ProfileOf(theProtocolInfo.SubString(theFourth).str());
      if (!theProfile.empty()) anInfo.SetString("dl", ("DLNA.ORG_PN=" + theProfile).c_str());
    }
    // A file entry has the last word: the MIME table is not consulted even if the entry has too
    // few fields.
    return;
  }
  yrCString theProfile;
  // A profile already present is kept; the table only fills a gap, and an empty table value sets
  // nothing.
  if (anInfo.GetString("dl").IsEmpty() && GetProfileForMimeType(anInfo.GetString("mt").c_str(), theProfile) &&
      !theProfile.IsEmpty())
    anInfo.SetString("dl", yrCString("DLNA.ORG_PN=") + theProfile);
}

// A null mapper counts as having no entry.
bool DLNAMediaMapper_GetFileEntry(const DLNAMediaMapper* aMapper, const char* aFileName, yrCString& aProtocolInfo) {
  return aMapper != nullptr && aMapper->GetFileEntry(aFileName, aProtocolInfo);
}
