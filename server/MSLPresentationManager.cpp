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
#include "yrMimeTypesDotIniParser.h"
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
    : mCDS(aCDS), mMimeTypes(new yrMimeTypesDotIniParser()), mRegistry(&PresentationID) {
  DMSStreamingEngine* theEngine = aCDS != nullptr ? aCDS->GetStreamingEngine() : nullptr;
  mStreamingEngine = theEngine != nullptr ? theEngine->GetEngine() : nullptr;
  MediaServerConfig* theConfig = aCDS != nullptr ? aCDS->GetConfig() : nullptr;
  const yrCString thePath = theConfig != nullptr ? theConfig->GetPresentationFilesPath() : yrCString();
  mUPnPPresentation.reset(new UPnPPresentation(mStreamingEngine, thePath.c_str(), mMimeTypes.get()));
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
  // The administration commands are not offered: such a request ends with the error page.
  if (theSegment == "admin") return false;
  return ServePlugin(aSession, aRequest, theSegment, theSlash != nullptr ? theSlash + 1 : "", aDepth);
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
