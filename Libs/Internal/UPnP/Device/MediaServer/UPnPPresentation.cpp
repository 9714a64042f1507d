/*
 * Answers requests under "/web" from one folder of static files. The request path is decoded,
 * offered to the callback and then to ServeFile, which maps it to a relative path and has GetFile
 * check and open it; the file, or the version text, is wrapped in a stream and handed to a
 * streaming agent. A false return means that nothing was sent, which lets UpnpPresentationRequest
 * fall through to ServeErrorPage and at last to the bare 404. Both 404 answers are written here
 * directly, under the session lock.
 */
#include "UPnPPresentation.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "GenericDeviceSession.h"
#include "ILibPacket.h"
#include "ILibWebServerStreamingAgent.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrMimeTypesDotIniParser.h"
#include "yrStreamingEngine.h"
#include "yrURI.h"

#ifndef DMS_BUILD_REVISION
// Printed with "%d" in VersionText, so a build that defines it must give a plain int.
#define DMS_BUILD_REVISION 0
#endif
// Two steps, because # does not expand its argument: with DMS_BUILD_BRANCH_NAME defined as main,
// DMS_TEXT gives "main", while DMS_TEXT_OF alone would give "DMS_BUILD_BRANCH_NAME".
#define DMS_TEXT_OF(x) #x
#define DMS_TEXT(x) DMS_TEXT_OF(x)
#ifdef DMS_BUILD_BRANCH_NAME
#define DMS_BUILD_BRANCH DMS_TEXT(DMS_BUILD_BRANCH_NAME)
#else
#define DMS_BUILD_BRANCH "unknown"
#endif

namespace {

const int kLogModule = 2;

// The real path of an existing entry, or "" (links resolved, no "." or "..").
std::string RealPath(const char* aPath) {
  // realpath requires room for PATH_MAX bytes when the caller supplies the buffer.
  char theBuffer[PATH_MAX];
  return realpath(aPath, theBuffer) != nullptr ? std::string(theBuffer) : std::string();
}

// Whether a relative path may be looked up at all: no control bytes, not absolute, no ".." segment.
bool IsPlainRelativePath(const yrCString& aPath) {
  const char* theText = aPath.c_str();
  // A length that differs from strlen means an embedded NUL, behind which the checks below would
  // see nothing.
  if (strlen(theText) != aPath.GetLength() || theText[0] == '/' || theText[0] == '\0') return false;
  // The cast matters: where char is signed, bytes from 0x80 up would be negative and count as
  // control bytes, refusing every UTF-8 name.
  for (const char* c = theText; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f || *c == '\\') return false;
  const std::string thePath(theText);
  // Compares whole segments between slashes: "a/../b" is refused at its second segment, while
  // "a..b" passes because the dots are only part of a name.
  size_t theStart = 0;
  while (theStart <= thePath.size()) {
    size_t theEnd = thePath.find('/', theStart);
    if (theEnd == std::string::npos) theEnd = thePath.size();
    if (thePath.compare(theStart, theEnd - theStart, "..") == 0) return false;
    theStart = theEnd + 1;
  }
  return true;
}

yrCString VersionText() {
  const char* theName = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  return yrCString::MakeFormat("revision=%d\nbranch=%s\nplatform=%s\nappname=%s\n", DMS_BUILD_REVISION,
                               DMS_BUILD_BRANCH, "Linux", theName);
}

}  // namespace

UPnPPresentation::UPnPPresentation(yrStreamingEngine* aStreamingEngine, const char* aRootDirectory,
                                   yrMimeTypesDotIniParser* aMimeTypes)
    : mStreamingEngine(aStreamingEngine), mMimeTypesDotIniParser(aMimeTypes) {
  // Without a root the path stays default-constructed; GetFile looks nothing up unless
  // IsDirectoryPath holds.
  if (aRootDirectory != nullptr && aRootDirectory[0] != '\0')
    mRootFilePath = yrPathName::MakeDirectoryPath(aRootDirectory);
}

UPnPPresentation::~UPnPPresentation() = default;

