// Resource URIs and protocolInfo.
#include "CDSRTManager.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "DLNAMediaMapper.h"
#include "CDSCallbacks.h"
#include "CDSDP.h"
#include "CDSPluginBases.h"
#include "CDSPluginLoader.h"
#include "ContentDirectoryServer.h"
#include "MediaServerParts.h"
#include "UPnPIPAddressListManager.h"
#include "yrDLNAProtocolInfo.h"
#include "yrLog.h"
#include "yrModule.h"
#include "yrURI.h"

// A URI being made: on the stack while it fits, which every usual one does, else in the heap.
class CDSURIText {
public:
  // An empty text must already be a valid C string, since c_str() may be called before the first
  // Append.
  CDSURIText() { mStack[0] = '\0'; }
  CDSURIText(const CDSURIText&) = delete;
  CDSURIText& operator=(const CDSURIText&) = delete;
  void Append(const char* aText, size_t aLength) {
    // The strict "<" keeps one byte for the terminator: 255 characters still fit in the 256 bytes,
    // and the append that would make it 256 moves the text to the heap.
    if (!mfHeap && mLength + aLength < sizeof(mStack)) {
      memcpy(mStack + mLength, aText, aLength);
      mLength += aLength;
      mStack[mLength] = '\0';
      return;
    }
    if (!mfHeap) {
      // The move happens once. From here on mStack is stale and mHeap holds the whole text, until
      // Clear() goes back to the stack.
      mHeap.assign(mStack, mLength);
      mfHeap = true;
    }
    mHeap.append(aText, aLength);
    mLength += aLength;
  }
  void Append(const char* aText) { Append(aText, strlen(aText)); }
  // Lets a later kind of URI replace one already written into the same text, as WriteURI does.
  // Both stores are reset, because c_str() picks one by mfHeap.
  void Clear() {
    mLength = 0;
    mStack[0] = '\0';
    mHeap.clear();
    mfHeap = false;
  }
  const char* c_str() const { return mfHeap ? mHeap.c_str() : mStack; }
  size_t size() const { return mLength; }
  bool empty() const { return mLength == 0; }

private:
  char mStack[256];
  size_t mLength = 0;
  bool mfHeap = false;
  std::string mHeap;
};

namespace {

const int kLogModule = 1;
// Indexed by mURIKind: 0 is the resource's URI, 1 the import URI, 2 the IFO URI. The order must
// stay in step with the kind numbers tested in the functions below.
const char* const kKindTags[] = {kCDSTag_URI, kCDSTag_ImportURI, kCDSTag_IFOURI};
// The modes that make one resource per address, in the order their resources join the list.
// kGenerateURI_AsIs is absent because BuildResourceList handles it by itself and returns.
constexpr uint32_t kModeBits[] = {kGenerateURI_HTTP, kGenerateURI_HTTPOrFile, kGenerateURI_FileOnly, kGenerateURI_RTSP,
                                  kGenerateURI_PlaySingle_HTTP, kGenerateURI_PlaySingle_RTSP};

// Built from bytes, so that it compares equal to addresses kept in network byte order whatever the
// host's own order is.
uint32_t Loopback() {
  const uint8_t theBytes[4] = {127, 0, 0, 1};
  uint32_t theAddress;
  memcpy(&theAddress, theBytes, sizeof(theAddress));
  return theAddress;
}

uint32_t HostOrder(uint32_t anAddress) {
  uint8_t b[4];
  memcpy(b, &anAddress, sizeof(b));
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) | (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Callers test the first character or hand the result to strcmp without a null check, so an absent
// tag has to come back as an empty text.
const char* Text(const yrPropertyList* aList, const char* aTag) { return CDSTag_GetString(aList, aTag); }

bool IsPlaySingle(uint32_t aMode) { return (aMode & (kGenerateURI_PlaySingle_HTTP | kGenerateURI_PlaySingle_RTSP)) != 0; }

// The decimal texts of the 256 values of an address byte.
struct ByteTexts {
  char mText[256][4] = {};
  uint8_t mLength[256] = {};
  // Runs at compile time. For 105 it writes '1', then 105 / 10 % 10 = 0, then '5', with length 3;
  // for 7 both conditions fail and only '7' is written, with length 1.
  constexpr ByteTexts() {
    for (int i = 0; i < 256; ++i) {
      int n = 0;
      if (i >= 100) mText[i][n++] = static_cast<char>('0' + i / 100);
      if (i >= 10) mText[i][n++] = static_cast<char>('0' + i / 10 % 10);
      mText[i][n++] = static_cast<char>('0' + i % 10);
      mLength[i] = static_cast<uint8_t>(n);
    }
  }
};
constexpr ByteTexts kByteTexts;

// "<scheme>://a.b.c.d:port/" onto aText: the part every resource of an answer shares, written without a
// format pass.
void AppendPrefix(CDSURIText& aText, const char* aScheme, size_t aSchemeLength, uint32_t anAddress, uint32_t aPort) {
  // The last one this thread wrote, by what it is made of alone: the resources of an answer ask for the
  // same one after another.
  struct LastPrefix {
    // Compared as a pointer, not as text, and the scheme's length is not compared at all. Callers
    // must therefore pass string literals; a reused buffer with new contents would get the old
    // prefix back.
    const char* mScheme = nullptr;
    uint32_t mAddress = 0;
    uint32_t mPort = 0;
    size_t mLength = 0;
    char mText[64];
  };
  // One per thread, so no lock is needed. The null mScheme it starts with matches no scheme passed
  // in, so the first call always writes the prefix out.
  static thread_local LastPrefix tLast;
  if (tLast.mScheme == aScheme && tLast.mAddress == anAddress && tLast.mPort == aPort) {
    aText.Append(tLast.mText, tLast.mLength);
    return;
  }
  // The digit loop below divides aPort down to 0, so the value to remember has to be saved first.
  const uint32_t thePort = aPort;
  uint8_t b[4];
  memcpy(b, &anAddress, sizeof(b));
  char theText[64];
  char* p = theText;
  memcpy(p, aScheme, aSchemeLength);
  p += aSchemeLength;
  memcpy(p, "://", 3);
  p += 3;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) *p++ = '.';
    // Copies a fixed four bytes but advances only by the real length; the next '.' or ':'
    // overwrites the surplus. theText is large enough: with a four-letter scheme the longest
    // prefix takes 34 bytes.
    memcpy(p, kByteTexts.mText[b[i]], 4);
    p += kByteTexts.mLength[b[i]];
  }
  *p++ = ':';
  char theDigits[10];
  int n = 0;
  // Digits come out lowest first and are then written backwards: 49152 is stored as 2, 5, 1, 9, 4.
  // The do loop makes port 0 give "0" instead of nothing.
  do {
    theDigits[n++] = static_cast<char>('0' + aPort % 10);
    aPort /= 10;
  } while (aPort != 0);
  while (n > 0) *p++ = theDigits[--n];
  *p++ = '/';
  const size_t theLength = static_cast<size_t>(p - theText);
  aText.Append(theText, theLength);
  memcpy(tLast.mText, theText, theLength);
  tLast.mLength = theLength;
  tLast.mScheme = aScheme;
  tLast.mAddress = anAddress;
  tLast.mPort = thePort;
}

}  // namespace

