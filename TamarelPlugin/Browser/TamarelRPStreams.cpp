// Streams and local paths for HTTP requests. A request path names an item ("tmr/I/AL4/5.mp3"), its DVD
// IFO file ("tmr/I/AL10/7.ifo"), a thumbnail of it ("thj_tmr/I/AL4/5.jpg", "thp_tmr/I/AL4/5.png"), an
// entry of a served M3U playlist ("pla_tmr/<media key>/x.mp3") or a playlist rendering of a container or
// playlist ("tmr/C/MY5/23.m3u"). The object ID goes through the identifier parser before the database
// sees it; only shared items that are not being uploaded are served, and a parental-locked item's media
// only to a request whose lock key verified (the server refuses a key that does not).
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "CDSCallbacks.h"
#include "TamarelBrowserView.h"
#include "TamarelConfig.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "TamarelItemInfo.h"
#include "TamarelPlaylistParser.h"
#include "TamarelRP.h"
#include "TamarelRPCommon.h"
#include "TamarelRPHelper.h"
#include "yrConvert.h"
#include "yrDLNAProtocolInfo.h"
#include "yrFakeLiveStream.h"
#include "yrFakeLiveTransportStream.h"
#include "yrFile.h"
#include "yrFileCacheManager.h"
#include "yrFileStream.h"
#include "yrPathName.h"
#include "yrThumbnailProviderManager.h"
#include "yrURI.h"

namespace {

constexpr uint32_t kThumbnailSizeDefault = 160;
constexpr uint32_t kThumbnailSizeMin = 16;
constexpr uint32_t kThumbnailSizeMax = 1024;
constexpr uint32_t kHTTPRestriction_NoByteSeek = 0x02;

// The whole text as an unsigned decimal number that fits 32 bits: digits only, no sign, no blanks.
bool ParseUInt32(const yrCString& aText, uint32_t* aValue) {
  if (aText.IsEmpty()) return false;
  for (size_t i = 0; i < aText.GetLength(); ++i)
    if (aText[i] < '0' || aText[i] > '9') return false;
  return yrConvert_strtouint32(aText.c_str(), aValue) == 0;
}

// A nonzero media key: digits only, no sign, no blanks, fits 64 bits.
bool ParseKey(const yrCString& aText, uint64_t* aKey) {
  if (aText.IsEmpty()) return false;
  for (size_t i = 0; i < aText.GetLength(); ++i)
    if (aText[i] < '0' || aText[i] > '9') return false;
  yruint64 theKey = 0;
  if (!yrULongLong_SetFromNString(theKey, aText.c_str(), aText.GetLength()) || theKey == 0) return false;
  *aKey = theKey;
  return true;
}

yrCString Segment(const yrCString& aPath, size_t anIndex) {
  size_t theStart = 0;
  for (size_t i = 0; i < anIndex; ++i) {
    const size_t theSlash = aPath.Find('/', theStart);
    if (theSlash == yrCString::npos) return yrCString();
    theStart = theSlash + 1;
  }
  const size_t theEnd = aPath.Find('/', theStart);
  return aPath.SubString(theStart, theEnd == yrCString::npos ? yrCString::npos : theEnd - theStart);
}

// Position of the extension's dot in the last segment of a path, or npos.
size_t ExtensionDot(const yrCString& aPath) {
  const size_t theDot = aPath.ReverseFind('.');
  const size_t theSlash = aPath.ReverseFind('/');
  return theDot != yrCString::npos && (theSlash == yrCString::npos || theDot > theSlash) ? theDot : yrCString::npos;
}

yrCString ObjectIDOf(const yrCString& aPath) { return aPath.SubString(0, aPath.ReverseFind('.')); }

yrCString LowerExtensionOf(const yrCString& aPath) {
  const size_t theDot = ExtensionDot(aPath);
  yrCString theExtension = theDot == yrCString::npos ? yrCString() : aPath.SubString(theDot + 1);
  theExtension.ToLower();
  return theExtension;
}

// Texts that end up in response headers (MIME type, DLNA features, IFO URI) come from scanned metadata
// and request paths: only their first line is kept, so a line break never reaches the header block.
yrCString FirstLine(const yrCString& aText) {
  const size_t theEnd = std::min(aText.Find('\r'), aText.Find('\n'));
  return theEnd == yrCString::npos ? aText : aText.Left(theEnd);
}

bool HasLockKey(const CDSRPRequestInfo* aRequest) {
  return aRequest->mOriginalURI != nullptr && aRequest->mOriginalURI->GetQueryValue("lock", nullptr);
}

const TamarelThumbnailKind* ThumbnailKindOf(int aKind) {
  for (const TamarelThumbnailKind& theKind : kTamarelThumbnailKinds)
    if (theKind.mBit == static_cast<uint32_t>(aKind)) return &theKind;
  return nullptr;
}

uint32_t Clamped(uint32_t aValue) {
  return aValue < kThumbnailSizeMin ? kThumbnailSizeMin : (aValue > kThumbnailSizeMax ? kThumbnailSizeMax : aValue);
}

}  // namespace

