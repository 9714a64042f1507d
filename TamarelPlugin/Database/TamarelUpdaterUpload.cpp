// The updater's side of object editing and uploads: new folders and upload items, the end of an
// upload, destroying an object and writing an item's metadata side file. Callers wait for each of these
// (TamarelDataBase::WaitForOperation); the error left in the operation is their answer.
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "CDSMetadataFile.h"
#include "TamarelDataBaseUpdater.h"
#include "TamarelHelper.h"
#include "yrFile.h"
#include "yrJSONMessageBuilder.h"
#include "yrLog.h"
#include "yrMediaInfo.h"

namespace {

constexpr int kLogModule = 39;
// These codes reach the waiting caller through the operation's mError, each beside a text set at
// the point of failure. Keep a code tied to its meaning: DestroyObject, for one, tells a
// restricted object, a restricted parent and a vanished row apart only by them.
constexpr int kErrorActionFailed = 501;
constexpr int kErrorBadMetadata = 712;
constexpr int kErrorRestrictedObject = 711;
constexpr int kErrorRestrictedParent = 713;
constexpr int kErrorNoSuchObject = 701;
// Added after the whole file name, so "Film.mpg" is received as "Film.mpg.upload" and the real
// extension survives inside the name.
constexpr const char kUploadEnding[] = ".upload";
// An ending of object IDs, not of file names. It marks the DVD companion of a video, which shares
// the video's row and so has no media key of its own.
constexpr const char kIFOEnding[] = "?ifo";

// Only records the error; it doesn't leave the calling method. The operations therefore go on
// through steps guarded by mError.IsSuccess() and set mfOK from mError at their end.
void Fail(TamarelDataBaseOperation* anOperation, int aCode, const char* aText) { anOperation->mError.Set(aCode, aText); }

// The length test comes first because the subtraction is unsigned: a text shorter than the ending
// would otherwise give a pointer far outside the string.
bool EndsWith(const yrCString& aText, const char* anEnding) {
  const size_t theLength = strlen(anEnding);
  return aText.GetLength() >= theLength && strcmp(aText.c_str() + aText.GetLength() - theLength, anEnding) == 0;
}

// Turns a companion's ID into the ID of the video whose row it shares. Other IDs come back
// unchanged.
yrCString WithoutIFOEnding(const yrCString& anID) {
  return EndsWith(anID, kIFOEnding) ? anID.Left(anID.GetLength() - strlen(kIFOEnding)) : anID;
}

// The folder that holds a file, or the parent of a folder path (which ends with '/').
yrCString HoldingFolder(const yrCString& aPath) {
  // "/m/New/" loses its last slash and is cut after the one before, giving "/m/"; "/m/a.mp3" also
  // gives "/m/". The root "/" becomes an empty text with no slash left, so the result is empty,
  // which RescanFolderOf takes as nothing to scan.
  yrCString thePath(aPath);
  if (EndsWith(thePath, "/")) thePath.Truncate(thePath.GetLength() - 1);
  const size_t theSlash = thePath.ReverseFind('/');
  if (theSlash == yrCString::npos) return yrCString();
  thePath.Truncate(theSlash + 1);
  return thePath;
}

// The six values of the end of an upload. The reader is the service-bus message's: the values arrive
// as the members of its parameters, numbers in their JSON spelling.
struct StopUploadInfo {
  // Can carry the companion ending. It is kept as received for the log and for telling a companion
  // from its video.
  yrCString mObjectID;
  int32_t mErrorCode = 0;
  yrCString mFilePath;
  // This and mFileSize together decide whether the upload is complete. An mFileSize of 0 means the
  // total isn't known, not that the file is empty.
  yruint64 mUploadedSize = 0;
  yruint64 mFileSize = 0;
  yrCString mExtension;
};

// Wraps the values as the parameters of a message so that the message class does the parsing;
// aJSON must therefore be a JSON object itself. False can leave anInfo partly filled, since the
// strings are stored before the numbers are parsed.
bool ReadStopUploadInfo(const char* aJSON, StopUploadInfo* anInfo) {
  yrJSONMessageBuilder theMessage;
  const yrCString theText = yrCString("{\"function\":\"StopUpload\",\"parameters\":") + aJSON + "}";
  if (!theMessage.LoadFromJSON(theText.c_str())) return false;
  // "ex" is not in this list, so an upload that ends without an extension is still accepted.
  for (const char* theKey : {"id", "er", "fp", "us", "fs"})
    if (!theMessage.HasParameter(theKey)) return false;
  anInfo->mObjectID = theMessage.GetStringParameter("id");
  anInfo->mFilePath = theMessage.GetStringParameter("fp");
  anInfo->mExtension = theMessage.GetStringParameter("ex");
  // The chain stops at the first number that doesn't parse, and the fields after it keep their
  // default 0.
  return yrCString::ParseInt32(theMessage.GetStringParameter("er").c_str(), anInfo->mErrorCode) &&
         yrCString::ParseUInt64(theMessage.GetStringParameter("us").c_str(), anInfo->mUploadedSize) &&
         yrCString::ParseUInt64(theMessage.GetStringParameter("fs").c_str(), anInfo->mFileSize);
}

}  // namespace

