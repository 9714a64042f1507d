// The updater's write-behind queue and its position in the container tree.
#include "TamarelCommandCache.h"

#include <string.h>

#include <optional>

#include "yrLog.h"
#include "yrSQLiteDB.h"

namespace {

// Command ids (12 is not used).
enum {
  // Flush uses the id for two decisions: which failed commands stop the batch, and which commands
  // count as a written change. The work itself is in each command's function.
  kCommand_AddFile = 1,
  kCommand_AddFolder = 2,
  kCommand_AddFileAttribute = 3,
  kCommand_FolderAdded = 4,
  kCommand_RemoveSharedFolder = 5,
  kCommand_RemoveFile = 6,
  kCommand_RemoveFolder = 7,
  kCommand_UpdateFile = 8,
  kCommand_SetParentalLock = 9,
  kCommand_ResetParentalLock = 10,
  kCommand_SetShared = 11,
  kCommand_CreateContainer = 13,
  kCommand_UpdateUploadedInfo = 14,
  kCommand_AddPlaylistItem = 15,
  kCommand_DeletePlaylistItem = 16,
  kCommand_AddRelation = 17,
  kCommand_DeleteRelation = 18,
  kCommand_SuppressSharedFolders = 19,
  kCommand_SetFolderDateTime = 20,
  kCommand_RemoveRelation = 21,
  kCommand_SetRelationFlags = 22,
  kCommand_SetReader = 23,
};

// The flat cost of a command in the queue's size, to which some commands add the length of their
// texts. Thus even commands without text reach the limit: with a cache size of 100, 25 of them do.
constexpr uint64_t kCommandSize = 4;

uint64_t TextSize(const char* aText) { return (aText != nullptr) ? strlen(aText) : 0; }

// Null for an empty text, so that %Q stores NULL.
const char* NullIfEmpty(const yrCString& aText) { return aText.IsEmpty() ? nullptr : aText.c_str(); }

// Runs statements in order while each succeeds.
template <class... T> bool Exec(yrSQLiteDB* aDB, const char* aFormat, T... anArgs) {
  // One statement per call. The order and the stop at the first failure come from the callers, who
  // chain calls with &&.
  return yrSQLiteQuery::Execute(aDB, nullptr, aFormat, anArgs...);
}

// The reader records of items no longer there (also of those an earlier release removed).
bool ForgetReadersOfRemovedItems(yrSQLiteDB* aDB) {
  // Has to run after the MediaItem rows are deleted, since it finds the records to drop by their
  // missing item.
  return Exec(aDB, "DELETE FROM MediaReader WHERE MediaKey NOT IN (SELECT MediaKey FROM MediaItem);");
}

// A duration record for a step, only built when debug records are written.
class Timing {
public:
  template <class... T> explicit Timing(const char* aFormat, T... anArgs) {
    if (_yrLog_Level >= kyrLog_Debug) {
      yrCString theName;
      // A name without arguments is taken as it is, never read as a format.
      if constexpr (sizeof...(T) == 0) theName = aFormat;
      else theName.Format(aFormat, anArgs...);
      // The scope lives as long as the Timing object, so a step is measured only if the object is
      // a named local that stays until the end of the step.
      mScope.emplace(kyrLog_Debug, kTamarelUpdater_LogModule, theName.c_str());
    }
  }

private:
  std::optional<yrLogTimingScope> mScope;
};

}  // namespace

// A queued operation: its id and the function that carries it out. Nothing touches the database
// until Flush calls mPerform.
class TamarelCommandCache::Command {
public:
  Command(int anID, std::function<bool()>&& aPerform) : mCommandID(anID), mPerform(std::move(aPerform)) {}
  int mCommandID;
  std::function<bool()> mPerform;
};

TamarelCommandCache::TamarelCommandCache(yrSQLiteDB* aDB, uint32_t aCacheSize) : mDB(aDB), mCacheSize(aCacheSize) {
  // Room for ten levels up front; deeper trees simply make the vector grow.
  mState.mContainer.reserve(10);
}

// Defined here because destroying the queued commands needs the complete Command type. Commands
// still in the queue are discarded without being run, so the owner has to flush first.
TamarelCommandCache::~TamarelCommandCache() = default;

// The function runs later, in Flush, so it must own copies of the caller's texts. It also captures
// this, which ties the queued commands to this very object. aSize is what Flush compares with the
// cache size.
template <class F> void TamarelCommandCache::Queue(int aCommandID, uint64_t aSize, F&& aPerform) {
  mCommandList.push_back(std::make_unique<Command>(aCommandID, std::function<bool()>(std::forward<F>(aPerform))));
  mCurrentCacheSize += aSize;
}