int TamarelRP::GetThumbnailID(yrCString& anURI) const {
  const yrCString theID = mRPHelper->DoGetID();
  const yrCString theFirst = Segment(anURI, 0);
  int theKind = 0;
  for (const TamarelThumbnailKind& theThumbnail : kTamarelThumbnailKinds)
    if (theFirst.Equals((theThumbnail.mPrefix + theID).c_str())) theKind = static_cast<int>(theThumbnail.mBit);
  if (theKind != 0) anURI = theID + anURI.SubString(theFirst.GetLength());
  return theKind;
}

yrStream* TamarelRP::GetStream(CDSRPRequestInfo* aRequest) {
  if (aRequest == nullptr || mDataBase == nullptr || mDataBase->GetDataBase() == nullptr) return nullptr;
  const yrCString theID = mRPHelper->DoGetID();
  yrCString theURI = aRequest->mRequestURI;
  const int theKind = GetThumbnailID(theURI);
  if (theKind == 0 && Segment(theURI, 0).Equals(("pla_" + theID).c_str())) {
    // An entry of a served M3U playlist: the item of that media key, in the All Media form.
    uint64_t theKey = 0;
    if (ParseKey(Segment(theURI, 1), &theKey)) {
      theURI.Format("%s/I/AM%d/%llu.", theID.c_str(), static_cast<int>(kContainer_AllMedia_ID),
                    static_cast<unsigned long long>(theKey));
      aRequest->mRequestURI = theURI;
    } else {
      theURI.Empty();
    }
  }

  TamarelBrowsedObjectLocator theLocator;
  if (theURI.IsEmpty() ||
      !TamarelHelper::ParseObjectID(mDataBase->GetDataBase(), ObjectIDOf(theURI).c_str(), &theLocator, 2))
    return nullptr;
  TamarelObjectLocator& theObject = theLocator.mBrowsed;
  const bool fPlaylistRequest =
      theObject.mfPlaylist ||
      (theObject.mfContainer && (theObject.HasMarker("MM") || theObject.HasMarker("MY") || theObject.HasMarker("YD")));
  if (fPlaylistRequest) {
    if (theObject.mRootID > kContainer_LastBuiltinContainer_ID) return nullptr;
    if (theKind != 0)
      return theObject.mRootID == kContainer_MusicAlbum_ID
                 ? GetPlaylistRouteStream(kPlaylistRoute_AlbumArt, &theLocator, aRequest)
                 : nullptr;
    switch (theObject.mRootID) {
      case kContainer_MyMusics_ID:
      case kContainer_MyVideos_ID:
      case kContainer_MyPictures_ID:
      case kContainer_VideoDate_ID:
      case kContainer_PictureDate_ID:
        return GetPlaylistRouteStream(kPlaylistRoute_Folder, &theLocator, aRequest);
      case kContainer_MusicAlbum_ID:
      case kContainer_MusicArtist_ID:
      case kContainer_MusicGenre_ID:
        return GetPlaylistRouteStream(kPlaylistRoute_Attribute, &theLocator, aRequest);
      case kContainer_AllPlaylists_ID:
      case kContainer_MyPlaylists_ID:
        return GetPlaylistRouteStream(kPlaylistRoute_Stored, &theLocator, aRequest);
      default:
        return nullptr;
    }
  }

  yrMediaInfo* theInfo = nullptr;
  std::unique_ptr<yrFile> theFile(GetFile(aRequest, &theInfo));
  std::unique_ptr<yrMediaInfo> theMediaInfo(theInfo);
  if (!theFile) return nullptr;
  // A live source loops its file without end; its thumbnail is a picture like any other. A transport
  // stream has its clocks carried on across the loops.
  const bool fLive = theKind == 0 && theMediaInfo->GetUInt32("lv") != 0;
  yrStream* theStream = nullptr;
  if (!fLive)
    theStream = yrFileGetStream(theFile.release(), aRequest->mMimeType, aRequest->mFilePath);
  else if (yrFakeLiveTransportStream::IsUsable(theFile.get(), aRequest->mMimeType))
    theStream = new yrFakeLiveTransportStream(theFile.release(), aRequest->mMimeType, aRequest->mFilePath);
  else
    theStream = new yrFakeLiveStream(theFile.release(), aRequest->mMimeType, aRequest->mFilePath);
  if (theStream != nullptr) theStream->SetInfo(theMediaInfo.release());
  return theStream;
}

