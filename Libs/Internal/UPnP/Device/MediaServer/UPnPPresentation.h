// The presentation pages under "/web": static files from one folder and a version text, each sent by a
// streaming agent that the streaming engine drives, and the error page of what is not there (404).
//
// UpnpPresentationRequest is the entry for every request whose path begins with "/web": it asks the
// web server's presentation callback first (for anything below "/web/"), then the presentation module
// (this class or one derived from it); what neither serves is answered 404, with the module's
// "file/error.htm" as its page when there is one.
//
// A file is served only when its real path (links resolved) lies inside the folder and is a regular
// file: "..", encoded separators, absolute paths, NUL bytes and directories are all refused.
#pragma once

#include "ILibWebServer.h"
#include "yrCString.h"
#include "yrPathName.h"

class yrFile;
class yrMimeTypesDotIniParser;
class yrStreamingEngine;
struct packetheader;

class UPnPPresentation {
public:
  // None of the three is owned; without a streaming engine nothing is served. aMimeTypes may be null.
  UPnPPresentation(yrStreamingEngine* aStreamingEngine, const char* aRootDirectory,
                   yrMimeTypesDotIniParser* aMimeTypes);
  virtual ~UPnPPresentation();

  // True when a streaming agent took the request; false when this object does not serve it (nothing
  // was sent then). aDirective is the decoded path below "/web/".
  virtual bool ServeFile(ILibWebServer_Session* aSession, struct packetheader* aRequest, const char* aDirective);

  // The opened regular file for a path relative to the root, with its MIME type and full path; null
  // when there is none inside the root. The caller owns the file.
  yrFile* GetFile(const yrCString& aRelativePath, yrCString& aMimeType, yrCString& aFilePath);

  // 404 "File Not Found" with the page "file/error.htm" of the root (its headers alone for a HEAD), sent
  // at once; false when there is no such page (nothing was sent then).
  bool ServeErrorPage(ILibWebServer_Session* aSession, struct packetheader* aRequest);

  // 404 "File Not Found" without a body.
  static void CannotServeFile(ILibWebServer_Session* aSession);

  const yrPathName& GetRootFilePath() const { return mRootFilePath; }

  // Longest path below "/web/" that is looked at; a longer one is refused as it is.
  static constexpr size_t kMaxDirectoryLength = 1024;
  // Largest error page sent; a bigger one is not read and the 404 goes without it.
  static constexpr size_t kMaxErrorPageSize = 65536;

private:
  yrStreamingEngine* mStreamingEngine;
  yrPathName mRootFilePath;
  yrMimeTypesDotIniParser* mMimeTypesDotIniParser;
};

// Answers one "/web" request on the session (always answers).
void UpnpPresentationRequest(ILibWebServer_Session* aSession, struct packetheader* aRequest);
