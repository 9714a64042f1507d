// Answering on a web-server session from any thread: its lock held for a scope, and the answers that
// are a status line alone.
#pragma once

#include "ILibWebServer.h"

class GenericDeviceSessionLock {
public:
  explicit GenericDeviceSessionLock(ILibWebServer_Session* aSession) : mSession(aSession) {
    ILibWebServerSession_Lock(aSession);
  }
  ~GenericDeviceSessionLock() { ILibWebServerSession_Unlock(mSession); }
  GenericDeviceSessionLock(const GenericDeviceSessionLock&) = delete;
  GenericDeviceSessionLock& operator=(const GenericDeviceSessionLock&) = delete;

private:
  ILibWebServer_Session* mSession;
};

// A status line and headers, no body; takes the session lock.
inline void GenericDevice_HeaderOnly(ILibWebServer_Session* aSession, int aCode, const char* aReason) {
  GenericDeviceSessionLock theLock(aSession);
  ILibWebServerSession_HeaderResponse(aSession, aCode, aReason, 0);
}
