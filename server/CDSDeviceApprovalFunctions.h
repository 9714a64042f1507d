// The user's device approval list as the authorization manager reads it: the pair of look-ups of the
// device-management layer (DeviceManagement.h). A null entry means the device-management layer's own;
// tests hand in scripted ones through the parts creator.
#pragma once

struct sockaddr;

struct CDSDeviceApprovalFunctions {
  bool (*mByUDN)(const char* anUDN) = nullptr;
  bool (*mByIPAddr)(const struct sockaddr* anAddress) = nullptr;
};