// Plain RTSP starts out masked from the allowed modes, so BuildResourceList makes no such resource
// while that bit is off. The address list is filled here only when watching is asked for and the
// device has a chain; otherwise it stays empty, and no URIs are made until SetIPAddressList is
// called.
CDSRTManager::CDSRTManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo, bool afWatchAddresses)
    : mCDS(aCDS), mEnvironmentInfo(anEnvironmentInfo), mAllowedURIModes(~static_cast<uint32_t>(kGenerateURI_RTSP)) {
  DMSUPnPDevice* theDevice = aCDS != nullptr ? aCDS->GetUPnPMediaServer() : nullptr;
  // Only a running UPnP stack has an address list to follow.
  if (!afWatchAddresses || theDevice == nullptr || theDevice->GetChain() == nullptr) return;
  UPnPIPAddressListManager* theManager = UPnPIPAddressListManager::Get();
  if (theManager == nullptr) return;
  theManager->RegisterCallBackOnChange(&CDSRTManager::sIPAddressChanged, this);
  IPAddressList theList = {0, nullptr};
  theManager->Fill(&theList);
  std::lock_guard<std::mutex> theLock(mIPAddressesMutex);
  // An empty result is a null pointer with count 0, which gives a valid empty range. Fill runs
  // before the mutex is taken, so the lock covers only the copy.
  mIPAddresses.assign(theList.mIPAddressList, theList.mIPAddressList + theList.mIPAddressCount);
  free(theList.mIPAddressList);
}

CDSRTManager::~CDSRTManager() {
  if (!mTranscoders.empty()) yrLogError(kLogModule, "CDSRTManager: a Resource Transcoder Plugin has not been uninstalled\n");
}

// A non-zero external address replaces the whole address list in the URIs: each mode then gives
// one resource with that address, even when all addresses were asked for. Zero switches back to
// the list.
void CDSRTManager::SetExternalIPInfo(uint32_t aGateway, uint32_t anExternalIP) {
  std::lock_guard<std::mutex> theLock(mIPAddressesMutex);
  mGatewayIP = aGateway;
  mExternalIP = anExternalIP;
}

// Duplicates are not checked: a pair added twice is called twice, and Remove takes out one of them
// at a time. The order of adding is the order in which transcoders are called and in which Get
// searches.
void CDSRTManager::Add(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) {
  mTranscoders.emplace_back(aHandler, aHandle);
}

