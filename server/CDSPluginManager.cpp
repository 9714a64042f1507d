/*
 * Passes queries, configuration actions, path changes, upload operations and local-file lookups on
 * to the browser objects that plug-ins have registered. Two parallel lists hold a browser handle
 * and its library's handler at the same index, so both must change together. The part of an object
 * ID before its first slash selects the browser; a listing of the root instead asks the browsers
 * in list order and joins their items into one window. Plug-ins report through a shared response
 * structure, whose counters HandleQuery turns into one finished, empty or failed answer.
 */
#include "CDSPluginManager.h"

#include <string.h>

#include <memory>

#include "CDSCallbacks.h"
#include "CDSDP.h"
#include "CDSPluginLoader.h"
#include "CDSQuery.h"
#include "CDSRPManager.h"
#include "ContentDirectoryServer.h"
#include "GenericDeviceSOAP.h"
#include "MediaServerConfig.h"
#include "yrLog.h"
#include "yrURI.h"

namespace {

const int kLogModule = 1;

// The root belongs to no single browser, so its metadata is put together here instead of being
// asked from a plug-in.
bool IsRootMetadata(const CDSQueryInfo& q) {
  return q.mQueryType == kCDSQueryType_BrowseMetadata && q.mObjectIDFormat == kCDSObjectIDFormat_Root;
}

}  // namespace

CDSPluginManager::CDSPluginManager(ContentDirectoryServer* aCDS) : mCDS(aCDS) {}

CDSPluginManager::~CDSPluginManager() {
  // Only reports leftovers; the handles are not deleted here.
  if (!mBrowserPluginList.empty())
    yrLogError(kLogModule, "CDSPluginManager: a Browser Plugin has not been unistalled\n");
}

void CDSPluginManager::Add(CDSPluginHandler* aHandler, CDSBrowserHandler aHandle) {
  // The order of registration is the order in which browsers are asked, and so the order of their
  // items in a root listing.
  mBrowserPluginList.push_back(aHandle);
  mPluginHandlerList.push_back(aHandler);
}

