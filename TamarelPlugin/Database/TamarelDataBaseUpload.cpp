// Object editing and uploads on the database side: CreateObject (container or item), the transfer that
// follows it (start, data, stop), DestroyObject and UpdateObject. Each checks its input here, on the
// request's thread, and leaves every change of the content tables to the updater (WaitForOperation).
#include <string.h>

#include "CDSMetadataFile.h"
#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "yrJSONMessageBuilder.h"
#include "yrLog.h"
#include "yrMediaParserManager.h"
#include "yrPackedData.h"
#include "yrDLNAProtocolInfo.h"
#include "yrModule.h"

namespace {

// The 7xx codes belong to the UPnP ContentDirectory service and 501 is UPnP's general "Action
// Failed"; each goes back to the caller inside a yrError, together with a text for the log.
constexpr int kErrorBadMetadata = 712;
constexpr int kErrorRestrictedParent = 713;
constexpr int kErrorCannotProcess = 720;
constexpr int kErrorActionFailed = 501;
// Received bytes that could not be written: the HTTP status the upload is answered with (no room on the
// disk, or another write failure), passed on as they are by the upload manager.
constexpr int kErrorNoRoom = 507;
constexpr int kErrorWriteFailed = 500;
// The parent ID with which a DLNA client leaves the choice of the folder to the server. It names
// no object, so it must be compared before any attempt to parse the ID.
constexpr const char kAnyContainer[] = "DLNA.ORG_AnyContainer";
// Room for ".<extension>.upload" and "(999)" within the usual 255-byte limit of a file name.
constexpr size_t kMaxUploadNameBytes = 200;
// Posted by StopUpload for a complete file only, with two texts: the path the file finally took
// and its MIME type.
constexpr uint32_t kEvent_UploadNew = 1006;
// The container title of a conformance test that must be refused when the disk cannot carry it as it is.
constexpr const char kConformanceContainer[] = "cttContainer-AV-CD:1-6.1";

// Lets null arguments pass through strcmp, the "%s" of the logs and string building as an empty
// text.
const char* Str(const char* aText) { return aText != nullptr ? aText : ""; }

// The last folder name of a folder path ("/a/b/" -> "b").
yrCString LastFolderName(const yrPathName& aPath) {
  // The closing slash has to go first: "/a/b/" becomes "/a/b", the last slash is then at index 2
  // and the name starts at 3. With the slash left in place the result would be empty.
  yrCString theDirectory = aPath.GetDirectory();
  if (theDirectory.EndsWith("/")) theDirectory.Truncate(theDirectory.GetLength() - 1);
  const size_t theSlash = theDirectory.ReverseFind('/');
  return theSlash == yrCString::npos ? theDirectory : theDirectory.SubString(theSlash + 1);
}

// "{"id":"...","er":-1,...}": texts escaped, numbers as they are.
yrCString StopUploadJSON(const char* anObjectID, int anErrorCode, const char* aFilePath, yruint64 aUploaded,
                         yruint64 aFileSize, const char* anExtension) {
  // "us" is the number of bytes received and "fs" the size announced for the item. StopUpload's
  // own variables are named differently: its theFileSize goes in as aUploaded and its theItemSize
  // as aFileSize.
  return yrCString("{\"id\":\"") + yrJSONMessageBuilder::EscapeJSON(Str(anObjectID)) + "\",\"er\":" +
         yrCString::MakeFormat("%d", anErrorCode) + ",\"fp\":\"" + yrJSONMessageBuilder::EscapeJSON(Str(aFilePath)) +
         "\",\"us\":" + yrCString::MakeFormat("%llu", static_cast<unsigned long long>(aUploaded)) +
         ",\"fs\":" + yrCString::MakeFormat("%llu", static_cast<unsigned long long>(aFileSize)) + ",\"ex\":\"" +
         yrJSONMessageBuilder::EscapeJSON(Str(anExtension)) + "\"}";
}

}  // namespace

// An empty result means that the name is refused; GetContainerPathUpload and GetFilePathUpload
// both turn it into an empty path. Unwanted control bytes are replaced rather than refused, so
// such a name still gives a folder or file, under a slightly different name.
yrCString TamarelDataBase::GetSafeUploadName(const char* aName) {
  yrCString theName = TamarelHelper::GetCleanFileName(Str(aName));
  char* p = theName.GetBuffer();
  // The cast matters: where char is signed, the bytes of UTF-8 letters (0x80 and above) would be
  // negative, count as below 0x20 and be overwritten with '_'. One byte replaces one byte, so the
  // length stays right while the buffer is edited in place.
  for (size_t i = 0; i < theName.GetLength(); i++)
    if (static_cast<unsigned char>(p[i]) < 0x20 || p[i] == 0x7F) p[i] = '_';
  theName.Trim();
  // Checked after Trim, since trimming can leave nothing, or leave "." or "..", which name the
  // folder itself and its parent instead of a new entry. The limit counts bytes, not letters: a
  // name of 100 two-byte letters just fits.
  if (theName.IsEmpty() || theName == "." || theName == ".." || theName.GetLength() > kMaxUploadNameBytes)
    return yrCString();
  return theName;
}