void CDSRTManager::Remove(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) {
  for (auto it = mTranscoders.begin(); it != mTranscoders.end(); ++it) {
    if (it->first != aHandler || it->second != aHandle) continue;
    mTranscoders.erase(it);
    return;
  }
  yrLogError(kLogModule, "CDSRTManager: Unable to remove a Resource Transcoder plugin\n");
}

// The first entry with this ID wins. aHandler is written only on a match, so a caller has to look
// at the returned handle before using it.
CDSResourceTranscoderHandler CDSRTManager::Get(const char* anID, CDSPluginHandler** aHandler) {
  if (anID == nullptr) return nullptr;
  for (const auto& theEntry : mTranscoders) {
    const char* theID = theEntry.first != nullptr ? theEntry.first->GetResourceProviderPluginID(theEntry.second) : "";
    if (strcmp(theID, anID) != 0) continue;
    if (aHandler != nullptr) *aHandler = theEntry.first;
    return theEntry.second;
  }
  return nullptr;
}

void CDSRTManager::RemoveAll(CDSPluginHandler* aHandler) {
  // Runs from the end, so that an erase shifts only entries already looked at and no index is
  // skipped.
  for (size_t i = mTranscoders.size(); i-- > 0;)
    if (mTranscoders[i].first == aHandler) mTranscoders.erase(mTranscoders.begin() + static_cast<std::ptrdiff_t>(i));
}

void CDSRTManager::SetIPAddressList(const std::vector<uint32_t>& anAddresses) {
  {
    // The block ends before the event is posted: the mutex is not recursive, so a listener that
    // asked for URIs on this thread would otherwise block on it.
    std::lock_guard<std::mutex> theLock(mIPAddressesMutex);
    mIPAddresses = anAddresses;
  }
  // A one-element event list: the event code sits above the low eight bits of the header value,
  // and those bits are left 0.
  yrData theEvent[1];
  theEvent[0].type = kyrData_HeaderType;
  theEvent[0].prop = kyrData_HeaderProp;
  theEvent[0].value = static_cast<uintptr_t>(kCDSEvent_SystemUpdateID) << 8;
  if (mCDS != nullptr) CDS_PostPluginEvent(mCDS, theEvent);
}

void CDSRTManager::UpdateIPAddressList(UPnPIPAddressListManager* aManager) {
  if (aManager == nullptr) return;
  IPAddressList theList = {0, nullptr};
  aManager->Fill(&theList);
  std::vector<uint32_t> theAddresses(theList.mIPAddressList, theList.mIPAddressList + theList.mIPAddressCount);
  free(theList.mIPAddressList);
  SetIPAddressList(theAddresses);
}

void CDSRTManager::sIPAddressChanged(UPnPIPAddressListManager* aManager, void* aUser) {
  static_cast<CDSRTManager*>(aUser)->UpdateIPAddressList(aManager);
}

uint32_t CDSRTManager::GetBestIPAddress(const CDSRPResourceInfo* anInfo) {
  yrAssert(anInfo->mIPInfo.mOnAddress != 0);
  // Compared as numbers in host order, so that the longest common prefix wins on every host.
  const uint32_t theOn = HostOrder(anInfo->mIPInfo.mOnAddress);
  uint32_t theBest = 0;
  bool fFound = false;
  for (uint32_t theAddress : mIPAddresses) {
    if (fFound && (HostOrder(theAddress) ^ theOn) >= (HostOrder(theBest) ^ theOn)) continue;
    theBest = theAddress;
    fFound = true;
  }
  return theBest;
}

// Picks the single address to name in a URI: the one the request carries if it is known, else the
// first that is not loopback, which another host could not reach, else loopback itself. An empty
// list gives 0 even when anOnAddress is set.
uint32_t CDSRTManager::RequesterAddress(const std::vector<uint32_t>& aList, uint32_t anOnAddress) {
  if (aList.empty()) return 0;
  if (anOnAddress != 0) return anOnAddress;
  for (uint32_t theAddress : aList)
    if (theAddress != Loopback()) return theAddress;
  return aList[0];
}

// Swaps instead of shifting: with the list A, B, C and a request on C the result is C, B, A. The
// list is passed by value, so the manager's own order does not change.
std::vector<uint32_t> CDSRTManager::ReorderForRequest(std::vector<uint32_t> aList, uint32_t anOnAddress) {
  if (aList.empty()) return aList;
  const uint32_t theFirst = RequesterAddress(aList, anOnAddress);
  if (aList[0] == theFirst) return aList;
  for (size_t i = 1; i < aList.size(); ++i) {
    if (aList[i] != theFirst) continue;
    aList[i] = aList[0];
    aList[0] = theFirst;
    return aList;
  }
  aList[0] = theFirst;
  return aList;
}