// Runs the folder update directly, on an operation of its own, instead of queueing it: the scan
// has been carried out when this returns. Its outcome stays in that local operation, so a failed
// rescan doesn't change the result of the operation that asked for it.
void TamarelDataBaseUpdater::RescanFolderOf(const char* aPath, const char* aWho) {
  const yrCString theFolder = HoldingFolder(yrCString(aPath));
  if (theFolder.IsEmpty()) return;
  yrLogDebug(kLogModule, "%s: Updating path '%s'\n", aWho, theFolder.c_str());
  TamarelDataBaseOperation theRescan(kTamarelOp_UpdateFolder);
  theRescan.c.updateFolder.mFolder = theFolder;
  Operation_UpdateFolder(&theRescan);
}

// Tells whether aPath is taken as a final name, in three ways: by a file on disk, by an upload
// still receiving toward it, or by a row under the same parent. An upload that is ending passes
// its own key and receiving file so that it doesn't block itself; a new one passes 0 and an empty
// path, which exclude nothing.
bool TamarelDataBaseUpdater::IsUploadNameHeld(uint64_t aParentKey, const yrCString& aPath, int64_t anOwnKey,
                                               const yrCString& anOwnFile) {
  if (yrFile::Exists(aPath.c_str())) return true;
  const yrCString theReceiving = aPath + kUploadEnding;
  // The database is asked as well as the disk, so a name stays held while an upload is registered
  // for it even if its receiving file isn't there.
  if ((theReceiving != anOwnFile) &&
      (yrFile::Exists(theReceiving.c_str()) || !mDB->AlreadyUploading(yrPathName(theReceiving.c_str())).IsEmpty()))
    return true;
  yruint64 theKey = 0;
  // A row can hold a name without a file of that name, as an unfinished upload's row does. %Q puts
  // the quotes round the name and doubles those inside it, so the statement must not add its own.
  return mDB->GetUInt64At(
      &theKey, 0, "SELECT MediaKey FROM MediaItem WHERE (ParentKey = %llu) AND (Name = %Q) AND (MediaKey != %lld);",
      static_cast<unsigned long long>(aParentKey), yrPathName(aPath.c_str()).GetFileName().c_str(),
      static_cast<long long>(anOwnKey));
}

