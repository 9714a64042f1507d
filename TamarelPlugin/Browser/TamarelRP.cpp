// Resources of the plug-in's objects.
#include "TamarelRP.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CDSCallbacks.h"
#include "CDSPluginBases.h"
#include "SubtitleFileParser.h"
#include "TamarelBrowserView.h"
#include "TamarelConfig.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "TamarelItemInfo.h"
#include "TamarelPlaylistParser.h"
#include "TamarelRPCommon.h"
#include "TamarelRPHelper.h"
#include "yrDLNAProtocolInfo.h"
#include "yrLog.h"
#include "yrSQLiteDB.h"
#include "yrThumbnail.h"

namespace {

constexpr int kLogModule = 40;
constexpr int kRelationType_Subtitle = 5;

// Media tags a thumbnail or subtitle copy must not inherit from the item.
constexpr const char* kSubtitleDroppedTags[] = {kCDSTag_Duration, kCDSTag_ColorDepth, kCDSTag_Bitrate,
                                                kCDSTag_SampleFrequency, kCDSTag_BitsPerSample, kCDSTag_AudioChannels,
                                                kCDSTag_MediaSize, kCDSTag_URI, kCDSTag_IFOURI, kCDSTag_ProtocolInfo,
                                                kCDSTag_Width, kCDSTag_Height, kCDSTag_OwnMedia};
constexpr const char* kThumbnailDroppedTags[] = {kCDSTag_Duration, kCDSTag_ColorDepth, kCDSTag_Bitrate,
                                                 kCDSTag_SampleFrequency, kCDSTag_BitsPerSample, kCDSTag_AudioChannels,
                                                 kCDSTag_MediaSize, kCDSTag_URI, kCDSTag_IFOURI, kCDSTag_ProtocolInfo,
                                                 kCDSTag_Protection, kCDSTag_Live, kCDSTag_FullProtocolInfo,
                                                 kCDSTag_OwnMedia};
// The item's own file: listed first whatever type it is served with.
constexpr yrPropertyEntry kOwnMediaEntry = {kCDSTag_OwnMedia, nullptr, 1, kyrProperty_UInt32};

using ResourceInfoPtr = TamarelResourceInfoPtr;

void SetString(CDSRPResourceInfo* anInfo, const char* aTag, const char* aText) {
  yrPropertyList_SetString(anInfo->mPropertyList, aTag, aText);
}
// "<aHead><aMiddle><aTail>", joined on the stack when it fits.
class JoinedText {
public:
  JoinedText(const char* aHead, const char* aMiddle, const char* aTail) {
    const size_t theLengths[] = {strlen(aHead), strlen(aMiddle), strlen(aTail)};
    const size_t theLength = theLengths[0] + theLengths[1] + theLengths[2];
    if (theLength >= sizeof(mStack)) {
      mHeap.resize(theLength + 1);
      mText = &mHeap[0];
    }
    char* p = mText;
    memcpy(p, aHead, theLengths[0]);
    memcpy(p += theLengths[0], aMiddle, theLengths[1]);
    memcpy(p += theLengths[1], aTail, theLengths[2]);
    mText[theLength] = '\0';
  }
  JoinedText(const JoinedText&) = delete;
  JoinedText& operator=(const JoinedText&) = delete;
  const char* c_str() const { return mText; }

private:
  char mStack[256];
  std::string mHeap;
  char* mText = mStack;
};
void SetUInt32(CDSRPResourceInfo* anInfo, const char* aTag, uint32_t aValue) {
  yrPropertyList_SetUInt32(anInfo->mPropertyList, aTag, aValue);
}

// The row's columns read for its resources, found once per cursor (by index in kRowColumns).
const char* const kRowColumns[] = {"Name", "Relations"};
enum RowColumn { kRowCol_Name, kRowCol_Relations };

int RowColumnIndex(const yrSQLiteResultCursor* aCursor, RowColumn aColumn) {
  return aCursor->GetColumnList(kRowColumns, sizeof(kRowColumns) / sizeof(kRowColumns[0]))[aColumn];
}

bool RowNumber(yrSQLiteResultCursor* aCursor, RowColumn aColumn, uint32_t* aValue) {
  int64_t theValue = 0;
  if (!aCursor->GetInt64NotNullAt(RowColumnIndex(aCursor, aColumn), &theValue)) return false;
  *aValue = static_cast<uint32_t>(theValue);
  return true;
}

// The thumbnail resources of one answer's first row with thumbnails, kept to be copied for the rows
// after it: every thumbnail of an answer has the same tags but its URI (the item's own tags are dropped
// or replaced, the request's address and the kinds' profiles are the same). What the resources would
// take from an item besides is tested before a copy is used.
struct ThumbnailTemplates {
  ThumbnailTemplates() = default;
  ThumbnailTemplates(const ThumbnailTemplates&) = delete;
  ThumbnailTemplates& operator=(const ThumbnailTemplates&) = delete;
  ~ThumbnailTemplates() {
    for (auto& theKind : mKinds) yrPropertyList_Delete(theKind.first);
  }
  bool mfTried = false;  // a first row was built: with no usable copy, every row is built
  uint32_t mFlags = 0;
  uint32_t mNoByteSeek = 0;
  // Per thumbnail kind built, in order: the resource's tags and its URI before the path.
  std::vector<std::pair<yrPropertyList*, std::string>> mKinds;
};

// A protocolInfo the server made for a row, by what it was made from: the rows of one kind of file get
// the same one.
struct ProtocolInfoMade {
  std::string mProtocol;
  std::string mMimeType;
  std::string mDLNAInfo;
  bool mfTranscoded = false;
  bool mfByteSeek = true;
  std::unique_ptr<yrDLNAProtocolInfo, void (*)(yrDLNAProtocolInfo*)> mInfo{nullptr, &yrDLNAProtocolInfo_Delete};
};
constexpr size_t kProtocolInfosMade = 8;

// What the rows of one answer share of their resources (the answer's path cache holds it).
struct AnswerResources {
  ThumbnailTemplates mThumbnails;
  // Whether the server has a media mapper (-1: not asked yet): its entries go by a file's name, and then
  // the protocolInfos made are not shared between files.
  int mMapper = -1;
  std::vector<ProtocolInfoMade> mProtocolInfos;
};

AnswerResources* Answer(TamarelPathCache* aPathCache) {
  if (aPathCache == nullptr) return nullptr;
  if (!aPathCache->mResources) aPathCache->mResources = std::make_shared<AnswerResources>();
  return static_cast<AnswerResources*>(aPathCache->mResources.get());
}

}  // namespace

