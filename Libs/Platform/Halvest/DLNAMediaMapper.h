// DLNA media mapper: site rules that switch DLNA profiles off, give profiles to MIME types, add DLNA
// parameters to a profile's protocolInfo, and pin the protocolInfo of single files. Read once from
// "MediaMapper.txt" (the read-write directory's copy wins over the read-only one); read-only afterwards,
// so any thread may query it.
//
// File format (UTF-8 text; blank lines and lines starting with '#' or ';' are ignored; names of
// sections, MIME types and profiles compare without case; file names compare exactly):
//   [Disabled]    one profile name per line: never announced, never indexed
//   MPEG_TS_SD_EU
//   [MimeTypes]   <MIME type>=<profile>: the profile for files of that type that got none from the parser
//   video/x-matroska=AVC_MKV_MP_HD_AAC_MULT5
//   [Profiles]    <profile>=<fourth protocolInfo field>: what the server announces for that profile
//   MP3=DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000
//   [Files]       <file name>=<full protocolInfo>: used as is for that file
//   movie.ts=http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_HD_NA
#pragma once

#include <map>
#include <set>
#include <string>

#include "yrCString.h"
#include "yrError.h"
#include "yrMediaInfo.h"

class yrMimeTypesDotIniParser;

class DLNAMediaMapper {
public:
  // aReadPath and aWritePath are directories; aName names the mapper in logs; aFileName is the file.
  DLNAMediaMapper(yrMimeTypesDotIniParser* aMimeParser, const char* aReadPath, const char* aWritePath,
                  const char* aName, const char* aFileName);

  // Reads the file. Error code 2 when neither copy exists, 5 when it cannot be read or is too large,
  // 22 for a line outside any section or in an unknown one (the message names the line).
  yrError Load();
  bool IsLoaded() const { return mfLoaded; }
  // The file that was read (empty before Load).
  const yrCString& GetLoadedPath() const { return mLoadedPath; }

  bool IsDisabledProfile(const char* aProfile) const;
  // A comma-separated ("\" escaped) list of "mime:DLNA.ORG_PN=PROFILE" entries without the disabled ones;
  // entries without a profile stay.
  yrCString GetEnabledMimeTypeProfileList(const char* aList) const;
  // A comma-separated list of profile names (or entries as above) without the disabled ones.
  yrCString GetEnabledProfileList(const char* aList) const;
  // The full protocolInfo pinned for a file name (name.ext, no directory).
  bool GetFileEntry(const char* aFileName, yrCString& aProtocolInfo) const;
  // The profile the mapper gives to files of a MIME type.
  bool GetProfileForMimeType(const char* aMimeType, yrCString& aProfile) const;
  // The fourth protocolInfo field the mapper holds for a profile.
  bool GetMergedDLNAProtocolInfo(const char* aProfile, yrCString& aFourthField) const;

  // After a parse: a pinned file entry sets "mt" and "dl" from its protocolInfo; otherwise a file
  // without "dl" gets the profile of its MIME type, if any.
  void AdjustMediaInfo(yrMediaInfo& anInfo) const;

private:
  static std::string Fold(const char* aText);

  yrCString mReadPath;
  yrCString mWritePath;
  yrCString mName;
  yrCString mFileName;
  yrCString mLoadedPath;
  bool mfLoaded = false;
  std::set<std::string> mDisabled;                  // folded profile names
  std::map<std::string, std::string> mMimeProfiles;  // folded MIME type -> profile
  std::map<std::string, std::string> mProfileInfos;  // folded profile -> fourth field
  std::map<std::string, std::string> mFiles;         // file name -> protocolInfo
};

// Plain form for callers that hold the mapper as an environment pointer.
bool DLNAMediaMapper_GetFileEntry(const DLNAMediaMapper* aMapper, const char* aFileName, yrCString& aProtocolInfo);