// Creates the directory first and its row second, since the row takes its date from the directory.
// On success the new key is handed back in mContainerKey.
void TamarelDataBaseUpdater::Operation_CreateContainer(TamarelDataBaseOperation* anOperation) {
  auto& p = anOperation->c.createContainer;
  yrCString theTitle;
  theTitle.Format("CreateContainer '%s'\n", p.mPath.c_str());
  yrLogTimingScope theTiming(kyrLog_Debug, kLogModule, theTitle.c_str());
  const yrCString thePath = TamarelHelper::AdjustFolderName(p.mPath.c_str());
  yrCString theFolder(thePath);
  if (EndsWith(theFolder, "/")) theFolder.Truncate(theFolder.GetLength() - 1);
  const size_t theSlash = theFolder.ReverseFind('/');
  // "/m/New/" gives the folder "/m/New" and the name "New". The root, or a path without a slash,
  // gives an empty name and is refused before mkdir is tried.
  const yrCString theName = theSlash == yrCString::npos ? yrCString() : theFolder.SubString(theSlash + 1);
  if (theName.IsEmpty()) {
    Fail(anOperation, kErrorActionFailed, "Action failed (Invalid path)");
  } else if (::mkdir(theFolder.c_str(), 0777) != 0) {
    // An existing folder is refused too: it is not this request's to take over.
    Fail(anOperation, kErrorActionFailed, "Action failed (Failed creating directory)");
  } else {
    const int64_t theDate = GetDateTime(thePath.c_str());
    TamarelDataBaseUpdaterInfo theInfo;
    yrCString theCPath;
    bool theShared = false;
    int64_t theKey = 0;
    // The new folder takes its root, parental lock and shared state from its parent, so a parent
    // that can't be read ends the creation.
    if (!mDB->FetchInfoFromParent(p.mParentKey, &theInfo.mRootKey, &theCPath, &theInfo.mfParentalLock, &theShared)) {
      Fail(anOperation, kErrorActionFailed, "Action failed (Database error)");
    } else {
      // The container path is state of the shared command cache: set it before the commands that
      // need it and reset it after the flush, also when the flush failed, or later commands would
      // run with this parent's path.
      mCommandCache.Cache_SetContainerPath(theCPath.c_str());
      mCommandCache.Cache_CreateContainer(thePath.c_str(), theName.c_str(), &theKey, theInfo, theShared, theDate);
      const bool theFlushed = mCommandCache.Flush(true);
      mCommandCache.Cache_ResetContainerPath();
      // The key is judged only after the flush, and both conditions count: a flush that succeeded
      // without yielding a positive key is still a failure.
      if (!theFlushed || theKey <= 0)
        Fail(anOperation, kErrorActionFailed, "Action failed (Database error)");
      else
        p.mContainerKey = static_cast<uint64_t>(theKey);
    }
  }
  anOperation->mfOK = anOperation->mError.IsSuccess();
  if (anOperation->mfOK)
    yrLogInfo(kLogModule, "CreateContainer: succeeded for '%s'\n", thePath.c_str());
  else
    yrLogError(kLogModule, "CreateContainer: failed for '%s'%s\n", thePath.c_str(), anOperation->mError.GetTextPtr());
}

