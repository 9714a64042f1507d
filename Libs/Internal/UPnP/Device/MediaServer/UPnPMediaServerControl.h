// SOAP control of the MediaServer device: the action table of the nine services, POST processing
// (service by control path, action by SOAPACTION) and the one dispatcher that parses, checks and
// converts the in-arguments of any action before calling its handler.
//
// Chain thread only. Argument texts are terminated and unescaped in place in the request's body
// buffer; they stay valid until the handler returns.
#pragma once

#include <stdint.h>

#include "ILibWebServer.h"

enum UPnPArgKind : uint8_t {
  kUPnPArg_Text,
  kUPnPArg_UInt32,
  kUPnPArg_Int32,
  kUPnPArg_UInt16,
  kUPnPArg_UInt8,
  kUPnPArg_Bool,
};

#define kUPnPMaxActionArgs 6

struct UPnPActionArg {
  const char* mName;
  UPnPArgKind mKind;
  const char* const* mAllowed;  // null-terminated list of the only texts accepted, or null
  const char* mAltName;         // a second element name accepted for it, or null
  uint32_t mMaximum;            // 0: no range rule
};

// One converted in-argument.
struct UPnPArgValue {
  const char* mText;  // text arguments
  uint32_t mUInt;     // unsigned kinds and booleans (0/1)
  int32_t mInt;       // signed 32-bit
};

struct UPnPAction;
typedef void (*UPnPActionHandler)(ILibWebServer_Session* aSession, const UPnPAction& anAction,
                                  const UPnPArgValue* anArgs);

struct UPnPAction {
  const char* mName;
  int mArgCount;
  UPnPActionArg mArgs[kUPnPMaxActionArgs];
  UPnPActionHandler mHandler;
};

struct UPnPControlService {
  const char* mName;  // "ContentDirectory"
  const char* mControlRoute;  // "/MediaServer_ContentDirectory/control"
  const UPnPAction* mActions;
  int mActionCount;
};
#define kUPnPControlServiceCount 9
extern const UPnPControlService kUPnPControlServices[kUPnPControlServiceCount];

// The action of that service and name (exact), or null.
const UPnPAction* UPnPMediaServer_FindAction(const char* aService, const char* anAction);

// 0 when a dispatcher was called, 1 when no action was selected (the router answers 401).
int UPnPProcessPOST(ILibWebServer_Session* aSession, struct packetheader* aHeader, char* aBody, int anOffset,
                    int aLength);
// Parses the SOAP body of one action and calls its handler, or answers the fault (501 malformed, 402
// missing or invalid argument, or the code of the argument-less check).
void UPnPMediaServer_Dispatch(const UPnPAction& anAction, char* aBody, int anOffset, int aLength,
                              ILibWebServer_Session* aSession);
// The action name of a SOAPACTION value: the text after its last '#' without the closing quote.
// Returns 0 and sets *aName/*aLength, or -1 when the value names no action.
int UPnPMediaServer_ParseSOAPAction(const char* aValue, int aLength, const char** aName, int* aNameLength);