bool TamarelDataBase::GetDefaultFolderForUpload(uint64_t* aKey) {
  yruint64 theKey = 0;
  // A container without a ParentKey is the top of a shared folder. Key 0 counts as no folder, and
  // *aKey is written only when the answer is true.
  if (!GetUInt64At(&theKey, 0, "SELECT ContainerKey FROM ContainerItem WHERE (ParentKey ISNULL);") || theKey == 0)
    return false;
  if (aKey != nullptr) *aKey = theKey;
  return true;
}

// Turns the parent ID of a request into the key of a container that may take new content. Both
// outputs are optional and are written on success only; on an error they keep what the caller had
// put in them.
yrError TamarelDataBase::GetParentIDToUploadItem(int aMediaType, const char* aParentID, uint64_t* aParentKey,
                                                 yrCString* aParentObjectID) {
  yrError theError;
  uint64_t theKey = 0;
  if (strcmp(Str(aParentID), kAnyContainer) == 0) {
    if (!GetDefaultFolderForUpload(&theKey))
      theError.Set(kErrorCannotProcess, "Cannot process the request (No shared folder)");
  } else {
    // Only an unrestricted container with a positive key and the "MY" marker is accepted. The
    // restricted flag is tested before the kind of object, so a restricted parent is answered with
    // 713 even when it would also fail the later test with 720.
    TamarelBrowsedObjectLocator theLocator;
    if (!TamarelHelper::ParseObjectID(this, Str(aParentID), &theLocator, 2))
      theError.Set(kErrorCannotProcess, "Cannot process the request (Cannot parse object)");
    else if (theLocator.mBrowsed.mfRestricted)
      theError.Set(kErrorRestrictedParent, "Restricted parent object");
    else if (theLocator.mBrowsed.mfContainer && theLocator.mBrowsed.mID > 0 && theLocator.mBrowsed.HasMarker("MY"))
      theKey = static_cast<uint64_t>(theLocator.mBrowsed.mID);
    else
      theError.Set(kErrorCannotProcess, "Cannot process the request (Invalid parent)");
  }
  // The parent's object ID is built from the key and the media type instead of being copied from
  // aParentID, so a client that named no particular container also learns where its object goes.
  if (theError.IsSuccess()) {
    if (aParentKey != nullptr) *aParentKey = theKey;
    if (aParentObjectID != nullptr)
      *aParentObjectID = TamarelHelper::GetParentObjectIDForUpload(static_cast<int64_t>(theKey), aMediaType);
  } else {
    yrLogError(kTamarelDB_LogModule, "Cannot get parent ID to upload object ID '%s'\n", Str(aParentID));
  }
  return theError;
}

// Reads what a new child takes over from its parent's row. Each output may be null when the caller
// does not need it; a column that is absent or NULL gives 0, false or an empty text, and when the
// row is missing no output is touched.
bool TamarelDataBase::FetchInfoFromParent(uint64_t aParentKey, uint64_t* aRootKey, yrCString* aCPath,
                                          bool* afParentalLock, bool* afShared) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "SELECT * FROM ContainerItem WHERE (ContainerKey = %llu);",
                                                static_cast<unsigned long long>(aParentKey));
  if (!theCursor || !theCursor->Next()) {
    yrLogError(kTamarelDB_LogModule, "Cannot fetch info for parent key %lu\n", static_cast<unsigned long>(aParentKey));
    return false;
  }
  // HasFieldNotNull leaves the column's index in i for the GetField call right after it. All four
  // reads share i, so each check has to stay directly before its own read.
  unsigned i = 0;
  if (aRootKey != nullptr) *aRootKey = theCursor->HasFieldNotNull("RootKey", &i) ? theCursor->GetField_UInt64(i) : 0;
  if (afParentalLock != nullptr)
    *afParentalLock = theCursor->HasFieldNotNull("ParentalLock", &i) && theCursor->GetField_UInt32(i) != 0;
  if (afShared != nullptr) *afShared = theCursor->HasFieldNotNull("Shared", &i) && theCursor->GetField_UInt32(i) != 0;
  if (aCPath != nullptr) *aCPath = theCursor->HasFieldNotNull("CPath", &i) ? theCursor->GetField(i) : "";
  return true;
}