// Goes from metadata to a free final name, then to new receiving files, a row and at last the
// registered upload. Each stage runs only while mError is clean, and the results in p are filled
// in only after the row is stored, because the object IDs are built from its key.
void TamarelDataBaseUpdater::Operation_CreateUploadItem(TamarelDataBaseOperation* anOperation) {
  auto& p = anOperation->c.createUploadItem;
  yrMediaInfo theInfo;
  theInfo.Deserialize(p.mMetaData.c_str());
  const yrCString theTitle = theInfo.GetString("ocm.title");
  const yrCString theClass = theInfo.GetString("cn");
  const yrCString theMime = theInfo.GetString("mt");
  const yrCString theDLNA = theInfo.GetString("dl");
  const yruint64 theSize = theInfo.GetUInt64("fs");
  const bool theResume = theInfo.GetUInt32("ru") != 0;
  const bool theNeedsIFO = theInfo.GetUInt32("hi") != 0;
  // A class with no known media type gives 0, which is refused below together with an empty title
  // before a path is asked for.
  const int theMediaType = TamarelHelper::GetMediaTypeForMediaClass(theClass.c_str());
  yrPathName thePath;
  yrCString theIFOPath;
  if (theTitle.IsEmpty() || theMediaType == 0) {
    yrLogError(kLogModule, "CreateUploadItem: Empty title or invalid media type for new file '%s'\n", theTitle.c_str());
    Fail(anOperation, kErrorBadMetadata, "Bad metadata (Empty title or unsupported class name)");
  } else {
    thePath = mDB->GetFilePathUpload(p.mParentKey, theTitle.c_str(), mMediaParserManager, theMime.c_str());
    if (thePath.IsEmpty())
      anOperation->mError = yrError::Make(
          kErrorActionFailed, "Action failed (Cannot get path for new file, mime type '%s' may be unknown)",
          theMime.c_str());
  }
  // "<dir>/<name>.<ext>", the file the upload becomes, under a name that no file, no other upload and no
  // other row holds (as its end takes one): all this upload ever writes, and all its destruction removes,
  // is its own "<name>.<ext>.upload" (and its DVD companion's "<name>.ifo.upload").
  yrCString theFinalPath;
  if (anOperation->mError.IsSuccess()) {
    // With a companion, both names must be free: if "Film.ifo" is held, "Film.mpg" is refused too,
    // even when it is free itself. The pair thus keeps one base name, which StopUpload relies on
    // to find the video from the companion's path.
    const auto IsHeld = [&](const yrCString& aCandidate) {
      return IsUploadNameHeld(p.mParentKey, aCandidate, 0, yrCString()) ||
             (theNeedsIFO &&
              IsUploadNameHeld(p.mParentKey, TamarelHelper::GetCompanionPath(aCandidate.c_str()), 0, yrCString()));
    };
    theFinalPath = TamarelHelper::GetFilePathWithFinalExtension(
        TamarelHelper::GetFilePathWithoutExtension(thePath.GetFullPath().c_str(), kUploadEnding).c_str(), "", "",
        IsHeld);
    if (theFinalPath.IsEmpty())
      Fail(anOperation, kErrorActionFailed, "Action failed (Cannot get or create file for upload)");
  }
  const yrCString theUploadPath = theFinalPath.IsEmpty() ? yrCString() : theFinalPath + kUploadEnding;
  if (anOperation->mError.IsSuccess() && theNeedsIFO)
    theIFOPath = TamarelHelper::GetCompanionPath(theFinalPath.c_str()) + kUploadEnding;
  // These flags record which files this call really created. They decide both whether the creation
  // may go on and what the clean-up at the end may delete, so a file that was already there is
  // left alone.
  bool theNew = false;
  bool theNewIFO = false;
  if (anOperation->mError.IsSuccess()) {
    if (!TamarelHelper::GetOrCreateFileUpload(theUploadPath.c_str(), &theNew,
                                              theIFOPath.IsEmpty() ? nullptr : theIFOPath.c_str(), &theNewIFO))
      Fail(anOperation, kErrorActionFailed, "Action failed (Cannot get or create file for upload)");
    else if (!theNew || (theNeedsIFO && !theNewIFO))
      Fail(anOperation, kErrorActionFailed, "Action failed (Not a new file)");
  }
  TamarelDataBaseUpdaterInfo theParent;
  yrCString theCPath;
  bool theShared = false;
  if (anOperation->mError.IsSuccess() &&
      !mDB->FetchInfoFromParent(p.mParentKey, &theParent.mRootKey, &theCPath, &theParent.mfParentalLock, &theShared))
    Fail(anOperation, kErrorActionFailed, "Action failed (Database error (Getting parent info))");
  int64_t theMediaKey = 0;
  if (anOperation->mError.IsSuccess()) {
    // The date comes from the receiving file, as the final one doesn't exist yet.
    const int64_t theDate = GetDateTime(theUploadPath.c_str());
    const yrCString thePublished = GetPublishedDate("", theDate);
    mCommandCache.Cache_SetContainerPath(theCPath.c_str());
    // The row gets the final name while the disk has the receiving one: "Film.mpg" in the row,
    // "Film.mpg.upload" in the folder. IsUploadNameHeld finds the name through this row.
    mCommandCache.Cache_AddFile(yrPathName(theFinalPath).GetFileName().c_str(), theTitle.c_str(), theMediaType,
                                theParent, theShared, static_cast<uint64_t>(GetNextSystemUpdateID()), theDate,
                                thePublished.c_str(), p.mMetaData.c_str(), 0, &theMediaKey, true);
    mCommandCache.Cache_AddFileAttribute(theParent.mRootKey, theMediaType, "", "", "");
    const bool theFlushed = mCommandCache.Flush(true);
    mCommandCache.Cache_ResetContainerPath();
    if (!theFlushed || theMediaKey <= 0) Fail(anOperation, kErrorActionFailed, "Action failed (Database error (Adding file))");
  }
  if (anOperation->mError.IsSuccess()) {
    p.mFilePath = theUploadPath;
    p.mObjectID = TamarelHelper::GetObjectIDForUpload(theMediaType, theMediaKey, false);
    mDB->UploadCreated(p.mObjectID.c_str(), yrPathName(theUploadPath.c_str()), theMime.c_str(), theDLNA.c_str(),
                       theSize, theResume, false, theNeedsIFO, &theInfo);
    if (theNeedsIFO) {
      // The companion is registered as an upload of its own, yet its ID is built from the same
      // media key as the video's; no second row is added.
      p.mIFOObjectID = TamarelHelper::GetObjectIDForUpload(theMediaType, theMediaKey, true);
      mDB->UploadCreated(p.mIFOObjectID.c_str(), yrPathName(theIFOPath), "application/octet-stream", "",
                         UINT64_MAX, theResume, true, false, &theInfo);
    }
  } else if (theNew) {
    // Nothing of a failed creation stays on disk.
    TamarelHelper::RemoveFile(theUploadPath.c_str());
    if (theNewIFO) TamarelHelper::RemoveFile(theIFOPath.c_str());
  }
  anOperation->mfOK = anOperation->mError.IsSuccess();
  if (anOperation->mfOK)
    yrLogInfo(kLogModule, "CreateUploadItem: succeeded for ObjectID '%s', Path '%s'\n", p.mObjectID.c_str(),
              theUploadPath.c_str());
  else
    yrLogError(kLogModule, "CreateUploadItem: failed for ObjectID '%s', Path '%s'%s\n", p.mObjectID.c_str(),
               theUploadPath.c_str(), anOperation->mError.GetTextPtr());
}