// Playlist requests: folder and date renderings (the folder's own key when browsing a My folder),
// attribute renderings, stored playlists, and the album art of an album container: the first track
// within the time limit whose thumbnail a provider other than the default one can make, else the
// default thumbnail of the first track.
yrStream* TamarelRP::GetPlaylistRouteStream(PlaylistRoute aRoute, TamarelBrowsedObjectLocator* aLocator,
                                            CDSRPRequestInfo* aRequest) {
  switch (aRoute) {
    case kPlaylistRoute_Folder:
      return GetDynamicContentPlaylistStream(aLocator, aRequest, true);
    case kPlaylistRoute_Attribute:
      return GetDynamicContentPlaylistStream(aLocator, aRequest, false);
    case kPlaylistRoute_Stored:
      return GetPlaylistStream(aLocator, aRequest);
    case kPlaylistRoute_AlbumArt:
      break;
  }
  yrCString theURI = aRequest->mRequestURI;
  const int theKind = GetThumbnailID(theURI);
  if (theKind == 0) return nullptr;
  TamarelDynamicContentPlaylistParser theParser(mDataBase, aLocator, 0);
  const uint32_t theLimitMS = mConfig != nullptr ? mConfig->GetThumbnailAlbumSearchMaxDurationMS() : 3000;
  const auto theDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(theLimitMS);
  aRequest->mfDoNotUseDefaultThumbnail = true;
  yrStream* theStream = nullptr;
  for (uint32_t i = 0; theStream == nullptr && std::chrono::steady_clock::now() < theDeadline; ++i) {
    TamarelItemInfo* theItem = nullptr;
    if (!theParser.FetchInfoAtIndex(i, &theItem) || theItem == nullptr) break;
    theStream = GetThumbnailStream(theItem, aRequest, theKind);
  }
  if (theStream == nullptr) {
    TamarelItemInfo* theFirst = nullptr;
    if (theParser.FetchInfoAtIndex(0, &theFirst) && theFirst != nullptr) {
      aRequest->mfDoNotUseDefaultThumbnail = false;
      theStream = GetThumbnailStream(theFirst, aRequest, theKind);
    }
  }
  return theStream;
}

TamarelItemInfo* TamarelRP::GetInfo(CDSRPRequestInfo* aRequest, int* aThumbnailKind) {
  if (aThumbnailKind != nullptr) *aThumbnailKind = 0;
  if (aRequest == nullptr || mDataBase == nullptr) return nullptr;
  yrCString theURI = aRequest->mRequestURI;
  const int theKind = GetThumbnailID(theURI);
  if (aThumbnailKind != nullptr) *aThumbnailKind = theKind;
  std::unique_ptr<TamarelItemInfo> theItem(mDataBase->GetInfo(ObjectIDOf(theURI).c_str()));
  if (!theItem || theItem->IsUploading()) return nullptr;
  // A locked item's thumbnail goes to the providers marked locked; its media needs a verified lock key.
  if (theKind == 0 && theItem->IsParentalLocked() && !(aRequest->mfUnlocked && HasLockKey(aRequest))) return nullptr;
  return theItem.release();
}