// How a row's thumbnails are made, decided from its resource info before the info's list may go to
// the row's own resource.
struct TamarelThumbnailPlan {
  uint32_t mFlags = 0;  // the kinds to make; 0: none
  uint32_t mWidth = 0;  // the size they are served at
  uint32_t mHeight = 0;
  uint32_t mNoByteSeek = 0;
  ThumbnailTemplates* mTemplates = nullptr;  // to copy from (mfCopies) or to fill from this row
  bool mfCopies = false;                     // copies of the answer's templates: the info is not read
};

namespace {

// Tags of an item that reach a thumbnail resource when present (a specific port, uploads, track totals,
// extra attributes): an item with any of them has its thumbnails built.
bool HasThumbnailSensitiveTags(const yrPropertyList* aList) {
  for (const char* theTag : {"port", kCDSTag_ResumeUpload, kCDSTag_DLNATrackTotal})
    if (CDSTag_GetUInt32(aList, theTag) != 0) return true;
  if (CDSTag_GetString(aList, kCDSTag_ImportURI)[0] != '\0') return true;
  for (const char* theTag : {kCDSTag_UploadedSize, "?n0", "?v0"})
    if (yrPropertyList_Has(aList, theTag) != 0) return true;
  return false;
}

// The characters a URI path keeps as they are: a path of only these is its own escaped form.
bool IsPlainURIPath(const char* aText) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(aText); *p != '\0'; ++p) {
    const unsigned char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-._~/", c) != nullptr))
      return false;
  }
  return aText[0] != '/';
}

// The size a thumbnail is served at, as the generator makes it: a picture's own size (turned upright as
// its EXIF orientation says, as the generator turns it) brought within the default box (a request
// without sizes of its own); a default picture, which every other item's thumbnail is unless a picture
// of unknown size stands for it, is the box itself.
void ThumbnailSize(const yrPropertyList* anItem, uint32_t anOrientation, uint32_t* aWidth, uint32_t* aHeight) {
  ThumbnailInfo theRequest;
  *aWidth = 0;
  *aHeight = 0;
  uint32_t theWidth = CDSTag_GetUInt32(anItem, kCDSTag_Width), theHeight = CDSTag_GetUInt32(anItem, kCDSTag_Height);
  if (anOrientation >= 5 && anOrientation <= 8) std::swap(theWidth, theHeight);
  if (strncmp(CDSTag_GetString(anItem, kCDSTag_MimeType), "image/", 6) != 0 ||
      !GetThumbnailFinalSize(&theRequest, theWidth, theHeight, aWidth, aHeight))
    GetThumbnailFinalSize(&theRequest, 0xFFFFFFFFu, 0xFFFFFFFFu, aWidth, aHeight);
}