// Finds the row behind the ending upload, then takes one of three ways: a complete file is renamed
// to a free final name, an incomplete companion is deleted, and an incomplete video keeps its
// receiving file and has its progress stored. Only the video's ways touch the row.
void TamarelDataBaseUpdater::Operation_StopUpload(TamarelDataBaseOperation* anOperation) {
  yrLogTimingScope theTiming(kyrLog_Debug, kLogModule, "StopUpload");
  StopUploadInfo s;
  yrCString theID;
  // mInfo is both the request and the reply, so the request is copied out before the field is
  // emptied.
  const yrCString theJSON = anOperation->c.stopUpload.mInfo;
  // Left empty unless a complete upload became its final file.
  anOperation->c.stopUpload.mInfo.Empty();
  if (!ReadStopUploadInfo(theJSON.c_str(), &s)) {
    Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Cannot extract metadata)");
  } else {
    const bool theIFO = EndsWith(s.mObjectID, kIFOEnding);
    // The lookup needs the video's ID, while s.mObjectID keeps its ending.
    theID = WithoutIFOEnding(s.mObjectID);
    TamarelBrowsedObjectLocator theLocator;
    const bool theParsed = TamarelHelper::ParseObjectID(mDB, theID.c_str(), &theLocator, 2) &&
                           !theLocator.mBrowsed.mfContainer && theLocator.mBrowsed.mID > 0;
    yrCString theMediaPath = s.mFilePath;
    if (theIFO) {
      // The video beside it: the same name with the extension its own type gave it ("mpg" for
      // video/mpeg), still receiving.
      const yrCString theIFOEnd = yrCString(".ifo") + kUploadEnding;
      const yrPathName theVideo =
          theParsed ? mDB->GetPath(static_cast<uint64_t>(theLocator.mBrowsed.mID), true, nullptr) : yrPathName();
      // "/v/Film.ifo.upload" loses the 11 characters of ".ifo.upload" and, with a video of
      // extension "mpg", becomes "/v/Film.mpg.upload". The companion has no row, so parent and
      // metadata must be looked up through this path.
      theMediaPath = EndsWith(s.mFilePath, theIFOEnd.c_str()) && !theVideo.IsEmpty()
                         ? s.mFilePath.Left(s.mFilePath.GetLength() - theIFOEnd.GetLength()) + "." +
                               theVideo.GetExtension() + kUploadEnding
                         : yrCString();
    }
    uint64_t theRootKey = 0, theParentKey = 0;
    bool theIsMedia = false;
    yrCString theMetaData;
    if (!theParsed) {
      // The path and the object ID arrive separately. The row found by path must have the key
      // given in the ID, or the end of one upload could be applied to another object's row.
      Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Cannot parse objectID)");
    } else if (mDB->GetPathInfo(theMediaPath.c_str(), &theRootKey, &theParentKey, &theIsMedia, &theMetaData, nullptr,
                                true) != static_cast<uint64_t>(theLocator.mBrowsed.mID) ||
               !theIsMedia) {
      Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Cannot get path info)");
    } else {
      const int64_t theKey = theLocator.mBrowsed.mID;
      yrMediaInfo theKnown;
      theKnown.Deserialize(theMetaData.c_str());
      // Without an error, 1000 of 1000 bytes is complete and 700 of 1000 is not. With a file size
      // of 0 there is nothing to compare, so the absence of an error decides alone.
      const bool theComplete = s.mErrorCode == 0 && (s.mFileSize == 0 || s.mUploadedSize == s.mFileSize);
      if (theComplete) {
        // A free name: a file that appeared meanwhile under the wanted one is never overwritten, nor is a
        // name another upload holds taken from it.
        const yrCString theFinal = TamarelHelper::GetFilePathWithFinalExtension(
            s.mFilePath.c_str(), s.mExtension.c_str(), kUploadEnding,
            [&](const yrCString& aCandidate) {
              // The upload's own row already has the wanted name and its own receiving file lies
              // beside it. Without the key and path passed here, both would count as holders and
              // the upload could not take its own name.
              return IsUploadNameHeld(theParentKey, aCandidate, theKey, s.mFilePath);
            });
        TamarelDataBaseUpdaterInfo theParent;
        yrCString theCPath;
        bool theShared = false;
        if (s.mFilePath.IsEmpty() || theFinal.IsEmpty()) {
          Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Cannot get path)");
        } else if (!mDB->FetchInfoFromParent(theParentKey, &theParent.mRootKey, &theCPath, &theParent.mfParentalLock,
                                             &theShared)) {
          Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Cannot get parent info)");
        } else if (!yrFile::Rename(s.mFilePath.c_str(), theFinal.c_str())) {
          yrFile::Delete(s.mFilePath.c_str());
          Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Cannot rename file)");
        } else if (!theIFO) {
          mCommandCache.Cache_SetContainerPath(theCPath.c_str());
          // Runs after the rename because it is given the final path. When UpdateFile fails, the
          // row is removed in the same flush.
          if (!UpdateFile(theFinal.c_str(), theKey, theRootKey, &theKnown)) mCommandCache.Cache_RemoveFile(theKey);
          const bool theFlushed = mCommandCache.Flush(true);
          mCommandCache.Cache_ResetContainerPath();
          if (!theFlushed) Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Database error (Flush))");
        }
        // The waiting caller reports the file under the name it really took.
        anOperation->c.stopUpload.mInfo = theFinal;
      } else if (theIFO) {
        // Only the file goes; the row belongs to the video, which may still be receiving.
        if (!TamarelHelper::RemoveFile(s.mFilePath.c_str()))
          Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Error deleting IFO upload file)");
      } else {
        // The row stays as an upload in progress so that it can be resumed; it is never shown complete.
        theKnown.SetUInt64("us", s.mUploadedSize);
        // An unknown size is not written, so a total stored earlier in the row's metadata isn't
        // replaced by 0.
        if (s.mFileSize != 0) theKnown.SetUInt64("fs", s.mFileSize);
        mCommandCache.Cache_UpdateUploadedInfo(theKey, theKnown.Serialize().c_str(), GetDateTime(s.mFilePath.c_str()));
        if (!mCommandCache.Flush(true))
          Fail(anOperation, kErrorActionFailed, "Action failed (StopUpload: Database error (Update))");
      }
    }
  }
  anOperation->mfOK = anOperation->mError.IsSuccess();
  if (anOperation->mfOK)
    yrLogInfo(kLogModule, "StopUpload: succeeded for ObjectID '%s'\n", s.mObjectID.c_str());
  else
    yrLogError(kLogModule, "StopUpload: failed for ObjectID '%s'%s\n", s.mObjectID.c_str(),
               anOperation->mError.GetTextPtr());
}

