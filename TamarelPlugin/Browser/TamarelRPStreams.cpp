// Streams and local paths for HTTP requests: the request path names an item ("tmr/I/AM2/5.mp3"), a
// thumbnail of one ("thj_tmr/...", "thp_tmr/...") or a playlist entry ("pla_tmr/<media key>/x.mp3");
// the item is looked up by its media key among the shared media, so a path can only reach a file the
// database holds for a shared folder.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "CDSCallbacks.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelItemInfo.h"
#include "TamarelRP.h"
#include "TamarelRPHelper.h"
#include "yrDLNAProtocolInfo.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrPathName.h"
#include "yrSQLiteDB.h"
#include "yrURI.h"

namespace {

// The whole text as an unsigned decimal number (no sign, no blanks); false otherwise.
bool ParseKey(const yrCString& aText, uint64_t* aKey) {
  if (aText.IsEmpty() || aText.GetLength() > 19) return false;
  for (size_t i = 0; i < aText.GetLength(); ++i)
    if (aText[i] < '0' || aText[i] > '9') return false;
  *aKey = strtoull(aText.c_str(), nullptr, 10);
  return *aKey != 0;
}

// Whether the request's query carries a "lock" key (the server has refused it already when it does not verify).
bool HasLockKey(const CDSRPRequestInfo* aRequest) {
  if (aRequest->mOriginalURI == nullptr) return false;
  const yrCString& theQuery = aRequest->mOriginalURI->GetQuery();
  size_t theStart = 0;
  while (theStart <= theQuery.GetLength()) {
    size_t theEnd = theQuery.Find('&', theStart);
    if (theEnd == yrCString::npos) theEnd = theQuery.GetLength();
    const yrCString thePart = theQuery.SubString(theStart, theEnd - theStart);
    if (thePart.Equals("lock") || thePart.StartsWith("lock=")) return true;
    theStart = theEnd + 1;
  }
  return false;
}

}  // namespace

int TamarelRP::GetThumbnailID(yrCString& anURI) const {
  const yrCString theID = mRPHelper->DoGetID();
  const size_t theSlash = anURI.Find('/');
  const yrCString theFirst = anURI.SubString(0, theSlash);
  int theKind = 0;
  if (theFirst.Equals(("thj_" + theID).c_str())) theKind = 1;
  if (theFirst.Equals(("thp_" + theID).c_str())) theKind = 2;
  if (theKind != 0) anURI = theID + anURI.SubString(theFirst.GetLength());
  return theKind;
}

TamarelItemInfo* TamarelRP::GetInfo(CDSRPRequestInfo* aRequest, int* aThumbnailKind) {
  if (mDataBase == nullptr || mDataBase->GetDB() == nullptr) return nullptr;
  const yrCString theID = mRPHelper->DoGetID();
  yrCString theURI = aRequest->mRequestURI;
  const int theKind = GetThumbnailID(theURI);
  if (aThumbnailKind != nullptr) *aThumbnailKind = theKind;
  uint64_t theKey = 0;
  const size_t theSlash = theURI.Find('/');
  if (theKind == 0 && theURI.SubString(0, theSlash).Equals(("pla_" + theID).c_str())) {
    // pla_<id>/<media key>/<anything>: the item of that media key.
    const size_t theNext = theURI.Find('/', theSlash + 1);
    if (theSlash == yrCString::npos || !ParseKey(theURI.SubString(theSlash + 1, theNext == yrCString::npos ? yrCString::npos : theNext - theSlash - 1), &theKey))
      return nullptr;
    theURI.Format("%s/I/AM%d/%llu.", theID.c_str(), 2, static_cast<unsigned long long>(theKey));
    aRequest->mRequestURI = theURI;
  }
  // Items only: "<id>/I/<view>/.../<media key>.<extension>".
  const size_t theDot = theURI.ReverseFind('.');
  const yrCString theObjectID = theURI.SubString(0, theDot);
  if (!theObjectID.StartsWith((theID + "/I/").c_str())) return nullptr;
  if (!ParseKey(theObjectID.SubString(theObjectID.ReverseFind('/') + 1), &theKey)) return nullptr;
  std::unique_ptr<yrSQLiteResultCursor> theCursor = yrSQLiteQuery::ExecuteCursor(
      mDataBase->GetDB(), nullptr,
      "SELECT MediaKey, MetaData, ParentalLock FROM MediaItem WHERE MediaKey = %llu AND Shared = 1 AND Uploading = 0;",
      static_cast<unsigned long long>(theKey));
  if (!theCursor || !theCursor->Next()) return nullptr;
  std::unique_ptr<TamarelItemInfo> theItem(new TamarelItemInfo(mDataBase, nullptr, theCursor.get()));
  // A parental-locked item is served only with a lock key that verified.
  if (theItem->IsParentalLocked() && !(aRequest->mfUnlocked && HasLockKey(aRequest))) return nullptr;
  if (theItem->GetPath(nullptr).IsEmpty()) return nullptr;
  return theItem.release();
}

