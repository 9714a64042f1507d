// Playlist renderings served for HTTP requests: an M3U document made on the fly from the database (its
// lines name the items as "pla_<id>/<media key>/..." on this server), or a DIDL-V document written once
// into the file cache and served from there until the content changes.
#include <memory>

#include "CDSPluginRecords.h"
#include "TamarelBrowserView.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelPlaylistParser.h"
#include "TamarelRP.h"
#include "TamarelRPHelper.h"
#include "yrBase64.h"
#include "yrFile.h"
#include "yrFileCacheManager.h"
#include "yrFileStream.h"
#include "yrMD5.h"
#include "yrPlaylistStream.h"
#include "yrURI.h"

namespace {

// The request's extension: the text after the last "." (without case).
yrCString RequestExtension(const CDSRPRequestInfo* aRequest) {
  const size_t theDot = aRequest->mRequestURI.ReverseFind('.');
  if (theDot == yrCString::npos) return yrCString();
  yrCString theExtension = aRequest->mRequestURI.SubString(theDot + 1);
  return theExtension.ToLower();
}

bool IsPlaylistContainer(const TamarelObjectLocator& anObject) {
  return anObject.mfContainer && (anObject.HasMarker("MM") || anObject.HasMarker("MY") || anObject.HasMarker("YD"));
}

// "a.b.c.d" as a host-order address; false for anything else (a name, an IPv6 address).
bool ParseIPv4(const yrCString& aText, uint32_t* anAddress) {
  uint32_t theAddress = 0;
  size_t thePosition = 0;
  for (int thePart = 0; thePart < 4; ++thePart) {
    if (thePart != 0 && aText[thePosition++] != '.') return false;
    uint32_t theValue = 0;
    size_t theDigits = 0;
    while (aText[thePosition] >= '0' && aText[thePosition] <= '9' && theDigits < 4) {
      theValue = theValue * 10 + static_cast<uint32_t>(aText[thePosition++] - '0');
      ++theDigits;
    }
    if (theDigits == 0 || theDigits > 3 || theValue > 255) return false;
    theAddress = (theAddress << 8) | theValue;
  }
  if (thePosition != aText.GetLength()) return false;
  *anAddress = theAddress;
  return true;
}

// The cache name of a request's DIDL-V document in one state of the content: the server address the
// requester is given and the request path, in Base64 with the file-name-safe alphabet ("-" and "_" for
// "+" and "/", no padding), or their MD5 when that would make too long a name; the system update ID makes
// a new name for new content. The document's URLs name that address: another requester, given another
// address, gets a document of its own.
yrCString DIDLCacheName(uint32_t anIPAddress, uint16_t aPort, const yrCString& aRequestURI, int64_t aSystemUpdateID) {
  const yrCString theSource =
      yrCString::MakeFormat("%u.%u.%u.%u:%u/", (anIPAddress >> 24) & 0xFFu, (anIPAddress >> 16) & 0xFFu,
                            (anIPAddress >> 8) & 0xFFu, anIPAddress & 0xFFu, static_cast<unsigned>(aPort)) +
      aRequestURI;
  yrCString theKey = yrBase64_Encode(theSource.c_str(), theSource.GetLength());
  theKey.Replace("+", "-");
  theKey.Replace("/", "_");
  theKey.Replace("=", "");
  theKey = "b" + theKey;
  if (theKey.GetLength() > yrFileCacheManager::kMaxNameLength - 32)
    theKey = "h" + yrMD5_DigestHex(theSource.c_str(), theSource.GetLength());
  return theKey + yrCString::MakeFormat("_%llu.xml", static_cast<unsigned long long>(aSystemUpdateID));
}

}  // namespace

bool TamarelRP::FetchIPAndPort(CDSRPRequestInfo* aRequest, uint32_t* anIPAddress, uint16_t* aPort) {
  if (aRequest == nullptr || anIPAddress == nullptr || aPort == nullptr) return false;
  std::unique_ptr<CDSRPResourceInfo, void (*)(CDSRPResourceInfo*)> theInfo(CDSRPResourceInfo_New(nullptr),
                                                                           &CDSRPResourceInfo_Delete);
  if (!theInfo) return false;
  yrPropertyList_SetString(theInfo->mPropertyList, kCDSTag_URI, "/");
  theInfo->mIPInfo = aRequest->mIPInfo;
  theInfo->mGenerateURIMode = kGenerateURI_HTTP;
  const yrURI theBase(mRPHelper->DoGetURIStr(theInfo.get()).c_str());
  if (theBase.GetPort() == 0 || !ParseIPv4(theBase.GetHost(), anIPAddress)) return false;
  *aPort = theBase.GetPort();
  return true;
}

