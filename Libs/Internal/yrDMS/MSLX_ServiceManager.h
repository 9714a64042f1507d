// The one gateway through which bus commands and the X_ServiceManager UPnP service read and change the
// plug-ins' configuration, run their configuration actions, and read or change the server's PIN.
//
// The bus engine thread and the UPnP stack thread enter it at once, and the plug-ins' configuration
// entries are not made for that: the gateway runs one call at a time.
#pragma once

#include "CDSPluginRecords.h"
#include "ContentDirectoryParts.h"
#include "yrMutex.h"

class CDSPluginHandler;

class MSLX_ServiceManager : public DMSServiceManager {
public:
  explicit MSLX_ServiceManager(ContentDirectoryServer* aCDS);

  // Without a service ID only "PIN_CODE" is known: a non-empty value becomes the server's PIN (also for
  // the URI locks); an empty one is refused with 600.
  int SetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter,
                  const char* aPropertyValue) override;
  // Without a service ID: the PIN for "PIN_CODE", else "".
  yrCString GetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter) override;
  // "*" runs the action on every plug-in.
  int PerformAction(const char* aServiceID, const char* anActionID, const char* aParameter) override;
  // False for the ID of a plug-in that is not loaded.
  bool HasService(const char* aServiceID) override;

private:
  // The plug-in of that ID ("med" falls back to "tmr"), or null.
  CDSBrowserHandler Find(const char* aServiceID, CDSPluginHandler** aHandler) const;

  ContentDirectoryServer* mCDS;
  yrMutex mLock;
};