std::string ThumbnailPath(const TamarelThumbnailKind& aKind, const char* anObjectID) {
  std::string thePath(aKind.mPrefix);
  thePath += anObjectID;
  thePath += aKind.mExtension;
  return thePath;
}

yrCString RowText(yrSQLiteResultCursor* aCursor, const char* aColumn) {
  const char* theText = nullptr;
  return aCursor->GetTextNotNull(aColumn, &theText) ? yrCString(theText) : yrCString();
}

}  // namespace

TamarelRP::TamarelRP(CDSHandler aCDSHandler, yrPropertyList* anEnvironmentInfo, TamarelRPHelper* aRPHelper)
    : mRPHelper(aRPHelper), mCDSHandler(aCDSHandler), mEnvironmentInfo(anEnvironmentInfo), mMimeTypes(anEnvironmentInfo) {}

void TamarelRP::Setup(TamarelDataBaseCalls* aDataBase, TamarelConfig* aConfig, TamarelBrowser* aBrowser,
                      yrThumbnailProviderManager* aThumbnailProviderManager, yrFileCacheManager* aFileCacheManager) {
  mDataBase = aDataBase;
  mConfig = aConfig;
  mBrowser = aBrowser;
  mThumbnailProviderManager = aThumbnailProviderManager;
  mFileCacheManager = aFileCacheManager;
  mfThumbnailEnabled = aConfig == nullptr || aConfig->GetThumbnailEnable();
}

void TamarelRP::FetchProtocolInfo(CDSRPResourceInfo* anInfo, TamarelPathCache* aPathCache,
                                  const TamarelResourceSource* aSource) {
  yrPropertyList* theList = anInfo->mPropertyList;
  AnswerResources* theAnswer = Answer(aPathCache);
  // Shared within the answer only what the server makes from these tags alone: a new protocolInfo, not
  // one the info holds already, and not for a live item (whose sizes the server resets).
  if (theAnswer == nullptr ||
      (aSource != nullptr ? aSource->mfLive
                          : CDSTag_GetProtocolInfo(theList) != nullptr || CDSTag_GetUInt32(theList, kCDSTag_Live) != 0)) {
    CDS_FetchDLNAProtocolInfoEx(mCDSHandler, &anInfo->mIPInfo, theList, 0);
    return;
  }
  const bool fTranscoded = aSource == nullptr && CDSTag_GetUInt32(theList, kCDSTag_Transcoded) != 0;
  if (!fTranscoded) {
    if (theAnswer->mMapper < 0) {
      void* theMapper = nullptr;
      theAnswer->mMapper = yrPropertyList_GetPointer(mEnvironmentInfo, "DLNAMediaMapper", &theMapper) != 0 && theMapper != nullptr;
    }
    if (theAnswer->mMapper != 0) {
      CDS_FetchDLNAProtocolInfoEx(mCDSHandler, &anInfo->mIPInfo, theList, 0);
      return;
    }
  }
  const char* theProtocol = aSource != nullptr ? "" : CDSTag_GetString(theList, kCDSTag_ProtocolInfo);
  const char* theMimeType = aSource != nullptr ? aSource->mMimeType : CDSTag_GetString(theList, kCDSTag_MimeType);
  const char* theDLNAInfo = aSource != nullptr ? aSource->mDLNAInfo : CDSTag_GetString(theList, kCDSTag_DLNAInfo);
  const bool fByteSeek = aSource != nullptr ? aSource->mfByteSeek : CDSTag_GetUInt32(theList, kCDSTag_NoByteSeek) == 0;
  for (const ProtocolInfoMade& theMade : theAnswer->mProtocolInfos) {
    if (theMade.mfTranscoded != fTranscoded || theMade.mfByteSeek != fByteSeek || theMade.mMimeType != theMimeType ||
        theMade.mDLNAInfo != theDLNAInfo || theMade.mProtocol != theProtocol)
      continue;
    CDSTag_SetProtocolInfo(theList, yrDLNAProtocolInfo_Duplicate(theMade.mInfo.get()));
    return;
  }
  if (theAnswer->mProtocolInfos.size() >= kProtocolInfosMade) {
    CDS_FetchDLNAProtocolInfoEx(mCDSHandler, &anInfo->mIPInfo, theList, 0);
    return;
  }
  // The texts are the list's: copied before the server changes it.
  ProtocolInfoMade theMade;
  theMade.mProtocol = theProtocol;
  theMade.mMimeType = theMimeType;
  theMade.mDLNAInfo = theDLNAInfo;
  theMade.mfTranscoded = fTranscoded;
  theMade.mfByteSeek = fByteSeek;
  CDS_FetchDLNAProtocolInfoEx(mCDSHandler, &anInfo->mIPInfo, theList, 0);
  const yrDLNAProtocolInfo* theInfo = CDSTag_GetProtocolInfo(theList);
  if (theInfo == nullptr) return;
  theMade.mInfo.reset(yrDLNAProtocolInfo_Duplicate(theInfo));
  if (theMade.mInfo) theAnswer->mProtocolInfos.push_back(std::move(theMade));
}

