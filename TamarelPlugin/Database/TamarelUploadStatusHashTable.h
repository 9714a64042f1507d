// Every upload status of the database by object ID, behind one lock, and the clock that decides when an
// idle upload is destroyed automatically.
//
// Threads: the upload request threads take a status (Take), work on it through the table and give it back
// (Release); the updater creates, deletes and auto-destroys. The state a status was taken into (starting,
// uploading, stopping, destroying) keeps the others away from it: such a status is never removed, so the
// pointer Take hands out stays valid until the matching Release. Everything else answers copies.
//
// IFO companion: a DVD video upload may come with its ".ifo" file as a second upload whose object ID is
// the video's followed by "?ifo". Only a status flagged as companion may hold such an ID, so a companion's
// key never names a real upload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "TamarelUploadStatus.h"
#include "yrMutex.h"

class yrMediaInfo;

class TamarelUploadStatusHashTable {
public:
  explicit TamarelUploadStatusHashTable(void* aMediaParserManager, TamarelUploadClock aClock = nullptr);
  virtual ~TamarelUploadStatusHashTable();
  TamarelUploadStatusHashTable(const TamarelUploadStatusHashTable&) = delete;
  TamarelUploadStatusHashTable& operator=(const TamarelUploadStatusHashTable&) = delete;

  // "<main object ID>?ifo".
  static yrCString GetIFOObjectID(const char* aMainObjectID);
  // False for an empty ID, an ID already present, or an ID that does not match afIFO (a companion's ID
  // is its main upload's followed by "?ifo"; no other ID may end so). The media info is not used.
  virtual bool CreateUpload(const char* anObjectID, const yrPathName& aFilePath, const char* aMimeType,
                            const char* aDLNAProfile, yruint64 anItemSize, bool afResumeRequested, bool afIFO,
                            bool afHasAnIFO, const yrMediaInfo* aMediaInfo);
  // An upload cut by a stop of the server, found again at the next start: its status made as the end of
  // its transfer left it, paused after the bytes its file holds, its idle time counted from now. False as
  // for CreateUpload, and when its file is not there or cannot be opened.
  virtual bool RestoreUpload(const char* anObjectID, const yrPathName& aFilePath, const char* aMimeType,
                             const char* aDLNAProfile, yruint64 anItemSize, bool afResumeRequested, bool afIFO,
                             bool afHasAnIFO);
  // Removes a status that is being destroyed or is terminated. One in any other state is in use: it is
  // reported and kept. True when it was removed.
  virtual bool Deleted(const char* anObjectID);
  // A destruction of the upload failed: it goes back to where it was before (TamarelUploadStatus::
  // DestroyFailed). False for an unknown ID or an upload that was not being destroyed.
  virtual bool DestroyFailed(const char* anObjectID);
  // The status moved into aNewState, or null: unknown ID (afInvalidState false) or change refused (true).
  virtual TamarelUploadStatus* Take(const char* anObjectID, int aNewState, bool* afInvalidState);
  // Ends a Take. A companion paused into 8 or 0 restarts its main upload's idle time.
  virtual bool Release(TamarelUploadStatus* aStatus, int aNewState);
  // The status's operations, under the lock; false for a status that is not in the table.
  virtual bool StopUpload(TamarelUploadStatus* aStatus, int anErrorCode);
  virtual bool Upload(TamarelUploadStatus* aStatus, const void* aBuffer, size_t aSize);
  virtual bool StartUpload(TamarelUploadStatus* aStatus, yruint64 aStartPosition, const char* aMimeType,
                           const char* aDLNAProfile, yruint64 aSize, bool* afInvalidStartPosition);
  // Copies of the status's file facts; false for an unknown ID.
  virtual bool GetFileInfo(const char* anObjectID, yruint64* aFileSize, yruint64* anItemSize, yrCString* aFilePath,
                           yrCString* aMimeType, yrCString* aDLNAProfile, yrCString* anExtension);
  // Seconds until the next automatic destruction (kTamarelUploadNever: none). When one is due now (0),
  // anObjectID names it: a terminated upload is dropped from the table at once (afDestroy false); an idle
  // one is moved to auto-destroying (afDestroy true) and its object is for the caller to destroy.
  virtual uint32_t GetAutoDestroyInfo(yrCString* anObjectID, bool* afDestroy);
  // The object ID of the upload that writes aPath, whatever its state; "" when none. Only a look: a new
  // upload takes a name of its own and never another's.
  virtual yrCString AlreadyUploading(const yrPathName& aPath);

  // Copies for callers that only look: the state (-1 for an unknown ID) and the number of statuses.
  int GetState(const char* anObjectID);
  size_t GetCount();

private:
  using Table = std::map<std::string, std::unique_ptr<TamarelUploadStatus>>;
  TamarelUploadStatus* Find(const std::string& anObjectID) const;
  // A pointer handed out earlier, if it still belongs to the table (compared, never followed).
  bool Holds(const TamarelUploadStatus* aStatus) const;
  TamarelUploadStatus* GetCompanion(const TamarelUploadStatus& aStatus) const;
  TamarelUploadStatus* GetMain(const TamarelUploadStatus& aStatus) const;

  void* mMediaParserManager;
  TamarelUploadClock mClock;
  Table mHashTable;
  yrMutex mMutex;
};