// The new folder is returned as a directory, with its closing slash and no file name: "Trip" below
// "/media/" gives "/media/Trip/". The path is empty when the parent has no path or the name is
// refused; nothing is made on the disk here.
yrPathName TamarelDataBase::GetContainerPathUpload(uint64_t aParentKey, const char* aContainerName) {
  yrPathName thePath = GetPathForContainer(aParentKey);
  const yrCString theName = GetSafeUploadName(aContainerName);
  if (thePath.IsEmpty() || theName.IsEmpty()) return yrPathName();
  thePath.SetDirectory((thePath.GetDirectory() + theName + "/").c_str());
  return thePath;
}

// Builds the path of the receiving file from the title and the MIME type: "clip" sent as video/mp4
// is received in "clip.mp4.upload", and "clip.avi" of the same type in "clip.avi.mp4.upload". An
// empty path means that the parent, the name or the type cannot be used.
yrPathName TamarelDataBase::GetFilePathUpload(uint64_t aParentKey, const char* aFileName, void* aParserManager,
                                              const char* aMimeType) {
  yrPathName thePath = GetPathForContainer(aParentKey);
  const yrCString theName = GetSafeUploadName(aFileName);
  if (thePath.IsEmpty() || theName.IsEmpty()) return yrPathName();
  // The type without its parameters ("audio/L16;rate=44100;channels=2" is audio/L16).
  yrCString theMime = Str(aMimeType);
  const size_t theParameters = theMime.Find(';');
  if (theParameters != yrCString::npos) theMime.Truncate(theParameters);
  // Cutting at the ';' can leave a space behind, as in "audio/L16 ;rate=44100", and the
  // comparisons below need the exact type.
  theMime.Trim();
  yrCString theExtension;
  // MP4 and 3GP have fixed extensions, the same for sound and video, and need no parser manager.
  // Every other type depends on one: with a null aParserManager the extension stays empty and the
  // upload is refused.
  if (theMime == "audio/mp4" || theMime == "video/mp4")
    theExtension = "mp4";
  else if (theMime == "audio/3gpp" || theMime == "video/3gpp")
    theExtension = "3gp";
  else if (aParserManager != nullptr)
    theExtension = static_cast<yrMediaParserManager*>(aParserManager)->GetExtensionForMimeType(theMime.c_str());
  if (theExtension.IsEmpty()) return yrPathName();
  // The name keeps any extension of its own; the data arrives under "<name>.<ext>.upload".
  thePath.SetName((theName + "." + theExtension).c_str());
  thePath.SetExtension("upload");
  return thePath;
}