yrFile* TamarelRP::GetFile(CDSRPRequestInfo* aRequest, yrMediaInfo** aMediaInfo) {
  *aMediaInfo = nullptr;
  int theKind = 0;
  std::unique_ptr<TamarelItemInfo> theItem(GetInfo(aRequest, &theKind));
  if (!theItem) return nullptr;
  std::unique_ptr<yrFile> theFile(GetMediaFile(theItem.get(), aRequest, theKind));
  if (!theFile) return nullptr;
  FetchRequestInfo(aRequest, theItem.get());
  *aMediaInfo = new yrMediaInfo(*theItem);
  return theFile.release();
}

yrFile* TamarelRP::GetMediaFile(TamarelItemInfo* anItem, CDSRPRequestInfo* aRequest, int aThumbnailKind) {
  std::unique_ptr<yrFile> theFile;
  const TamarelThumbnailKind* theThumbnail = ThumbnailKindOf(aThumbnailKind);
  bool fIFO = false;
  if (aThumbnailKind != 0) {
    if (theThumbnail == nullptr) return nullptr;
    uint32_t theWidth = 0, theHeight = 0, thePixelRatioHeight = 1, thePixelRatioWidth = 1;
    uint32_t theWidthMax = aRequest->mThumbnailWidthMax, theHeightMax = aRequest->mThumbnailHeightMax;
    GetThumbnailWidthHeight(aRequest, &theWidth, &theHeight, &theWidthMax, &theHeightMax, &thePixelRatioHeight,
                            &thePixelRatioWidth);
    theFile.reset(GetThumbnail(anItem, aThumbnailKind, theWidth, theHeight, theWidthMax, theHeightMax,
                               thePixelRatioHeight, thePixelRatioWidth, anItem->IsParentalLocked(),
                               !aRequest->mfDoNotUseDefaultThumbnail));
  } else {
    yrCString thePath;
    if (LowerExtensionOf(aRequest->mRequestURI).Equals("ifo")) {
      // Only the companion beside the item's own file; never the item itself in its place.
      thePath = anItem->GetIFOPath(nullptr, true);
      aRequest->mfStreamingIFOURI = true;
      fIFO = true;
    } else {
      FetchIFOURI(anItem, aRequest);
      thePath = anItem->GetPath(nullptr);
    }
    theFile.reset(new yrFile());
    if (thePath.IsEmpty() || !theFile->Open(thePath.c_str(), yrFile::kOpenRead)) return nullptr;
  }
  if (!theFile || !theFile->IsOpen()) return nullptr;

  anItem->Fill(aRequest);
  // Served with the type it is listed with (the stored one stays the stream info's, for its seeker).
  const char* theServed = mMimeTypes.Served(aRequest->mMimeType.c_str(), anItem->GetExtension());
  if (theServed != aRequest->mMimeType.c_str()) aRequest->mMimeType = theServed;
  aRequest->mFileSize = theFile->GetLength();
  if (fIFO) {
    aRequest->mMimeType = "application/octet-stream";
    aRequest->mDLNAInfo.Empty();
  } else if (theThumbnail != nullptr) {
    aRequest->mDLNAInfo = theThumbnail->mProfile;
    aRequest->mMimeType = theThumbnail->mMimeType;
    aRequest->mfThumbnailOrTranscoded = true;
    // A thumbnail is a picture with a length, even of a live source.
    anItem->SetUInt32("lv", 0);
    aRequest->mLive = 0;
    // The stream describes the picture, not the media it shows: its own size, type and profile, and no
    // duration or bit rate, so that its length, its pacing and the choice of a time seeker never follow
    // the video's figures.
    anItem->SetUInt64("fs", aRequest->mFileSize);
    anItem->SetString("mt", theThumbnail->mMimeType);
    anItem->SetString("dl", theThumbnail->mProfile);
    anItem->Remove("du");
    anItem->Remove("br");
  }
  if (!theFile->Seek(0, yrFile::kSeekSet)) return nullptr;
  return theFile.release();
}