bool UPnPPresentation::ServeFile(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                 const char* aDirective) {
  // All refusals come before the agent is created, so the caller may still answer the request
  // itself after a false.
  if (mStreamingEngine == nullptr || aSession == nullptr || aRequest == nullptr) return false;
  const int theMethod = ILibRequestGetMethod(aRequest);
  if (theMethod != ILibHTTPMethod_GET && theMethod != ILibHTTPMethod_HEAD) return false;

  const yrCString theDirective(aDirective != nullptr ? aDirective : "");
  if (theDirective.GetLength() > kMaxDirectoryLength) return false;
  yrCString theRelativePath;
  // Maps "" and "/" to "index.htm" and "file/css/a.css" to "css/a.css". Anything else leaves the
  // path empty, which GetFile refuses.
  if (theDirective.IsEmpty() || theDirective == "/")
    theRelativePath = "index.htm";
  else if (theDirective.GetLength() > 5 && theDirective.StartsWith("file/"))
    theRelativePath = theDirective.c_str() + 5;

  if (!theRelativePath.IsEmpty()) {
    // Drops a query or fragment and reads the path as a URL path.
    yrURI theURI(("http:///" + theRelativePath).c_str());
    const yrCString& thePath = theURI.GetPath();
    theRelativePath = thePath.GetLength() > 1 ? yrCString(thePath.c_str() + 1) : yrCString();
  }

  yrStream* theStream = nullptr;
  // Reached as "file/version" below "/web/". The test precedes GetFile, so a file named "version"
  // in the root is never served.
  if (theRelativePath.Equals("version", true)) {
    const yrCString theText = VersionText();
    // The stream gets a heap copy because theText ends with this block. The closing NUL is copied
    // but left out of the length given to the stream.
    uint8_t* theCopy = static_cast<uint8_t*>(yrMalloc(theText.GetLength() + 1));
    if (theCopy == nullptr) return false;
    memcpy(theCopy, theText.c_str(), theText.GetLength() + 1);
    theStream = new yrMemoryStream(theCopy, theText.GetLength(), yrCString());
  } else {
    yrCString theMimeType;
    yrCString theFilePath;
    yrFile* theFile = GetFile(theRelativePath, theMimeType, theFilePath);
    if (theFile == nullptr) return false;
    theStream = new yrFileStream(nullptr, theFile, theMimeType, theFilePath);
  }

  ILibWebServerStreamingAgent* theAgent =
      new ILibWebServerStreamingAgent(aSession, aRequest, theStream, nullptr, 0, nullptr);
  theAgent->SetStreamingEngine(mStreamingEngine);
  return true;
}

yrFile* UPnPPresentation::GetFile(const yrCString& aRelativePath, yrCString& aMimeType, yrCString& aFilePath) {
  // The textual check runs before the file system is touched; the real-path check below then
  // catches links that lead out of the root.
  if (aRelativePath.IsEmpty() || !mRootFilePath.IsDirectoryPath() || !IsPlainRelativePath(aRelativePath))
    return nullptr;
  const yrPathName thePath =
      yrPathName::MakeCombinedFilePath(mRootFilePath.GetFullPath().c_str(), aRelativePath.c_str());

  // Inside the root once links are resolved, and a regular file (a folder is never listed).
  const std::string theRoot = RealPath(mRootFilePath.GetFullPath().c_str());
  // The slash test stops siblings that share a prefix: for root "/srv/web", "/srv/web2/a" matches
  // the first 8 characters but has '2' next. A root of "/" already ends in the slash, so it is
  // exempt. The size test comes first and keeps the index in range.
  const std::string theReal = RealPath(thePath.GetFullPath().c_str());
  struct stat theStat;
  if (theRoot.empty() || theReal.size() <= theRoot.size() ||
      theReal.compare(0, theRoot.size(), theRoot) != 0 || (theRoot != "/" && theReal[theRoot.size()] != '/') ||
      stat(theReal.c_str(), &theStat) != 0 || !S_ISREG(theStat.st_mode)) {
    yrLogDebug(kLogModule, "Presentation: no file for \"%s\"\n", aRelativePath.c_str());
    return nullptr;
  }

  yrFile* theFile = new yrFile();
  // Opens the resolved path that was just checked, not the requested one, whose links would be
  // followed anew.
  if (!theFile->Open(theReal.c_str(), yrFile::kOpenRead)) {
    delete theFile;
    return nullptr;
  }
  // Path and extension come from the requested name, so a link "page.htm" is typed as HTML
  // whatever its target is called. Both outputs are set only on success.
  aFilePath = thePath.GetFullPath();
  const yrCString& theExtension = thePath.GetExtension();
  if (theExtension == "html" || theExtension == "htm")
    aMimeType = "text/html";
  else if (theExtension == "css")
    aMimeType = "text/css";
  else if (mMimeTypesDotIniParser != nullptr && !mMimeTypesDotIniParser->FileExtensionToMimeType(theExtension.c_str()).IsEmpty())
    aMimeType = mMimeTypesDotIniParser->FileExtensionToMimeType(theExtension.c_str());
  else
    aMimeType = "application/octet-stream";
  return theFile;
}

