#include "MSLPresentationManager.h"

#include <string.h>

#include "CDSPluginLoader.h"
#include "ContentDirectoryServer.h"
#include "ILibPacket.h"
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

// The admin commands, compared by prefix with what follows "admin/".
enum class AdminAction { SetFriendlyName, ForceUpdate, Restart };
struct AdminCommand {
  const char* mPrefix;
  AdminAction mAction;
};
constexpr AdminCommand kAdminCommands[] = {
    {"setFriendlyName", AdminAction::SetFriendlyName},
    {"forceUpdate", AdminAction::ForceUpdate},
    {"restartService", AdminAction::Restart},
};
const char kAdminPage[] = "file/inprogress.htm";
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

bool MSLPresentationManager::ServeAdmin(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                        const char* aCommand, const char* aDirective, int aDepth) {
  const AdminCommand* theCommand = nullptr;
  for (const AdminCommand& theEntry : kAdminCommands)
    if (strncmp(aCommand, theEntry.mPrefix, strlen(theEntry.mPrefix)) == 0) theCommand = &theEntry;
  if (theCommand == nullptr) return false;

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

  // The page goes out first; a restart waits for it (it stops the web server).
  const bool fServed = mUPnPPresentation->ServeFile(aSession, aRequest, kAdminPage);
  MediaServer* theServer = mCDS != nullptr ? mCDS->GetMediaServer() : nullptr;
  DMSCommandHandler* theHandler = theServer != nullptr ? theServer->GetCommandHandler() : nullptr;
  yrLogInfo(kLogModule, "Web admin: %s\n", theCommand->mPrefix);
  if (theHandler == nullptr) {
    yrLogWarning(kLogModule, "Web admin: no command handler for %s\n", theCommand->mPrefix);
  } else {
    switch (theCommand->mAction) {
      case AdminAction::SetFriendlyName: {
        theHandler->HandleCommand("setfriendlyname", theName.c_str());
        RestartAfterPage(mCDS, theHandler);
        break;
      }
      case AdminAction::ForceUpdate:
        theHandler->HandleCommand("force_update", "");
        break;
      case AdminAction::Restart:
        RestartAfterPage(mCDS, theHandler);
        break;
    }
  }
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
