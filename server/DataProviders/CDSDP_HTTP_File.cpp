// The file provider: the road of a media GET.
#include "CDSDP_HTTP_File.h"

#include <math.h>

#include <memory>

#include "CDSCallbacks.h"
#include "CDSConverterManager.h"
#include "CDSHTTPStreamer.h"
#include "CDSPluginLoader.h"
#include "CDSRPManager.h"
#include "CDSSeekManager.h"
#include "ContentDirectoryServer.h"
#include "ILibPacket.h"
#include "ILibWebServerStreamingAgent.h"
#include "MediaServerConfig.h"
#include "yrDLNAProtocolInfo.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrHTTPRedirectStream.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrPathName.h"
#include "yrSeeker.h"
#include "yrURI.h"

namespace {

// Bits that may be combined: a time seek at double speed asks the converter manager for 1 | 2 = 3.
enum { kConverter_TimeSeek = 1, kConverter_PlaySpeed = 2 };

// Ties a query key to the header field that stands for it. The prefix is put before the query
// value, so com.yarro.npt=10-20 becomes TimeSeekRange.dlna.org with the value npt=10-20.
struct VendorKey {
  const char* mKey;
  const char* mField;
  const char* mPrefix;
};
constexpr VendorKey kVendorKeys[] = {
    {"com.yarro.speed", "PlaySpeed.dlna.org", "speed="},
    {"com.yarro.npt", "TimeSeekRange.dlna.org", "npt="},
    {"com.yarro.range", "Range", "bytes="},
};

// Finds the plug-in behind a provider handle. Null when there is no server, no loader or no
// handle, which the request road answers with 404.
CDSPluginHandler* HandlerOf(ContentDirectoryServer* aCDS, void* aHandle) {
  CDSPluginLoader* theLoader = aCDS != nullptr ? aCDS->GetPluginLoader() : nullptr;
  return theLoader != nullptr && aHandle != nullptr ? theLoader->GetHandleTable()->GetPluginHandler(aHandle) : nullptr;
}

}  // namespace

// Turns the vendor keys of the query into header fields, so a client that can only choose a URL
// can still ask for a speed, a time seek or a range. It changes aHeader in place and has to run
// before the header is looked at for Range, speed and time seek; later those fields would go
// unnoticed. Without a header it does nothing.
void CDSDP_HTTP_File::ApplyVendorKeys(const yrURI& anURI, packetheader* aHeader) {
  if (aHeader == nullptr) return;
  bool fAny = false;
  yrCString theValue;
  for (const VendorKey& theKey : kVendorKeys) {
    if (!CDSDPURI::GetQueryValue(anURI, theKey.mKey, theValue)) continue;
    ILibAddHeaderEx(aHeader, theKey.mField, (yrCString(theKey.mPrefix) + theValue).c_str());
    fAny = true;
  }
  // A permissive value given in the query is passed on as it stands, even "no". Without one, the
  // use of a speed, npt or range key by itself implies "yes"; a request with none of them gets no
  // such field.
  if (CDSDPURI::GetQueryValue(anURI, "com.yarro.permissive", theValue)) {
    ILibAddHeaderEx(aHeader, "com.yarro.permissive", theValue.c_str());
  } else if (fAny) {
    ILibAddHeaderEx(aHeader, "com.yarro.permissive", "yes");
  }
}

// Both forms end up with three slashes before the path: "/media/a.mkv" brings its own third one,
// while "C:/a.mkv" needs it from the prefix.
yrCString CDSDP_HTTP_File::GetLocalFileURL(const yrCString& aLocalFilePath) {
  return (aLocalFilePath.StartsWith("/") ? yrCString("file://") : yrCString("file:///")) +
         CDSDPURI::Escape(aLocalFilePath.c_str());
}