void TamarelRP::GetResources(CDSResourceList* aList, yrSQLiteResultCursor* aCursor, TamarelObjectLocator* aLocator,
                             const CDSQueryInfo* aQuery, const IPRequestInfo* anIPInfo, const char* anObjectID,
                             uint32_t, TamarelPathCache* aPathCache) {
  yrLogTimingScope theTiming(kyrLog_Debug, kLogModule, "GetResources");
  ResourceInfoPtr theInfo(CDSRPResourceInfo_New(aQuery));
  if (!theInfo) return;
  if (anIPInfo != nullptr) theInfo->mIPInfo = *anIPInfo;
  TamarelItemInfo theItem(mDataBase, aLocator, aCursor, true);

  if (aLocator->mfContainer || aLocator->mfPlaylist) {
    const bool theAlbumArt =
        aLocator->mMediaClass != nullptr && yrCString(aLocator->mMediaClass).StartsWith("container.album.musicAlbum");
    if (theAlbumArt && aLocator->mfDynamicContainer) theItem.SetThumbnailFlags(3);
    const bool theDynamic = aLocator->mfContainer &&
                            (aLocator->HasMarker("MY") || aLocator->HasMarker("MM") || aLocator->HasMarker("YD")) &&
                            aLocator->mRootID != kContainer_MyPlaylists_ID;
    const bool theStored =
        aLocator->mfPlaylist && (aLocator->HasMarker("MY") || aLocator->HasMarker("AL") || aLocator->HasMarker("YD"));
    const bool theM3U = mConfig != nullptr && mConfig->GenerateM3U();
    const bool theDIDLV = mConfig != nullptr && mConfig->GenerateDIDLV();
    if ((theDynamic || theStored) && (theM3U || theDIDLV)) {
      const uint32_t theTracks = TamarelDynamicContentPlaylistParser::GetTrackCount(
          mDataBase, theStored ? aLocator->mID : 0, aLocator->HasMarker("MY") ? aLocator->mID : 0,
          aLocator->mMediaType, aLocator->mMediaAttribute, aLocator->mName.c_str());
      if (theTracks != 0) {
        if (theM3U)
          GeneratePlaylistResources(aList, theInfo.get(), anObjectID, theItem.IsParentalLocked(), ".m3u",
                                    "audio/x-mpegurl", nullptr, -1);
        if (theDIDLV)
          GeneratePlaylistResources(aList, theInfo.get(), anObjectID, theItem.IsParentalLocked(), ".didlv",
                                    "text/xml", "DLNA.ORG_PN=DIDL_V", theTracks);
      }
    }
    if (theAlbumArt) GenerateThumbnailResources(aList, theInfo.get(), &theItem, anObjectID, aPathCache);
    return;
  }

  const bool theIsUploading = theItem.IsUploading();
  const bool thePlaySingle = theItem.IsPlaySingle();
  // The object's own ID, or for play single the ID of the item it plays.
  yrCString thePlaySingleID;
  const char* theResourceID = anObjectID != nullptr ? anObjectID : "";
  if (thePlaySingle) {
    thePlaySingleID = GetPlaySingleObjectID(aCursor, aLocator);
    theResourceID = thePlaySingleID.c_str();
  }
  if (theResourceID[0] == '\0') return;

  TamarelResourceSource theSource;
  bool theFilled = false;
  if (theIsUploading) {
    theFilled = theItem.Fill(theInfo.get(), &theSource, &kOwnMediaEntry, 1);
    uint64_t theUploaded = 0;
    if (mDataBase == nullptr || !mDataBase->FetchUploadedSize(aLocator->mObjectIDStr.c_str(), &theUploaded))
      theUploaded = theItem.GetUploadedSize();
    yrPropertyList_SetUInt64(theInfo->mPropertyList, kCDSTag_UploadedSize, theUploaded);
    SetString(theInfo.get(), kCDSTag_ImportURI, theResourceID);
    if (theItem.HasIFO()) SetString(theInfo.get(), kCDSTag_IFOURI, "");
    if (CDSTag_GetUInt64(theInfo->mPropertyList, kCDSTag_MediaSize) < theUploaded)
      yrPropertyList_SetUInt64(theInfo->mPropertyList, kCDSTag_MediaSize, theUploaded);
    if (theItem.IsParentalLocked()) SetString(theInfo.get(), kCDSTag_Protection, kCDSResource_MD5LockMarker);
  } else {
    // After the item's tags, in the same change: its mark as the item's own, "<id>.<ext>", the IFO's
    // "<id>.ifo" when there is one, the file name and the lock.
    const JoinedText theURI(theResourceID, ".", theItem.GetExtension());
    const bool theIFO = theItem.HasIFO();
    const JoinedText theIFOURI(theIFO ? theResourceID : "", theIFO ? ".ifo" : "", "");
    const char* theName = nullptr;
    if (!aCursor->GetTextNotNullAt(RowColumnIndex(aCursor, kRowCol_Name), &theName) || theName == nullptr) theName = "";
    yrPropertyEntry theMore[5];
    uint32_t theCount = 0;
    theMore[theCount++] = kOwnMediaEntry;
    theMore[theCount++] = {kCDSTag_URI, theURI.c_str(), 0, kyrProperty_String};
    if (theIFO) theMore[theCount++] = {kCDSTag_IFOURI, theIFOURI.c_str(), 0, kyrProperty_String};
    theMore[theCount++] = {kCDSTag_FileName, theName, 0, kyrProperty_String};
    if (theItem.IsParentalLocked()) theMore[theCount++] = {kCDSTag_Protection, kCDSResource_MD5LockMarker, 0, kyrProperty_String};
    theFilled = theItem.Fill(theInfo.get(), &theSource, theMore, theCount);
  }
  if (theFilled) {
    // The type renderers are told, as the item is served: the stored one renamed or the user's line.
    const char* theServed = mMimeTypes.Served(theSource.mMimeType, theItem.GetExtension());
    if (theServed != theSource.mMimeType) {
      SetString(theInfo.get(), kCDSTag_MimeType, theServed);
      theSource.mMimeType = theServed;
    }
  }
  const bool theAudio = aLocator->mMediaType == kMediaType_Audio;
  if (thePlaySingle) {
    SetString(theInfo.get(), kCDSTag_ObjectID, theResourceID);
    theInfo->mGenerateURIMode = static_cast<CDSRP_GenerateURIMode>(
        theAudio ? (kGenerateURI_PlaySingle_HTTP | kGenerateURI_PlaySingle_RTSP) : kGenerateURI_PlaySingle_HTTP);
  } else {
    theInfo->mGenerateURIMode =
        static_cast<CDSRP_GenerateURIMode>(theAudio ? (kGenerateURI_HTTP | kGenerateURI_RTSP) : kGenerateURI_HTTP);
  }
  FetchProtocolInfo(theInfo.get(), aPathCache, theFilled ? &theSource : nullptr);
  // What the thumbnails and subtitles take from the info is settled first: when they read no more of
  // it, the row's resource takes the info's list rather than a copy of it.
  const bool theMore = !theIsUploading && !thePlaySingle;
  const bool theThumbnails = theMore && aLocator->mMediaType >= kMediaType_Image && aLocator->mMediaType <= kMediaType_Video;
  TamarelThumbnailPlan thePlan;
  if (theThumbnails) PlanThumbnails(aList, theInfo.get(), &theItem, anObjectID, aPathCache, &thePlan);
  uint32_t theRelations = 0;
  const bool theSubtitles = theMore && RowNumber(aCursor, kRowCol_Relations, &theRelations) && theRelations != 0;
  theInfo->mfListToLastResource = (theSubtitles || (thePlan.mFlags != 0 && !thePlan.mfCopies)) ? 0 : 1;
  mRPHelper->DoBuildResourceList(aList, theInfo.get());
  if (!theMore) return;

  if (theThumbnails) MakeThumbnails(aList, theInfo.get(), &theItem, anObjectID, aPathCache, thePlan);
  if (theSubtitles) {
    ResourceInfoPtr theCopy(CDSRPResourceInfo_Duplicate(theInfo.get()));
    if (!theCopy) return;
    for (const char* theTag : kSubtitleDroppedTags) yrPropertyList_Remove(theCopy->mPropertyList, theTag);
    AddSubtitleResources(aList, theCopy.get(), &theItem, aLocator);
  }
}