// Takes the ID as the upload was registered, companion ending included, because the status table
// is searched by it. The row is gone, so that table is the source of the path, and it is read
// before the upload is reported destroyed.
void TamarelDataBaseUpdater::DropUploadOfGoneObject(const yrCString& anObjectID) {
  // The file it was receiving is its own, whatever name its object had (a DVD companion whose video
  // was destroyed before it ended).
  yrCString theFile;
  TamarelUploadStatusHashTable* theTable = mDB->GetUploadStatusTable();
  if ((theTable != nullptr) &&
      theTable->GetFileInfo(anObjectID.c_str(), nullptr, nullptr, &theFile, nullptr, nullptr, nullptr) &&
      !theFile.IsEmpty())
    TamarelHelper::RemoveFile(theFile.c_str());
  mDB->UploadDestroyed(anObjectID.c_str());
}

// Fills in the parent's key, if it isn't set yet, and then its object ID, which DestroyObject
// needs for checking the parent. When a query is needed, its finding no row is how the caller
// learns that the object is gone.
bool TamarelDataBaseUpdater::FetchParentKeyForDestroyObject(TamarelObjectLocator* aLocator) {
  if (!aLocator->mfParentIDSet) {
    yruint64 theParent = 0;
    const bool theFound =
        aLocator->mfContainer
            ? mDB->GetUInt64At(&theParent, 0, "SELECT ParentKey FROM ContainerItem WHERE (ContainerKey = %llu);",
                               static_cast<unsigned long long>(aLocator->mID))
            : mDB->GetUInt64At(&theParent, 0, "SELECT ParentKey FROM MediaItem WHERE (MediaKey = %llu);",
                               static_cast<unsigned long long>(aLocator->mID));
    if (!theFound) return false;
    aLocator->mParentID = static_cast<int64_t>(theParent);
    aLocator->mfParentIDSet = true;
  }
  aLocator->mParentIDStr = TamarelHelper::GetParentObjectID(aLocator);
  return true;
}

