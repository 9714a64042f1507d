// The words the manager and the server exchange on the message bus: addresses, commands, requests,
// replies, events and the keys of the manager's value table. The server forms the same texts on its side.
#pragma once

namespace DormathProtocol {

// Addresses, each formed with the brand word of "ConfigPath.ini" ([MBus]).
constexpr const char* kServerAddressFormat = "%s:mediaserver";
constexpr const char* kManagerAddressFormat = "%s:dormath";
constexpr const char* kListenerSuffix = ":listener";
constexpr const char* kBrandSection = "MBus";
constexpr const char* kPathFile = "ConfigPath.ini";

// Manager to server.
constexpr const char* kExit = "exit";
constexpr const char* kRestart = "restart";
constexpr const char* kAddSharedFolder = "add_shared_folder";
constexpr const char* kRemoveSharedFolder = "remove_shared_folder";
constexpr const char* kForceUpdate = "force_update";
constexpr const char* kUpdatePath = "update_path";
constexpr const char* kSetMediaType = "set_media_type";
constexpr const char* kClearDatabase = "clear_database";
constexpr const char* kRebuildDatabase = "rebuild_database";
constexpr const char* kSetScanInterval = "set_scan_interval";
constexpr const char* kPing = "mbus.pim";
// Requests; the reply is the name without "get_".
constexpr const char* kGetSharedFolderList = "get_shared_folder_list";
constexpr const char* kGetScanInterval = "get_scan_interval";
constexpr const char* kGetMediaType = "get_media_type";
constexpr const char* kParentalLockArgument = "parental_lock";

// Server to listeners: replies (stored under their own name) and events.
constexpr const char* kSharedFolderList = "shared_folder_list";
constexpr const char* kScanInterval = "scan_interval";
constexpr const char* kPinCode = "pin_code";
constexpr const char* kMediaType = "media_type";
constexpr const char* kUpdating = "updating";
constexpr const char* kAppStarted = "app_started";
constexpr const char* kAppStopped = "app_stopped";
// From the bus library.
constexpr const char* kPong = "mbus.pam";
constexpr const char* kHello = "mbus.hello";
constexpr const char* kBye = "mbus.bye";

// Value table keys besides the replies, and their values.
constexpr const char* kStatus = "status";
constexpr const char* kStatusRunning = "running";
constexpr const char* kStatusStopped = "stopped";
constexpr const char* kStatusErrorFormat = "error:%ld";
constexpr const char* kUpdatingStart = "start";
constexpr const char* kUpdatingStop = "stop";
// The scan interval that means never, as the server writes it.
constexpr const char* kNever = "-1";

// Service-bus senders whose events the manager queues.
constexpr const char* kServerSenderID = "Server";

// Waits.
constexpr unsigned kReplyTimeOutMs = 2000;
constexpr unsigned kServiceTimeOutMs = 10000;
// The caller's own bound over a service-bus request, in case the layer never calls back.
constexpr unsigned kServiceWaitMs = 11000;
// A ping unanswered for this long counts as the server gone.
constexpr unsigned kPingLossMs = 2000;

}  // namespace DormathProtocol
