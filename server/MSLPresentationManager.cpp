#include "MSLPresentationManager.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "CDSPluginLoader.h"
#include "ContentDirectoryServer.h"
#include "ILibPacket.h"
#include "ILibString.h"
#include "ILibWebServer.h"
#include "ILibWebServerStreamingAgent.h"
#include "MediaServerConfig.h"
#include "UPnPMediaServerHandlers.h"
#include "UPnPPresentation.h"
#include "yrLog.h"
#include "MediaServer.h"
#include "yrURI.h"
#include "yrStream.h"

namespace {

const int kLogModule = 1;

const char* PresentationID(CDSPluginHandler* aHandler, void* aHandle) {
  return aHandler->GetPresentationPluginID(aHandle);
}

// A MIME type that can go into a header as it is.
bool IsHeaderSafe(const yrCString& aText) {
  for (const char* c = aText.c_str(); *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return false;
  return true;
}

// The admin commands, compared by prefix with what follows "admin/": the command handler's command each
// runs now (none for a restart, which waits for its page) and what its failure page says.
enum class AdminAction { SetFriendlyName, ForceUpdate, Restart };
struct AdminCommand {
  const char* mPrefix;
  AdminAction mAction;
  const char* mCommand;
  const char* mFailedHeading;
  const char* mFailedText;
};
constexpr AdminCommand kAdminCommands[] = {
    {"setFriendlyName", AdminAction::SetFriendlyName, "setfriendlyname", "Name not saved",
     "The new name could not be saved: the server cannot write its settings (its log says why). The name was "
     "not changed and the server was not restarted."},
    {"forceUpdate", AdminAction::ForceUpdate, "force_update", "Scan not started",
     "No content plug-in is loaded: there are no shared folders to scan."},
    {"restartService", AdminAction::Restart, nullptr, nullptr, nullptr},
};
const char kNotRunningText[] = "The server is starting or stopping and takes no command now. Nothing was changed.";
const char kOtherSiteText[] =
    "The server takes its commands from its own pages, from tools and from addresses typed into a browser, "
    "not from a page of another site. Nothing was changed.";
const char kAdminPage[] = "file/inprogress.htm";
const char kAdminPageURL[] = "/web/file/inprogress.htm";
// The answer to a name the server would not take: nothing changes, so nothing restarts.
const char kAdminRefusedPage[] = "file/refused.htm";
// A restart asked for by a page waits this long, so that the page reaches the browser before the web
// server stops.
constexpr uint64_t kAdminRestartDelayMs = 1000;

void AdminRestart(void* aHandler) { static_cast<DMSCommandHandler*>(aHandler)->HandleCommand("restart", ""); }
void AdminRestartDropped(void*) {}

// Restarts once the page had its time; at once when the stack has no timers (the page may then be cut).
void RestartAfterPage(ContentDirectoryServer* aCDS, DMSCommandHandler* aHandler) {
  DMSUPnPDevice* theDevice = aCDS->GetUPnPMediaServer();
  if (theDevice == nullptr || !theDevice->AddTimer(aHandler, kAdminRestartDelayMs, &AdminRestart, &AdminRestartDropped))
    aHandler->HandleCommand("restart", "");
}

// A short page of its own, with its status, for an admin answer that no file of the presentation folder
// gives: a refusal, a failure, or the way to the progress page (aLocation). The texts are the server's own.
bool SendAdminPage(ILibWebServer_Session* aSession, int aStatus, const char* aHeading, const char* aText,
                   const char* aLocation = nullptr) {
  const std::string theBody = std::string(
                                  "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Media Server</title>\n"
                                  "<style>body { font-family: sans-serif; margin: 2em; color: #222; }</style>\n"
                                  "</head>\n<body>\n<h1>") +
                              aHeading + "</h1>\n<p>" + aText +
                              "</p>\n<p><a href=\"/web/\">Back to the start page</a></p>\n</body>\n</html>\n";
  ILibWebServerSession_Lock(aSession);
  struct packetheader* theHeader = ILibHTTP_CreateResponsePacketHeader(
      aSession, aStatus, ILibGetHTTPErrorMessage(aStatus), static_cast<int64_t>(theBody.size()), 0);
  ILibReplaceHeader(theHeader, "Content-Type", 12, "text/html; charset=utf-8", -1);
  if (aLocation != nullptr) ILibAddHeader(theHeader, "Location", 8, aLocation, -1);
  if (ILibWebServer_StreamHeader(aSession, theHeader, 0) >= 0)
    ILibWebServer_StreamBody(aSession, const_cast<char*>(theBody.data()), static_cast<int>(theBody.size()),
                             ILibWebServer_MemoryOwnership_USER, 1);
  ILibWebServerSession_Unlock(aSession);
  return true;
}

// Whether the URL (aLength bytes) of an Origin or Referer field names the scheme, host and port of the
// request's Host field: both read as hosts, a port left out being 80.
bool NamesRequestedHost(const char* anURL, int aLength, const char* aHost, int aHostLength) {
  const char kScheme[] = "http://";
  const int theSchemeLength = static_cast<int>(sizeof(kScheme) - 1);
  if (anURL == nullptr || aHost == nullptr || aLength < theSchemeLength ||
      strncasecmp(anURL, kScheme, static_cast<size_t>(theSchemeLength)) != 0)
    return false;
  const char* theAuthority = anURL + theSchemeLength;
  int theAuthorityLength = 0;
  while (theSchemeLength + theAuthorityLength < aLength && strchr("/?#", theAuthority[theAuthorityLength]) == nullptr)
    ++theAuthorityLength;
  ILibHTTPHost theNamed, theRequested;
  return ILibHTTP_ParseHost(theAuthority, theAuthorityLength, &theNamed) == 0 &&
         ILibHTTP_ParseHost(aHost, aHostLength, &theRequested) == 0 && theNamed.mName[0] != '\0' &&
         strcmp(theNamed.mName, theRequested.mName) == 0 &&
         (theNamed.mPort != 0 ? theNamed.mPort : 80) == (theRequested.mPort != 0 ? theRequested.mPort : 80);
}

const char* MethodName(int aMethod) {
  switch (aMethod) {
    case ILibHTTPMethod_GET: return "GET";
    case ILibHTTPMethod_HEAD: return "HEAD";
    case ILibHTTPMethod_POST: return "POST";
    default: return nullptr;
  }
}

}  // namespace

MSLPresentationManager::MSLPresentationManager(ContentDirectoryServer* aCDS)
    : mCDS(aCDS), mRegistry(&PresentationID) {
  DMSStreamingEngine* theEngine = aCDS != nullptr ? aCDS->GetStreamingEngine() : nullptr;
  mStreamingEngine = theEngine != nullptr ? theEngine->GetEngine() : nullptr;
  MediaServerConfig* theConfig = aCDS != nullptr ? aCDS->GetConfig() : nullptr;
  const yrCString thePath = theConfig != nullptr ? theConfig->GetPresentationFilesPath() : yrCString();
  mfNoAdmin = theConfig != nullptr && theConfig->OptionIsSet("Presentation", "NoWebAdmin", false);
  mUPnPPresentation.reset(new UPnPPresentation(mStreamingEngine, thePath.c_str(),
                                               aCDS != nullptr ? aCDS->GetMimeTypesDotIniParser() : nullptr));
}

MSLPresentationManager::~MSLPresentationManager() {
  if (mRegistry.GetCount() != 0)
    yrLogError(kLogModule, "CDSPresentationManager: a Presentation Plugin has not been uninstalled\n");
}

void MSLPresentationManager::Remove(CDSPluginHandler* aHandler, CDSPresentationHandler aHandle) {
  if (!mRegistry.Remove(aHandler, aHandle))
    yrLogError(kLogModule, "CDSPresentationManager: Unable to remove a Presentation plugin\n");
}

bool MSLPresentationManager::HandleRequest(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                           const char* aDirective) {
  if (aSession == nullptr || aRequest == nullptr || aDirective == nullptr) return false;
  if (MethodName(ILibRequestGetMethod(aRequest)) == nullptr) return false;
  return Dispatch(aSession, aRequest, aDirective, 0);
}

bool MSLPresentationManager::Dispatch(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                      const char* aDirective, int aDepth) {
  if (strlen(aDirective) > UPnPPresentation::kMaxDirectoryLength) return false;
  const char* theSlash = strchr(aDirective, '/');
  const size_t theLength = theSlash != nullptr ? static_cast<size_t>(theSlash - aDirective) : strlen(aDirective);
  if (theLength == 0 || theLength > kMaxPluginIDLength) return false;
  const yrCString theSegment(yrCString().Append(aDirective, theLength));
  if (theSegment == "file") return mUPnPPresentation->ServeFile(aSession, aRequest, aDirective);
  if (theSegment == "admin") {
    if (mfNoAdmin || theSlash == nullptr) return false;
    return ServeAdmin(aSession, aRequest, theSlash + 1, aDirective, aDepth);
  }
  return ServePlugin(aSession, aRequest, theSegment, theSlash != nullptr ? theSlash + 1 : "", aDepth);
}

const char* MSLPresentationManager::OtherSiteOf(const struct packetheader* aRequest) {
  if (aRequest == nullptr) return nullptr;
  // A browser names where the request comes from; a tool or a typed address sends "none" or nothing.
  const char* theFetchSite = ILibRequestGetHeader(aRequest, "Sec-Fetch-Site");
  if (theFetchSite != nullptr && strcasecmp(theFetchSite, "same-origin") != 0 && strcasecmp(theFetchSite, "none") != 0)
    return "Sec-Fetch-Site";
  int theHostLength = 0;
  const char* theHost = ILibRequestGetHeaderEx(aRequest, "Host", 4, &theHostLength);
  for (const char* theField : {"Origin", "Referer"}) {
    int theLength = 0;
    const char* theValue = ILibRequestGetHeaderEx(aRequest, theField, static_cast<int>(strlen(theField)), &theLength);
    if (theValue != nullptr && !NamesRequestedHost(theValue, theLength, theHost, theHostLength)) return theField;
  }
  return nullptr;
}

bool MSLPresentationManager::ServeAdmin(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                        const char* aCommand, const char* aDirective, int aDepth) {
  const AdminCommand* theCommand = nullptr;
  for (const AdminCommand& theEntry : kAdminCommands)
    if (strncmp(aCommand, theEntry.mPrefix, strlen(theEntry.mPrefix)) == 0) theCommand = &theEntry;
  if (theCommand == nullptr) return false;
  // A HEAD asks what the page would be: it changes nothing.
  if (ILibRequestGetMethod(aRequest) == ILibHTTPMethod_HEAD)
    return mUPnPPresentation->ServeFile(aSession, aRequest, kAdminPage);
  // A page of another site may make the browser ask (an image, a form): its commands are not the user's.
  const char* theOtherSite = OtherSiteOf(aRequest);
  if (theOtherSite != nullptr) {
    yrLogWarning(kLogModule, "Web admin: %s refused: the request came from another site (%s)\n", theCommand->mPrefix,
                 theOtherSite);
    return SendAdminPage(aSession, 403, "Request refused", kOtherSiteText);
  }

  yrCString theName;
  if (theCommand->mAction == AdminAction::SetFriendlyName) {
    // The directive was decoded as a whole, which cuts a name holding "&", "=" or "#" and decodes
    // "%25" twice: the name comes from the request's own query, decoded once. A redirect from a
    // plug-in carries its query in the directive itself.
    theName = aDepth == 0 && aRequest->DirectiveObj != nullptr && aRequest->DirectiveObjLength > 0
                  ? GetQueryValue(aRequest->DirectiveObj, static_cast<size_t>(aRequest->DirectiveObjLength), "name")
                  : GetQueryValue(aDirective, strlen(aDirective), "name");
    // The server would keep its old name: a restart would only cut off every client for nothing.
    if (theName.IsEmpty() || !MediaServer::IsValidFriendlyName(theName.c_str())) {
      yrLogWarning(kLogModule, "Web admin: %s refused (empty, control byte or invalid UTF-8): no restart\n",
                   theCommand->mPrefix);
      return mUPnPPresentation->ServeFile(aSession, aRequest, kAdminRefusedPage);
    }
  }

  MediaServer* theServer = mCDS != nullptr ? mCDS->GetMediaServer() : nullptr;
  DMSCommandHandler* theHandler = theServer != nullptr ? theServer->GetCommandHandler() : nullptr;
  if (theHandler == nullptr) {
    yrLogWarning(kLogModule, "Web admin: %s failed: no command handler\n", theCommand->mPrefix);
    return SendAdminPage(aSession, 503, "Request not carried out", kNotRunningText);
  }
  // The command runs before its page, which says whether it did; a restart waits for the page (it stops
  // the web server).
  if (theCommand->mCommand != nullptr) {
    const DMSCommandResult theResult =
        theHandler->RunCommand(theCommand->mCommand, theCommand->mAction == AdminAction::SetFriendlyName ? theName.c_str() : "");
    if (theResult != DMSCommandResult::Done) {
      const bool fRunning = theResult != DMSCommandResult::NotRunning;
      yrLogWarning(kLogModule, "Web admin: %s failed%s: no restart\n", theCommand->mPrefix,
                   fRunning ? "" : " (the server is not running)");
      return fRunning ? SendAdminPage(aSession, 500, theCommand->mFailedHeading, theCommand->mFailedText)
                      : SendAdminPage(aSession, 503, "Request not carried out", kNotRunningText);
    }
  }
  yrLogInfo(kLogModule, "Web admin: %s\n", theCommand->mPrefix);
  // Files answer GET alone: a POST (a form's) is sent on to the page, which the browser then asks for.
  const bool fServed = ILibRequestGetMethod(aRequest) == ILibHTTPMethod_POST
                           ? SendAdminPage(aSession, 303, "Request in progress", "The server is carrying out your request.",
                                           kAdminPageURL)
                           : mUPnPPresentation->ServeFile(aSession, aRequest, kAdminPage);
  if (theCommand->mAction != AdminAction::ForceUpdate) RestartAfterPage(mCDS, theHandler);
  return fServed;
}

yrCString MSLPresentationManager::GetQueryValue(const char* aTarget, size_t aTargetLength, const char* aKey) {
  if (aTarget == nullptr || aKey == nullptr) return yrCString();
  // A "?" inside the fragment starts no query.
  const char* theEnd = static_cast<const char*>(memchr(aTarget, '#', aTargetLength));
  if (theEnd == nullptr) theEnd = aTarget + aTargetLength;
  const char* theQuery = static_cast<const char*>(memchr(aTarget, '?', static_cast<size_t>(theEnd - aTarget)));
  if (theQuery == nullptr) return yrCString();
  ++theQuery;
  for (const char* thePair = theQuery;;) {
    const char* thePairEnd = static_cast<const char*>(memchr(thePair, '&', static_cast<size_t>(theEnd - thePair)));
    if (thePairEnd == nullptr) thePairEnd = theEnd;
    const char* theEquals = static_cast<const char*>(memchr(thePair, '=', static_cast<size_t>(thePairEnd - thePair)));
    const char* theKeyEnd = theEquals != nullptr ? theEquals : thePairEnd;
    const yrCString theKey = yrURI_S_FromHTMLFormDecode(
        yrCString().Append(thePair, static_cast<size_t>(theKeyEnd - thePair)).c_str());
    if (strcmp(theKey.c_str(), aKey) == 0) {
      if (theEquals == nullptr) return yrCString();
      const yrCString theRaw(yrCString().Append(theEquals + 1, static_cast<size_t>(thePairEnd - theEquals - 1)));
      const yrCString theValue = yrURI_S_FromHTMLFormDecode(theRaw.c_str());
      // A decoded NUL would cut the value short unseen.
      return strlen(theValue.c_str()) == theValue.GetLength() ? theValue : yrCString();
    }
    if (thePairEnd == theEnd) break;
    thePair = thePairEnd + 1;
  }
  return yrCString();
}

bool MSLPresentationManager::ServePlugin(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                         const yrCString& anID, const char* aRest, int aDepth) {
  if (mStreamingEngine == nullptr) return false;
  CDSPluginHandler* theHandler = nullptr;
  CDSPresentationHandler thePresentation = Get(anID.c_str(), &theHandler);
  if (thePresentation == nullptr || theHandler == nullptr) return false;

  CDSPresentationRequestInfo theInfo = {aSession, aRest, MethodName(ILibRequestGetMethod(aRequest)), nullptr};
  yrStream* theStream = theHandler->GetPresentationStream(thePresentation, &theInfo);
  if (theStream == nullptr) {
    if (theInfo.mRedirectURIStr == nullptr || strcmp(theInfo.mRedirectURIStr, aRest) == 0) return false;
    if (aDepth >= kMaxRedirects) {
      yrLogWarning(kLogModule, "Presentation plug-in \"%s\": too many redirects\n", anID.c_str());
      return false;
    }
    const yrCString theRedirect(theInfo.mRedirectURIStr);
    return Dispatch(aSession, aRequest, theRedirect.c_str(), aDepth + 1);
  }
  if (!IsHeaderSafe(theStream->GetMimeType())) {
    yrLogWarning(kLogModule, "Presentation plug-in \"%s\" gave a MIME type unfit for a header\n", anID.c_str());
    delete theStream;
    return false;
  }
  ILibWebServerStreamingAgent* theAgent =
      new ILibWebServerStreamingAgent(aSession, aRequest, theStream, nullptr, 0, nullptr);
  theAgent->SetStreamingEngine(mStreamingEngine);
  return true;
}

int MSLPresentationManager::HandleUPnPPresentationCallback(ILibWebServer_Session* aSession,
                                                           struct packetheader* aRequest, const char* aDirective) {
  ContentDirectoryServer* theCDS = static_cast<ContentDirectoryServer*>(UPnPMediaServer_GetCDS(aSession));
  DMSPresentationManager* theManager = theCDS != nullptr ? theCDS->GetPresentationManager() : nullptr;
  return theManager != nullptr && theManager->HandleRequest(aSession, aRequest, aDirective) ? 0 : 1;
}