// Checks the object, its parent and, for a folder, its emptiness before touching anything. Then
// the disk is changed first and the database after it, so that a file that can't be removed keeps
// its row and stays visible.
void TamarelDataBaseUpdater::Operation_DestroyObject(TamarelDataBaseOperation* anOperation) {
  auto& p = anOperation->c.destroyItem;
  const yrCString theID = WithoutIFOEnding(p.mObjectID);
  TamarelBrowsedObjectLocator theLocator;
  // A reference into theLocator, so the parent ID that FetchParentKeyForDestroyObject stores
  // through it is what the later checks read.
  TamarelObjectLocator& o = theLocator.mBrowsed;
  yrCString thePath;
  if (!TamarelHelper::ParseObjectID(mDB, theID.c_str(), &theLocator, 2)) {
    Fail(anOperation, kErrorActionFailed, "Action failed (DestroyObject: Cannot parse objectID)");
  } else if (o.mfRestricted || o.mID <= 0 || o.mfDynamicContent || o.mfDynamicContainer || !o.HasMarker("MY")) {
    Fail(anOperation, kErrorRestrictedObject, "Restricted object (DestroyObject)");
  } else if (!FetchParentKeyForDestroyObject(&o)) {
    // Its row is gone (a rescan found its file gone, or it was destroyed already): so is the object.
    Fail(anOperation, kErrorNoSuchObject, "No such object (DestroyObject)");
    if (p.mfUploadInProgress) DropUploadOfGoneObject(p.mObjectID);
  } else {
    TamarelBrowsedObjectLocator theParent;
    // Counted in the database, not on disk. Only a container with a count of 0 gets as far as
    // RemoveDir.
    uint32_t theCount = 0;
    if (!TamarelHelper::ParseObjectID(mDB, o.mParentIDStr.c_str(), &theParent, 2))
      Fail(anOperation, kErrorActionFailed, "Action failed (DestroyObject: Invalid parent objectID)");
    else if (theParent.mBrowsed.mfRestricted)
      Fail(anOperation, kErrorRestrictedParent, "Restricted parent object (DestroyObject)");
    else if (o.mfContainer && !mDB->GetChildCountForContainerKey(&o, &theCount))
      Fail(anOperation, kErrorActionFailed, "Action failed (DestroyObject: Cannot get child count)");
    else if (o.mfContainer && theCount != 0)
      Fail(anOperation, kErrorActionFailed, "Action failed (DestroyObject: Non empty container)");
  }
  if (anOperation->mError.IsSuccess()) {
    const yrPathName theFound = mDB->GetPath(static_cast<uint64_t>(o.mID), !o.mfContainer, nullptr);
    thePath = theFound.IsEmpty() ? yrCString() : theFound.GetFullPath();
    if (thePath.IsEmpty()) {
      yrLogWarning(kLogModule, "DestroyObject: Cannot get path for object ID '%s', assuming it is destroyed\n",
                   p.mObjectID.c_str());
      if (p.mfUploadInProgress) mDB->UploadDestroyed(p.mObjectID.c_str());
    } else {
      // Read before the row goes: a track that was complete counts as a deleted child of its kind's All
      // container, as the rescan counts a file it finds gone; an upload in progress never was listed so.
      int theMediaType = 0;
      // Taken from the row, not from the request's mfUploadInProgress: the row decides which files
      // are deleted, the request's flag only whether the upload's registration is updated.
      bool theUploading = false;
      yrMediaInfo theInfo;
      if (!o.mfContainer) {
        auto theRow = yrSQLiteQuery::ExecuteCursor(
            mDB, nullptr, "SELECT MediaType, Uploading, MetaData FROM MediaItem WHERE (MediaKey = %llu);",
            static_cast<unsigned long long>(o.mID));
        if (theRow && theRow->Next()) {
          theMediaType = static_cast<int>(theRow->GetField_UInt32(0));
          theUploading = theRow->GetField_UInt32(1) != 0;
          if (theRow->GetField(2) != nullptr) theInfo.Deserialize(theRow->GetField(2));
        }
      }
      // An unfinished upload's row names the file it would become, never one it wrote: only its
      // receiving files go.
      bool theRemoved = false;
      // The order of the cases matters. For an unfinished upload thePath is only a future name,
      // and "hi" in its metadata tells whether a companion is being received too.
      if (o.mfContainer)
        theRemoved = TamarelHelper::RemoveDir(thePath.c_str());
      else if (theUploading)
        theRemoved = TamarelHelper::RemoveUploadFiles(thePath.c_str(), theInfo.GetUInt32("hi") != 0);
      else
        theRemoved = TamarelHelper::RemoveFileAndCompanion(thePath.c_str(), mDB);
      if (!theRemoved) {
        yrLogError(kLogModule, "DestroyObject: Cannot remove file/dir '%s'\n", thePath.c_str());
        Fail(anOperation, kErrorActionFailed, "Action failed (Error removing file/dir)");
      } else {
        if (p.mfUploadInProgress) mDB->UploadDestroyed(p.mObjectID.c_str());
        // A container's row is not removed here; for a folder only the rescan of its parent
        // follows.
        if (!o.mfContainer) {
          // The rescan leaves rows of uploads in progress alone: the destroyed one goes here.
          if (theUploading)
            mCommandCache.Cache_RemoveFile(o.mID);
          else
            RemoveFile(o.mID, theMediaType);
          mCommandCache.Flush(true);
        }
        // For a folder this scans its parent: "/m/Old/" leads to "/m/".
        RescanFolderOf(thePath.c_str(), "DestroyObject");
      }
    }
  }
  anOperation->mfOK = anOperation->mError.IsSuccess();
  // Whoever asked (a client, the idle timer, a new upload of the same file), the upload stays usable.
  if (!anOperation->mfOK && p.mfUploadInProgress) mDB->UploadDestroyFailed(p.mObjectID.c_str());
  if (anOperation->mfOK)
    yrLogInfo(kLogModule, "DestroyObject: succeeded for object ID '%s'\n", p.mObjectID.c_str());
  else
    yrLogError(kLogModule, "DestroyObject: failed for ObjectID '%s'%s\n", p.mObjectID.c_str(),
               anOperation->mError.GetTextPtr());
}