// Names the prepared file for a speed, kept in a hidden directory beside the original. For
// film.mpg at speed 2 the part after the directory is .trickmodes/film.mpg.d/2.000000_decim.mpg.
// No separator is added after the directory, so GetDirectory has to bring its own. The six
// decimals of %f are part of the name on disk; another format would no longer find the files.
yrCString CDSDP_HTTP_File::GetTrickModePath(const yrCString& aFilePath, float aPlaySpeed) {
  const yrPathName thePath(aFilePath);
  yrCString theResult = thePath.GetDirectory();
  theResult += ".trickmodes/";
  theResult += thePath.GetName() + "." + thePath.GetExtension() + ".d/";
  theResult.AppendFormat("%f_decim", static_cast<double>(aPlaySpeed));
  theResult += "." + thePath.GetExtension();
  return theResult;
}

yruint64 CDSDP_HTTP_File::GetTrickModeDuration(yruint64 aDuration, float aPlaySpeed) {
  const yruint64 theDivisor = static_cast<yruint64>(fabs(static_cast<double>(aPlaySpeed)));
  return theDivisor != 0 ? aDuration / theDivisor : aDuration;
}

// Fills the request's protocol info once; a later call finds it set and returns. An unknown MIME
// type or DLNA info goes in as the wildcard "*". Without a server the list stays empty but is no
// longer null, so it isn't built again.
void FetchDLNAProtocolInfo(ContentDirectoryServer* aCDS, CDSRPRequestInfo* aRequest, yrPropertyList*) {
  if (aRequest == nullptr || aRequest->mDLNAProtocolInfo != nullptr) return;
  aRequest->mDLNAProtocolInfo = yrDLNAProtocolInfo_NewEmpty(2);
  yrProtocolInfoBuilder theBuilder;
  theBuilder.mFileName = yrPathName(aRequest->mFilePath).GetFileName();
  theBuilder.mProtocol = "http-get";
  theBuilder.mMimeType = aRequest->mMimeType.IsEmpty() ? yrCString("*") : aRequest->mMimeType;
  theBuilder.mDLNAInfo = aRequest->mDLNAInfo.IsEmpty() ? yrCString("*") : aRequest->mDLNAInfo;
  theBuilder.mfTranscoded = aRequest->mfThumbnailOrTranscoded;
  theBuilder.mfSupportByteSeek = true;
  if (aCDS != nullptr) aCDS->FetchDLNAProtocolInfo(aRequest->mDLNAProtocolInfo, &aRequest->mIPInfo, theBuilder, 2);
}

// Builds the info on first use. aRequest must not be null here, unlike in FetchDLNAProtocolInfo.
yrCString CDSDP_HTTP_File::GetProtocolInfo(CDSRPRequestInfo* aRequest) {
  if (aRequest->mDLNAProtocolInfo == nullptr) FetchDLNAProtocolInfo(mCDS, aRequest, mEnvironmentInfo);
  return yrDLNAProtocolInfo_GetString(aRequest->mDLNAProtocolInfo);
}

// A local path wins over the redirect URI, which is then ignored. The caller owns the stream.
yrStream* CDSDP_HTTP_File::GetRedirectStream(CDSRPRequestInfo* aRequest, const yrCString& aRedirectURI,
                                             const yrCString& aLocalFilePath) {
  return new yrHTTPRedirectStream(aLocalFilePath.IsEmpty() ? aRedirectURI : GetLocalFileURL(aLocalFilePath),
                                  aRequest->mMimeType);
}