// ---------------------------------------------------------------------------------------------
// Position

void TamarelCommandCache::PushContainerKey(int64_t aKey) {
  // The stack holds the enclosing containers and mContainerKey the current one, so the first push
  // stores a 0. Entering 17 from container 3 puts 3 on the stack and turns the path ",3" into
  // ",3,17".
  mState.mContainer.push_back(mState.mContainerKey);
  mState.mContainerKey = aKey;
  mState.mCPath.AppendFormat(",%lld", static_cast<long long>(aKey));
  yrLogDebug(kTamarelUpdater_LogModule, "Cache: --> Entering folder %lld\n", static_cast<long long>(aKey));
}

void TamarelCommandCache::PopContainerKey() {
  // Every pop needs an earlier push; without one the position is left as it is.
  if (mState.mContainer.empty()) {
    _yrAssert("mState.mContainerPos > 0", __FILE__, __LINE__);
    return;
  }
  const int64_t theOld = mState.mContainerKey;
  mState.mContainerKey = mState.mContainer.back();
  mState.mContainer.pop_back();
  // Cuts the last key together with its comma: ",3,17" becomes ",3", and ",3" becomes empty, which
  // matches the restored key 0.
  const size_t theComma = mState.mCPath.ReverseFind(',');
  mState.mCPath.Truncate((theComma == yrCString::npos) ? 0 : theComma);
  yrLogDebug(kTamarelUpdater_LogModule, "Cache: <-- Exiting folder (old=%lld, new=%lld)\n",
             static_cast<long long>(theOld), static_cast<long long>(mState.mContainerKey));
}

// Takes effect at once instead of being queued. Queued commands read the position when they run,
// so any that still wait would run at the new position; flush them before the call.
void TamarelCommandCache::Cache_SetContainerPath(const char* aCPath) {
  if (!mState.mContainer.empty()) {
    _yrAssert("mState.mContainerPos == 0", __FILE__, __LINE__);
    Cache_ResetContainerPath();
  }
  yrCString thePath(aCPath);
  const size_t theFirst = thePath.Find(',');
  // Whatever stands before the first comma is skipped, and a path without a comma enters no
  // container. For ",3,17," the loop pushes 3 and then 17; the final comma puts theStart at the
  // end of the text, which ends the loop.
  size_t theStart = (theFirst == yrCString::npos) ? thePath.GetLength() : theFirst + 1;
  while (theStart < thePath.GetLength()) {
    size_t theEnd = thePath.Find(',', theStart);
    if (theEnd == yrCString::npos) theEnd = thePath.GetLength();
    yrCString thePiece = thePath.SubString(theStart, theEnd - theStart);
    yruint64 theKey = 0;
    // Empty or non-numeric pieces are passed over. Going through PushContainerKey rebuilds the
    // stack along with the path, so that later pops return through the same containers.
    if (!thePiece.IsEmpty() && thePiece.ToUInt64(theKey)) PushContainerKey(static_cast<int64_t>(theKey));
    theStart = theEnd + 1;
  }
}

// Also immediate, not queued. The three fields describe one position and have to be cleared
// together; mMediaKey is not part of it.
void TamarelCommandCache::Cache_ResetContainerPath() {
  mState.mContainer.clear();
  mState.mContainerKey = 0;
  mState.mCPath.Empty();
}

