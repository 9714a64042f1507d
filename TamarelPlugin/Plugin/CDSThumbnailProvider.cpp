#include "CDSThumbnailProvider.h"

#include <memory>
#include <string>

#include "CDSCallbacks.h"
#include "yrBase64.h"
#include "yrCondition.h"
#include "yrFile.h"
#include "yrJSONMessageBuilder.h"

namespace {

// The rendezvous between the waiting requester and the answer. It is shared with the completion, which
// may come after the requester gave up waiting, so it lives on the heap for as long as either needs it.
struct _ThumbnailData_t {
  yrCondition mCondition;
  std::string mData;  // decoded picture bytes
  size_t mSize = 0;
  yrCString mFilePath;  // a picture file the other process wrote
};

// What the channel carries as user data: one reference to the rendezvous, freed by the completion.
using ThumbnailDataRef = std::shared_ptr<_ThumbnailData_t>;

bool WriteAll(yrFile* aFile, const void* aData, size_t aSize) {
  const uint8_t* theData = static_cast<const uint8_t*>(aData);
  while (aSize > 0) {
    const int64_t theCount = aFile->Write(theData, aSize);
    if (theCount <= 0) return false;
    theData += theCount;
    aSize -= static_cast<size_t>(theCount);
  }
  return true;
}

// Copies the answer's picture file; false when it cannot be read or copied. The file stays where the
// other process put it.
bool CopyFile(const char* aPath, yrFile* aFile) {
  yrFile theSource;
  if (!theSource.Open(aPath, yrFile::kOpenRead)) return false;
  uint8_t theChunk[1024];
  for (;;) {
    const int64_t theCount = theSource.Read(theChunk, sizeof(theChunk));
    if (theCount <= 0) return true;
    if (!WriteAll(aFile, theChunk, static_cast<size_t>(theCount))) return false;
  }
}

}  // namespace

CDSThumbnailProvider::CDSThumbnailProvider(CDSHandler aCDSHandler, uint32_t aTimeoutMS)
    : yrThumbnailProvider("CDSThumbnailProvider", aTimeoutMS), mCDSHandler(aCDSHandler), mTimeoutMS(aTimeoutMS) {}

CDSThumbnailProvider::~CDSThumbnailProvider() = default;

uint32_t CDSThumbnailProvider::GetPossibleThumbnailFor(const ThumbnailInfo*) { return kThumbnailJPEG; }

bool CDSThumbnailProvider::BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) {
  if (anInfo == nullptr || aFile == nullptr) return false;
  yrJSONMessageBuilder theRequest;
  theRequest.SetFunctionName("ThumbnailGenerate");
  theRequest.AddStringParameter("FilePath", anInfo->mFilePath.GetFullPath().c_str());

  ThumbnailDataRef theData = std::make_shared<_ThumbnailData_t>();
  std::unique_ptr<ThumbnailDataRef> theAnswerRef(new ThumbnailDataRef(theData));
  if (!CDS_SendRequest(mCDSHandler, theRequest, mTimeoutMS, &CDSThumbnailProvider::ThumbnailCallback,
                       theAnswerRef.get()))
    return false;  // not sent: no completion will come
  theAnswerRef.release();  // the completion's now

  // The channel answers every request it took, with a failure at its time-out; the wait is bounded all
  // the same so that a lost completion cannot hold the serving thread for ever.
  if (!theData->mCondition.Wait(mTimeoutMS + kAnswerGraceMS)) return false;
  if (theData->mSize != 0) return WriteAll(aFile, theData->mData.data(), theData->mSize);
  if (!theData->mFilePath.IsEmpty()) return CopyFile(theData->mFilePath.c_str(), aFile);
  return false;
}

void CDSThumbnailProvider::ThumbnailCallback(yrJSONMessageBuilder& anAnswer, void* aUserData, bool afSucceeded) {
  std::unique_ptr<ThumbnailDataRef> theRef(static_cast<ThumbnailDataRef*>(aUserData));
  if (!theRef || !*theRef) return;
  _ThumbnailData_t& theData = **theRef;
  const yrCString theRawData = anAnswer.GetStringParameter("RawData");
  const yrCString theFilePath = anAnswer.GetStringParameter("FilePath");
  theData.mData.clear();
  theData.mSize = 0;
  if (afSucceeded && anAnswer.GetStatus() && (!theRawData.IsEmpty() || !theFilePath.IsEmpty())) {
    if (!theRawData.IsEmpty()) {
      // Bad Base64 leaves no bytes: the request then failed.
      if (yrBase64_Decode(theRawData.c_str(), theRawData.GetLength(), theData.mData)) theData.mSize = theData.mData.size();
    } else {
      theData.mFilePath = theFilePath;
    }
  }
  theData.mCondition.Signal();
}