// Decides which kinds of URI the mode bits allow for this resource; several may come out true, and
// WriteURI settles which one stays. RTSP is refused for external addresses, for import and IFO
// URIs and for protected resources, while HTTP asks only for a path.
void CDSRTManager::FetchGenerateInfo(const CDSGenerateMode& aMode, const ResourceTexts& aTexts, bool* afHTTP,
                                     bool* afRTSP, bool* afFile) const {
  *afHTTP = *afRTSP = *afFile = false;
  const bool fFileEmpty = aTexts.mFilePath[0] == '\0';
  const int theKind = aMode.mURIKind >= 0 && aMode.mURIKind <= 2 ? aMode.mURIKind : 0;
  const bool fURIEmpty = aTexts.mPath[0] == '\0';
  const bool fProtected = aTexts.mProtection[0] != '\0';
  const bool fExternal = aMode.mfServeUsingExternalIP;
  const uint32_t m = aMode.mGenerateMode;
  if ((m & (kGenerateURI_RTSP | kGenerateURI_PlaySingle_RTSP)) != 0)
    *afRTSP = !(fExternal || theKind != 0 || fURIEmpty || fProtected);
  if ((m & (kGenerateURI_HTTP | kGenerateURI_PlaySingle_HTTP)) != 0) *afHTTP = !fURIEmpty;
  // A requester that cannot be served files, and every import URI, gets HTTP here. The earlier
  // HTTP result is kept with "||", since the mask may hold both bits.
  if ((m & kGenerateURI_HTTPOrFile) != 0) {
    if (!aMode.mfCanServeAsFile || theKind == 1) {
      *afHTTP = *afHTTP || !fURIEmpty;
    } else {
      *afFile = !(fExternal || fFileEmpty || fProtected);
    }
  }
  if ((m & kGenerateURI_FileOnly) != 0)
    *afFile = *afFile || !(fFileEmpty || !aMode.mfCanServeAsFile || theKind == 1 || fProtected);
}

uint32_t CDSRTManager::ProviderPort(CDSProviderPorts* aPorts, uint32_t CDSProviderPorts::*aField,
                                    const char* anID) const {
  // Zero in the field means not asked yet, so the server is asked once per set of ports. A
  // provider whose port really is 0 is asked again each time; without aPorts nothing is
  // remembered.
  if (aPorts != nullptr && aPorts->*aField != 0) return aPorts->*aField;
  const uint32_t thePort = mCDS != nullptr ? mCDS->GetDPPortNumber(anID) : 0;
  if (aPorts != nullptr) aPorts->*aField = thePort;
  return thePort;
}

// Expects aURI empty, as the play-single and RTSP branches append without clearing. False means
// only that the kind is out of range; when no URI can be made the result is true with an empty
// text, which is what FetchURI tests. If several kinds are allowed, the last one written stays:
// file over HTTP over RTSP.
bool CDSRTManager::WriteURI(const CDSGenerateMode& aMode, CDSURIText& aURI) {
  if (aMode.mURIKind < 0 || aMode.mURIKind > 2) {
    yrAssert(aMode.mURIKind == 0);
    return false;
  }
  const yrPropertyList* r = aMode.mResource->mPropertyList;
  // Each tag read once: the same texts decide the kind of URI and make it. The file path counts only
  // for the modes that may make file URIs.
  const bool fFileModes = (aMode.mGenerateMode & (kGenerateURI_HTTPOrFile | kGenerateURI_FileOnly)) != 0;
  const ResourceTexts theTexts = {Text(r, kKindTags[aMode.mURIKind]), fFileModes ? Text(r, kCDSTag_FilePath) : "",
                                  Text(r, kCDSTag_Protection)};
  bool fHTTP, fRTSP, fFile;
  FetchGenerateInfo(aMode, theTexts, &fHTTP, &fRTSP, &fFile);
  if (IsPlaySingle(aMode.mGenerateMode)) {
    const char* theObjectID = Text(r, kCDSTag_ObjectID);
    if (!(fHTTP || fRTSP) || theObjectID[0] == '\0') return true;
    // The UDN may be stored with or without "uuid:". The prefix is removed here and added again
    // below, so it appears exactly once in the URI.
    const char* theUDN = mEnvironmentInfo != nullptr ? yrPropertyList_GetString(mEnvironmentInfo, "MediaServerUDN") : nullptr;
    yrCString theUDNText = theUDN != nullptr ? theUDN : "";
    if (theUDNText.StartsWith("uuid:")) theUDNText.Erase(0, 5);
    const yrCString theURI = "dlna-playsingle://uuid:" + theUDNText +
                             "?sid=urn:upnp-org:serviceId:ContentDirectory&iid=" + CDSDPURI::Escape(theObjectID);
    aURI.Append(theURI.c_str(), theURI.GetLength());
    return true;
  }
  // The stored path without its leading slashes (an upload's under "upload/").
  const char* thePath = theTexts.mPath;
  // The prefix already ends in '/', so "/video/1.mp4" is reduced to "video/1.mp4" to avoid a
  // double slash.
  if (aMode.mURIKind != 1)
    while (*thePath == '/') ++thePath;
  auto theAppendPath = [&aURI, &aMode, thePath]() {
    if (aMode.mURIKind == 1) aURI.Append("upload/", 7);
    CDSDPURI::EscapeInto(thePath, [&aURI](const char* aData, size_t aSize) { aURI.Append(aData, aSize); });
  };
  uint32_t theSpecificPort = 0;
  if (fRTSP || fHTTP) theSpecificPort = CDSTag_GetUInt32(r, "port");
  if (fRTSP) {
    // A port stored with the resource itself goes before the provider's port, which is then not
    // asked for.
    const uint32_t thePort =
        theSpecificPort != 0 ? theSpecificPort : ProviderPort(aMode.mPorts, &CDSProviderPorts::mRTSP, "dp/rtsp");
    AppendPrefix(aURI, "rtsp", 4, aMode.mIPAddress, thePort);
    theAppendPath();
  }
  if (fHTTP) {
    const uint32_t thePort =
        theSpecificPort != 0 ? theSpecificPort : ProviderPort(aMode.mPorts, &CDSProviderPorts::mHTTP, "dp/http/file");
    // Drops an RTSP URI written just above; without this the two would run together in one text.
    aURI.Clear();
    AppendPrefix(aURI, "http", 4, aMode.mIPAddress, thePort);
    theAppendPath();
    // Only the resource's own URI gets the key, and only when its protection text is exactly this
    // marker; import and IFO URIs go out without it.
    if (aMode.mURIKind == 0 && strcmp(theTexts.mProtection, kCDSResource_MD5LockMarker) == 0) aURI.Append("?lock", 5);
  }
  if (fFile) {
    const char* theFilePath = theTexts.mFilePath;
    const yrCString theURI = yrCString("file://") + (theFilePath[0] == '/' ? "" : "/") + CDSDPURI::Escape(theFilePath);
    aURI.Clear();
    aURI.Append(theURI.c_str(), theURI.GetLength());
  }
  return true;
}