// Serves a resource of one plug-in through the transcoder of another, named in the query. Null
// means that no such transcoding applies or that it gave no stream, and the caller goes on with
// the provider's own road; it is not an error answer.
yrStream* CDSDP_HTTP_File::GetTranscodedStream(CDSRPRequestInfo* aRequest) {
  DMSTranscoderManager* theManager = mCDS != nullptr ? mCDS->GetCDSRTManager() : nullptr;
  if (theManager == nullptr) return nullptr;
  // The first path segment, "abc" of "abc/def", is looked up as a transcoder. If it is one, the
  // request already addresses a transcoder directly and is left to the ordinary road.
  yrCString theFirst = aRequest->mRequestURI;
  const size_t theSlash = theFirst.Find('/');
  if (theSlash != yrCString::npos) theFirst.Truncate(theSlash);
  if (theManager->Get(theFirst.c_str(), nullptr) != nullptr) return nullptr;
  yrCString theTranscode, thePlugin;
  if (aRequest->mOriginalURI == nullptr || !CDSDPURI::GetQueryValue(*aRequest->mOriginalURI, "com.yarro.transcode", theTranscode) ||
      !CDSDPURI::GetQueryValue(*aRequest->mOriginalURI, "plugin", thePlugin))
    return nullptr;
  CDSPluginHandler* theHandler = nullptr;
  CDSResourceTranscoderHandler theTranscoder = theManager->Get(thePlugin.c_str(), &theHandler);
  if (theTranscoder == nullptr || theHandler == nullptr) return nullptr;
  // Raised only around the calls into the other plug-in. It has to be lowered again before
  // returning, because after a null stream the same request goes on to the provider's own plug-in.
  aRequest->mfTranscodeOtherPluginURI = true;
  yrCString theRedirect = theHandler->GetRedirectURI(theTranscoder, aRequest);
  theRedirect.Trim();
  yrStream* theStream = !theRedirect.IsEmpty() ? GetRedirectStream(aRequest, theRedirect, yrCString())
                                               : theHandler->GetStream(theTranscoder, aRequest);
  aRequest->mfTranscodeOtherPluginURI = false;
  return theStream;
}

// Opens the prepared file for the speed in place of converting. aStream is only read and stays the
// caller's; the result is a new stream, or null when there is no usable file.
yrStream* CDSDP_HTTP_File::GetTrickModeStream(CDSRPRequestInfo* aRequest, yrStream* aStream) {
  const yrCString thePath = GetTrickModePath(aStream->GetFilePath(), aRequest->mPlaySpeed);
  std::unique_ptr<yrFile> theFile(new yrFile());
  if (!theFile->Open(thePath.c_str(), yrFile::kOpenRead)) return nullptr;
  // The release hands the file over to the stream, so from here on it must not be closed
  // separately.
  yrStream* theStream = yrFileGetStream(theFile.release(), aRequest->mMimeType, thePath);
  if (theStream == nullptr || !theStream->IsValid()) {
    delete theStream;
    return nullptr;
  }
  // Works on a copy, since the original info belongs to a stream the caller is about to delete.
  // Duration and size are then replaced with those of the trick file.
  const yrMediaInfo* theOriginal = aStream->GetInfo();
  yrMediaInfo* theInfo = theOriginal != nullptr ? new yrMediaInfo(*theOriginal) : new yrMediaInfo();
  theInfo->SetUInt64("du", GetTrickModeDuration(aStream->GetDuration(), aRequest->mPlaySpeed));
  theInfo->SetUInt64("fs", theStream->GetStreamSize());
  // What the parser told of the original's own bytes (exact length, where its audio lies, its seek
  // table) is not the trick file's: a time seek maps over the trick file whole.
  for (const char* theKey : {"dm", "ao", "ae", "tc"}) theInfo->Remove(theKey);
  theStream->SetInfo(theInfo);
  return theStream;
}

