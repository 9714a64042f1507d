// The user's device authorisation, as the host's device-management layer offers it. This default one
// lets every device in and only passes change notices on to whoever asked for them.
#pragma once

struct sockaddr;

#ifdef __cplusplus
extern "C" {
#endif

// aChange: the kind of change in the authorisation list.
typedef void (*DeviceAuthorizationChangedCallback)(void* aUserData, int aChange);

// Remembers the callback (null forgets it); replaces the one set before. Any thread; when it returns,
// the callback it replaced is no longer running.
void setDeviceAuthorizationChangedCallback(DeviceAuthorizationChangedCallback aCallback, void* aUserData);
// Calls the remembered callback with its own user data, when there is one. Any thread.
void deviceAuthorizationChanged(int aChange);
// True: every device is authorised.
bool isDeviceAuthorisedByIPAddr(const struct sockaddr* anAddress);
bool isDeviceAuthorisedByUDN(const char* anUDN);

#ifdef __cplusplus
}
#endif