void TamarelRP::GetThumbnailWidthHeight(const CDSRPRequestInfo* aRequest, uint32_t* aWidth, uint32_t* aHeight,
                                        uint32_t* aWidthMax, uint32_t* aHeightMax, uint32_t* aPixelRatioHeight,
                                        uint32_t* aPixelRatioWidth) {
  *aWidth = 0;
  *aHeight = 0;
  *aPixelRatioHeight = 1;
  *aPixelRatioWidth = 1;
  const struct {
    const char* mKey;
    uint32_t* mValue;
  } kValues[] = {{"wmax", aWidthMax}, {"hmax", aHeightMax},        {"w", aWidth},
                 {"h", aHeight},      {"pxh", aPixelRatioHeight}, {"pxw", aPixelRatioWidth}};
  // A value that is not a plain 32-bit decimal number counts as absent, never as a wrapped one.
  if (aRequest->mOriginalURI != nullptr) {
    for (const auto& theValue : kValues) {
      yrCString theText;
      uint32_t theNumber = 0;
      if (aRequest->mOriginalURI->GetQueryValue(theValue.mKey, &theText) && ParseUInt32(theText, &theNumber))
        *theValue.mValue = theNumber;
    }
  }
  for (uint32_t* theMax : {aWidthMax, aHeightMax}) *theMax = *theMax == 0 ? kThumbnailSizeDefault : Clamped(*theMax);
  for (uint32_t* theSize : {aWidth, aHeight})
    if (*theSize != 0) *theSize = Clamped(*theSize);
}

yrFile* TamarelRP::GetThumbnail(TamarelItemInfo* anItem, int aThumbnailKind, uint32_t aWidth, uint32_t aHeight,
                                uint32_t aWidthMax, uint32_t aHeightMax, uint32_t aPixelRatioHeight,
                                uint32_t aPixelRatioWidth, bool afParentalLocked, bool afUseDefaultProvider) {
  if (mThumbnailProviderManager == nullptr || mFileCacheManager == nullptr) return nullptr;
  ThumbnailInfo theInfo;
  theInfo.mfParentalLocked = afParentalLocked;
  theInfo.mWidth = aWidth;
  theInfo.mHeight = aHeight;
  theInfo.mWidthMax = aWidthMax;
  theInfo.mHeightMax = aHeightMax;
  theInfo.mUniqueID = yrCString::MakeFormat("%llu", static_cast<unsigned long long>(anItem->GetKey()));
  theInfo.mThumbnailID = static_cast<uint32_t>(aThumbnailKind);
  theInfo.mMimeType = anItem->GetString("mt");
  theInfo.mDLNAInfo = anItem->GetString("dl");
  theInfo.mFilePath = yrPathName(anItem->GetPath(nullptr));
  theInfo.mPixelRatioHeight = aPixelRatioHeight;
  theInfo.mPixelRatioWidth = aPixelRatioWidth;
  theInfo.mfFastRescale = mConfig != nullptr && mConfig->GetThumbnailFastRescale();
  // A file of this request's own: requests for the same item run side by side.
  const std::string thePath = yrFile::CreateUnique(mFileCacheManager->GetDirectory().c_str(), "thumb-");
  if (thePath.empty()) return nullptr;
  yrFile* theFile = mThumbnailProviderManager->GetThumbnailFile(&theInfo, thePath.c_str(), afUseDefaultProvider);
  // The open file keeps its bytes; its name goes at once so that nothing is left behind.
  yrFile::Delete(thePath.c_str());
  return theFile;
}

yrStream* TamarelRP::GetThumbnailStream(TamarelItemInfo* anItem, CDSRPRequestInfo* aRequest, int aThumbnailKind) {
  std::unique_ptr<TamarelItemInfo> theItem(anItem);
  if (!theItem || aRequest == nullptr) return nullptr;
  std::unique_ptr<yrFile> theFile(GetMediaFile(theItem.get(), aRequest, aThumbnailKind));
  if (!theFile) return nullptr;
  FetchRequestInfo(aRequest, theItem.get());
  yrStream* theStream = yrFileGetStream(theFile.release(), aRequest->mMimeType, aRequest->mFilePath);
  if (theStream != nullptr) theStream->SetInfo(theItem.release());
  return theStream;
}