// Works out the media type and the parent, checks the folder's path, then has the updater make the
// folder and its row and waits for it. Errors found before that leave nothing queued.
// aParentObjectID is filled as soon as the parent is accepted, so it can be set even though a
// later step fails.
yrError TamarelDataBase::CreateContainer(const yrPackedData* anItemData, const yrPackedData* aResInfo,
                                         const char* aParentID, yrCString* anObjectID, yrCString* aParentObjectID) {
  yrCString theTitle, theClass, theCreateClass, theMime, theProtocolInfo;
  yruint64 theSize = 0;
  TamarelHelper::GetMetaDataFromPackedData(anItemData, aResInfo, &theTitle, &theClass, &theCreateClass, &theMime,
                                           &theProtocolInfo, &theSize);
  yrError theError;
  if (theTitle.IsEmpty() || theClass.IsEmpty()) {
    yrLogError(kTamarelDB_LogModule,
               "CreateContainer: Empty container name or invalid media class (name = '%s', media class = '%s')\n",
               theTitle.c_str(), theClass.c_str());
    return yrError(kErrorBadMetadata, "Bad metadata (CreateContainer: name is empty or class is invalid)");
  }
  int theMediaType = TamarelHelper::GetMediaTypeForMediaClass(theClass.c_str());
  // A class that implies no media type (0) takes the type of the parent container. The type does
  // not decide where the folder goes on the disk; it goes into the object IDs returned for the new
  // container and its parent.
  if (theMediaType == 0) {
    if (strcmp(Str(aParentID), kAnyContainer) != 0) {
      TamarelBrowsedObjectLocator theLocator;
      // A parent that cannot be parsed is answered here with 712. When the class does give a media
      // type this look-up is skipped, and the same bad ID is answered with 720 by
      // GetParentIDToUploadItem.
      if (!TamarelHelper::ParseObjectID(this, Str(aParentID), &theLocator, 2))
        return yrError::Make(kErrorBadMetadata, "Bad metadata (CreateContainer: cannot parse parent objectID '%s')",
                             Str(aParentID));
      theMediaType = theLocator.mBrowsed.mMediaType;
      if (theMediaType == 0)
        return yrError(kErrorBadMetadata, "Bad metadata (CreateContainer: unknown parent media type)");
    } else {
      // With no particular parent there is no container to take the type from, so the create class
      // is tried next; when that gives 0 as well, media type 1 is used.
      theMediaType = TamarelHelper::GetMediaTypeForMediaClass(theCreateClass.c_str());
      if (theMediaType == 0) theMediaType = 1;
    }
  }
  uint64_t theParentKey = 0;
  theError = GetParentIDToUploadItem(theMediaType, aParentID, &theParentKey, aParentObjectID);
  if (theError.IsSuccess()) {
    const yrPathName thePath = GetContainerPathUpload(theParentKey, theTitle.c_str());
    if (thePath.IsEmpty()) {
      yrLogError(kTamarelDB_LogModule, "Cannot get container path for upload for key %lu (container name '%s')\n",
                 static_cast<unsigned long>(theParentKey), theTitle.c_str());
      theError.Set(kErrorActionFailed, "Action failed (CreateContainer: cannot get container path)");
    } else if (LastFolderName(thePath) != theTitle && theTitle.Find(kConformanceContainer) != yrCString::npos) {
      // Made under a cleaned name, it would not be found by the title it was asked for.
      theError.Set(kErrorActionFailed, "Action failed (CreateContainer: cannot create requested container name)");
    } else if (yrPathName(thePath.GetDirectory()).Exists()) {
      // Never take over a folder that is there already.
      theError.Set(kErrorActionFailed, "Action failed (CreateContainer: cannot create requested container name)");
    } else {
      // Blocks this request until the updater has run the operation. A null result means failure,
      // with the reason in theError; otherwise the operation carries the key of the new container,
      // from which the object ID is made.
      auto theOperation = WaitForOperation("CreateContainer", thePath.GetFullPath().c_str(), theParentKey, &theError);
      if (theOperation && anObjectID != nullptr)
        *anObjectID = TamarelHelper::GetContainerObjectIDForUpload(
            theMediaType, static_cast<int64_t>(theOperation->c.createContainer.mContainerKey));
    }
  }
  if (theError.IsError())
    yrLogError(kTamarelDB_LogModule, "CreateContainer: failed%s\n", theError.GetTextPtr());
  else
    yrLogInfo(kTamarelDB_LogModule, "CreateContainer: New object ID to upload is '%s'\n",
              anObjectID != nullptr ? anObjectID->c_str() : "");
  return theError;
}