// Settles what is asked for, refuses what may not be served, then looks for a source in turn:
// another plug-in's transcoder, a redirect, the plug-in's stream, its end point. Each way out
// either answers with an error, hands the source to an agent, or leaves without an answer when
// OpenFileFirst says so.
void CDSDP_HTTP_File::VirtualDirectoryRequest(CDSResourceProviderHandler aProvider, ILibWebServer_Session* aSession,
                                              packetheader* aHeader, const char* aPath, const char*, size_t) {
  CDSRPRequestInfo theRequest(aSession);
  yrURI theURI(aPath);
  ApplyVendorKeys(theURI, aHeader);
  const bool fLocal = IsRequestingLocalFile(&theRequest, theURI, aHeader);
  const int theMethod = GetRequestMethod(aHeader);
  theRequest.mfUnlocked = IsURIUnlocked(theURI);
  theRequest.mRequestURI = GetUnescapedURIWithoutQueryAndFragment(theURI);
  // Borrowed from a local that is destroyed before theRequest. The guard below clears the pointer
  // on every return, so the request never holds a dangling one.
  theRequest.mOriginalURI = &theURI;
  struct OriginalURIReset {
    CDSRPRequestInfo& mRequest;
    ~OriginalURIReset() { mRequest.mOriginalURI = nullptr; }
  } theReset{theRequest};

  // A byte range takes precedence over speed and time seek. Their fields are removed from the
  // header as well as ignored here, because the agents are given the same header later and would
  // otherwise still see them.
  if (aHeader != nullptr && ILibRequestHasHeader(aHeader, "Range")) {
    ILibRemoveHeader(aHeader, "PlaySpeed.dlna.org", -1);
    ILibRemoveHeader(aHeader, "TimeSeekRange.dlna.org", -1);
    theRequest.mPlaySpeed = 1.0f;
    theRequest.mfTimeSeek = false;
  } else {
    theRequest.mPlaySpeed = GetPlaySpeed(aHeader);
    theRequest.mfTimeSeek = HasTimeSeek(aHeader);
  }
  theRequest.mfGetIFOURI = aHeader != nullptr && ILibRequestHasPragma(aHeader, "getIfoFileURI.dlna.org") != 0;

  if (theMethod == kCDSDP_Method_Unknown) return ReturnError(aSession, 400);
  // A local file is answered only for a HEAD from a local address; a GET is refused even from
  // there. The code tells the cases apart: 403 with a valid lock key, 401 without.
  if (fLocal && !(theMethod == kCDSDP_Method_HEAD && CDS_IsQueryFromLocalAddress(&theRequest.mIPInfo) == 1))
    return ReturnError(aSession, theRequest.mfUnlocked ? 403 : 401);
  // A "lock" key that does not verify never reaches the plug-in.
  if (!theRequest.mfUnlocked) return ReturnError(aSession, 401);
  if (theRequest.mPlaySpeed == 0.0f) return ReturnError(aSession, 400);

  yrStream* theStream = GetTranscodedStream(&theRequest);
  yrStreamerEndPoint* theEndPoint = nullptr;
  if (theStream == nullptr) {
    CDSPluginHandler* theHandler = HandlerOf(mCDS, aProvider);
    if (theHandler == nullptr) return ReturnError(aSession, 404);
    yrCString theRedirect = theHandler->GetRedirectURI(aProvider, &theRequest);
    theRedirect.Trim();
    yrCString theLocalPath;
    if (fLocal) theLocalPath = theRequest.mFilePath = theHandler->GetLocalFileFullPath(aProvider, &theRequest);
    // A redirect can't carry out a time seek or a speed change, so such a request goes on to the
    // stream below even when the plug-in offers a redirect.
    if ((!theRedirect.IsEmpty() || !theRequest.mFilePath.IsEmpty()) && !theRequest.mfTimeSeek && theRequest.mPlaySpeed == 1.0f) {
      theStream = GetRedirectStream(&theRequest, theRedirect, theLocalPath);
    } else {
      MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
      if (theConfig != nullptr)
        theConfig->GetMaxThumbnailDimensions(theRequest.mUserAgent.c_str(), theRequest.mThumbnailHeightMax,
                                             theRequest.mThumbnailWidthMax);
      // On false nothing is sent: the client is gone, or the provider may be, and then even mCDS
      // must not be read.
      if (!OpenFileFirst(theHandler, aProvider, theRequest, aSession)) return;
      theStream = theHandler->GetStream(aProvider, &theRequest);
      if (theStream == nullptr) {
        theEndPoint = theHandler->GetStreamerEndPoint(aProvider, &theRequest, 0, nullptr);
      } else if (theRequest.mfTimeSeek || theRequest.mPlaySpeed != 1.0f) {
        yrSeekerManager* theSeekers = mCDS->GetCDSSeekManager() != nullptr ? mCDS->GetCDSSeekManager()->GetSeekerManager() : nullptr;
        // A plain time seek needs no conversion when a seeker knows the media: the stream stays as
        // it is, and SetupNewAgent passes the seeker manager on. Any speed other than 1 goes to
        // the converters, with or without a time seek.
        const bool fSeeker = theRequest.mfTimeSeek && theRequest.mPlaySpeed == 1.0f && theSeekers != nullptr &&
                             theSeekers->GetSeeker(theStream->GetInfo()) != nullptr;
        if (!fSeeker) {
          const uint32_t theFlags = (theRequest.mfTimeSeek ? kConverter_TimeSeek : 0) |
                                    (theRequest.mPlaySpeed != 1.0f ? kConverter_PlaySpeed : 0);
          CDSConverterManager* theConverters = mCDS->GetCDSConverterManager();
          theEndPoint = theConverters != nullptr
                            ? theConverters->GetStreamerEndPoint(mCDS->GetCDSRPManager(), &theRequest, theFlags, theStream)
                            : nullptr;
          if (theEndPoint != nullptr) {
            // Must be cleared, as the stream is tested before the end point below and would be
            // sent unconverted.
            theStream = nullptr;  // the end point has it
          } else {
            // Last resort without a converter, for a speed change on a plain file only. A time
            // seek alone has no such fallback and ends in 406.
            yrStream* theTrickMode = nullptr;
            if (theRequest.mPlaySpeed != 1.0f && yrCString(theStream->GetID()).Equals("yrFile"))
              theTrickMode = GetTrickModeStream(&theRequest, theStream);
            // Only now, since GetTrickModeStream reads the path, info and duration of this stream.
            delete theStream;
            theStream = theTrickMode;
            if (theStream == nullptr) return ReturnError(aSession, 406);
          }
        }
      }
    }
  }

  if (theStream != nullptr) return SetupNewAgent(&theRequest, aSession, aHeader, theStream);
  if (theEndPoint != nullptr)
    return SetupCDSHTTPStreamerAgent(&theRequest, static_cast<CDSHTTPStreamerEndPoint*>(theEndPoint), aSession, aHeader);
  ReturnError(aSession, theRequest.mfUnlocked ? 404 : 401);
}

