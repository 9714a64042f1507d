// The service bus: typed states published by their owners and followed by listeners, typed commands and
// requests sent to a service instance's owners, all carried as bus commands over a multi-engine.
//
// Records are plain structs deriving from yrSBusRecord, described by a template (name, ordered fields of
// 16-bit, 32-bit, bool and text). A record that crosses a call is valid during the call; a callee that
// keeps it clones it.
//
// Wire form (every process uses this one library): every command goes to "(P:sbus)" except responses,
// which go to "(<requester's unique word> P:sbus)". Arguments are tokens separated by one blank: a text
// is a double-quoted Base64 of its bytes ("" when empty), numbers decimal, bools 0/1; a record is its
// template name followed by field=value tokens (unknown fields ignored, missing ones left at 0, false,
// empty); a parameter is "-" (none), one quoted text, or a record.
//   sbus.state (Service "inst" version record)      an owner's state, at attach, on publish, every 5 s
//   sbus.gone (Service "inst")                       an owner leaves
//   sbus.query (Service)                             owners answer with sbus.state
//   sbus.cmd (Service "inst" operation parameter)
//   sbus.req (Service "inst" operation "id" parameter)
//   sbus.rsp ("id" record)
//
// Threads: sinks, callbacks, time-outs and keep-alives run on the engine thread; no service-bus lock is
// held while user code runs, so sinks may lock states and send. Every other call may come from any
// thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "yrCString.h"

class yrMultiMBusEngine;
class yrSBusManager;
struct yrSBusRecord;
struct yrSBusManagerImpl;

enum yrSBusFieldType { kyrSBusField_UInt16, kyrSBusField_UInt32, kyrSBusField_Bool, kyrSBusField_Text };

// One field: its serialised key and type, and where it lives in a record of the template (uint16_t*,
// uint32_t*, bool* or yrCString* by type).
struct yrSBusField {
  const char* mName;
  yrSBusFieldType mType;
  void* (*mAccess)(yrSBusRecord* aRecord);
};

struct yrSBusTemplate {
  const char* mName;
  const yrSBusField* mFields;
  size_t mFieldCount;
  yrSBusRecord* (*mNew)();  // a new record with every field 0, false or empty
};

// The header every record starts with.
struct yrSBusRecord {
  explicit yrSBusRecord(const yrSBusTemplate* aTemplate) : mTemplate(aTemplate) {}
  virtual ~yrSBusRecord() = default;
  yrSBusRecord(const yrSBusRecord&) = default;
  yrSBusRecord& operator=(const yrSBusRecord&) = default;
  const yrSBusTemplate* mTemplate;
};