void TamarelRP::GeneratePlaylistResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo, const char* anObjectID,
                                          bool afParentalLock, const char* anExtension, const char* aMimeType,
                                          const char* aProfileName, int64_t aTrackCount) {
  const yrCString theURI = yrCString(anObjectID) + anExtension;
  if (aTrackCount != -1) SetUInt32(anInfo, kCDSTag_DLNATrackTotal, static_cast<uint32_t>(aTrackCount));
  SetString(anInfo, kCDSTag_MimeType, aMimeType);
  SetString(anInfo, kCDSTag_URI, theURI.c_str());
  if (aProfileName != nullptr) SetString(anInfo, kCDSTag_DLNAInfo, aProfileName);
  if (afParentalLock) SetString(anInfo, kCDSTag_Protection, kCDSResource_MD5LockMarker);
  anInfo->mGenerateURIMode = kGenerateURI_HTTP;
  mRPHelper->DoBuildResourceList(aList, anInfo);
}

void TamarelRP::GenerateThumbnailResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo,
                                           TamarelItemInfo* anItemInfo, const char* anObjectID,
                                           TamarelPathCache* aPathCache) {
  TamarelThumbnailPlan thePlan;
  PlanThumbnails(aList, anInfo, anItemInfo, anObjectID, aPathCache, &thePlan);
  MakeThumbnails(aList, anInfo, anItemInfo, anObjectID, aPathCache, thePlan);
}