// Does the slow part of opening a file before anything is built on it, so that a hang is over by
// the time the provider is used again. False tells the caller to return at once without answering.
bool CDSDP_HTTP_File::OpenFileFirst(CDSPluginHandler* aHandler, CDSResourceProviderHandler aProvider,
                                    const CDSRPRequestInfo& aRequest, ILibWebServer_Session* aSession) {
  // A request of its own: what the plug-in fills in while it looks the file up stays out of the real one.
  CDSRPRequestInfo theLookUp(aSession);
  theLookUp.mRequestURI = aRequest.mRequestURI;
  theLookUp.mOriginalURI = aRequest.mOriginalURI;
  theLookUp.mfUnlocked = aRequest.mfUnlocked;
  const yrCString thePath = aHandler->GetLocalFileFullPath(aProvider, &theLookUp);
  theLookUp.mOriginalURI = nullptr;
  if (!thePath.IsEmpty()) {
    // The disk wakes, or the share answers, here: the open and the length the answer's header needs. The
    // plug-in's own open then finds them ready.
    yrFile theFile;
    // The outcome is ignored on purpose of the road that follows: a file that won't open is left
    // for the plug-in's GetStream to report.
    if (theFile.Open(thePath.c_str(), yrFile::kOpenRead)) theFile.GetLength();
  }
  // Nothing of the provider is touched once the handlers were stopped meanwhile: it may be gone.
  if (CDSDP_HTTPHandlers::IsLeft()) return false;
  // The client may have given up while the disk woke; there is then nobody to build a stream for.
  return ILibWebServerSession_IsConnected(aSession) != 0;
}