yrCString CDSRTManager::GetURIStrFast(const CDSGenerateMode& aMode) {
  CDSURIText theURI;
  if (!WriteURI(aMode, theURI)) return yrCString();
  return yrCString(theURI.c_str());
}

// Replaces the stored path with the finished URI. WriteURI reads that path through pointers into
// the same property list, so the tag is set only after the text is complete. An IFO tag without a
// URI is removed, while the other two kinds are set to an empty text and the false result tells
// AddResource to drop the resource.
bool CDSRTManager::FetchURI(CDSGenerateMode& aMode) {
  CDSURIText theURI;
  WriteURI(aMode, theURI);
  if (aMode.mURIKind != 2 || !theURI.empty())
    yrPropertyList_SetString(aMode.mResource->mPropertyList, kKindTags[aMode.mURIKind], theURI.c_str());
  else
    yrPropertyList_Remove(aMode.mResource->mPropertyList, kCDSTag_IFOURI);
  return !theURI.empty();
}

yrCString CDSRTManager::FetchProtocolInfo(yrPropertyList* r, uint32_t aMode) {
  StoreProtocolInfo(r, aMode, CDSTag_GetUInt32(r, kCDSTag_Transcoded) != 0);
  return yrCString(Text(r, kCDSTag_ProtocolInfo));
}