void TamarelRP::FetchRequestInfo(CDSRPRequestInfo* aRequest, TamarelItemInfo* anItem) {
  aRequest->mFilePath = anItem->GetFilePath();
  if (aRequest->mFileSize == 0) aRequest->mFileSize = anItem->GetUInt64("fs");
  if (aRequest->mMimeType.IsEmpty()) {
    const yrCString theStored = anItem->GetString("mt", "application/octet-stream");
    aRequest->mMimeType = mMimeTypes.Served(theStored.c_str(), anItem->GetExtension());
  }
  if (aRequest->mDLNAInfo.IsEmpty() && !aRequest->mfStreamingIFOURI) aRequest->mDLNAInfo = anItem->GetString("dl");
  aRequest->mMimeType = FirstLine(aRequest->mMimeType);
  aRequest->mDLNAInfo = FirstLine(aRequest->mDLNAInfo);
  yrProtocolInfoBuilder theBuilder;
  theBuilder.mFileName = yrPathName(aRequest->mFilePath).GetFileName();
  theBuilder.mProtocol = "http-get";
  theBuilder.mMimeType = aRequest->mMimeType;
  theBuilder.mDLNAInfo = aRequest->mDLNAInfo;
  theBuilder.mfTranscoded = aRequest->mfThumbnailOrTranscoded;
  theBuilder.mLive = anItem->GetUInt32("lv") != 0;
  theBuilder.mfSupportByteSeek = (anItem->GetUInt32("hr") & kHTTPRestriction_NoByteSeek) == 0;
  // The server asks for the local path before the stream: the same request comes here twice.
  if (aRequest->mDLNAProtocolInfo != nullptr) yrDLNAProtocolInfo_Delete(aRequest->mDLNAProtocolInfo);
  aRequest->mDLNAProtocolInfo = CDS_GetDLNAProtocolInfoEx(mCDSHandler, &aRequest->mIPInfo, &theBuilder, 2);
  if (aRequest->mDLNAProtocolInfo != nullptr && aRequest->mfThumbnailOrTranscoded)
    yrDLNAProtocolInfo_SetSNIncreasing(aRequest->mDLNAProtocolInfo, 1, 1);
}

void TamarelRP::FetchIFOURI(TamarelItemInfo* anItem, CDSRPRequestInfo* aRequest) {
  if (!aRequest->mfGetIFOURI || anItem->GetUInt32("hi") == 0) return;
  yrURI theURI(aRequest->mRequestURI.c_str());
  yrCString thePath = theURI.GetPath();
  const size_t theDot = ExtensionDot(thePath);
  if (theDot != yrCString::npos) thePath.Truncate(theDot);
  thePath += ".ifo";
  TamarelResourceInfoPtr theInfo(CDSRPResourceInfo_New(nullptr));
  if (!theInfo) return;
  yrPropertyList_SetString(theInfo->mPropertyList, kCDSTag_URI, thePath.c_str());
  theInfo->mIPInfo = aRequest->mIPInfo;
  theInfo->mGenerateURIMode = kGenerateURI_HTTP;
  aRequest->mIFOURI = FirstLine(mRPHelper->DoGetURIStr(theInfo.get()));
}

yrCString TamarelRP::GetLocalFileFullPath(CDSRPRequestInfo* aRequest) {
  int theKind = 0;
  std::unique_ptr<TamarelItemInfo> theItem(GetInfo(aRequest, &theKind));
  // A thumbnail is made on request: it has no file of its own to point at.
  if (!theItem || theKind != 0) return yrCString();
  if (LowerExtensionOf(aRequest->mRequestURI).Equals("ifo")) {
    if (theItem->GetIFOPath(nullptr, true).IsEmpty()) return yrCString();
    aRequest->mfStreamingIFOURI = true;
    aRequest->mMimeType = "application/octet-stream";
  } else {
    theItem->GetPath(nullptr);
  }
  FetchRequestInfo(aRequest, theItem.get());
  return aRequest->mFilePath;
}
