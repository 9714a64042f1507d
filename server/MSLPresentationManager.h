// The server's presentation pages: the file server on the configured presentation folder, the
// registry of the presentation plug-ins that content plug-ins register, and the web server's
// presentation callback.
//
// The callback takes GET, HEAD and POST below "/web/" by the first path segment: "file" goes to the
// file server, any other segment to the presentation plug-in registered under that ID with the rest of
// the path, whose stream a streaming agent sends; a plug-in without a stream may name another path
// (a redirect) that is dispatched in its place. Whatever it does not answer goes on to the file server
// and the error page.
#pragma once

#include <memory>

#include "ContentDirectoryParts.h"
#include "ContentDirectoryPlaceholders.h"

class yrMimeTypesDotIniParser;

class MSLPresentationManager : public DMSPresentationManager {
public:
  // Nothing is served without the server's streaming engine.
  explicit MSLPresentationManager(ContentDirectoryServer* aCDS);
  ~MSLPresentationManager() override;

  void Add(CDSPluginHandler* aHandler, CDSPresentationHandler aHandle) override { mRegistry.Add(aHandler, aHandle); }
  void Remove(CDSPluginHandler* aHandler, CDSPresentationHandler aHandle) override;
  CDSPresentationHandler Get(const char* anID, CDSPluginHandler** aHandler) override {
    return mRegistry.Get(anID, aHandler);
  }
  void RemoveAll(CDSPluginHandler* aHandler) override { mRegistry.RemoveAll(aHandler); }

  UPnPPresentation* GetUPnPPresentation() override { return mUPnPPresentation.get(); }
  bool HandleRequest(ILibWebServer_Session* aSession, struct packetheader* aRequest, const char* aDirective) override;

  // The web server's presentation callback: 0 when the request was answered.
  static int HandleUPnPPresentationCallback(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                            const char* aDirective);

  // Longest plug-in ID looked up.
  static constexpr size_t kMaxPluginIDLength = 64;
  // Plug-in redirects followed for one request; a longer chain (a loop) is not answered here.
  static constexpr int kMaxRedirects = 4;

private:
  bool Dispatch(ILibWebServer_Session* aSession, struct packetheader* aRequest, const char* aDirective, int aDepth);
  bool ServePlugin(ILibWebServer_Session* aSession, struct packetheader* aRequest, const yrCString& anID,
                   const char* aRest, int aDepth);

  ContentDirectoryServer* mCDS;
  yrStreamingEngine* mStreamingEngine = nullptr;
  std::unique_ptr<yrMimeTypesDotIniParser> mMimeTypes;
  std::unique_ptr<UPnPPresentation> mUPnPPresentation;
  PluginHandleRegistry mRegistry;
};
