// The "UPnP Stack" thread: creates the MediaServer device from the server ini and runs the UPnP
// stack's chain; every SSDP, HTTP, SOAP and GENA activity of the device happens on it. It also
// personalises the device description per request (other names for game-console clients).
//
// Use (the content directory server): construct with the server's ini, hook set and presentation
// object, Setup() (0, or 2 when the thread cannot be created), Go(3) to start, Terminate() to stop the
// chain and join the thread, then delete.
#pragma once

#include <atomic>

#include "ILibChain.h"
#include "ILibLifeTime.h"
#include "ILibWebServer.h"
#include "yrStoppableThread.h"

class ContentDirectoryServer;
class UPnPIPAddressListManager;
class yrConfig;
class yrSocketPolicy;
struct UPnPDeviceInfo;
struct UPnPDeviceObject;
struct UPnPHook;

// What the device is made from; none of it is owned by UPnPMediaServer.
struct UPnPMediaServerParams {
  yrConfig* mConfigFile = nullptr;            // the server ini: sections "UPnP", "SSDP", "WebClient", "WebServer"
  UPnPHook* mHooks = nullptr;                 // the server's hook set, features already set
  UPnPPresentation* mPresentation = nullptr;  // the presentation pages' object (may be null)
  ILibWebServer_PresentationCallback mPresentationCallback = nullptr;  // requests under "/web"
};

class UPnPMediaServer : public yrStoppableThread {
public:
  UPnPMediaServer(ContentDirectoryServer* aContentDirectoryServer, const UPnPMediaServerParams& aParams);
  ~UPnPMediaServer() override;

  // 0, or 2 when the thread cannot be created. Creates the chain, the device, the timer queue and the
  // address list manager; nothing runs before Go.
  int Setup();
  // Stops the chain, joins the thread and frees the device information. Safe when Setup or Go never ran.
  void Terminate();

  // Valid from Setup until the thread ends (the chain owns them).
  UPnPDeviceObject* GetUPnPDevice() const { return mUPnPDevice; }
  ILibBaseChain* GetUPnPBaseChain() const { return mUPnPBaseChain; }
  ILibLifeTime* GetLifeTimeMonitor() const { return mLifeTimeMonitor; }
  ContentDirectoryServer* GetContentDirectoryServer() const { return mContentDirectoryServer; }

  // The description callback: the template with every %key% replaced for that user agent (malloc'd).
  char* GetDeviceDescription(UPnPDeviceObject* aDevice, const char* aTemplate, const char* aUserAgent);
  // The replacement of one key (malloc'd), or null.
  char* GetReplacementStr(const char* aKey);
  // The device information from the ini and the hook set.
  UPnPDeviceInfo* CreateDeviceDescription();

protected:
  void OnRun() override;

private:
  UPnPDeviceObject* mUPnPDevice = nullptr;
  ILibBaseChain* mUPnPBaseChain = nullptr;
  ILibLifeTime* mLifeTimeMonitor = nullptr;
  ContentDirectoryServer* mContentDirectoryServer;
  yrSocketPolicy* mSocketPolicy = nullptr;
  UPnPDeviceInfo* mUPnPDeviceInfo = nullptr;
  std::atomic<bool> mfXBox{false};

  UPnPMediaServerParams mParams;
  UPnPIPAddressListManager* mIPAddressListManager = nullptr;
  std::atomic<bool> mfChainStarted{false};
};