void TamarelRP::PlanThumbnails(CDSResourceList* aList, const CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                               const char* anObjectID, TamarelPathCache* aPathCache, TamarelThumbnailPlan* aPlan) {
  *aPlan = TamarelThumbnailPlan();
  // No copy of the resource for an item without thumbnails.
  const uint32_t theFlags = anItemInfo->GetThumbnailFlags();
  if (!mfThumbnailEnabled || theFlags == 0) return;
  aPlan->mFlags = theFlags;
  ThumbnailSize(anInfo->mPropertyList, anItemInfo->GetOrientation(), &aPlan->mWidth, &aPlan->mHeight);
  aPlan->mNoByteSeek = CDSTag_GetUInt32(anInfo->mPropertyList, kCDSTag_NoByteSeek);
  if ((aList == nullptr) || (aPathCache == nullptr) || !IsPlainURIPath(anObjectID) ||
      HasThumbnailSensitiveTags(anInfo->mPropertyList))
    return;
  ThumbnailTemplates* theTemplates = &Answer(aPathCache)->mThumbnails;
  if (theTemplates->mfTried && !theTemplates->mKinds.empty() && (theTemplates->mFlags == theFlags) &&
      (theTemplates->mNoByteSeek == aPlan->mNoByteSeek)) {
    aPlan->mTemplates = theTemplates;
    aPlan->mfCopies = true;
    return;
  }
  if (!theTemplates->mfTried) aPlan->mTemplates = theTemplates;  // one try per answer
}