// aMode must be a single mode bit, as a combination ends in the assert. FetchURI has to run first:
// kGenerateURI_HTTPOrFile is told apart by the "file:" at the start of the finished URI. A parsed
// protocol info on the list goes first, then a text already there is left alone, and only then is
// one put together from the tags.
void CDSRTManager::StoreProtocolInfo(yrPropertyList* r, uint32_t aMode, bool afTranscoded) {
  const char* theProtocol;
  switch (aMode) {
    case kGenerateURI_HTTP: theProtocol = "http-get"; break;
    case kGenerateURI_PlaySingle_HTTP: theProtocol = "playsingle-http-get"; break;
    case kGenerateURI_RTSP: theProtocol = "rtsp-rtp-udp"; break;
    case kGenerateURI_PlaySingle_RTSP: theProtocol = "playsingle-rtsp-rtp-udp"; break;
    case kGenerateURI_FileOnly: theProtocol = "file"; break;
    case kGenerateURI_HTTPOrFile: theProtocol = strncmp(Text(r, kCDSTag_URI), "file:", 5) == 0 ? "file" : "http-get"; break;
    case kGenerateURI_AsIs: {
      const yrURI theURI(Text(r, kCDSTag_URI));
      const yrCString& theScheme = theURI.GetScheme();
      theProtocol = theScheme.Equals("http", true) ? "http-get" : theScheme.Equals("rtp", true) ? "rtsp-rtp-udp"
                    : theScheme.Equals("file", true) ? "file" : "*";
      break;
    }
    default:
      _yrAssert("CDSRTManager::GetProtocolInfo", __FILE__, __LINE__);
      theProtocol = "*";
      break;
  }
  const yrDLNAProtocolInfo* theReady = CDSTag_GetProtocolInfo(r);
  if (theReady != nullptr) {
    StoreProtocolInfoText(r, theReady, theProtocol, afTranscoded);
    return;
  }
  if (Text(r, kCDSTag_ProtocolInfo)[0] != '\0') return;
  const char* theMime = Text(r, kCDSTag_MimeType);
  const char* theDLNA = Text(r, kCDSTag_DLNAInfo);
  const char* theFlags = Text(r, kCDSTag_DLNAFlags);
  // With a MIME type of video/mp4 and neither DLNA text this gives "http-get:*:video/mp4:*". When
  // both DLNA parts are there they are joined with ';', and a single one stands without it.
  yrCString theText = yrCString(theProtocol) + ":*:" + (theMime[0] != '\0' ? theMime : "*") + ":";
  if (theDLNA[0] == '\0' && theFlags[0] == '\0') {
    theText += "*";
  } else {
    theText += theDLNA;
    if (theDLNA[0] != '\0' && theFlags[0] != '\0') theText += ";";
    if (theFlags[0] != '\0') theText += yrCString("DLNA.ORG_FLAGS=") + theFlags;
  }
  void* theMapper = nullptr;
  if (mEnvironmentInfo != nullptr) yrPropertyList_GetPointer(mEnvironmentInfo, "DLNAMediaMapper", &theMapper);
  const char* theFileName = Text(r, kCDSTag_FileName);
  yrCString theMapped;
  // A mapper entry replaces the whole text, including the protocol chosen above. Transcoded and
  // protected resources are left out and keep the text made from their tags.
  if (theMapper != nullptr && !afTranscoded && Text(r, kCDSTag_Protection)[0] == '\0' && theFileName[0] != '\0' &&
      static_cast<DLNAMediaMapper*>(theMapper)->GetFileEntry(theFileName, theMapped)) {
    yrLogInfo(kLogModule, "MediaMapper: File '%s' protocol info has been modified to '%s' using media mapper\n",
              theFileName, theMapped.c_str());
    theText = theMapped;
  }
  // Parsing and writing the text again puts it in the library's own form and lets the conversion
  // indicator be set. If it does not parse, the text is stored as it was put together.
  yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_New(theText.c_str(), theText.GetLength(), 0);
  if (theInfo != nullptr) {
    if (afTranscoded) yrDLNAProtocolInfo_SetConversionIndicator(theInfo, 1);
    theText = yrDLNAProtocolInfo_GetString(theInfo);
    yrDLNAProtocolInfo_Delete(theInfo);
  }
  yrPropertyList_SetString(r, kCDSTag_ProtocolInfo, theText.c_str());
}

namespace {

// Whether aKnown has the text aReady gets with aProtocol (and, when afTranscoded, conversion indicator 1,
// which also drops a raw fourth field): the fields the text is made of (its mode is not written).
bool SameText(const yrDLNAProtocolInfo& aKnown, const yrDLNAProtocolInfo& aReady, const char* aProtocol,
              bool afTranscoded) {
  // A field that shows in the text has to be compared here too. If one were missed, a resource
  // differing only in that field would be given another's kept text. Numbers and flags come before
  // strings, so most mismatches end early.
  const yrDLNAProtocolInfo& a = aKnown;
  const yrDLNAProtocolInfo& b = aReady;
  const int theConversion = afTranscoded ? 1 : b.mConversionIndicator;
  const bool theRaw = afTranscoded ? a.mRawInfo.IsEmpty() : a.mRawInfo == b.mRawInfo;
  return a.mConversionIndicator == theConversion && a.mFlags == b.mFlags && a.mfHasFlags == b.mfHasFlags &&
         a.mfHasProfile == b.mfHasProfile && a.mfHasOP == b.mfHasOP && a.mfTimeBasedSeek == b.mfTimeBasedSeek &&
         a.mfByteBasedSeek == b.mfByteBasedSeek && a.mfHasPlaySpeeds == b.mfHasPlaySpeeds && a.mProtocol == aProtocol &&
         theRaw && a.mNetwork == b.mNetwork && a.mMimeType == b.mMimeType && a.mProfileName == b.mProfileName &&
         a.mPlaySpeeds == b.mPlaySpeeds && a.mOtherParameters == b.mOtherParameters;
}

}  // namespace

