// The web-server providers' common part: registration, the request queue and its worker, error and
// redirect answers.
#include "CDSDP_HTTP.h"

#include <string.h>

#include "ContentDirectoryServer.h"
#include "ILibPacket.h"
#include "yrLog.h"

namespace {

const int kLogModule = 1;

// A handler without work ends after this; a stop waits this long for requests that wait for their file.
constexpr uint32_t kHandlerIdleMs = 30 * 1000;
constexpr uint32_t kStopWaitMs = 2000;

struct ErrorText {
  int mCode;
  const char* mText;
};
constexpr ErrorText kErrorTexts[] = {
    {400, "Not Supported"}, {401, "Unauthorized"}, {403, "Forbidden"},
    {404, "File Not Found or File Is Locked"}, {406, "Not Acceptable"},
};

// The request path without its leading "/".
const char* PathOf(const packetheader* aHeader, std::string& aStorage) {
  aStorage.clear();
  if (aHeader != nullptr && aHeader->DirectiveObj != nullptr && aHeader->DirectiveObjLength > 0)
    aStorage.assign(aHeader->DirectiveObj, static_cast<size_t>(aHeader->DirectiveObjLength));
  if (!aStorage.empty() && aStorage[0] == '/') aStorage.erase(0, 1);
  return aStorage.c_str();
}

}  // namespace