void TamarelRP::FetchRequestInfo(CDSRPRequestInfo* aRequest, TamarelItemInfo* anItem) {
  aRequest->mFilePath = anItem->GetFilePath();
  if (aRequest->mFileSize == 0) aRequest->mFileSize = anItem->GetUInt64("fs");
  if (aRequest->mMimeType.IsEmpty()) aRequest->mMimeType = anItem->GetString("mt", "application/octet-stream");
  if (aRequest->mDLNAInfo.IsEmpty() && !aRequest->mfStreamingIFOURI) aRequest->mDLNAInfo = anItem->GetString("dl");
  yrProtocolInfoBuilder theBuilder;
  theBuilder.mFileName = yrPathName(aRequest->mFilePath).GetFileName();
  theBuilder.mProtocol = "http-get";
  theBuilder.mMimeType = aRequest->mMimeType;
  theBuilder.mDLNAInfo = aRequest->mDLNAInfo;
  theBuilder.mfTranscoded = aRequest->mfThumbnailOrTranscoded;
  theBuilder.mLive = anItem->GetUInt32("lv") != 0;
  theBuilder.mfSupportByteSeek = (anItem->GetUInt32("hr") & 0x02) == 0;
  if (aRequest->mDLNAProtocolInfo != nullptr) yrDLNAProtocolInfo_Delete(aRequest->mDLNAProtocolInfo);
  aRequest->mDLNAProtocolInfo = CDS_GetDLNAProtocolInfoEx(mCDSHandler, &aRequest->mIPInfo, &theBuilder, 2);
}

yrStream* TamarelRP::GetStream(CDSRPRequestInfo* aRequest) {
  if (aRequest == nullptr) return nullptr;
  int theKind = 0;
  std::unique_ptr<TamarelItemInfo> theItem(GetInfo(aRequest, &theKind));
  // Thumbnails come from the thumbnail providers, which are not reached from here yet.
  if (!theItem || theKind != 0) return nullptr;
  const yrCString theExtension = yrPathName(aRequest->mRequestURI).GetExtension();
  yrCString thePath;
  if (yrCString(theExtension).ToLower().Equals("ifo")) {
    thePath = theItem->GetIFOPath(nullptr, true);
    aRequest->mfStreamingIFOURI = true;
    aRequest->mMimeType = "application/octet-stream";
    aRequest->mDLNAInfo.Empty();
  } else {
    thePath = theItem->GetPath(nullptr);
  }
  if (thePath.IsEmpty()) return nullptr;
  std::unique_ptr<yrFile> theFile(new yrFile());
  if (!theFile->Open(thePath.c_str(), yrFile::kOpenRead)) return nullptr;
  theItem->Fill(aRequest);
  if (aRequest->mfStreamingIFOURI) {
    aRequest->mMimeType = "application/octet-stream";
    aRequest->mDLNAInfo.Empty();
  }
  aRequest->mFileSize = theFile->GetLength();
  FetchRequestInfo(aRequest, theItem.get());
  yrStream* theStream = yrFileGetStream(theFile.release(), aRequest->mMimeType, thePath);
  if (theStream == nullptr) return nullptr;
  theStream->SetInfo(new yrMediaInfo(*theItem));
  return theStream;
}

yrCString TamarelRP::GetLocalFileFullPath(CDSRPRequestInfo* aRequest) {
  if (aRequest == nullptr) return yrCString();
  std::unique_ptr<TamarelItemInfo> theItem(GetInfo(aRequest, nullptr));
  if (!theItem) return yrCString();
  FetchRequestInfo(aRequest, theItem.get());
  return aRequest->mFilePath;
}