void CDSRTManager::StoreProtocolInfoText(yrPropertyList* r, const yrDLNAProtocolInfo* aReady, const char* aProtocol,
                                         bool afTranscoded) {
  {
    // Set from the kept text itself, under the lock that keeps it.
    std::lock_guard<std::mutex> theLock(mProtocolInfoTextsMutex);
    // The kept records already carry their protocol and conversion indicator, which is why
    // SameText compares them with the wanted values and not with those in aReady.
    for (const auto& theKnown : mProtocolInfoTexts) {
      if (!SameText(*theKnown.first, *aReady, aProtocol, afTranscoded)) continue;
      yrPropertyList_SetString(r, kCDSTag_ProtocolInfo, theKnown.second.c_str());
      return;
    }
  }
  // Made without the lock, so writing the text holds up no other thread. Two threads may then
  // store the same text twice; that costs a slot but changes no result.
  std::unique_ptr<yrDLNAProtocolInfo, void (*)(yrDLNAProtocolInfo*)> theCopy(yrDLNAProtocolInfo_Duplicate(aReady),
                                                                             &yrDLNAProtocolInfo_Delete);
  if (!theCopy) {
    yrPropertyList_SetString(r, kCDSTag_ProtocolInfo, "");
    return;
  }
  yrDLNAProtocolInfo_SetProtocol(theCopy.get(), aProtocol);
  if (afTranscoded) yrDLNAProtocolInfo_SetConversionIndicator(theCopy.get(), 1);
  const yrCString theText = yrDLNAProtocolInfo_GetString(theCopy.get());
  yrPropertyList_SetString(r, kCDSTag_ProtocolInfo, theText.c_str());
  std::lock_guard<std::mutex> theLock(mProtocolInfoTextsMutex);
  // Fills up to the limit, then overwrites one slot after another, going round, so the store never
  // grows beyond kProtocolInfoTexts.
  if (mProtocolInfoTexts.size() < kProtocolInfoTexts) {
    mProtocolInfoTexts.emplace_back(std::move(theCopy), theText);
  } else {
    mProtocolInfoTexts[mNextProtocolInfoText] = std::make_pair(std::move(theCopy), theText);
    mNextProtocolInfoText = (mNextProtocolInfoText + 1) % kProtocolInfoTexts;
  }
}

// aMode is taken by value, so the resource set here does not leak into the caller's next call.
// With afTakeList the info's property list goes to the new resource, so this has to be the last
// use of anInfo. A missing IFO URI does not drop the resource.
void CDSRTManager::AddResource(CDSResourceList* aList, CDSRPResourceInfo* anInfo, CDSGenerateMode aMode, bool afIFO,
                               bool afTranscoded, bool afTakeList) {
  aMode.mResource = afTakeList ? CDSResource_NewTakingList(aList, anInfo) : CDSResource_New(aList, anInfo);
  if (aMode.mResource == nullptr) return;
  if (!FetchURI(aMode)) {
    CDSResourceList_DeleteResource(aList, aMode.mResource);
    return;
  }
  if (afIFO) {
    CDSGenerateMode theIFO = aMode;
    theIFO.mURIKind = 2;
    FetchURI(theIFO);
  }
  StoreProtocolInfo(aMode.mResource->mPropertyList, aMode.mGenerateMode, afTranscoded);
}