// Writes the changes to the metadata side file, not to the row; the rescan after it lets the
// database take them up. Containers are refused.
void TamarelDataBaseUpdater::Operation_UpdateItem(TamarelDataBaseOperation* anOperation) {
  auto& p = anOperation->c.updateItem;
  TamarelBrowsedObjectLocator theLocator;
  if (!TamarelHelper::ParseObjectID(mDB, p.mObjectID.c_str(), &theLocator, 2)) {
    Fail(anOperation, kErrorActionFailed, "Action failed (UpdateItem: Cannot parse objectID)");
  } else if (theLocator.mBrowsed.mfContainer) {
    Fail(anOperation, kErrorActionFailed, "Action failed (UpdateItem: Cannot update a container)");
  } else {
    // GetInfo hands this object over through the pointer, and this method must delete it. That is
    // done after the branches so that it also happens when GetInfo returned no info or the change
    // was refused.
    CDSObject* theObject = nullptr;
    std::unique_ptr<yrMediaInfo> theInfo = mDB->GetInfo(p.mObjectID.c_str(), &theObject);
    if (!theInfo || theObject == nullptr) {
      Fail(anOperation, kErrorNoSuchObject, "The specified ObjectID is invalid");
    } else {
      const yrPathName theFile = mDB->GetPath(static_cast<uint64_t>(theLocator.mBrowsed.mID), true, nullptr);
      const yrCString thePath = theFile.IsEmpty() ? yrCString() : theFile.GetFullPath();
      // Every pair is checked against the object as served before anything is written.
      anOperation->mError = CDSMetadataFile::Set(thePath.c_str(), theObject, p.mUpdateData.c_str());
      if (anOperation->mError.IsSuccess()) RescanFolderOf(thePath.c_str(), "UpdateItem");
    }
    if (theObject != nullptr) CDSObject_Delete(theObject);
  }
  anOperation->mfOK = anOperation->mError.IsSuccess();
}