// Prepares the upload of one item: checks the description, finds the parent and lets the updater
// create the item. No data moves yet; the client sends it afterwards under the returned object ID
// through StartUpload, Upload and StopUpload. The three IDs and the path are each optional.
yrError TamarelDataBase::GetUploadInfo(const yrPackedData* anItemData, const yrPackedData* aResInfo,
                                       const char* aParentID, yrCString* anObjectID, yrCString* anIFOObjectID,
                                       yrCString* aParentObjectID, yrCString* aFilePath) {
  yrCString theTitle, theClass, theCreateClass, theMime, theProtocolInfo;
  yruint64 theSize = 0;
  const yrCString theMetaData = TamarelHelper::GetMetaDataFromPackedData(
      anItemData, aResInfo, &theTitle, &theClass, &theCreateClass, &theMime, &theProtocolInfo, &theSize);
  if (theTitle.IsEmpty() || theClass.IsEmpty()) {
    yrLogError(kTamarelDB_LogModule, "CreateItem: Empty title or media class (title = '%s', media class = '%s')\n",
               theTitle.c_str(), theClass.c_str());
    return yrError(kErrorBadMetadata, "Bad metadata (CreateItem: title or class name is empty)");
  }
  // The profile is all the text after the first '=': "DLNA.ORG_PN=JPEG_SM" gives "JPEG_SM".
  // Without a '=' it stays empty, which the next test refuses.
  const size_t theEqual = theProtocolInfo.Find('=');
  const yrCString theProfile = theEqual == yrCString::npos ? yrCString() : theProtocolInfo.SubString(theEqual + 1);
  // Only profiles in mUploadProfileList are accepted, so without a list every item is refused.
  // This runs before the parent is looked up, so an unsupported format costs no database access.
  if (mUploadProfileList == nullptr || theProfile.IsEmpty() ||
      !yrDLNAProfileList_HasProfile(mUploadProfileList, theProfile.c_str())) {
    yrLogError(kTamarelDB_LogModule, "CreateItem: Unsupported media profile (protocol info = '%s')\n",
               theProtocolInfo.c_str());
    return yrError(kErrorBadMetadata, "Bad metadata (CreateItem: unsupported DLNA profile)");
  }
  // Unlike CreateContainer, an item does not fall back on its parent's media type: a class without
  // a type is refused.
  const int theMediaType = TamarelHelper::GetMediaTypeForMediaClass(theClass.c_str());
  if (theMediaType == 0) {
    yrLogError(kTamarelDB_LogModule, "CreateItem: Unknown media type, class name is '%s'\n", theClass.c_str());
    return yrError(kErrorBadMetadata, "Bad metadata (CreateMedia: unsupported media class)");
  }
  uint64_t theParentKey = 0;
  yrError theError = GetParentIDToUploadItem(theMediaType, aParentID, &theParentKey, aParentObjectID);
  if (theError.IsSuccess()) {
    // The whole metadata text is handed over as the operation's parameter, and the updater answers
    // in the same operation with the object IDs and the path of the receiving file. These outputs
    // are written only when it succeeded.
    auto theOperation = WaitForOperation("CreateUploadItem", theMetaData.c_str(), theParentKey, &theError);
    if (theOperation) {
      if (anObjectID != nullptr) *anObjectID = theOperation->c.createUploadItem.mObjectID;
      if (anIFOObjectID != nullptr) *anIFOObjectID = theOperation->c.createUploadItem.mIFOObjectID;
      if (aFilePath != nullptr) *aFilePath = theOperation->c.createUploadItem.mFilePath;
    }
  }
  if (theError.IsError())
    yrLogError(kTamarelDB_LogModule, "CreateItem: failed%s\n", theError.GetTextPtr());
  else
    yrLogInfo(kTamarelDB_LogModule, "CreateItem: succeded: upload can start for objectID '%s', path is '%s'\n",
              anObjectID != nullptr ? anObjectID->c_str() : "", aFilePath != nullptr ? aFilePath->c_str() : "");
  return theError;
}

// Moves an upload into aNewState and hands it to the caller, who gives it back with Release and
// the state it is to have next; DestroyObject uses UploadDestroyFailed instead. Null also covers a
// database without an upload table, so after a non-null result the callers use
// mUploadStatusHashTable without testing it again.
TamarelUploadStatus* TamarelDataBase::TakeUploadStatus(const char* anObjectID, int aNewState, bool* afInvalidState) {
  if (afInvalidState != nullptr) *afInvalidState = false;
  if (!mUploadStatusHashTable) return nullptr;
  return mUploadStatusHashTable->Take(Str(anObjectID), aNewState, afInvalidState);
}

// Like the other calls that only pass on to the upload table, this answers false when there is no
// table, so callers need not ask first whether uploads are enabled.
bool TamarelDataBase::UploadCreated(const char* anObjectID, const yrPathName& aFilePath, const char* aMimeType,
                                    const char* aDLNAProfile, yruint64 anItemSize, bool afResumeRequested, bool afIFO,
                                    bool afHasAnIFO, const yrMediaInfo* anInfo) {
  return mUploadStatusHashTable && mUploadStatusHashTable->CreateUpload(anObjectID, aFilePath, aMimeType, aDLNAProfile,
                                                                        anItemSize, afResumeRequested, afIFO,
                                                                        afHasAnIFO, anInfo);
}

bool TamarelDataBase::UploadDestroyed(const char* anObjectID) {
  return mUploadStatusHashTable && mUploadStatusHashTable->Deleted(anObjectID);
}

bool TamarelDataBase::UploadDestroyFailed(const char* anObjectID) {
  return mUploadStatusHashTable && mUploadStatusHashTable->DestroyFailed(anObjectID);
}

yrCString TamarelDataBase::AlreadyUploading(const yrPathName& aPath) {
  return mUploadStatusHashTable ? mUploadStatusHashTable->AlreadyUploading(aPath) : yrCString();
}

// The outputs of GetFileInfo that are not wanted are passed as null. *aSize is left alone when the
// upload is unknown, so the answer must be checked before the size is used.
bool TamarelDataBase::FetchUploadedSize(const char* anObjectID, yruint64* aSize) {
  yruint64 theSize = 0;
  if (!mUploadStatusHashTable ||
      !mUploadStatusHashTable->GetFileInfo(Str(anObjectID), &theSize, nullptr, nullptr, nullptr, nullptr, nullptr))
    return false;
  if (aSize != nullptr) *aSize = theSize;
  return true;
}