void TamarelRP::MakeThumbnails(CDSResourceList* aList, CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                               const char* anObjectID, TamarelPathCache* aPathCache, const TamarelThumbnailPlan& aPlan) {
  const uint32_t theFlags = aPlan.mFlags;
  if (theFlags == 0) return;
  ThumbnailTemplates* theTemplates = aPlan.mTemplates;
  if (aPlan.mfCopies) {
    size_t theIndex = 0;
    std::string theURI;
    for (const TamarelThumbnailKind& theKind : kTamarelThumbnailKinds) {
      if ((theFlags & theKind.mBit) == 0) continue;
      const auto& theTemplate = theTemplates->mKinds[theIndex++];
      // A resource made straight as a copy of the template's tags.
      CDSRPResourceInfo theSource = {};
      theSource.mPropertyList = theTemplate.first;
      CDSResource* theResource = CDSResource_New(aList, &theSource);
      if (theResource == nullptr) return;
      theURI.assign(theTemplate.second);
      theURI += theKind.mPrefix;
      theURI += anObjectID;
      theURI += theKind.mExtension;
      yrPropertyList_SetString(theResource->mPropertyList, kCDSTag_URI, theURI.c_str());
      yrPropertyList_SetUInt32(theResource->mPropertyList, kCDSTag_Width, aPlan.mWidth);
      yrPropertyList_SetUInt32(theResource->mPropertyList, kCDSTag_Height, aPlan.mHeight);
    }
    return;
  }
  ResourceInfoPtr theCopy(CDSRPResourceInfo_Duplicate(anInfo));
  if (!theCopy) return;
  for (const char* theTag : kThumbnailDroppedTags) yrPropertyList_Remove(theCopy->mPropertyList, theTag);
  CDSResource* const theBefore = (aList != nullptr) ? aList->mFirstResource : nullptr;
  AddThumbnailResources(aList, theCopy.get(), anItemInfo, anObjectID, aPathCache);
  if (theTemplates == nullptr) return;
  theTemplates->mfTried = true;
  theTemplates->mFlags = theFlags;
  theTemplates->mNoByteSeek = aPlan.mNoByteSeek;
  // The new resources are in front of the old ones, the last kind first: one each, with its URI ending
  // in its own path, or no copies for this answer.
  std::vector<std::pair<yrPropertyList*, std::string>> theKinds;
  CDSResource* theResource = aList->mFirstResource;
  bool theUsable = true;
  for (auto theKind = std::rbegin(kTamarelThumbnailKinds); theKind != std::rend(kTamarelThumbnailKinds); ++theKind) {
    if ((theFlags & theKind->mBit) == 0) continue;
    if ((theResource == nullptr) || (theResource == theBefore)) {
      theUsable = false;
      break;
    }
    const std::string thePath = ThumbnailPath(*theKind, anObjectID);
    const char* theURI = CDSTag_GetString(theResource->mPropertyList, kCDSTag_URI);
    const size_t theLength = strlen(theURI);
    if ((theLength < thePath.size()) || (thePath.compare(0, std::string::npos, theURI + theLength - thePath.size()) != 0)) {
      theUsable = false;
      break;
    }
    theKinds.emplace_back(yrPropertyList_Duplicate(theResource->mPropertyList),
                          std::string(theURI, theLength - thePath.size()));
    theResource = theResource->mNextResource;
  }
  if (theUsable && (theResource != theBefore)) theUsable = false;
  std::reverse(theKinds.begin(), theKinds.end());
  for (auto& theKind : theKinds) {
    if (theKind.first == nullptr) theUsable = false;
    if (theUsable) {
      theTemplates->mKinds.push_back(theKind);
    } else {
      yrPropertyList_Delete(theKind.first);
    }
  }
  if (!theUsable) {
    for (auto& theKind : theTemplates->mKinds) yrPropertyList_Delete(theKind.first);
    theTemplates->mKinds.clear();
  }
}

void TamarelRP::AddThumbnailResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                                      const char* anObjectID, TamarelPathCache*) {
  const uint32_t theFlags = anItemInfo->GetThumbnailFlags();
  if (theFlags == 0 || !mfThumbnailEnabled) return;
  anInfo->mGenerateURIMode = kGenerateURI_HTTP;
  uint32_t theWidth = 0, theHeight = 0;
  ThumbnailSize(anInfo->mPropertyList, anItemInfo->GetOrientation(), &theWidth, &theHeight);
  SetUInt32(anInfo, kCDSTag_Width, theWidth);
  SetUInt32(anInfo, kCDSTag_Height, theHeight);
  SetUInt32(anInfo, kCDSTag_Transcoded, 1);
  SetString(anInfo, kCDSTag_Protection, "");
  for (const TamarelThumbnailKind& theKind : kTamarelThumbnailKinds) {
    if ((theFlags & theKind.mBit) == 0) continue;
    const yrCString theURI = yrCString(theKind.mPrefix) + anObjectID + theKind.mExtension;
    SetString(anInfo, kCDSTag_URI, theURI.c_str());
    SetUInt32(anInfo, kCDSTag_ColorDepth, theKind.mColorDepth);
    SetString(anInfo, kCDSTag_MimeType, theKind.mMimeType);
    SetString(anInfo, kCDSTag_DLNAInfo, theKind.mProfile);
    FetchProtocolInfo(anInfo);
    yrDLNAProtocolInfo* theProtocolInfo = CDSTag_GetProtocolInfo(anInfo->mPropertyList);
    if (theProtocolInfo != nullptr) yrDLNAProtocolInfo_SetSNIncreasing(theProtocolInfo, 1, 1);
    mRPHelper->DoBuildResourceList(aList, anInfo);
  }
}