// Field descriptors for a record struct S: YR_SBUS_FIELD(S, mName, kyrSBusField_Text).
#define YR_SBUS_FIELD(aStruct, aMember, aType) \
  yrSBusField { #aMember, aType, [](yrSBusRecord* r) -> void* { return &static_cast<aStruct*>(r)->aMember; } }

yrSBusRecord* yrSBusRecord_New(const yrSBusTemplate* aTemplate);
yrSBusRecord* yrSBusRecord_Clone(const yrSBusRecord* aRecord);  // null for null
void yrSBusRecord_Delete(yrSBusRecord* aRecord);                // null allowed
// False when the record has no text field of that name.
bool yrSBusRecord_SetText(yrSBusRecord* aRecord, const char* aField, const char* aValue);
// The record as the wire writes it: template name then field=value tokens.
yrCString yrSBusRecord_Encode(const yrSBusRecord* aRecord);
// The record read back from its encoding with that template; null when it is malformed (wrong template
// name, bad number, bad Base64, bad token).
yrSBusRecord* yrSBusRecord_Decode(const yrSBusTemplate* aTemplate, const char* aText);

// Sinks and callbacks. A parameter is none (both null), a text (aText non-null) or a record.
typedef void (*yrSBusCommandSink)(yrSBusManager* aManager, const char* anInstance, const char* aText,
                                  const yrSBusRecord* aRecord, void* aUserData);
// The sink answers later (or at once) with SendResponse(aRequestID, ...).
typedef void (*yrSBusRequestSink)(yrSBusManager* aManager, const char* anInstance, const char* aRequestID,
                                  const char* aText, const yrSBusRecord* aRecord, void* aUserData);
struct yrSBusSink {
  const char* mOperation;
  yrSBusCommandSink mCommand;  // one of the two is set
  yrSBusRequestSink mRequest;
};
// aState: "Service$instance".
typedef void (*yrSBusRemoteStateCallback)(yrSBusManager* aManager, const char* aState, bool afAdded, void* aUserData);
typedef void (*yrSBusStateChangeCallback)(yrSBusManager* aManager, const char* anInstance, const yrSBusRecord* aState,
                                          void* aUserData);
// Exactly once per sent request: the first answer (aResult non-null), or failure at the time-out or at
// Shutdown (aResult null).
typedef void (*yrSBusRequestCallback)(yrSBusManager* aManager, const char* anInstance, bool afSucceeded,
                                      const char* aRequestID, void* aUserData, const yrSBusRecord* aResult);

#define kyrSBus_MaxCommandBytes 30000
#define kyrSBus_KeepAliveMs 5000
#define kyrSBus_LeaseMs 15000

class yrSBusManager {
public:
  yrSBusManager();
  // Shuts down when that was not done. Shut down (or delete) the manager before its engine goes.
  ~yrSBusManager();
  yrSBusManager(const yrSBusManager&) = delete;
  yrSBusManager& operator=(const yrSBusManager&) = delete;

  // Tests: the monotonic clock in ms; set before attaching.
  void SetClockForTest(uint64_t (*aNowMs)(void* aContext), void* aContext);

  // Decoding of records of that template (states, parameters and answers); the template must outlive the
  // manager. Registering one twice is harmless.
  void RegisterTemplate(const yrSBusTemplate* aTemplate);

  void SetRemoteStateCallback(yrSBusRemoteStateCallback aCallback, void* aUserData);
  // Registers the manager's end point on the engine with the word "P:sbus" (P the brand of
  // "ConfigPath.ini", key "MBus"); only before the engine's Setup, else refused (false, logged).
  bool AttachToEngine(yrMultiMBusEngine* anEngine);
  // Says "gone" for each local state, leaves the engine, then fails the pending requests through their
  // callbacks (no lock held). Later calls return false or null. Safe to call twice.
  void Shutdown();

  // Local states. A second one for the same (service, instance) gives false.
  bool RegisterState(const char* aService, const char* anInstance, const yrSBusTemplate* aTemplate,
                     const yrSBusSink* aSinks, size_t aSinkCount, void* aUserData);
  // The live record under the state's lock (null when there is no such state); Unlock releases it. The
  // version rises when the content changed; afPublish sends it now, else it goes with the next
  // announcement.
  yrSBusRecord* Lock(const char* aService, const char* anInstance);
  void Unlock(yrSBusRecord* aState, bool afPublish);

  // Follows every instance of a service: "added" when its first owner is heard, "removed" when the last
  // one leaves (its "gone", or 15 s without its state).
  bool ListenTo(const char* aService);
  // The current state at once when known, then each new version.
  bool RegisterToStateChange(const char* aService, const char* anInstance, yrSBusStateChangeCallback aCallback,
                             void* aUserData);
  void UnregisterToStateChange(const char* aService, const char* anInstance, yrSBusStateChangeCallback aCallback);
  // Only the registration made with that user data.
  void UnregisterToStateChange(const char* aService, const char* anInstance, yrSBusStateChangeCallback aCallback,
                               void* aUserData);

  // True when queued to every known owner of the instance; false when none is known, not attached or
  // shut down, or too large. The record is not taken over.
  bool ExecuteCommand(const char* aService, const char* anInstance, const char* anOperation, const char* aText,
                      const yrSBusRecord* aRecord);
  // An allocated id "<own unique word>#<counter>" (free it with free()), or null: no owner, aTimeOutMs 0,
  // too large, not attached or shut down. The callback then runs exactly once.
  char* SendRequest(const char* aService, const char* anInstance, const char* anOperation, const char* aText,
                    const yrSBusRecord* aRecord, uint32_t aTimeOutMs, yrSBusRequestCallback aCallback,
                    void* aUserData);
  // True when queued; the record is not taken over.
  bool SendResponse(const char* aRequestID, const yrSBusRecord* aResult);

private:
  std::unique_ptr<yrSBusManagerImpl> mImpl;
};