yrStream* TamarelRP::GetPlaylistStream(TamarelBrowsedObjectLocator* aLocator, CDSRPRequestInfo* aRequest) {
  if (aLocator == nullptr || aRequest == nullptr || mDataBase == nullptr || !aLocator->mBrowsed.mfPlaylist)
    return nullptr;
  const yrCString theExtension = RequestExtension(aRequest);
  const int64_t thePlaylistKey = aLocator->mBrowsed.mID;
  if (theExtension.Equals("m3u")) {
    uint32_t theIP = 0;
    uint16_t thePort = 0;
    if (!FetchIPAndPort(aRequest, &theIP, &thePort)) return nullptr;
    return new yrPlaylistStream(new TamarelPlaylistItemParser(mDataBase, thePlaylistKey), theIP, thePort,
                                ("pla_" + mRPHelper->DoGetID()).c_str());
  }
  if (theExtension.Equals("didlv")) {
    TamarelDynamicContentPlaylistParser theParser(mDataBase, aLocator, 0);
    return GetDIDLDynamicContentPlaylistStream(&theParser, aLocator, aRequest, thePlaylistKey, 0);
  }
  return nullptr;
}

yrStream* TamarelRP::GetDynamicContentPlaylistStream(TamarelBrowsedObjectLocator* aLocator, CDSRPRequestInfo* aRequest,
                                                     bool afBrowsingAMyFolder) {
  if (aLocator == nullptr || aRequest == nullptr || mDataBase == nullptr || !IsPlaylistContainer(aLocator->mBrowsed))
    return nullptr;
  const yrCString theExtension = RequestExtension(aRequest);
  const int64_t theContainerKey = afBrowsingAMyFolder ? aLocator->mBrowsed.mID : 0;
  if (theExtension.Equals("m3u")) {
    uint32_t theIP = 0;
    uint16_t thePort = 0;
    if (!FetchIPAndPort(aRequest, &theIP, &thePort)) return nullptr;
    return new yrPlaylistStream(new TamarelDynamicContentPlaylistParser(mDataBase, aLocator, theContainerKey), theIP,
                                thePort, ("pla_" + mRPHelper->DoGetID()).c_str());
  }
  if (theExtension.Equals("didlv")) {
    TamarelDynamicContentPlaylistParser theParser(mDataBase, aLocator, theContainerKey);
    return GetDIDLDynamicContentPlaylistStream(&theParser, aLocator, aRequest, 0, theContainerKey);
  }
  return nullptr;
}

yrStream* TamarelRP::GetDIDLDynamicContentPlaylistStream(TamarelDynamicContentPlaylistParser* aParser,
                                                         TamarelBrowsedObjectLocator* aLocator,
                                                         CDSRPRequestInfo* aRequest, int64_t aPlaylistKey,
                                                         int64_t aContainerKey) {
  if (aParser == nullptr || aLocator == nullptr || aRequest == nullptr || mFileCacheManager == nullptr ||
      mDataBase == nullptr)
    return nullptr;
  uint32_t theIP = 0;
  uint16_t thePort = 0;
  // Without an address (none known yet) the document names none either: 0 keys it.
  if (!FetchIPAndPort(aRequest, &theIP, &thePort)) theIP = thePort = 0;
  const yrCString theName = DIDLCacheName(theIP, thePort, aRequest->mRequestURI, mDataBase->GetSystemUpdateID());
  bool theCreated = false;
  yrFile* theFile = mFileCacheManager->OpenFile(theName.c_str(), &theCreated);
  if (theFile == nullptr) return nullptr;
  if (theCreated) {
    const bool theFilled =
        aParser->FillWithEntries(theFile, aLocator, aRequest, mBrowser, mRPHelper, aPlaylistKey, aContainerKey);
    // A failed document is dropped here, never kept for the next request.
    theFile = mFileCacheManager->SetFilled(theFile, theFilled);
    if (theFile == nullptr) return nullptr;
  }
  yrStream* theStream = yrFileGetStream(theFile, "text/xml", mFileCacheManager->GetFullPath(theName.c_str()));
  if (theStream == nullptr) return nullptr;
  aRequest->mMimeType = "text/xml";
  aRequest->mDLNAInfo = "DLNA.ORG_PN=DIDL_V";
  return theStream;
}