// Sends a stream through a streaming agent. The settings go in first and the engine last, so the
// agent is complete when it gets the engine. Without an engine the agent is deleted and the answer
// is 500.
void CDSDP_HTTP_File::SetupNewAgent(CDSRPRequestInfo* aRequest, ILibWebServer_Session* aSession, packetheader* aHeader,
                                    yrStream* aStream) {
  // The body is never sent back: the agent gets none rather than a pointer that outlives the request.
  ILibWebServerStreamingAgent* theAgent =
      new ILibWebServerStreamingAgent(aSession, aHeader, aStream, nullptr, 0, aRequest->mExtraPacketHeader);
  ILibWebServerStreamingHelperInfo* theInfo = theAgent->GetHelperInfo();
  MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
  theInfo->mSeekerManager = mCDS != nullptr && mCDS->GetCDSSeekManager() != nullptr ? mCDS->GetCDSSeekManager()->GetSeekerManager() : nullptr;
  if (theConfig != nullptr) {
    theInfo->mfAllowCaching = theConfig->AllowHTTPStreamingCache();
    theInfo->mStallingTimeOut = theConfig->GetHTTPStallingTimeOut();
  }
  theInfo->mfStreamingIFOURI = aRequest->mfStreamingIFOURI;
  aStream->SetProtocolInfo(GetProtocolInfo(aRequest));
  packetheader* theDefaults = ILibCreateEmptyPacket();
  // Sent only when the client asked for it and the plug-in named an IFO URI; otherwise the default
  // headers stay empty.
  if (aRequest->mfGetIFOURI && !aRequest->mIFOURI.IsEmpty()) {
    const yrCString theValue =
        yrCString::MakeFormat("ifoFileURI.dlna.org=\"%s\"", CDSDPURI::EscapeURI(aRequest->mIFOURI.c_str()).c_str());
    ILibAddHeaderEx(theDefaults, "Pragma", theValue.c_str());
  }
  theAgent->SetDefaultHeaders(theDefaults);
  if (theConfig != nullptr) {
    theAgent->SetPreferredReadSize(theConfig->GetPreferredReadSize());
    theAgent->SetSendBufferSize(theConfig->GetSendBufferSize());
  }
  DMSStreamingEngine* theEngine = mCDS != nullptr ? mCDS->GetStreamingEngine() : nullptr;
  if (theEngine == nullptr || theEngine->GetEngine() == nullptr) {
    delete theAgent;
    return ReturnError(aSession, 500);
  }
  theAgent->SetStreamingEngine(theEngine->GetEngine());
}

// The counterpart of SetupNewAgent for an end point, which it takes over: without an engine it is
// deleted here. Streamer and agent are both made from the end point and then made known to it, and
// the engine again comes last, once these links and the settings are in place.
void CDSDP_HTTP_File::SetupCDSHTTPStreamerAgent(CDSRPRequestInfo*, CDSHTTPStreamerEndPoint* anEndPoint,
                                                ILibWebServer_Session* aSession, packetheader* aHeader) {
  DMSStreamingEngine* theEngine = mCDS != nullptr ? mCDS->GetStreamingEngine() : nullptr;
  if (theEngine == nullptr || theEngine->GetEngine() == nullptr) {
    // Before any streamer exists: a streamer deleted now would end an answer that has not begun.
    delete anEndPoint;
    return ReturnError(aSession, 500);
  }
  CDSHTTPStreamer* theStreamer = new CDSHTTPStreamer(aSession, anEndPoint);
  ILibWebServerStreamingHelperInfo* theInfo = anEndPoint->GetHelper().GetInfo();
  MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
  theInfo->mSeekerManager = mCDS != nullptr && mCDS->GetCDSSeekManager() != nullptr ? mCDS->GetCDSSeekManager()->GetSeekerManager() : nullptr;
  if (theConfig != nullptr) {
    theInfo->mfAllowCaching = theConfig->AllowHTTPStreamingCache();
    theInfo->mStallingTimeOut = theConfig->GetHTTPStallingTimeOut();
  }
  theInfo->SetRequesterPacketHeader(aHeader);
  anEndPoint->SetStreamer(theStreamer);
  CDSHTTPStreamerAgent* theAgent = new CDSHTTPStreamerAgent(anEndPoint);
  anEndPoint->SetStreamerAgent(theAgent);
  theAgent->SetStreamingEngine(theEngine->GetEngine());
}