void TamarelRP::AddSubtitleResources(CDSResourceList* aList, CDSRPResourceInfo* anInfo, TamarelItemInfo* anItemInfo,
                                     const TamarelObjectLocator* aLocator) {
  if (mDataBase == nullptr || mDataBase->GetDB() == nullptr) return;
  // Kept between rows and answers: only the item's key changes.
  // The columns by their places in the statement: key, label, metadata.
  enum : unsigned { kKeyColumn = 0, kLabelColumn = 1, kMetaDataColumn = 2 };
  auto theCursor = yrSQLiteQuery::ExecuteCursorBound(
      mDataBase->GetDB(), nullptr, {static_cast<int64_t>(anItemInfo->GetKey()), kRelationType_Subtitle},
      "SELECT M.MediaKey SKey, M.Title SLabel, M.MetaData SMetaData FROM MediaItem M, MediaRelation R WHERE "
      "R.MediaKey = ?1 AND R.RelatedKey = M.MediaKey AND R.RelatedType = ?2");
  if (!theCursor) return;
  anInfo->mGenerateURIMode = kGenerateURI_HTTP;
  TamarelObjectLocator theLocator(*aLocator);
  while (theCursor->Next()) {
    yrMediaInfo theSubtitle;
    const char* theMetaData = theCursor->GetField(kMetaDataColumn);
    if (theMetaData != nullptr) theSubtitle.DeserializeValues(theMetaData);  // the label is a column
    theLocator.mID = theCursor->GetField_RowID(kKeyColumn);
    TamarelHelper::FetchItemObjectID(&theLocator);
    const yrCString theURI = TamarelHelper::FormatCString("%s.%s", theLocator.mObjectIDStr.c_str(),
                                                          theSubtitle.GetString("fe").c_str());
    SetString(anInfo, kCDSTag_URI, theURI.c_str());
    SetString(anInfo, kCDSTag_MimeType,
              mMimeTypes.Served(SubtitleFileParser::GetMimeType(theSubtitle).c_str(), theSubtitle.GetString("fe").c_str()));
    SetString(anInfo, kCDSTag_DLNAInfo, theSubtitle.GetString("dl").c_str());
    FetchProtocolInfo(anInfo);
    const char* theLabel = theCursor->GetField(kLabelColumn);
    SetString(anInfo, "?n0", "subtitleLabel");
    SetString(anInfo, "?v0", theLabel != nullptr ? theLabel : "");
    SetString(anInfo, "?n1", "subtitleType");
    SetString(anInfo, "?v1", theSubtitle.GetString("su").c_str());
    mRPHelper->DoBuildResourceList(aList, anInfo);
  }
}

yrCString TamarelRP::GetPlaySingleObjectID(yrSQLiteResultCursor* aCursor, TamarelObjectLocator* aLocator) {
  if (mDataBase == nullptr || mDataBase->GetDB() == nullptr) return yrCString();
  yrCString theName = RowText(aCursor, "Name");
  const size_t theDot = theName.ReverseFind('.');
  if (theDot != yrCString::npos) theName.Truncate(theDot);
  yruint64 theKey = 0;
  if (!mDataBase->GetDB()->GetUInt64At(&theKey, 0,
                                       "SELECT MediaKey FROM MediaItem WHERE (ParentKey = %llu) AND (Name = %Q);",
                                       static_cast<unsigned long long>(aLocator->mParentID), theName.c_str()) ||
      theKey == 0)
    return yrCString();
  const int64_t theSavedID = aLocator->mID;
  const yrCString theSavedText = aLocator->mObjectIDStr;
  aLocator->mID = static_cast<int64_t>(theKey);
  TamarelHelper::FetchItemObjectID(aLocator);
  const yrCString theResult = aLocator->mObjectIDStr;
  aLocator->mID = theSavedID;
  aLocator->mObjectIDStr = theSavedText;
  return theResult;
}
