// The in-memory state of one DLNA upload: the file that receives the bytes, the announced MIME type,
// profile and size, how much has arrived, and where the upload stands. Statuses live in the database's
// upload status table (TamarelUploadStatusHashTable), which owns them and serialises every access under
// its one lock; nothing of them is stored in the database.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "yrCString.h"
#include "yrPathName.h"
#include "yrTypes.h"

class yrFile;

enum {
  kTamarelUploadStatusMode_Initialized = 0,  // created, or back to idle after a failed start
  kTamarelUploadStatusMode_Starting = 1,
  kTamarelUploadStatusMode_Uploading = 2,
  kTamarelUploadStatusMode_Stopping = 3,
  kTamarelUploadStatusMode_Paused = 5,  // waiting for the next request
  kTamarelUploadStatusMode_Destroying = 6,
  kTamarelUploadStatusMode_AutoDestroying = 7,
  kTamarelUploadStatusMode_Terminated = 8,  // completed; only waits to be dropped
};

// Seconds until an automatic destruction: none.
constexpr uint32_t kTamarelUploadNever = 0xFFFFFFFFu;
// Idle time before an upload is destroyed, and for one that asked to be resumable.
constexpr uint64_t kTamarelUploadIdleSeconds = 30;
constexpr uint64_t kTamarelUploadResumeIdleSeconds = 2100;
// The IFO companion of an upload has this ending after the upload's object ID.
constexpr const char kTamarelUploadIFOEnding[] = "?ifo";

// Seconds on a clock that never jumps (idle times must not follow changes of the wall clock). Tests
// pass their own.
using TamarelUploadClock = uint64_t (*)();
uint64_t TamarelUploadClock_Default();

class TamarelUploadStatus {
public:
  TamarelUploadStatus(const char* anObjectID, const yrPathName& aFilePath, const char* aMimeType,
                      const char* aDLNAProfile, yruint64 anItemSize, bool afResumeRequested, bool afIFO,
                      bool afHasAnIFO, TamarelUploadClock aClock = nullptr);
  virtual ~TamarelUploadStatus();
  TamarelUploadStatus(const TamarelUploadStatus&) = delete;
  TamarelUploadStatus& operator=(const TamarelUploadStatus&) = delete;

  // False only for a refused request (a status being destroyed or terminated accepts no other state).
  virtual bool SetState(int aNewState);
  virtual int GetState() const { return mState.load(); }
  // A destruction that failed: back to the state it left (idle, or paused between requests), so that
  // the upload can be destroyed again or resumed, with its idle time counted from now. False when it
  // was not being destroyed.
  virtual bool DestroyFailed();
  virtual void UpdateStartTime();
  virtual void StopUpload(int anErrorCode);
  // True when all of aSize bytes were written to the open file.
  virtual bool Upload(const void* aBuffer, size_t aSize);
  // Opens (or keeps open) the file and checks that the upload resumes exactly where the stored data ends.
  virtual bool StartUpload(void* aMediaParserManager, yruint64 aStartPosition, const char* aMimeType,
                           const char* aDLNAProfile, yruint64 aSize, bool* afInvalidStartPosition);
  virtual void GetFileInfo(yruint64* aFileSize, yruint64* anItemSize, yrCString* aFilePath, yrCString* aMimeType,
                           yrCString* aDLNAProfile, yrCString* anExtension) const;
  virtual bool OpenFile();
  // Seconds until this upload is to be destroyed (0: now; kTamarelUploadNever: not while in this state).
  virtual uint32_t GetAutoDestroyInterval(uint64_t aNow, const TamarelUploadStatus* anIFOStatus,
                                          const TamarelUploadStatus* aMainStatus) const;
  virtual bool MatchFilePath(const yrPathName& aPath) const;
  virtual int GetStatus() const { return GetState(); }
  // The place for formats that need a header before the media data; none does.
  virtual bool WriteHeaderIfNeeded(uint32_t* aHeaderSize, bool afUpdate);

  const yrCString& GetObjectID() const { return mObjectID; }
  bool IsIFO() const { return mfIFO; }
  bool HasAnIFO() const { return mfHasAnIFO; }
  bool IsUploadSuccessful() const { return mfUploadSuccessful; }
  // A write of the received bytes failed (the upload cannot complete); kWriteNoRoom when the disk was full.
  enum WriteFailure { kWriteOK = 0, kWriteFailed = 1, kWriteNoRoom = 2 };
  WriteFailure GetWriteFailure() const { return mWriteFailure; }
  uint64_t GetStartTime() const { return mStartTime; }
  yruint64 GetWrittenSize() const { return mWrittenSize; }

private:
  uint64_t Now() const { return mClock(); }

  TamarelUploadClock mClock;
  uint64_t mStartTime = 0;  // seconds on mClock
  uint32_t mHeaderSize = 0;
  yruint64 mFileSize = 0;
  yruint64 mWrittenSize = 0;
  yruint64 mItemSize = 0;  // 0 unknown
  yrCString mFilePath;
  yrCString mObjectID;
  std::unique_ptr<yrFile> mFile;
  yrCString mMimeType;
  yrCString mDLNAProfile;
  yrCString mExtension;
  // Read without the table's lock by whoever holds a taken status.
  std::atomic<int> mState{kTamarelUploadStatusMode_Initialized};
  int mStateBeforeDestroy = kTamarelUploadStatusMode_Initialized;
  bool mfResumeUploadRequested;
  bool mfUploadSuccessful = false;
  WriteFailure mWriteFailure = kWriteOK;
  bool mfIFO;
  bool mfHasAnIFO;
  bool mfResumeUploadSupported = true;
};