// Prepares an upload to receive data from aStartPosition, which is above 0 when an interrupted
// transfer is resumed. A position that does not fit is reported through afInvalidStartPosition as
// well as the error, so the caller can tell it from other failures.
yrError TamarelDataBase::StartUpload(yruint64 aStartPosition, const char* anObjectID, const char* aMimeType,
                                     const char* aDLNAProfile, yruint64 aSize, bool* afInvalidStartPosition) {
  bool theInvalid = false;
  if (afInvalidStartPosition != nullptr) *afInvalidStartPosition = false;
  yrError theError;
  TamarelUploadStatus* theStatus = TakeUploadStatus(anObjectID, kTamarelUploadStatusMode_Starting, nullptr);
  if (theStatus == nullptr) {
    theError.Set(kErrorActionFailed, "Action failed (StartUpload: cannot get upload status)");
  } else {
    // A resumed upload announces the whole size; a start past it can never complete.
    bool theStarted = (aSize == 0 || aStartPosition <= aSize) &&
                      mUploadStatusHashTable->StartUpload(theStatus, aStartPosition, aMimeType, aDLNAProfile, aSize,
                                                          &theInvalid);
    // For a start past the end the && above never reaches the table's StartUpload, so theInvalid
    // has to be set here. With 500 bytes announced, a start at 600 is invalid but one at 500 is
    // let through; a size of 0 means unknown and skips the test.
    if (aSize != 0 && aStartPosition > aSize) theInvalid = true;
    if (!theStarted) theError.Set(kErrorActionFailed, "Action failed (cannot start upload)");
    // After a refused start position the upload is kept as Paused, like a started one, and can be
    // tried again from another position. Any other failure puts it back to Initialized.
    mUploadStatusHashTable->Release(theStatus, (theStarted || theInvalid) ? kTamarelUploadStatusMode_Paused
                                                                          : kTamarelUploadStatusMode_Initialized);
    // Wakes the updater, whose sleep may have been planned for the moment this upload counted as
    // abandoned.
    SignalOperationPending(false);
  }
  if (afInvalidStartPosition != nullptr) *afInvalidStartPosition = theInvalid;
  if (theError.IsError())
    yrLogError(kTamarelDB_LogModule, "StartUpload: failed for objectID '%s'%s\n", Str(anObjectID),
               theError.GetTextPtr());
  else
    yrLogInfo(kTamarelDB_LogModule, "StartUpload: succeeded for objectID '%s'\n", Str(anObjectID));
  return theError;
}

// Called for each block of data; the status is taken and released around every block. A failed
// write is only reported here. It stays recorded in the status, and StopUpload acts on it.
yrError TamarelDataBase::Upload(const char* anObjectID, const void* aBuffer, size_t aSize) {
  yrError theError;
  TamarelUploadStatus* theStatus = TakeUploadStatus(anObjectID, kTamarelUploadStatusMode_Uploading, nullptr);
  if (theStatus == nullptr) {
    theError.Set(kErrorActionFailed, "Action failed (Upload: cannot get upload status)");
  } else {
    yruint64 theFileSize = 0;
    yruint64 theItemSize = 0;
    // theFileSize receives the bytes stored so far and theItemSize the announced total. If nothing
    // was announced the total is 0, and the length test below does not apply.
    mUploadStatusHashTable->GetFileInfo(Str(anObjectID), &theFileSize, &theItemSize, nullptr, nullptr, nullptr,
                                        nullptr);
    // More bytes than announced would make a file other than the one described.
    const bool theTooLong = theItemSize != 0 && (theFileSize > theItemSize || aSize > theItemSize - theFileSize);
    // The test compares the block with the room left instead of adding the sizes, so it cannot
    // overflow, and its first half keeps the subtraction from going below zero. With 1000 bytes
    // announced and 900 stored, a block of 101 exceeds the 100 left and is refused whole; none of
    // it is written.
    if (theTooLong)
      theError.Set(kErrorActionFailed, "Action failed (cannot upload)");
    else if (!mUploadStatusHashTable->Upload(theStatus, aBuffer, aSize))
      theError = (theStatus->GetWriteFailure() == TamarelUploadStatus::kWriteNoRoom)
                     ? yrError(kErrorNoRoom, "Insufficient Storage (Upload: no room left on the disk)")
                     : yrError(kErrorWriteFailed, "Internal Server Error (Upload: cannot write the file)");
    // Released as Uploading even after a failure, so that StopUpload can still take the upload and
    // settle what becomes of it.
    mUploadStatusHashTable->Release(theStatus, kTamarelUploadStatusMode_Uploading);
  }
  if (theError.IsError())
    yrLogError(kTamarelDB_LogModule, "Upload: failed for objectID '%s'%s\n", Str(anObjectID), theError.GetTextPtr());
  return theError;
}

