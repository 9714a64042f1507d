// The core's evented states reach the real MediaServer device through its state setters: what the
// update-ID bookkeeping raises is what the device holds for its events, escaped as the device keeps it,
// and nothing is set outside the device's life.
#include <gtest/gtest.h>

#include "CDSUPnPDevice.h"
#include "CDSUpdateInfo.h"

TEST(CDSUPnPDeviceTest, StatesReachTheDeviceThroughItsSetters) {
  CDSUPnPDevice theDevice(nullptr, nullptr);
  theDevice.SetState(DMSStateVariable::CDS_SystemUpdateID, "5");  // no device yet: dropped
  EXPECT_EQ(yrCString(""), theDevice.GetState(DMSStateVariable::CDS_SystemUpdateID));
  ASSERT_EQ(0, theDevice.Setup());
  {
    CDSUpdateInfo theInfo(nullptr, &theDevice);
    EXPECT_EQ(yrCString("0"), theDevice.GetState(DMSStateVariable::CDS_SystemUpdateID));
    theInfo.IncrementSystemUpdateID();
    theInfo.IncrementSystemUpdateID();
    EXPECT_EQ(yrCString("2"), theDevice.GetState(DMSStateVariable::CDS_SystemUpdateID));
    theInfo.UpdateSystemUpdateID(4294967295u);
    EXPECT_EQ(yrCString("4294967295"), theDevice.GetState(DMSStateVariable::CDS_SystemUpdateID));
    theInfo.IncrementAuthorizationGrantedUpdateID();
    EXPECT_EQ(yrCString("1"), theDevice.GetState(DMSStateVariable::Registrar_AuthorizationGrantedUpdateID));
    EXPECT_EQ(yrCString(""), theDevice.GetState(DMSStateVariable::X_ServiceManager_ServiceManagerInfo));
  }
  theDevice.SetState(DMSStateVariable::CM_SourceProtocolInfo, "http-get:*:audio/x&y:*");
  EXPECT_EQ(yrCString("http-get:*:audio/x&amp;y:*"), theDevice.GetState(DMSStateVariable::CM_SourceProtocolInfo));
  theDevice.SetState(DMSStateVariable::X_ServiceManager_ServiceManagerInfo, "updating=1");
  EXPECT_EQ(yrCString("updating=1"), theDevice.GetState(DMSStateVariable::X_ServiceManager_ServiceManagerInfo));

  theDevice.Terminate();
  theDevice.SetState(DMSStateVariable::CDS_SystemUpdateID, "9");
  EXPECT_EQ(yrCString(""), theDevice.GetState(DMSStateVariable::CDS_SystemUpdateID));
}