void CDSPluginManager::Remove(CDSPluginHandler* aHandler, CDSBrowserHandler aHandle) {
  for (size_t i = 0; i < mBrowserPluginList.size(); ++i) {
    // Handle and handler must both match, so one library cannot remove an entry held under another
    // handler.
    if (mBrowserPluginList[i] != aHandle || mPluginHandlerList[i] != aHandler) continue;
    mBrowserPluginList.erase(mBrowserPluginList.begin() + static_cast<std::ptrdiff_t>(i));
    mPluginHandlerList.erase(mPluginHandlerList.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  yrLogError(kLogModule, "CDSPluginManager: Unable to remove a Browser Plugin\n");
}

// Asks each library for its ID at every look-up; the first match wins. Without a match aHandler is
// left untouched, so callers set it to null beforehand.
CDSBrowserHandler CDSPluginManager::Get(const char* anID, CDSPluginHandler** aHandler) const {
  if (anID == nullptr) return nullptr;
  for (size_t i = 0; i < mBrowserPluginList.size(); ++i) {
    if (strcmp(mPluginHandlerList[i]->GetBrowserPluginID(mBrowserPluginList[i]), anID) != 0) continue;
    if (aHandler != nullptr) *aHandler = mPluginHandlerList[i];
    return mBrowserPluginList[i];
  }
  return nullptr;
}

void CDSPluginManager::RemoveAll(CDSPluginHandler* aHandler) {
  // Runs backwards so that an erasure moves only entries already looked at: erasing index 1 of 3
  // shifts the last one to 1, and the loop goes on at 0.
  for (size_t i = mPluginHandlerList.size(); i-- > 0;) {
    if (mPluginHandlerList[i] != aHandler) continue;
    mBrowserPluginList.erase(mBrowserPluginList.begin() + static_cast<std::ptrdiff_t>(i));
    mPluginHandlerList.erase(mPluginHandlerList.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

yrCString CDSPluginManager::GetObjectIDID(const char* anObjectID) {
  yrCString theID(anObjectID);
  const size_t theSlash = theID.Find('/');
  // "music/12/7" gives "music"; an ID without a slash gives an empty text.
  return theSlash != yrCString::npos ? theID.Left(theSlash) : yrCString();
}

int CDSPluginManager::HandleQuery(CDSBrowseQuery* aQuery) {
  // No answer is sent for a null query; the caller only gets the code.
  if (aQuery == nullptr || aQuery->GetQueryInfo() == nullptr) return 720;
  CDSQueryInfo& q = *aQuery->GetQueryInfo();
  const yrCString theIDPart = GetObjectIDID(q.mObjectID);
  aQuery->Dump();

  CDSPluginResponse theResponse = {0, 0, mCDS->GetSystemUpdateID(), mCDS};
  int theError = 0;
  bool fFound = false;
  size_t theFailures = 0;
  uint32_t theReturnedSum = 0;
  uint32_t theTotalSum = 0;
  const int theFormat = q.mObjectIDFormat;

  if (IsRootMetadata(q)) {
    HandleBrowseRootMetadata(aQuery, &theResponse);
    theResponse.mNumberReturned = 1;
  } else {
    for (size_t i = 0; i < mBrowserPluginList.size() && !fFound; ++i) {
      CDSPluginHandler* theHandler = mPluginHandlerList[i];
      CDSBrowserHandler theBrowser = mBrowserPluginList[i];
      if (theFormat == kCDSObjectIDFormat_Root) {
        // Each browser sees its own window: the start and the total count from its own first match.
        theResponse.mTotalMatched = 0;
        theError = theHandler->HandleQuery(theBrowser, &q, &theResponse);
      } else if (theFormat == kCDSObjectIDFormat_Any) {
        if (theHandler->HandleQuery(theBrowser, &q, &theResponse) != 0) ++theFailures;
      } else {
        if (theIDPart != theHandler->GetBrowserPluginID(theBrowser)) continue;
        fFound = true;
        theError = theHandler->HandleQuery(theBrowser, &q, &theResponse);
      }
      q.mObjectIDFormat = theFormat;  // a plug-in may have changed it
      if (theFormat == kCDSObjectIDFormat_Root) {
        const uint32_t theOwnMatches = theResponse.mTotalMatched;
        theTotalSum += theOwnMatches;
        // Moves the window past this browser's matches. With start 5, count 4 and browsers holding
        // 3 and 10 matches, the first returns nothing and the start becomes 2; the second returns
        // its items 2 to 5, the start becomes 0, and the total is 13.
        q.mStartingIndex = theOwnMatches > q.mStartingIndex ? 0 : q.mStartingIndex - theOwnMatches;
        // A count of 0 asks for everything: the window stays open for the next browsers.
        if (q.mRequestedCount != 0) {
          if (theResponse.mNumberReturned < q.mRequestedCount) {
            q.mRequestedCount -= theResponse.mNumberReturned;
          } else {
            // A used-up count cannot simply drop to 0, as that would ask for everything. The flag
            // marks the remaining browsers' turn as counting only; they are still asked because
            // the total needs their matches.
            q.mfCountingRootItems = 1;
            q.mRequestedCount = 0;
          }
        }
        // The counter restarts for each browser, so that its own share can be subtracted from the
        // requested count; the sum is kept apart and put back after the loop.
        theReturnedSum += theResponse.mNumberReturned;
        theResponse.mNumberReturned = 0;
        theResponse.mTotalMatched = theTotalSum;
      }
      // Not reached with an error when all browsers are searched, since that case only counts
      // failures.
      if (theError != 0) break;
    }
    // One browser that succeeds is enough, even with no matches. With no browser registered, 0
    // equals 0 and the answer is 701 as well.
    if (theFormat == kCDSObjectIDFormat_Any && theFailures == mBrowserPluginList.size()) theError = 701;
    // No browser's ID equals the first part of the object ID.
    if (!fFound && theFormat != kCDSObjectIDFormat_Root && theFormat != kCDSObjectIDFormat_Any) theError = 701;
    if (theFormat == kCDSObjectIDFormat_Root) theResponse.mNumberReturned = theReturnedSum;
  }

  // Items already delivered make the answer a success: when a later browser fails during a root
  // listing, its error is dropped.
  if (theResponse.mNumberReturned != 0) {
    aQuery->ResponseFinished(theResponse.mNumberReturned, theResponse.mTotalMatched, theResponse.mUpdateID);
    theError = 0;
    // One line per answered query is a trace, not news: a client paging a large container would write
    // thousands. Failures stay at the usual level below.
    yrLogDebug(kLogModule, "Query response: number returned=%lu total matched=%lu updateID=%lu\n",
              static_cast<unsigned long>(theResponse.mNumberReturned),
              static_cast<unsigned long>(theResponse.mTotalMatched), static_cast<unsigned long>(theResponse.mUpdateID));
  } else if (theError == 0) {
    // A listing or search may be empty, but metadata is asked for one particular object, so
    // finding nothing means that it does not exist.
    if (q.mQueryType == kCDSQueryType_BrowseMetadata)
      theError = 701;
    else
      aQuery->ResponseEmpty(theResponse.mTotalMatched, theResponse.mUpdateID);
  }
  if (theError != 0) yrLogInfo(kLogModule, "Query response: Error = %d\n", theError);
  return theError;
}

void CDSPluginManager::HandleBrowseRootMetadata(CDSBrowseQuery* aQuery, CDSPluginResponse* aResponse) {
  CDSQueryInfo& q = *aQuery->GetQueryInfo();
  CDSObject* theRoot = CDSObject_New();
  if (theRoot == nullptr) return;
  yrPropertyList* theTags = theRoot->mPropertyList;
  yrPropertyList_SetString(theTags, kCDSTag_Title, "Sorvane Server");
  yrPropertyList_SetString(theTags, kCDSTag_Creator, "Yarro");
  yrPropertyList_SetString(theTags, kCDSTag_MediaClass, "container");
  // In the UPnP ContentDirectory service the root has the ID "0" and the parent ID "-1".
  yrPropertyList_SetString(theTags, kCDSTag_ParentID, "-1");
  yrPropertyList_SetString(theTags, kCDSTag_ID, "0");
  yrPropertyList_SetString(theTags, kCDSTag_SearchClass,
                           "object.item.audioItem,1;object.item.imageItem,1;object.item.videoItem,1");
  theRoot->mFlags |= kCDSObjectFlag_Searchable;

  // The query is turned into a counting listing of the root's children, so the browsers add up
  // their root items in mTotalMatched, which becomes the child count. Their result codes are
  // ignored: a failing browser does not spoil the root's metadata.
  q.mfCountingRootItems = 1;
  q.mQueryType = kCDSQueryType_BrowseChildren;
  for (size_t i = 0; i < mBrowserPluginList.size(); ++i) {
    mPluginHandlerList[i]->HandleQuery(mBrowserPluginList[i], &q, aResponse);
    // Restored after each call, since a plug-in may have changed it and the next browser must see
    // a root query.
    q.mObjectIDFormat = kCDSObjectIDFormat_Root;
  }
  q.mfCountingRootItems = 0;
  theRoot->mChildCount = aResponse->mTotalMatched;
  // The totals served only the child count and must not show up in the answer about the root
  // itself.
  aResponse->mTotalMatched = 0;
  aResponse->mNumberReturned = 0;
  CDS_AddAndDeleteCDSObject(&q, theRoot, aResponse);
}

int CDSPluginManager::HandleFreeFormQuery(CDSFreeFormQuery* aQuery) {
  if (aQuery == nullptr || aQuery->GetQueryInfo() == nullptr) return 720;
  yrLogTimingScope theTiming(kyrLog_Info, kLogModule, "Processing FreeForm query");
  CDSQueryInfo& q = *aQuery->GetQueryInfo();
  // Read before the plug-in runs, so a change made meanwhile is not reported as already included.
  const uint32_t theUpdateID = mCDS->GetSystemUpdateID();
  CDSPluginHandler* theHandler = nullptr;
  CDSBrowserHandler theBrowser = Get(GetObjectIDID(q.mObjectID).c_str(), &theHandler);
  // theHandler is set only when a browser was found, so the browser is tested first.
  const int theError = theBrowser != nullptr ? theHandler->HandleFreeFormQuery(theBrowser, &q) : 701;
  // The answer is sent here in both cases; the returned code only informs the caller.
  if (theError != 0)
    aQuery->ResponseError(theError, CDSError_GetString(theError));
  else
    aQuery->ResponseFinished(theUpdateID);
  yrLogInfo(kLogModule, "FreeFormQuery response: updateID=%lu error=%d\n", static_cast<unsigned long>(theUpdateID),
            theError);
  return theError;
}

void CDSPluginManager::HandlePathContentChanged(const yrCString& aPath) {
  // Each browser is told, without a check whether the path concerns it.
  for (size_t i = 0; i < mBrowserPluginList.size(); ++i)
    mPluginHandlerList[i]->HandlePathContentChanged(mBrowserPluginList[i], aPath);
}

void CDSPluginManager::PerformConfigActionForEachPlugin(const char* anActionID, const char* aParameter) {
  for (size_t i = 0; i < mBrowserPluginList.size(); ++i)
    mPluginHandlerList[i]->PerformConfigAction(mBrowserPluginList[i], anActionID, aParameter);
}

yrError CDSPluginManager::PerformOCMOperation(CDSOCMOperation* anOperation) {
  if (mBrowserPluginList.empty() || anOperation == nullptr) return yrError(720, "Cannot process the request");
  // A named plug-in gets the operation alone, and its answer is final even when it is 720; only an
  // operation without a name is offered round.
  if (anOperation->mPluginID != nullptr && anOperation->mPluginID[0] != '\0') {
    CDSPluginHandler* theHandler = nullptr;
    CDSBrowserHandler theBrowser = Get(anOperation->mPluginID, &theHandler);
    if (theBrowser != nullptr) return theHandler->PerformOCMOperation(theBrowser, anOperation);
    // The code depends on what the ID should have named: 701 for an operation on an existing
    // object, 710 for the others.
    const bool fObject =
        anOperation->mOperationID == kCDSOCM_DestroyObject || anOperation->mOperationID == kCDSOCM_UpdateObject;
    return fObject ? yrError(701, "No such object") : yrError(710, "No such container");
  }
  yrError theError(720, "Cannot process the request");
  for (size_t i = 0; i < mBrowserPluginList.size(); ++i) {
    theError = mPluginHandlerList[i]->PerformOCMOperation(mBrowserPluginList[i], anOperation);
    // 720 means that this browser did not take the operation. Any other code, success or failure,
    // ends the round, so that no second plug-in carries it out.
    if (theError.GetCode() != 720) break;
  }
  return theError;
}

void CDSPluginManager::HandleGetLocalURIOfURI(CDSLocalFileQuery* aQuery) {
  if (aQuery == nullptr) return;
  std::unique_ptr<yrURI> theURI(new yrURI(aQuery->GetURI().c_str()));
  // The providers see the path decoded, as a GET of the same URI hands it to them, so an item whose
  // path holds a blank ("%20") resolves. A path that decodes to a NUL names no file.
  if (CDSDPURI::Unescape(theURI->GetPath().c_str()).Find('\0') != yrCString::npos) {
    yrLogWarning(kLogModule, "Local file lookup: URI refused (encoded NUL)\n");
    return;
  }
  yrCString thePath = CDSDP::GetUnescapedURIWithoutQueryAndFragment(*theURI);
  // "/a/b.mp3" is handed to the providers as "a/b.mp3".
  if (thePath.StartsWith("/")) thePath.Erase(0, 1);
  theURI->ClearScheme();
  theURI->ClearHost();
  theURI->ClearPort();
  CDSRPManager* theRPManager = mCDS->GetCDSRPManager();
  MediaServerConfig* theConfig = mCDS->GetConfig();
  for (size_t i = 0; i < mBrowserPluginList.size(); ++i) {
    CDSPluginHandler* theHandler = mPluginHandlerList[i];
    // There is no count to ask for: the first index without a provider ends the loop, as does a
    // missing provider manager.
    for (size_t j = 0;; ++j) {
      CDSResourceProviderHandler theProvider = theRPManager != nullptr ? theRPManager->GetFor(theHandler, j) : nullptr;
      if (theProvider == nullptr) break;
      // A fresh request for each provider keeps what one plug-in wrote into it from reaching the
      // next.
      std::unique_ptr<CDSRPRequestInfo> theRequest(new CDSRPRequestInfo(nullptr));
      theRequest->mRequestURI = thePath;
      theRequest->mOriginalURI = theURI.get();
      if (theConfig != nullptr)
        theConfig->GetMaxThumbnailDimensions("", theRequest->mThumbnailHeightMax, theRequest->mThumbnailWidthMax);
      theRequest->mFilePath = theHandler->GetLocalFileFullPath(theProvider, theRequest.get());
      if (theRequest->mFilePath.IsEmpty()) continue;
      theRequest->mOriginalURI = nullptr;  // the parsed URI goes with this lookup
      // Ownership passes to the query. The first provider with a path wins; when none has one,
      // this is not called at all.
      aQuery->SetURIInfo(theRequest.release());
      return;
    }
  }
}