// Ends a transfer in one of three ways: bytes that could not be written lead to the destruction of
// the object, an incomplete file is kept for later, and a complete one gets its final name from
// the updater and is announced. anErrorCode is the caller's result of the transfer and is passed
// on to the updater.
yrError TamarelDataBase::StopUpload(const char* anObjectID, int anErrorCode) {
  yrError theError;
  TamarelUploadStatus* theStatus = TakeUploadStatus(anObjectID, kTamarelUploadStatusMode_Stopping, nullptr);
  if (theStatus == nullptr) {
    theError.Set(kErrorActionFailed, "Action failed (StopUpload: cannot get upload status)");
    yrLogError(kTamarelDB_LogModule, "StopUpload: failed for objectID '%s'%s\n", Str(anObjectID),
               theError.GetTextPtr());
    return theError;
  }
  // Has to come before the write failure is read, so that everything recorded up to the end of the
  // transfer counts.
  mUploadStatusHashTable->StopUpload(theStatus, anErrorCode);
  if (theStatus->GetWriteFailure() != TamarelUploadStatus::kWriteOK) {
    // Its bytes could not be written: it can never complete, and a partial file is no item to list.
    mUploadStatusHashTable->Release(theStatus, kTamarelUploadStatusMode_Paused);
    yrLogError(kTamarelDB_LogModule, "StopUpload: objectID '%s' could not be written, its file and item are removed\n",
               Str(anObjectID));
    // DestroyObject takes the status itself, which is why it was released first. Even when the
    // destruction succeeds the answer is an error, because the client's file was not stored.
    const yrError theDestroyed = DestroyObject(anObjectID);
    return theDestroyed.IsError() ? theDestroyed
                                  : yrError(kErrorActionFailed, "Action failed (StopUpload: the file could not be written)");
  }
  yruint64 theFileSize = 0;
  yruint64 theItemSize = 0;
  yrCString thePath, theMime, theProfile, theExtension;
  mUploadStatusHashTable->GetFileInfo(Str(anObjectID), &theFileSize, &theItemSize, &thePath, &theMime, &theProfile,
                                      &theExtension);
  const yrCString theJSON = StopUploadJSON(anObjectID, anErrorCode, thePath.c_str(), theFileSize, theItemSize,
                                           theExtension.c_str());
  // The status stays taken in the Stopping state while the updater works on the file and its row,
  // and is released only after the answer.
  auto theOperation = WaitForOperation("StopUpload", theJSON.c_str(), 0, &theError);
  mUploadStatusHashTable->Release(theStatus, kTamarelUploadStatusMode_Paused);
  SignalOperationPending(false);
  if (theOperation && theOperation->c.stopUpload.mInfo.IsEmpty()) {
    // Incomplete: kept as an upload in progress, to be resumed or destroyed; no new file to announce.
    yrLogInfo(kTamarelDB_LogModule, "StopUpload: objectID '%s' stopped after %llu bytes\n", Str(anObjectID),
              static_cast<unsigned long long>(theFileSize));
  } else if (theOperation) {
    // The updater answers the name the file took (a free one when the wanted name was taken).
    const yrCString theFinal = theOperation->c.stopUpload.mInfo;
    yrLogInfo(kTamarelDB_LogModule, "StopUpload: succeeded for objectID '%s', file '%s'\n", Str(anObjectID),
              theFinal.c_str());
    // The parts hold bare pointers into theFinal and theMime, so both strings must stay alive and
    // unchanged until PostEvent returns. The memset clears the fields that the loop does not set.
    yrData theParts[2];
    memset(theParts, 0, sizeof(theParts));
    const char* theTexts[2] = {theFinal.c_str(), theMime.c_str()};
    for (int i = 0; i < 2; i++) {
      theParts[i].type = kyrData_KindText;
      theParts[i].prop = kyrData_PropText;
      theParts[i].value = reinterpret_cast<uintptr_t>(theTexts[i]);
    }
    PostEvent(kEvent_UploadNew, theParts, 2);
  } else {
    yrLogError(kTamarelDB_LogModule, "StopUpload: failed for objectID '%s'%s\n", Str(anObjectID),
               theError.GetTextPtr());
  }
  return theError;
}