bool TamarelCommandCache::EnterNewContainer(int64_t aKey) {
  // A key of 0 is how a failed insert shows itself.
  if (aKey == 0) return false;
  yrCString theCPath;
  // The path includes the container's own key, which exists only after the insert, hence a second
  // statement. The stored form ends in a comma, ",3,17,", so that a search for ",3,*" finds
  // container 3 and all below it but not ",31,".
  theCPath.Format("%s,%lld,", mState.mCPath.c_str(), static_cast<long long>(aKey));
  if (!Exec(mDB, "UPDATE ContainerItem SET CPath=%Q WHERE (ContainerKey = %llu);", theCPath.c_str(),
            static_cast<unsigned long long>(aKey)))
    return false;
  // The position moves only after the path is stored, so a failed update leaves the current
  // container unchanged.
  PushContainerKey(aKey);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Queued commands

void TamarelCommandCache::Cache_AddFile(const char* aFileName, const char* aTitle, int aMediaType,
                                        const TamarelDataBaseUpdaterInfo& anInfo, bool afShared,
                                        uint64_t anObjectUpdateID, int64_t aDateTime, const char* aPublishedDate,
                                        const char* aMetaData, uint32_t aTrackNumber, int64_t* aMediaKey,
                                        bool afUploading) {
  // The caller sees 0 until the command has run. The pointer is written during Flush, so its
  // target must live until then, and the key is good only if that batch was committed.
  if (aMediaKey != nullptr) *aMediaKey = 0;
  Queue(kCommand_AddFile, kCommandSize + TextSize(aFileName) + TextSize(aMetaData),
        [this, theName = yrCString(aFileName), theTitle = yrCString(aTitle), aMediaType, anInfo, afShared,
         anObjectUpdateID, aDateTime, theDate = yrCString(aPublishedDate), theDateNull = (aPublishedDate == nullptr),
         theMeta = yrCString(aMetaData), aTrackNumber, aMediaKey, afUploading] {
          yrLogDebug(kTamarelUpdater_LogModule, "Cache: Adding file '%s'\n", theName.c_str());
          // Position and parent are read when the command runs, not when it is queued: the key of
          // a folder queued just before does not exist earlier. The file gets the same path as its
          // folder, such as ",3,17,", so one prefix finds both.
          yrCString theCPath(mState.mCPath);
          theCPath.Append(',');
          // A null date was noted in theDateNull because the string copy cannot tell null from
          // empty; julianday(NULL) then stores NULL.
          const int64_t theKey = yrSQLiteQuery::ExecuteInsert(
              mDB, nullptr,
              "INSERT INTO MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, DateTime, "
              "PublishedDate, MetaData, CPath, ParentalLock, Shared, Uploading, TrackNumber) VALUES (%Q, %Q, %d, "
              "%llu, %llu, %llu, %lld, julianday(%Q), %Q, %Q, %d, %d, %d, %u);",
              theName.c_str(), theTitle.c_str(), aMediaType, static_cast<unsigned long long>(anInfo.mRootKey),
              static_cast<unsigned long long>(mState.mContainerKey), static_cast<unsigned long long>(anObjectUpdateID),
              static_cast<long long>(aDateTime), theDateNull ? nullptr : theDate.c_str(), theMeta.c_str(),
              theCPath.c_str(), anInfo.mfParentalLock ? 1 : 0, afShared ? 1 : 0, afUploading ? 1 : 0, aTrackNumber);
          // The new row becomes the current item, to which Cache_AddFileAttribute and
          // Cache_SetReader apply when queued after this command.
          mState.mMediaKey = theKey;
          if (aMediaKey != nullptr) *aMediaKey = theKey;
          return theKey != 0;
        });
}

void TamarelCommandCache::Cache_AddFolder(const char* aFolderName, const TamarelDataBaseUpdaterInfo& anInfo,
                                          bool afShared, int64_t aDateTime, bool afSharedFolder) {
  Queue(kCommand_AddFolder, kCommandSize + TextSize(aFolderName),
        [this, theName = yrCString(aFolderName), anInfo, afShared, aDateTime, afSharedFolder] {
          yrLogDebug(kTamarelUpdater_LogModule, "Cache: Adding folder '%s'\n", theName.c_str());
          // The top container of a shared folder has no parent (NULL); any other folder is in the current one.
          if (afSharedFolder != (mState.mContainerKey == 0)) {
            _yrAssert(afSharedFolder ? "mState.mContainerKey == 0" : "mState.mContainerKey != 0", __FILE__, __LINE__);
            return false;
          }
          // Inserted with %s as bare SQL, since %Q would turn the key or the word NULL into a
          // quoted text. Both forms are built here, from a constant or from a number.
          const yrCString theParent =
              afSharedFolder ? yrCString("NULL")
                             : yrCString::FromUInt64(static_cast<yruint64>(mState.mContainerKey));
          const int64_t theKey = yrSQLiteQuery::ExecuteInsert(
              mDB, nullptr,
              "INSERT INTO ContainerItem(Name, ParentKey, RootKey, DateTime, ParentalLock, Shared) VALUES (%Q, %s, "
              "%llu, %lld, %d, %d);",
              theName.c_str(), theParent.c_str(), static_cast<unsigned long long>(anInfo.mRootKey),
              static_cast<long long>(aDateTime), anInfo.mfParentalLock ? 1 : 0, afShared ? 1 : 0);
          // The new folder becomes the current one, so the commands after it work inside it until
          // Cache_FolderAdded leaves it again.
          return EnterNewContainer(theKey);
        });
}

void TamarelCommandCache::Cache_AddFileAttribute(uint64_t aRootKey, int aMediaType, const char* aCreator,
                                                 const char* aGenre, const char* anAlbum) {
  Queue(kCommand_AddFileAttribute, kCommandSize + TextSize(aCreator) + TextSize(aGenre) + TextSize(anAlbum),
        [this, aRootKey, aMediaType, theCreator = yrCString(aCreator), theGenre = yrCString(aGenre),
         theAlbum = yrCString(anAlbum)] {
          // Needs a current item from an earlier Cache_AddFile or Cache_UpdateFile. Returning
          // false here stops the whole batch, as Flush treats this command as an add.
          if (mState.mMediaKey == 0) {
            _yrAssert("mState.mMediaKey != 0", __FILE__, __LINE__);
            return false;
          }
          // Empty attributes are stored as NULL, not as empty texts; the letter indexes count NULL
          // under "U".
          return Exec(mDB,
                      "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Genre, Album) VALUES (%llu, "
                      "%llu, %d, %Q, %Q, %Q);",
                      static_cast<unsigned long long>(mState.mMediaKey), static_cast<unsigned long long>(aRootKey),
                      aMediaType, NullIfEmpty(theCreator), NullIfEmpty(theGenre), NullIfEmpty(theAlbum));
        });
}

void TamarelCommandCache::Cache_SetReader(int aMediaType, uint32_t aVersion, int64_t aDateTime) {
  Queue(kCommand_SetReader, kCommandSize, [this, aMediaType, aVersion, aDateTime] {
    // Like the attributes, the record belongs to the current item, so the command has to follow
    // the one that adds or updates the file. Unlike theirs, its failure does not stop the batch.
    if (mState.mMediaKey == 0) {
      _yrAssert("mState.mMediaKey != 0", __FILE__, __LINE__);
      return false;
    }
    return Exec(mDB,
                "INSERT OR REPLACE INTO MediaReader(MediaKey, MediaType, Version, DateTime) "
                "VALUES (%lld, %d, %u, %lld);",
                static_cast<long long>(mState.mMediaKey), aMediaType, aVersion, static_cast<long long>(aDateTime));
  });
}

void TamarelCommandCache::Cache_SetFolderDateTime(int64_t aDateTime) {
  Queue(kCommand_SetFolderDateTime, kCommandSize, [this, aDateTime] {
    // The date goes to the container that is current when the command runs, so it must be queued
    // while that folder is still open, before its Cache_FolderAdded.
    if (mState.mContainerKey == 0) {
      _yrAssert("mState.mContainerKey != 0", __FILE__, __LINE__);
      return false;
    }
    return Exec(mDB, "UPDATE ContainerItem SET DateTime=%lld WHERE (ContainerKey = %lld);",
                static_cast<long long>(aDateTime), static_cast<long long>(mState.mContainerKey));
  });
}

void TamarelCommandCache::Cache_FolderAdded() {
  // Queued although it touches no table: the pop has to happen in sequence with the commands that
  // enter folders and fill them. Each Cache_AddFolder or Cache_CreateContainer needs one such call
  // to return to the parent.
  Queue(kCommand_FolderAdded, kCommandSize, [this] {
    yrLogDebug(kTamarelUpdater_LogModule, "Cache: Folder added\n");
    PopContainerKey();
    return true;
  });
}

void TamarelCommandCache::Cache_RemoveSharedFolder(uint64_t aRootKey) {
  Queue(kCommand_RemoveSharedFolder, kCommandSize, [this, theKey = static_cast<unsigned long long>(aRootKey)] {
    yrLogDebug(kTamarelUpdater_LogModule, "Cache: Removing shared folder '%llu'\n", theKey);
    // The first three tables are cleared by RootKey. Reader records are found by their missing
    // items, so they come last.
    return Exec(mDB, "DELETE FROM MediaAttribute WHERE (RootKey = %llu);", theKey) &&
           Exec(mDB, "DELETE FROM ContainerItem WHERE (RootKey = %llu);", theKey) &&
           Exec(mDB, "DELETE FROM MediaItem WHERE (RootKey = %llu);", theKey) && ForgetReadersOfRemovedItems(mDB);
  });
}

void TamarelCommandCache::Cache_RemoveFile(int64_t aMediaKey) {
  Queue(kCommand_RemoveFile, kCommandSize, [this, theKey = static_cast<long long>(aMediaKey)] {
    yrLogDebug(kTamarelUpdater_LogModule, "Cache: Removing file '%lld'\n", theKey);
    // Relations are removed in both directions, whether the file is the source or the target. The
    // Relations flag of items that pointed to it is not changed here; Cache_SetRelationFlags
    // brings it up to date.
    return Exec(mDB, "DELETE FROM MediaItem WHERE (MediaKey = %lld);", theKey) &&
           Exec(mDB, "DELETE FROM MediaAttribute WHERE (MediaKey = %lld);", theKey) &&
           Exec(mDB, "DELETE FROM MediaRelation WHERE MediaKey = %lld OR RelatedKey = %lld;", theKey, theKey) &&
           Exec(mDB, "DELETE FROM MediaReader WHERE (MediaKey = %lld);", theKey);
  });
}

void TamarelCommandCache::Cache_RemoveFolder(int64_t aContainerKey, const char* aPathPrefix) {
  // The rows are chosen by the path prefix alone; the key serves only the log.
  Queue(kCommand_RemoveFolder, kCommandSize,
        [this, theKey = static_cast<long long>(aContainerKey), thePrefix = yrCString(aPathPrefix)] {
          yrLogDebug(kTamarelUpdater_LogModule, "Cache: Removing folder '%lld'\n", theKey);
          // An empty prefix would match every row of every shared folder.
          if (thePrefix.IsEmpty()) return false;
          // The prefix comes without a final comma, which the pattern adds: ",3" removes ",3," and
          // ",3,17," but not ",31,". Attributes and reader records are then dropped because their
          // items are gone, so the MediaItem delete has to precede both.
          return Exec(mDB, "DELETE FROM ContainerItem WHERE (CPath GLOB '%q,*');", thePrefix.c_str()) &&
                 Exec(mDB, "DELETE FROM MediaItem WHERE (CPath GLOB '%q,*');", thePrefix.c_str()) &&
                 Exec(mDB, "DELETE FROM MediaAttribute WHERE MediaKey NOT IN (SELECT MediaKey FROM MediaItem);") &&
                 ForgetReadersOfRemovedItems(mDB);
        });
}

void TamarelCommandCache::Cache_UpdateFile(int aMediaType, int64_t aMediaKey, const char* aTitle,
                                           uint64_t anObjectUpdateID, int64_t aDateTime, const char* aPublishedDate,
                                           const char* aMetaData, const char* aName) {
  // Rewrites the row in place, so its key, parent and path stay the same. The old attributes are
  // deleted, not changed; a Cache_AddFileAttribute queued afterwards writes the new ones.
  Queue(kCommand_UpdateFile, kCommandSize + TextSize(aMetaData) + TextSize(aName),
        [this, aMediaType, aMediaKey, theTitle = yrCString(aTitle), anObjectUpdateID, aDateTime,
         theDate = yrCString(aPublishedDate), theDateNull = (aPublishedDate == nullptr), theMeta = yrCString(aMetaData),
         theName = yrCString(aName)] {
          const long long theKey = aMediaKey;
          yrLogDebug(kTamarelUpdater_LogModule, "Cache: Updating file '%lld'\n", theKey);
          // Julian days, as the date views and the search compare them.
          const bool theResult =
              Exec(mDB,
                   "UPDATE MediaItem SET Name=%Q, Title=%Q, MediaType=%d, ObjectUpdateID=%llu, DateTime=%lld, "
                   "PublishedDate=julianday(%Q), MetaData=%Q, Uploading=0 WHERE (MediaKey = %lld);",
                   theName.c_str(), theTitle.c_str(), aMediaType, static_cast<unsigned long long>(anObjectUpdateID),
                   static_cast<long long>(aDateTime), theDateNull ? nullptr : theDate.c_str(), theMeta.c_str(), theKey) &&
              Exec(mDB, "DELETE FROM MediaAttribute WHERE (MediaKey = %lld);", theKey);
          // Makes the updated file the current item, as Cache_AddFile does for a new one, so that
          // the attribute and reader commands can follow either.
          if (theResult) mState.mMediaKey = aMediaKey;
          return theResult;
        });
}

void TamarelCommandCache::Cache_SetParentalLock(uint64_t aRootKey, bool afLock) {
  // The lock is kept in three tables, on the shared folder and on each of its items and
  // containers, so a change has to reach all of them.
  Queue(kCommand_SetParentalLock, kCommandSize, [this, theKey = static_cast<unsigned long long>(aRootKey), afLock] {
    Timing theTiming("%s shared folder %llu", afLock ? "Locking" : "Unlocking", theKey);
    const int theLock = afLock ? 1 : 0;
    const bool theResult =
        Exec(mDB, "UPDATE SharedFolderMaintenance SET ParentalLock=%d WHERE (RootKey = %llu);", theLock, theKey) &&
        Exec(mDB, "UPDATE MediaItem SET ParentalLock=%d WHERE (RootKey = %llu);", theLock, theKey) &&
        Exec(mDB, "UPDATE ContainerItem SET ParentalLock=%d WHERE (RootKey = %llu);", theLock, theKey);
    if (!theResult)
      yrLogError(kTamarelUpdater_LogModule, "Cannot change parental lock state to %d for shared folder %llu\n", theLock,
                 theKey);
    return theResult;
  });
}

void TamarelCommandCache::Cache_ResetParentalLock() {
  Queue(kCommand_ResetParentalLock, kCommandSize, [this] {
    Timing theTiming("Cache: Reseting parental lock state");
    // No WHERE clause: this unlocks every shared folder along with all items and containers.
    const bool theResult = Exec(mDB, "UPDATE SharedFolderMaintenance SET ParentalLock=0;") &&
                           Exec(mDB, "UPDATE MediaItem SET ParentalLock=0;") &&
                           Exec(mDB, "UPDATE ContainerItem SET ParentalLock=0;");
    if (!theResult) yrLogError(kTamarelUpdater_LogModule, "Cache: Cannot reset parental lock state\n");
    return theResult;
  });
}

void TamarelCommandCache::Cache_SetShared(const char* aPathPrefix, int64_t aMediaKey, bool afShared) {
  Queue(kCommand_SetShared, kCommandSize,
        [this, thePrefix = yrCString(aPathPrefix), theKey = static_cast<long long>(aMediaKey), afShared] {
          Timing theTiming("%s item(s) with CPath starting with '%s' (or media %lld)", afShared ? "Sharing" : "Unsharing",
                           thePrefix.c_str(), theKey);
          const int theShared = afShared ? 1 : 0;
          bool theResult = false;
          // A media key other than 0 selects that single item and the prefix is ignored. Otherwise
          // the prefix selects the items and containers of a whole subtree. With neither, nothing
          // is written and the command fails, since an empty prefix would match every path.
          if (theKey != 0)
            theResult = Exec(mDB, "UPDATE MediaItem SET Shared=%d WHERE (MediaKey = %lld);", theShared, theKey);
          else if (!thePrefix.IsEmpty())
            theResult = Exec(mDB, "UPDATE MediaItem SET Shared=%d WHERE (CPath GLOB '%q,*');", theShared,
                             thePrefix.c_str()) &&
                        Exec(mDB, "UPDATE ContainerItem SET Shared=%d WHERE (CPath GLOB '%q,*');", theShared,
                             thePrefix.c_str());
          if (!theResult)
            yrLogError(kTamarelUpdater_LogModule,
                       "Cannot set shared state to %d for item(s) with CPath starting with '%s' (or media %lld)\n",
                       theShared, thePrefix.c_str(), theKey);
          return theResult;
        });
}

void TamarelCommandCache::Cache_CreateContainer(const char* aContainerPath, const char* aDirectoryName,
                                                int64_t* aContainerKey, const TamarelDataBaseUpdaterInfo& anInfo,
                                                bool afShared, int64_t aDateTime) {
  // As with Cache_AddFile, the target must live until the flush and holds 0 until then.
  if (aContainerKey != nullptr) *aContainerKey = 0;
  Queue(kCommand_CreateContainer, kCommandSize,
        [this, thePath = yrCString(aContainerPath), theName = yrCString(aDirectoryName), aContainerKey, anInfo, afShared,
         aDateTime] {
          yrLogDebug(kTamarelUpdater_LogModule, "Cache: Creating container\n");
          // The parent is the container that is current when the command runs, so the position has
          // to be set, or the parent entered, beforehand.
          const int64_t theKey = yrSQLiteQuery::ExecuteInsert(
              mDB, nullptr,
              "INSERT INTO ContainerItem(Name, ParentKey, RootKey, DateTime, ParentalLock, Shared) VALUES (%Q, %llu, "
              "%llu, %lld, %d, %d);",
              theName.c_str(), static_cast<unsigned long long>(mState.mContainerKey),
              static_cast<unsigned long long>(anInfo.mRootKey), static_cast<long long>(aDateTime),
              anInfo.mfParentalLock ? 1 : 0, afShared ? 1 : 0);
          // The new container becomes the current one and Cache_FolderAdded has to leave it. The
          // caller gets the key only once the path is stored as well.
          if (!EnterNewContainer(theKey)) return false;
          if (aContainerKey != nullptr) *aContainerKey = theKey;
          return true;
        });
}

void TamarelCommandCache::Cache_UpdateUploadedInfo(int64_t aMediaKey, const char* aMetaData, int64_t aDateTime) {
  Queue(kCommand_UpdateUploadedInfo, kCommandSize,
        [this, theKey = static_cast<long long>(aMediaKey), theMeta = yrCString(aMetaData), aDateTime] {
          yrLogDebug(kTamarelUpdater_LogModule, "Cache: Update Uploaded Info '%lld'\n", theKey);
          // Leaves the Uploading flag as it is; Cache_UpdateFile is what clears it.
          return Exec(mDB, "UPDATE MediaItem SET MetaData=%Q, DateTime=%lld WHERE (MediaKey = %lld);", theMeta.c_str(),
                      static_cast<long long>(aDateTime), theKey);
        });
}

void TamarelCommandCache::Cache_AddPlaylistItem(uint64_t aRootKey, int64_t aPlaylistKey, int64_t aMediaKey,
                                                uint32_t anIndex) {
  Queue(kCommand_AddPlaylistItem, kCommandSize, [this, aRootKey, aPlaylistKey, aMediaKey, anIndex] {
    yrLogDebug(kTamarelUpdater_LogModule, "Cache: Adding playlist item '%lld' to playlist '%lld'\n",
               static_cast<long long>(aMediaKey), static_cast<long long>(aPlaylistKey));
    // ExecuteInsert gives the new row's key, and 0 stands for failure. The order within the
    // playlist is whatever anIndex says; it is not checked for gaps or duplicates here.
    return yrSQLiteQuery::ExecuteInsert(
               mDB, nullptr,
               "INSERT INTO Playlist(PlaylistKey, RootKey, MediaKey, MediaIndex) VALUES (%lld, %llu, %lld, %u);",
               static_cast<long long>(aPlaylistKey), static_cast<unsigned long long>(aRootKey),
               static_cast<long long>(aMediaKey), anIndex) != 0;
  });
}

void TamarelCommandCache::Cache_DeletePlaylistItem(int64_t aPlaylistKey) {
  Queue(kCommand_DeletePlaylistItem, kCommandSize, [this, theKey = static_cast<long long>(aPlaylistKey)] {
    yrLogDebug(kTamarelUpdater_LogModule, "Cache: Deleting playlist '%lld'\n", theKey);
    // Key 0 stands for all playlists and empties the table.
    if (theKey == 0) return Exec(mDB, "DELETE FROM Playlist;");
    return Exec(mDB, "DELETE FROM Playlist WHERE (PlaylistKey = %lld);", theKey);
  });
}

void TamarelCommandCache::Cache_AddRelation(int64_t aMediaKey, int64_t aRelatedKey, int aRelationType) {
  Queue(kCommand_AddRelation, kCommandSize,
        [this, theKey = static_cast<long long>(aMediaKey), theRelated = static_cast<long long>(aRelatedKey),
         aRelationType] {
          Timing theTiming("Set Media %lld related to Media %lld with relation type %d", theKey, theRelated,
                           aRelationType);
          // The relation runs one way, so only aMediaKey's item is flagged; a mutual relation
          // takes a second call with the keys swapped. IS NOT 1 also matches a NULL flag, which a
          // plain != would miss, and avoids rewriting a flag that is already set.
          const bool theResult =
              Exec(mDB, "INSERT INTO MediaRelation(MediaKey, RelatedKey, RelatedType) VALUES(%lld, %lld, %d);", theKey,
                   theRelated, aRelationType) &&
              Exec(mDB, "UPDATE MediaItem SET Relations = 1 WHERE (MediaKey = %lld) AND (Relations IS NOT 1);", theKey);
          if (!theResult)
            yrLogError(kTamarelUpdater_LogModule, "Cannot set Media %lld related to Media %lld\n", theKey, theRelated);
          return theResult;
        });
}

void TamarelCommandCache::Cache_DeleteRelation(int aRelationType) {
  Queue(kCommand_DeleteRelation, kCommandSize, [this, aRelationType] {
    Timing theTiming("Delete all relations of type %d", aRelationType);
    // The flag is cleared only for items with no relation of another type: an item with types 1
    // and 2 keeps it when type 1 is deleted.
    const bool theResult =
        Exec(mDB, "DELETE FROM MediaRelation WHERE RelatedType = %d;", aRelationType) &&
        Exec(mDB,
             "UPDATE MediaItem SET Relations = 0 WHERE MediaKey NOT IN (SELECT DISTINCT MediaKey FROM MediaRelation "
             "WHERE RelatedType != %d);",
             aRelationType);
    if (!theResult) yrLogError(kTamarelUpdater_LogModule, "Cannot delete relations\n");
    return theResult;
  });
}

void TamarelCommandCache::Cache_RemoveRelation(int64_t aMediaKey, int64_t aRelatedKey, int aRelationType) {
  Queue(kCommand_RemoveRelation, kCommandSize,
        [this, theKey = static_cast<long long>(aMediaKey), theRelated = static_cast<long long>(aRelatedKey),
         aRelationType] {
          // Removes exactly one relation and leaves the Relations flag alone, as others may
          // remain. Cache_SetRelationFlags, queued after the removals, settles the flags in one
          // pass.
          return Exec(mDB, "DELETE FROM MediaRelation WHERE (MediaKey = %lld) AND (RelatedKey = %lld) AND (RelatedType = %d);",
                      theKey, theRelated, aRelationType);
        });
}

void TamarelCommandCache::Cache_SetRelationFlags(int aRelationType) {
  Queue(kCommand_SetRelationFlags, kCommandSize, [this, aRelationType] {
    Timing theTiming("Set the relation flags of type %d", aRelationType);
    // Only the rows whose flag is wrong are written.
    const bool theResult =
        Exec(mDB,
             "UPDATE MediaItem SET Relations = 0 WHERE (Relations IS NOT 0) AND (MediaKey NOT IN (SELECT MediaKey FROM "
             "MediaRelation));") &&
        Exec(mDB,
             "UPDATE MediaItem SET Relations = 1 WHERE (Relations IS NOT 1) AND (MediaKey IN (SELECT MediaKey FROM "
             "MediaRelation WHERE RelatedType = %d));",
             aRelationType);
    if (!theResult) yrLogError(kTamarelUpdater_LogModule, "Cannot set relation flags\n");
    return theResult;
  });
}

void TamarelCommandCache::Cache_SuppressSharedFolders() {
  Queue(kCommand_SuppressSharedFolders, kCommandSize, [this] {
    yrLogDebug(kTamarelUpdater_LogModule, "Cache: Supressing shared folders\n");
    // Empties only the table of shared folders; their containers and items stay until
    // Cache_RemoveSharedFolder deletes them.
    return Exec(mDB, "DELETE FROM SharedFolderMaintenance");
  });
}

// ---------------------------------------------------------------------------------------------
// Flush

void TamarelCommandCache::Clear() {
  // Drops the commands without running them. The position and the current item stay, so a folder
  // entered in one batch can be filled and left in the next.
  mCommandList.clear();
  mCurrentCacheSize = 0;
}

bool TamarelCommandCache::Flush(bool afFlushAnyway, bool* afHasFlushed) {
  if (afHasFlushed != nullptr) *afHasFlushed = false;
  // Nothing to do also counts as success, so only afHasFlushed tells a caller whether a batch was
  // run. With a cache size of 100, a queue of 99 waits and one of 100 is written, unless
  // afFlushAnyway is set.
  if (mCommandList.empty() || ((mCurrentCacheSize < mCacheSize) && !afFlushAnyway)) return true;
  Timing theTiming("Cache: Flushing %llu commands (size = %llu)", static_cast<unsigned long long>(mCommandList.size()),
                   static_cast<unsigned long long>(mCurrentCacheSize));
  if (afHasFlushed != nullptr) *afHasFlushed = true;
  // One transaction per batch: a stop in the middle of it (a kill, a crash) leaves none of it, never a
  // folder row without its chain or a removed folder whose files stay. Other threads wait for its end.
  yrSQLiteTransaction theBatch(mDB);
  bool theStatus = true;
  // Commands run strictly in the order they were queued, because each may depend on the position
  // or the current item left by an earlier one.
  for (size_t i = 0; theStatus && (i < mCommandList.size()); i++) {
    const Command& theCommand = *mCommandList[i];
    const bool theResult = theCommand.mPerform();
    // Only a failed add stops the batch: what follows it needs its row.
    switch (theCommand.mCommandID) {
      case kCommand_AddFile:
      case kCommand_AddFolder:
      // A file that fails to insert would leave its attributes without an item, and a folder that
      // fails would leave its files in the wrong container, so the loop ends and nothing is
      // committed.
      case kCommand_AddFileAttribute: theStatus = theResult; break;
      default: break;  // logged by the command; the batch goes on
    }
  }
  bool theResult = false;
  if (theStatus) {
    // The batch is kept only through this call; the result is false both when an add failed and
    // when the commit itself did.
    theResult = theBatch.Commit();
    // A folder's walked date is bookkeeping, not content a client sees.
    if (theResult)
      for (const auto& theCommand : mCommandList)
        if (theCommand->mCommandID != kCommand_SetFolderDateTime) mWrittenChangeCount++;
  } else {
    // The batch goes back whole when the transaction goes.
    yrLogError(kTamarelUpdater_LogModule, "Cache: Flush failed, rolling back\n");
  }
  // The queue is emptied after a failure too: a failed batch is not tried again, and the caller
  // has to queue its work anew.
  Clear();
  return theResult;
}