// A queued request on its way to a handler: finished (Done) however it ends, handled or not.
class CDSDP_HTTP::Request : public CDSDP_HTTPHandlers::Job {
public:
  Request(CDSDP_HTTP* aProvider, CDSDP_HTTPQuery* aQuery) : mProvider(aProvider), mQuery(aQuery) {}
  ~Request() override { mQuery->Done(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The resource: the request path without its query. Clients that retry a file that hangs wait for the
  // attempt under way.
  std::string GetKey() const override {
    std::string thePath;
    PathOf(mQuery->mHeader, thePath);
    return thePath.substr(0, thePath.find('?'));
  }
  bool IsWanted() const override { return ILibWebServerSession_IsConnected(mQuery->mSession) != 0; }
  void Run() override {
    mProvider->HandleQuery(mQuery);
    mQuery->SetExecuted();
  }

private:
  CDSDP_HTTP* mProvider;
  CDSDP_HTTPQuery* mQuery;
};

CDSDP_HTTPQuery::CDSDP_HTTPQuery(ILibWebServer_Session* aSession, const packetheader* aHeader, const char* aBody,
                                 int aBegin, int anEnd)
    : mSession(aSession), mHeader(aHeader != nullptr ? ILibClonePacket(aHeader) : nullptr) {
  ILibWebServer_AddRef(mSession);
  if (aBody != nullptr && aBegin >= 0 && anEnd > aBegin) mBody.assign(aBody + aBegin, static_cast<size_t>(anEnd - aBegin));
}

CDSDP_HTTPQuery::~CDSDP_HTTPQuery() {
  if (mHeader != nullptr) ILibDestructPacket(mHeader);
  ILibWebServer_Release(mSession);
}

CDSDP_HTTP::CDSDP_HTTP(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo, const char* anID)
    : CDSDP(aCDS, anEnvironmentInfo, anID), yrStoppableThread(anID) {}

CDSDP_HTTP::~CDSDP_HTTP() {
  Terminate();
  // What is still queued is finished without being handled.
  while (yrQuery* theQuery = GetQuery()) theQuery->Done();
}

bool CDSDP_HTTP::Register(CDSResourceProviderHandler aProvider, const char* anID) {
  ILibWebServer* theServer = mCDS != nullptr ? mCDS->GetWebServer() : nullptr;
  if (theServer == nullptr || anID == nullptr) return false;
  return ILibWebServer_RegisterVirtualDirectory(theServer, anID, static_cast<int>(strlen(anID)),
                                                &CDSDP_HTTP::VirtualDirectoryRequestCallBack, aProvider, this) == 0;
}

uint16_t CDSDP_HTTP::GetPortNumber() {
  ILibWebServer* theServer = mCDS != nullptr ? mCDS->GetWebServer() : nullptr;
  return theServer != nullptr ? ILibWebServer_GetPortNumber(theServer) : 0;
}

int CDSDP_HTTP::Setup() {
  yrLogTimingScope theTiming(kyrLog_Info, kLogModule, mID.c_str());
  mHandlers = std::make_unique<CDSDP_HTTPHandlers>(
      mID.c_str(), CDSDP_HTTPHandlers::Limits{GetMaxHandlers(), kHandlerIdleMs, kStopWaitMs});
  if (ThreadCreate() != 0) return -1;
  mfThreadCreated = true;
  return 0;
}

void CDSDP_HTTP::Execute() {
  if (mfThreadCreated) Go(3);
}

void CDSDP_HTTP::Terminate() {
  if (!mfThreadCreated) return;
  yrLogTimingScope theTiming(kyrLog_Info, kLogModule, mID.c_str());
  ThreadCancel();
  yrQueryManager::Stop();
  ThreadWaitTerminate();
  // Requests still waiting for their file are left to end alone.
  if (mHandlers) mHandlers->Stop();
  mfThreadCreated = false;
}

const char* CDSDP_HTTP::GetErrorText(int anErrorCode) {
  for (const ErrorText& theText : kErrorTexts)
    if (theText.mCode == anErrorCode) return theText.mText;
  return "Internal Error";
}

void CDSDP_HTTP::ReturnError(ILibWebServer_Session* aSession, int anErrorCode) {
  ILibWebServerSession_HeaderResponse(aSession, anErrorCode, GetErrorText(anErrorCode), 1);
}

void CDSDP_HTTP::Redirect(ILibWebServer_Session* aSession, const packetheader* aHeader, const yrCString& anURI,
                          const CDSRPRequestInfo* aRequest) {
  ILibWebServerSession_Lock(aSession);
  packetheader* theAnswer;
  if (anURI.IsEmpty()) {
    const bool fUnlocked = aRequest != nullptr && aRequest->mfUnlocked;
    theAnswer = fUnlocked ? ILibHTTP_CreateResponsePacketHeader(aSession, 404, "File Not Found or File is Locked", 0, 1)
                          : ILibHTTP_CreateResponsePacketHeader(aSession, 403, "Access Forbidden", 0, 1);
  } else {
    const int theMethod = GetRequestMethod(aHeader);
    if (theMethod == kCDSDP_Method_GET || theMethod == kCDSDP_Method_HEAD) {
      theAnswer = ILibHTTP_CreateResponsePacketHeader(aSession, 302, "Redirect", 0, 1);
      ILibAddHeaderEx(theAnswer, "Location", anURI.c_str());
      if (aRequest != nullptr && !aRequest->mMimeType.IsEmpty())
        ILibAddHeaderEx(theAnswer, "Content-Type", aRequest->mMimeType.c_str());
    } else {
      theAnswer = ILibHTTP_CreateResponsePacketHeader(aSession, 404, "Not Supported", 0, 1);
    }
  }
  ILibWebServer_StreamHeader(aSession, theAnswer, 1);
  ILibWebServerSession_Unlock(aSession);
}

void CDSDP_HTTP::VirtualDirectoryRequest(CDSResourceProviderHandler, ILibWebServer_Session* aSession, packetheader*,
                                         const char*, const char*, size_t) {
  ReturnError(aSession, 404);
}

void CDSDP_HTTP::VirtualDirectoryRequestCallBack(ILibWebServer_Session* aSession, packetheader* aHeader, char* aBody,
                                                 int* aBeginPointer, int anEndPointer, int afDone, void* aUser1,
                                                 void* aUser2) {
  ILibWebServerSession_Lock(aSession);
  ILibWebServerSession_SetUserData(aSession, kCDSDP_SessionSlot_Provider, aUser2);
  ILibWebServerSession_SetUserData(aSession, kCDSDP_SessionSlot_ResourceProvider, aUser1);
  ILibWebServerSession_Unlock(aSession);
  if (afDone == 0) return;
  const int theBegin = aBeginPointer != nullptr ? *aBeginPointer : 0;
  yrLogDebug(kLogModule, "CDSDP_HTTP::VirtualDirectoryRequestCallBack(): afDone=%d, *aBeginPointer=%d, anEndPointer=%d\n",
             afDone, theBegin, anEndPointer);
  CDSDP_HTTP* theProvider = static_cast<CDSDP_HTTP*>(aUser2);
  // At the bound of media answers, with none stalled to give way, the request is refused here, at once
  // (503 with Retry-After), rather than left to wait behind the others.
  if (theProvider->NeedsMediaPlace(aHeader) && ILibWebServerSession_TakeMediaPlace(aSession) != 0) {
    if (aBeginPointer != nullptr) *aBeginPointer = anEndPointer;
    return;
  }
  theProvider->AddQuery(new CDSDP_HTTPQuery(aSession, aHeader, aBody, theBegin, anEndPointer));
  // The body is ours now: the web server may go on with what follows it.
  if (aBeginPointer != nullptr) *aBeginPointer = anEndPointer;
}

void CDSDP_HTTP::OnRun() {
  while (!TestExit()) {
    WaitForQuery(-1);
    yrQuery* theQuery = GetQuery();
    if (theQuery == nullptr) continue;
    std::unique_ptr<CDSDP_HTTPHandlers::Job> theRequest(new Request(this, static_cast<CDSDP_HTTPQuery*>(theQuery)));
    // Without a handler thread (none could be made) the request is handled here, as it comes.
    if (!TestExit() && !mHandlers->Add(theRequest) && theRequest->IsWanted()) theRequest->Run();
  }
}

void CDSDP_HTTP::HandleQuery(CDSDP_HTTPQuery* aQuery) {
  ILibWebServerSession_Lock(aQuery->mSession);
  CDSResourceProviderHandler theProvider =
      ILibWebServerSession_GetUserData(aQuery->mSession, kCDSDP_SessionSlot_ResourceProvider);
  ILibWebServerSession_Unlock(aQuery->mSession);
  ++mHandledCount;
  // A client that asks for contentFeatures must ask with "1"; the name is matched exactly on purpose.
  if (aQuery->mHeader != nullptr) {
    for (const packetheader_field_node* f = aQuery->mHeader->FirstField; f != nullptr; f = f->NextField) {
      if (f->FieldLength != 27 || strncmp(f->Field, "getcontentFeatures.dlna.org", 27) != 0) continue;
      if (f->FieldDataLength != 1 || f->FieldData[0] != '1') {
        ReturnError(aQuery->mSession, 400);
        return;
      }
    }
  }
  std::string thePath;
  PathOf(aQuery->mHeader, thePath);
  VirtualDirectoryRequest(theProvider, aQuery->mSession, aQuery->mHeader, thePath.c_str(), aQuery->mBody.data(),
                          aQuery->mBody.size());
}