// Destroys any object, whether or not it belongs to an upload. A null status without theInvalid
// means that no upload stands in the way; with theInvalid, the upload is in a state that does not
// allow it, and only a Terminated one may go on.
yrError TamarelDataBase::DestroyObject(const char* anObjectID) {
  bool theInvalid = false;
  TamarelUploadStatus* theStatus = TakeUploadStatus(anObjectID, kTamarelUploadStatusMode_Destroying, &theInvalid);
  // A finished upload only waits to be dropped: its object is complete and may go.
  const bool theFinished = theStatus == nullptr && theInvalid && mUploadStatusHashTable &&
                           mUploadStatusHashTable->GetState(Str(anObjectID)) == kTamarelUploadStatusMode_Terminated;
  // Refused before anything is queued, so an upload that is busy with another request keeps its
  // file and its row.
  if (theStatus == nullptr && theInvalid && !theFinished) {
    yrLogError(kTamarelDB_LogModule, "DestroyObject: object ID '%s' in use\n", Str(anObjectID));
    return yrError(kErrorCannotProcess, "Cannot process the request (Object is in use)");
  }
  yrError theError;
  // The number 1 marks the object as one with an upload, as CheckAutoDestroy does too. Once this
  // returns, theStatus may point to a status that no longer exists: it may still be compared with
  // null but not dereferenced, which is why the upload is addressed by its ID below.
  auto theOperation = WaitForOperation("DestroyItem", Str(anObjectID), (theStatus != nullptr || theFinished) ? 1 : 0,
                                       &theError);
  // Still here (the destruction failed, or never ran): the upload goes back to where it was, to be
  // destroyed again or resumed. A destroyed one is gone from the table and nothing happens.
  if (theStatus != nullptr) UploadDestroyFailed(anObjectID);
  if (theOperation)
    yrLogInfo(kTamarelDB_LogModule, "DestroyObject: succeeded for object ID '%s'\n", Str(anObjectID));
  else
    yrLogError(kTamarelDB_LogModule, "DestroyObject: failed for object ID '%s' %s\n", Str(anObjectID),
               theError.GetTextPtr());
  return theError;
}

// Serialize turns the old and new tag values into one text of changes and reports input it cannot
// use; such a request ends here, before the updater is involved.
yrError TamarelDataBase::UpdateObject(const char* anObjectID, const char* aCurrentTagValue,
                                      const char* aNewTagValue) {
  yrCString theChanges;
  yrError theError = CDSMetadataFile::Serialize(aCurrentTagValue, aNewTagValue, &theChanges);
  if (theError.IsError()) return theError;
  // An operation carries a single text, so the object ID takes the first line and the changes
  // everything after the first line break.
  const yrCString theParameter = yrCString(Str(anObjectID)) + "\n" + theChanges;
  auto theOperation = WaitForOperation("UpdateItem", theParameter.c_str(), 0, &theError);
  if (theOperation)
    yrLogInfo(kTamarelDB_LogModule, "UpdateObject: succeeded for object ID '%s'\n", Str(anObjectID));
  else
    yrLogError(kTamarelDB_LogModule, "UpdateObject: failed for object ID '%s' %s\n", Str(anObjectID),
               theError.GetTextPtr());
  return theError;
}

// Looks for an abandoned upload, queues its destruction if it is due and returns how long to wait
// before looking again. The destruction is only queued, not waited for as in DestroyObject.
// Without an upload table there is nothing to wait for, and kTamarelUploadNever says so.
uint32_t TamarelDataBase::CheckAutoDestroy() {
  if (!mUploadStatusHashTable) return kTamarelUploadNever;
  // Held over both the look-up and the queuing, so that two callers going through here cannot act
  // on the same look-up at once.
  yrMutexLocker theLock(mMaintenanceMutex);
  yrCString theObjectID;
  bool theDestroy = false;
  const uint32_t theInterval = mUploadStatusHashTable->GetAutoDestroyInfo(&theObjectID, &theDestroy);
  if (theDestroy) {
    int64_t theKey = 0;
    // If the operation cannot be queued, this is only logged and the interval is returned all the
    // same. theKey is there because the call wants a place for the new operation's key; it is not
    // used afterwards.
    if (!AddSpecialOperation("DestroyItem", theObjectID.c_str(), 1, kTamarelPriority_AutoDestroy, &theKey))
      yrLogError(kTamarelDB_LogModule, "CheckAutoDestroy: destroy operation failed");
  }
  return theInterval;
}