bool UPnPPresentation::ServeErrorPage(ILibWebServer_Session* aSession, struct packetheader* aRequest) {
  if (aSession == nullptr || aRequest == nullptr) return false;
  yrCString theMimeType;
  yrCString theFilePath;
  std::unique_ptr<yrFile> theFile(GetFile("error.htm", theMimeType, theFilePath));
  if (!theFile) return false;
  // Sent whole with its status: the streaming agents answer what they serve as found.
  std::string thePage(kMaxErrorPageSize + 1, '\0');
  // The buffer holds one byte more than the limit, so a page of exactly 65536 bytes is told from a
  // larger one without reading further. Read may return less than asked, hence the loop until 0.
  size_t theSize = 0;
  while (theSize < thePage.size()) {
    const int64_t theRead = theFile->Read(&thePage[theSize], thePage.size() - theSize);
    if (theRead < 0) return false;
    if (theRead == 0) break;
    theSize += static_cast<size_t>(theRead);
  }
  if (theSize > kMaxErrorPageSize) {
    yrLogWarning(kLogModule, "Presentation: the error page \"%s\" is larger than %zu bytes: not sent\n",
                 theFilePath.c_str(), kMaxErrorPageSize);
    return false;
  }
  // A HEAD answer still announces the page's real size, but its header is marked as the end of the
  // response.
  const bool fHead = ILibRequestGetMethod(aRequest) == ILibHTTPMethod_HEAD;
  GenericDeviceSessionLock theLock(aSession);
  struct packetheader* theHeader =
      ILibHTTP_CreateResponsePacketHeader(aSession, 404, "File Not Found", static_cast<int64_t>(theSize), 1);
  if (theHeader == nullptr) return false;
  ILibAddHeader(theHeader, "Content-Type", 12, theMimeType.c_str(), -1);
  // The body follows only if the header went out. USER ownership leaves thePage with this
  // function, which destroys it on return. The result is true even when sending fails, so that the
  // caller does not start a second answer.
  if (ILibWebServer_StreamHeader(aSession, theHeader, fHead || theSize == 0 ? 1 : 0) >= 0 && !fHead && theSize != 0)
    ILibWebServer_StreamBody(aSession, &thePage[0], static_cast<int>(theSize), ILibWebServer_MemoryOwnership_USER, 1);
  return true;
}

void UPnPPresentation::CannotServeFile(ILibWebServer_Session* aSession) {
  GenericDeviceSessionLock theLock(aSession);
  struct packetheader* theHeader = ILibHTTP_CreateResponsePacketHeader(aSession, 404, "File Not Found", 0, 1);
  if (theHeader != nullptr) ILibWebServer_StreamHeader(aSession, theHeader, 1);
}

void UpnpPresentationRequest(ILibWebServer_Session* aSession, struct packetheader* aRequest) {
  bool thefHandled = false;
  ILibWebServer_PresentationCallback theCallback = ILibWebServerSession_GetPresentationCallback(aSession);
  UPnPPresentation* theModule = ILibWebServerSession_GetPresentationModule(aSession);

  std::string thePath;
  if (aRequest != nullptr && aRequest->DirectiveObj != nullptr && aRequest->DirectiveObjLength > 0)
    thePath.assign(aRequest->DirectiveObj, static_cast<size_t>(aRequest->DirectiveObjLength));
  // Makes "/web" the same request as "/web/": the directive is then empty, the callback is skipped
  // and ServeFile picks "index.htm".
  if (thePath == "/web") thePath += "/";

  // The prefix test comes first, since it guarantees the 5 characters that are subtracted next.
  // The limit applies to the encoded text here; ServeFile applies it again to the decoded one.
  if (thePath.compare(0, 5, "/web/") == 0 && thePath.size() - 5 <= UPnPPresentation::kMaxDirectoryLength &&
      thePath.find('\0') == std::string::npos) {
    const yrCString theDirective = yrURI_S_FromHTMLFormDecode(thePath.c_str() + 5);
    // A decoded NUL would cut the path short behind the checks: such a request is not looked up.
    if (strlen(theDirective.c_str()) == theDirective.GetLength()) {
      // The callback reports a handled request with 0; any other result passes it on to the
      // module.
      if (theCallback != nullptr && !theDirective.IsEmpty())
        thefHandled = theCallback(aSession, aRequest, theDirective.c_str()) == 0;
      if (!thefHandled && theModule != nullptr) thefHandled = theModule->ServeFile(aSession, aRequest, theDirective.c_str());
    }
  }
  // Not there is answered as such, whatever the method: a tool that checks the status sees it.
  if (!thefHandled && (theModule == nullptr || !theModule->ServeErrorPage(aSession, aRequest)))
    UPnPPresentation::CannotServeFile(aSession);
}