void CDSRTManager::BuildResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) {
  if (aList == nullptr || anInfo == nullptr || anInfo->mPropertyList == nullptr) return;
  // Everything read from the info is read before the first resource is made: the last one may take
  // the info's list.
  const yrPropertyList* r = anInfo->mPropertyList;
  const bool fImport = Text(r, kCDSTag_ImportURI)[0] != '\0';
  if (Text(r, kCDSTag_URI)[0] == '\0' && !fImport) return;
  const int theKind = fImport ? 1 : 0;
  // Modes the manager does not allow are dropped silently; if none is left, no URI resource is
  // made.
  const uint32_t theModes = mAllowedURIModes & static_cast<uint32_t>(anInfo->mGenerateURIMode);
  const bool fTranscoded = CDSTag_GetUInt32(r, kCDSTag_Transcoded) != 0;

  // The stored URI goes out unchanged: no address is put in, the other mode bits are ignored and
  // the transcoders are not asked.
  if ((theModes & kGenerateURI_AsIs) != 0) {
    CDSResource* theResource = anInfo->mfListToLastResource != 0 ? CDSResource_NewTakingList(aList, anInfo)
                                                                  : CDSResource_New(aList, anInfo);
    if (theResource != nullptr) StoreProtocolInfo(theResource->mPropertyList, kGenerateURI_AsIs, fTranscoded);
    return;
  }
  const bool fIFO = !fImport && Text(r, kCDSTag_IFOURI)[0] != '\0';
  // The transcoders get a copy of the whole info after the resources are made.
  const bool fTranscode = !fImport && !fTranscoded && !mTranscoders.empty();
  // Only file URIs ask whether the requester is on this host.
  const bool fLocal = (theModes & (kGenerateURI_HTTPOrFile | kGenerateURI_FileOnly)) != 0 &&
                      CDS_IsQueryFromLocalAddress(&anInfo->mIPInfo) == 1;
  // The addresses in the order this requester gets them, once for every mode: only the first unless all
  // are asked for.
  std::vector<uint32_t> theOrder;
  uint32_t theFirst = 0;
  uint32_t theExternal;
  {
    // Copies what is needed and lets go, so that all resources of this answer use one state of the
    // addresses even if the list changes meanwhile. An empty list ends the call, also when an
    // external address is set.
    std::lock_guard<std::mutex> theLock(mIPAddressesMutex);
    if (mIPAddresses.empty()) return;
    theExternal = mExternalIP;
    if (theExternal == 0) {
      if (anInfo->mfGenerateAllIP)
        theOrder = ReorderForRequest(mIPAddresses, anInfo->mIPInfo.mOnAddress);
      else
        theFirst = RequesterAddress(mIPAddresses, anInfo->mIPInfo.mOnAddress);
    }
  }
  // Must match the number of theAdd calls the loop below makes per mode. With two modes and three
  // addresses theLeft starts at 6, and the sixth call brings it to 0 and may take the list. A
  // count too low would give the list away early.
  const size_t thePerMode = theExternal != 0 || !anInfo->mfGenerateAllIP ? 1 : theOrder.size();
  size_t theLeft = 0;
  for (uint32_t theBit : kModeBits)
    if ((theModes & theBit) != 0) theLeft += thePerMode;
  // With transcoders to follow the list has to stay, because anInfo is duplicated after the loop.
  const bool fMayTake = anInfo->mfListToLastResource != 0 && !fTranscode;
  CDSProviderPorts thePorts;  // asked once for all this object's resources
  auto theAdd = [&](const CDSGenerateMode& aMode) {
    --theLeft;
    AddResource(aList, anInfo, aMode, fIFO, fTranscoded, fMayTake && theLeft == 0);
  };
  for (uint32_t theBit : kModeBits) {
    if ((theModes & theBit) == 0) continue;
    CDSGenerateMode theMode;
    theMode.mPorts = &thePorts;
    theMode.mGenerateMode = theBit;
    theMode.mURIKind = theKind;
    if (theExternal != 0) {
      theMode.mIPAddress = theExternal;
      theMode.mfServeUsingExternalIP = true;
      theAdd(theMode);
      continue;
    }
    theMode.mfCanServeAsFile = fLocal;
    if (!anInfo->mfGenerateAllIP) {
      theMode.mIPAddress = theFirst;
      theAdd(theMode);
      continue;
    }
    for (uint32_t theAddress : theOrder) {
      theMode.mIPAddress = theAddress;
      theAdd(theMode);
    }
  }
  if (fTranscode) {
    CDSRPResourceInfo* theCopy = CDSRPResourceInfo_Duplicate(anInfo);
    if (theCopy == nullptr) return;
    // Marks the copy, so that a transcoder passing it back to BuildResourceList does not set off
    // the transcoders again.
    yrPropertyList_SetUInt32(theCopy->mPropertyList, kCDSTag_Transcoded, 1);
    BuildTranscodedResourceList(aList, theCopy);
    CDSRPResourceInfo_Delete(theCopy);
  }
}

void CDSRTManager::BuildTranscodedResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) {
  for (const auto& theEntry : mTranscoders) {
    // Each transcoder gets its own copy, so changes one of them makes do not reach the next. A
    // failed copy skips only that transcoder.
    CDSRPResourceInfo* theCopy = CDSRPResourceInfo_Duplicate(anInfo);
    if (theCopy == nullptr) continue;
    if (theEntry.first != nullptr) theEntry.first->BuildResourceList(theEntry.second, aList, theCopy);
    CDSRPResourceInfo_Delete(theCopy);
  }
}

// Makes one URI without keeping a resource: WriteURI reads its tags from a resource, so a
// temporary list holds one until the text is copied out. Unlike BuildResourceList it passes the
// whole mode mask at once and does not apply mAllowedURIModes, so the order of precedence in
// WriteURI picks the result.
yrCString CDSRTManager::GetURIStr(CDSRPResourceInfo* anInfo) {
  if (anInfo == nullptr || anInfo->mPropertyList == nullptr) return yrCString();
  uint32_t theAddress;
  bool fExternal;
  {
    std::lock_guard<std::mutex> theLock(mIPAddressesMutex);
    if (mIPAddresses.empty()) return yrCString();
    fExternal = mExternalIP != 0;
    // The same address the requester's resource lists name.
    theAddress = fExternal ? mExternalIP : RequesterAddress(mIPAddresses, anInfo->mIPInfo.mOnAddress);
  }
  CDSResourceList* theList = CDSResourceList_New();
  if (theList == nullptr) return yrCString();
  CDSGenerateMode theMode;
  theMode.mGenerateMode = static_cast<uint32_t>(anInfo->mGenerateURIMode);
  theMode.mIPAddress = theAddress;
  theMode.mfServeUsingExternalIP = fExternal;
  theMode.mfCanServeAsFile = !fExternal && CDS_IsQueryFromLocalAddress(&anInfo->mIPInfo) == 1;
  theMode.mResource = CDSResource_New(theList, anInfo);
  const yrCString theURI = theMode.mResource != nullptr ? GetURIStrFast(theMode) : yrCString();
  CDSResourceList_Delete(theList);
  return theURI;
}
