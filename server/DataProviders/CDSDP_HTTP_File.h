// "dp/http/file": the main road of a media GET. The worker hands it a complete request; it turns the
// vendor query keys into DLNA header fields, checks method, local-file access, the URI lock and play
// speed, asks for a stream (a transcoded stream, a redirect, the plug-in's stream, a seeker, a converter
// end point or a trick-mode file) and hands it to a streaming agent or a streamer end point, which the
// streaming engine drives until the session ends. Requests are handled side by side (kMaxHandlers at
// once), so that a file whose disk does not answer holds only the requests for it.
#pragma once

#include "CDSDP_HTTP.h"

class yrStream;
class CDSHTTPStreamerEndPoint;
class CDSPluginHandler;

class CDSDP_HTTP_File : public CDSDP_HTTP {
public:
  using CDSDP_HTTP::CDSDP_HTTP;

  void VirtualDirectoryRequest(CDSResourceProviderHandler aProvider, ILibWebServer_Session* aSession,
                               packetheader* aHeader, const char* aPath, const char* aBody, size_t aBodyLength) override;

  // "file://" + an absolute path, else "file:///" + the path; escaped.
  static yrCString GetLocalFileURL(const yrCString& aLocalFilePath);
  // The decimated file of a play speed beside a media file: "<dir>.trickmodes/<name>.<ext>.d/<speed>_decim.<ext>".
  static yrCString GetTrickModePath(const yrCString& aFilePath, float aPlaySpeed);
  // The duration of a decimated file: the original's divided by the whole part of |speed| (kept when
  // that is 0, so speeds below 1 never divide by zero).
  static yruint64 GetTrickModeDuration(yruint64 aDuration, float aPlaySpeed);
  // Applies the vendor query keys of a media URI as request header fields.
  static void ApplyVendorKeys(const yrURI& anURI, packetheader* aHeader);

  // Media requests handled at once: what a pile-up of files that do not answer may hold (a thread each,
  // and the file it opens).
  static constexpr size_t kMaxHandlers = 24;

protected:
  size_t GetMaxHandlers() const override { return kMaxHandlers; }
  // A GET's answer holds the file and the pipe its bytes pass through.
  bool NeedsMediaPlace(const packetheader* aHeader) const override { return GetRequestMethod(aHeader) == kCDSDP_Method_GET; }

private:
  // Opens the request's file (and asks its length) once before the plug-in does: a file that hangs then
  // hangs here, in the provider's own code, where a stop can leave the request behind without its ever
  // returning into a plug-in unloaded meanwhile. False when the request is to end unanswered: its
  // handlers were stopped meanwhile, or its client is gone.
  bool OpenFileFirst(CDSPluginHandler* aHandler, CDSResourceProviderHandler aProvider,
                     const CDSRPRequestInfo& aRequest, ILibWebServer_Session* aSession);
  yrStream* GetTranscodedStream(CDSRPRequestInfo* aRequest);
  yrStream* GetRedirectStream(CDSRPRequestInfo* aRequest, const yrCString& aRedirectURI, const yrCString& aLocalFilePath);
  yrStream* GetTrickModeStream(CDSRPRequestInfo* aRequest, yrStream* aStream);
  yrCString GetProtocolInfo(CDSRPRequestInfo* aRequest);
  void SetupNewAgent(CDSRPRequestInfo* aRequest, ILibWebServer_Session* aSession, packetheader* aHeader, yrStream* aStream);
  void SetupCDSHTTPStreamerAgent(CDSRPRequestInfo* aRequest, CDSHTTPStreamerEndPoint* anEndPoint,
                                 ILibWebServer_Session* aSession, packetheader* aHeader);
};

// Fills the request's protocol info once (the core completes it for the requester).
void FetchDLNAProtocolInfo(ContentDirectoryServer* aCDS, CDSRPRequestInfo* aRequest, yrPropertyList* anEnvironmentInfo);
