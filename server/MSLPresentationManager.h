// The server's presentation pages: the file server on the configured presentation folder, the
// registry of the presentation plug-ins that content plug-ins register, and the web server's
// presentation callback.
//
// The callback takes GET, HEAD and POST below "/web/" by the first path segment: "file" goes to the
// file server, any other segment to the presentation plug-in registered under that ID with the rest of
// the path, whose stream a streaming agent sends; a plug-in without a stream may name another path
// (a redirect) that is dispatched in its place. Whatever it does not answer goes on to the file server,
// and what that does not serve either is answered 404 with the error page.
//
// "admin/..." runs a command of the server's command handler and answers with "file/inprogress.htm" (a
// POST with "303 See Other" to it):
// "setFriendlyName?name=..." (then a restart), "forceUpdate", "restartService". A command that fails
// answers a page of its own that says so (500), and nothing restarts. A request that another site's page
// made the browser send (OtherSiteOf) is refused with 403 and runs nothing; so is a HEAD, which gets the
// page's headers only. Nothing of it is offered with [Presentation] NoWebAdmin set (404, as for an
// unknown admin command, which is not answered here either).
#pragma once

#include <memory>

#include "ContentDirectoryParts.h"
#include "ContentDirectoryDefaults.h"

class MSLPresentationManager : public DMSPresentationManager {
public:
  // Nothing is served without the server's streaming engine. Files are typed with the content
  // directory's MIME table.
  explicit MSLPresentationManager(ContentDirectoryServer* aCDS);
  ~MSLPresentationManager() override;

  void Add(CDSPluginHandler* aHandler, CDSPresentationHandler aHandle) override { mRegistry.Add(aHandler, aHandle); }
  void Remove(CDSPluginHandler* aHandler, CDSPresentationHandler aHandle) override;
  CDSPresentationHandler Get(const char* anID, CDSPluginHandler** aHandler) override {
    return mRegistry.Get(anID, aHandler);
  }
  CDSPresentationHandler GetFor(CDSPluginHandler* aHandler, size_t anIndex) override {
    return mRegistry.GetFor(aHandler, anIndex);
  }
  void RemoveAll(CDSPluginHandler* aHandler) override { mRegistry.RemoveAll(aHandler); }

  UPnPPresentation* GetUPnPPresentation() override { return mUPnPPresentation.get(); }
  bool HandleRequest(ILibWebServer_Session* aSession, struct packetheader* aRequest, const char* aDirective) override;

  // The web server's presentation callback: 0 when the request was answered.
  static int HandleUPnPPresentationCallback(ILibWebServer_Session* aSession, struct packetheader* aRequest,
                                            const char* aDirective);

  // The form-decoded value of aKey in the query of a raw request target (text after the first "?", up to
  // a "#"); "" when the key is missing or its value decodes to a NUL.
  static yrCString GetQueryValue(const char* aTarget, size_t aTargetLength, const char* aKey);

  // Why a request was sent for a page of another site, or null when it was not: its browser's
  // Sec-Fetch-Site is neither "same-origin" nor "none" (the field's name), or its Origin or Referer names
  // another scheme, host or port than its Host field (that field's name). A request with none of these
  // (a tool, an address typed into a browser) is the user's own.
  static const char* OtherSiteOf(const struct packetheader* aRequest);

  // Longest plug-in ID looked up.
  static constexpr size_t kMaxPluginIDLength = 64;
  // Plug-in redirects followed for one request; a longer chain (a loop) is not answered here.
  static constexpr int kMaxRedirects = 4;

private:
  bool Dispatch(ILibWebServer_Session* aSession, struct packetheader* aRequest, const char* aDirective, int aDepth);
  bool ServeAdmin(ILibWebServer_Session* aSession, struct packetheader* aRequest, const char* aCommand,
                  const char* aDirective, int aDepth);
  bool ServePlugin(ILibWebServer_Session* aSession, struct packetheader* aRequest, const yrCString& anID,
                   const char* aRest, int aDepth);

  ContentDirectoryServer* mCDS;
  yrStreamingEngine* mStreamingEngine = nullptr;
  bool mfNoAdmin = false;
  std::unique_ptr<UPnPPresentation> mUPnPPresentation;
  PluginHandleRegistry mRegistry;
};
