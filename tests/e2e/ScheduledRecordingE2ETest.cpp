// ScheduledRecording end to end: the server hosted in this process through yrDMS_New with a scripted
// recorder host, driven by SOAP POSTs, GENA subscriptions, SSDP searches and a real control point on
// loopback. Also the server program (no host) and a host with conflict resolution off, where the service
// must not be offered. Runs inside a private network namespace (the device multicasts).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContentDirectoryParts.h"
#include "ContentDirectoryServer.h"
#include "MediaServer.h"
#include "SRSTask.h"
#include "SRS_API.h"
#include "yrAsyncTask.h"
#include "yrAsyncTaskManager.h"
#include "yrSBusAsyncTask.h"
#include "yrConfigConfig.h"
#include "yrDMS.h"
#include "yrEnvironment.h"
#include "yrModule.h"

namespace {

namespace fs = std::filesystem;
using e2e::Clock;
using e2e::EscapeXML;
using e2e::ReadFile;
using e2e::RunProgram;
using e2e::UnescapeXML;
using e2e::WaitUntil;
using std::chrono::milliseconds;

// One string serves three uses that must agree: the SOAPACTION header, the XML namespace of the
// request and response bodies, and the search target in SSDP.
constexpr const char* kSRS = "urn:schemas-upnp-org:service:ScheduledRecording:1";
constexpr const char* kSRSControl = "/yr/MediaServer_ScheduledRecording/control";
constexpr const char* kSRSEvent = "/yr/MediaServer_ScheduledRecording/event";
constexpr const char* kSRSSCPD = "/yr/MediaServer_ScheduledRecording/scpd.xml";

// ---- the 18 actions as a client and the host see them ---------------------------------------------

struct ActionRow {
  // Must equal the name in the SRS_ACTION_TABLE row, because the host records that name for a call
  // and RecorderSOAPTable compares the two.
  const char* mName;
  // The order is checked: InArgs writes the arguments in this order, and the inputs the host
  // records are compared as an ordered list.
  std::vector<const char*> mIn;                      // in-arguments, in order
  // The flag decides which kind of canned value OutValue makes, and which outputs Mode::NullText
  // may turn into null pointers.
  std::vector<std::pair<const char*, bool>> mOut;    // out-arguments in SCPD order; true: a number
};

// The tests draw their requests, expected answers and expected SCPD names from this table. The
// order of rows is free, since the SCPD test sorts the names. A new action also needs a branch in
// RecorderHost::Answer and a new count in the control point's expected output, "actions 18".
const std::vector<ActionRow> kActions = {
    {"BrowseRecordSchedules", {"Filter", "StartingIndex", "RequestedCount", "SortCriteria"},
     {{"Result", false}, {"NumberReturned", true}, {"TotalMatches", true}, {"UpdateID", true}}},
    {"BrowseRecordTasks", {"RecordScheduleID", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"},
     {{"Result", false}, {"NumberReturned", true}, {"TotalMatches", true}, {"UpdateID", true}}},
    {"CreateRecordSchedule", {"Elements"}, {{"RecordScheduleID", false}, {"Result", false}, {"UpdateID", true}}},
    {"DeleteRecordSchedule", {"RecordScheduleID"}, {}},
    {"DeleteRecordTask", {"RecordTaskID"}, {}},
    {"DisableRecordSchedule", {"RecordScheduleID"}, {}},
    {"DisableRecordTask", {"RecordTaskID"}, {}},
    {"EnableRecordSchedule", {"RecordScheduleID"}, {}},
    {"EnableRecordTask", {"RecordTaskID"}, {}},
    {"GetAllowedValues", {"DataTypeID", "Filter"}, {{"PropertyInfo", false}}},
    {"GetPropertyList", {"DataTypeID"}, {{"PropertyList", false}}},
    {"GetRecordSchedule", {"RecordScheduleID", "Filter"}, {{"Result", false}, {"UpdateID", true}}},
    {"GetRecordScheduleConflicts", {"RecordScheduleID"}, {{"RecordScheduleConflictIDList", false}, {"UpdateID", true}}},
    {"GetRecordTask", {"RecordTaskID", "Filter"}, {{"Result", false}, {"UpdateID", true}}},
    {"ResetRecordTask", {"RecordTaskID"}, {}},
    {"GetRecordTaskConflicts", {"RecordTaskID"}, {{"RecordTaskConflictIDList", false}, {"UpdateID", true}}},
    {"GetSortCapabilities", {}, {{"SortCaps", false}, {"SortLevelCap", true}}},
    {"GetStateUpdateID", {}, {{"Id", true}}},
};

// Finds the row by a linear search. An unknown name records a test failure and falls back to the
// first row, so the caller still gets a valid reference and the test goes on to report.
const ActionRow& Row(const std::string& aName) {
  for (const ActionRow& theRow : kActions)
    if (aName == theRow.mName) return theRow;
  ADD_FAILURE() << "no action " << aName;
  return kActions[0];
}

// Rows carry no type for in-arguments, so the two numeric ones are named here. The host receives
// them as unsigned numbers, which it records as "#3" rather than "3".
bool IsNumber(const std::string& anArg) { return anArg == "StartingIndex" || anArg == "RequestedCount"; }

// The value a client sends for an in-argument (as the host must receive it, unescaped).
std::string InValue(const std::string& anArg) {
  if (anArg == "StartingIndex") return "3";
  // The largest 32-bit unsigned value: a conversion through a signed or narrower type would not
  // bring it to the host unchanged.
  if (anArg == "RequestedCount") return "4294967295";
  // This argument takes only listed values, so it cannot carry the free text below; EndingsTable
  // shows an unlisted one being refused with 402.
  if (anArg == "DataTypeID") return "A_ARG_TYPE_RecordScheduleParts";
  // The tail holds characters that XML must escape. For Filter the value is "Filter &<x", which
  // the host must get back in exactly that form after the server has unescaped it.
  return anArg + " &<x";
}

// The host's canned output: texts with "<", "&", ">"; numbers near the 32-bit end.
std::string OutValue(const std::string& anAction, size_t anIndex) {
  // A number is 4294967290 plus the position, so each numeric output of an action differs and
  // swapped outputs show. In BrowseRecordSchedules UpdateID stands at position 3 and becomes
  // 4294967293. The longest row has four outputs, so the sum stays below 2^32.
  const auto& theOut = Row(anAction).mOut[anIndex];
  if (theOut.second) return std::to_string(4294967290u + anIndex);
  return std::string("<v n=\"") + theOut.first + "\">a & b > c</v>";
}

// Puts anArgs into the envelope as it stands, so callers escape the values themselves. This also
// lets a test send missing or wrong arguments inside an otherwise proper envelope.
std::string SOAPBody(const std::string& anAction, const std::string& anArgs) {
  return std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
         anAction + " xmlns:u=\"" + kSRS + "\">" + anArgs + "</u:" + anAction + "></s:Body></s:Envelope>";
}

// The in-arguments of a row, escaped.
std::string InArgs(const ActionRow& aRow) {
  std::string theArgs;
  for (const char* theArg : aRow.mIn)
    theArgs += std::string("<") + theArg + ">" + EscapeXML(InValue(theArg)) + "</" + theArg + ">";
  return theArgs;
}

// The tests compare the whole body byte for byte with this text, so the order of the pairs and
// even the line break after the XML declaration count. Values are passed unescaped and escaped
// here. With no outputs the response element is still written, with nothing between its tags.
std::string SuccessEnvelope(const std::string& anAction, const std::vector<std::pair<std::string, std::string>>& anOut) {
  std::string theArgs;
  for (const auto& theOut : anOut) theArgs += "<" + theOut.first + ">" + EscapeXML(theOut.second) + "</" + theOut.first + ">";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
         anAction + "Response xmlns:u=\"" + kSRS + "\">" + theArgs + "</u:" + anAction +
         "Response></s:Body></s:Envelope>";
}

// Without a line end find gives npos and substr returns the whole text, so an empty answer yields
// an empty status line that a comparison then reports.
std::string StatusLine(const std::string& anAnswer) { return anAnswer.substr(0, anAnswer.find("\r\n")); }

std::string Between(const std::string& aText, const std::string& anOpen, const std::string& aClose) {
  const size_t theStart = aText.find(anOpen);
  if (theStart == std::string::npos) return "<none>";
  const size_t theEnd = aText.find(aClose, theStart + anOpen.size());
  if (theEnd == std::string::npos) return "<none>";
  return aText.substr(theStart + anOpen.size(), theEnd - theStart - anOpen.size());
}
std::string ErrorCode(const std::string& anAnswer) { return Between(anAnswer, "<errorCode>", "</errorCode>"); }
std::string ErrorText(const std::string& anAnswer) {
  return Between(anAnswer, "<errorDescription>", "</errorDescription>");
}

// ---- the scripted recorder host -----------------------------------------------------------------------

enum class Mode { Inside, Later, Error714, OtherAction, Code0, NullText, Never };

// One request as the host saw it. The module and token are kept so that a test can answer the call
// itself later, even after its time-out. The inputs are in the form Text gives them: numbers with
// a leading "#", null texts as "(null)".
struct Call {
  std::string mAction;
  yrModule_t* mModule;
  unsigned mToken;
  std::vector<std::string> mInputs;
};

// Plays the recorder behind the request table. The server calls an entry, Request records the call
// and answers it as the action's mode says, through the response table that ModuleCallback
// received. Entries and callback find the object through sHost, so one host at a time can be in
// use. Server threads, the test and delayed answers meet here, hence mLock.
class RecorderHost {
public:
  RecorderHost() {
    sHost = this;
// One generic lambda fits every action: its argument pack takes whatever inputs the entry has, and
// the overloads of Text turn each into a string by its type. The lambda captures nothing, because
// only then does it convert to a plain function pointer; that is why it goes through sHost.
#define ENTRY(aName, anInputs, anOutputs)                                                 \
  mAPI.m##aName = [](yrModule_t* aModule, unsigned aToken, auto... anArgs) {              \
    if (sHost != nullptr) sHost->Request(#aName, aModule, aToken, {Text(anArgs)...});    \
  };
    SRS_ACTION_TABLE(ENTRY)
#undef ENTRY
  }
  ~RecorderHost() {
    // Delayed answers use this object, so their threads must end before sHost is cleared and the
    // members are destroyed.
    JoinThreads();
    sHost = nullptr;
  }

  // The pointer is writable so that a test can remove an entry before the server is started with
  // the table.
  SRSRequest_API* API() { return &mAPI; }
  const SRSResponse_API* Responses() const { return mResponses.load(); }

  // The program's module callback: keeps the response table of event 38401.
  static void ModuleCallback(yrModule_t*, yrData* anEvent, void*) {
    if (sHost == nullptr || anEvent == nullptr) return;
    // The event's code is compared with the low byte of the constant cleared: 38401 is 0x9601, so
    // the code to match is 0x9600, or 38400. The table's address must then be the event's single
    // part, at index 1, and be marked as a number; other events are ignored.
    if (yrData_EventCode(anEvent) == (kSRS_ResponseAPIEvent & ~0xFFu) && yrData_EventPartCount(anEvent) == 1 &&
        anEvent[1].type == kyrData_KindNumber && anEvent[1].prop == kyrData_PropNumber) {
      sHost->mResponses.store(reinterpret_cast<const SRSResponse_API*>(anEvent[1].value));
      std::lock_guard<std::mutex> theLock(sHost->mLock);
      ++sHost->mTableEvents;
      // True if no request had been recorded when the table came. It is worked out again at each
      // table event and the calls are never cleared, so it says something only about the first
      // server a host serves.
      sHost->mfTableBeforeRequest = sHost->mCalls.empty();
    }
  }

  // The mode holds for every later call of the action until it is set again or ClearModes runs. An
  // action with no mode set is answered at once with its outputs.
  void SetMode(const std::string& anAction, Mode aMode) {
    std::lock_guard<std::mutex> theLock(mLock);
    mModes[anAction] = aMode;
  }
  void ClearModes() {
    std::lock_guard<std::mutex> theLock(mLock);
    mModes.clear();
  }
  // Per token outputs given by the test (else the canned ones).
  void SetOutputs(const std::string& anAction, std::vector<std::string> anOutputs) {
    // Kept by action name and used for each later call of that action. There must be one text for
    // each out-argument, in SCPD order, and those of numeric outputs must be decimal, since Answer
    // parses them.
    std::lock_guard<std::mutex> theLock(mLock);
    mOutputs[anAction] = std::move(anOutputs);
  }

  // Hands out a copy, so a test can walk through the calls while server threads go on adding new
  // ones.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mCalls;
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mCalls.size();
  }
  // Counts the calls of all actions since the host was made, so a test that waits for new ones
  // adds its earlier count: a burst of six waits for theBefore + 6.
  bool WaitForCalls(size_t aCount) { return WaitUntil([&] { return CallCount() >= aCount; }); }
  int TableEvents() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mTableEvents;
  }
  bool TableBeforeRequest() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mfTableBeforeRequest;
  }

  // Answers anAction's success for aToken with anOutputs (null entries: null texts).
  void Answer(const std::string& anAction, yrModule_t* aModule, unsigned aToken,
              const std::vector<const char*>& anOutputs) {
    // Before a server has sent its table there is nothing to answer through, and the call does
    // nothing.
    const SRSResponse_API* r = Responses();
    if (r == nullptr) return;
    // T passes a text on as it is, null included. N builds a string from the pointer and parses
    // it, so a numeric entry must never be null. A list that is too short makes at() throw.
    auto T = [&](size_t i) { return anOutputs.at(i); };
    auto N = [&](size_t i) { return static_cast<unsigned>(std::stoul(anOutputs.at(i))); };
    const std::string& a = anAction;
    // Each response function has its own signature, so the name is matched to its call by hand. An
    // action without a branch ends in the last else and fails the test, where otherwise its client
    // would only time out.
    if (a == "BrowseRecordSchedules") r->mBrowseRecordSchedules_Response(aModule, aToken, T(0), N(1), N(2), N(3));
    else if (a == "BrowseRecordTasks") r->mBrowseRecordTasks_Response(aModule, aToken, T(0), N(1), N(2), N(3));
    else if (a == "CreateRecordSchedule") r->mCreateRecordSchedule_Response(aModule, aToken, T(0), T(1), N(2));
    else if (a == "DeleteRecordSchedule") r->mDeleteRecordSchedule_Response(aModule, aToken);
    else if (a == "DeleteRecordTask") r->mDeleteRecordTask_Response(aModule, aToken);
    else if (a == "DisableRecordSchedule") r->mDisableRecordSchedule_Response(aModule, aToken);
    else if (a == "DisableRecordTask") r->mDisableRecordTask_Response(aModule, aToken);
    else if (a == "EnableRecordSchedule") r->mEnableRecordSchedule_Response(aModule, aToken);
    else if (a == "EnableRecordTask") r->mEnableRecordTask_Response(aModule, aToken);
    else if (a == "GetAllowedValues") r->mGetAllowedValues_Response(aModule, aToken, T(0));
    else if (a == "GetPropertyList") r->mGetPropertyList_Response(aModule, aToken, T(0));
    else if (a == "GetRecordSchedule") r->mGetRecordSchedule_Response(aModule, aToken, T(0), N(1));
    else if (a == "GetRecordScheduleConflicts") r->mGetRecordScheduleConflicts_Response(aModule, aToken, T(0), N(1));
    else if (a == "GetRecordTask") r->mGetRecordTask_Response(aModule, aToken, T(0), N(1));
    else if (a == "ResetRecordTask") r->mResetRecordTask_Response(aModule, aToken);
    else if (a == "GetRecordTaskConflicts") r->mGetRecordTaskConflicts_Response(aModule, aToken, T(0), N(1));
    else if (a == "GetSortCapabilities") r->mGetSortCapabilities_Response(aModule, aToken, T(0), N(1));
    else if (a == "GetStateUpdateID") r->mGetStateUpdateID_Response(aModule, aToken, N(0));
    else ADD_FAILURE() << "no response for " << a;
  }

  // The outputs for anAction: the test's, else the canned ones.
  std::vector<std::string> Outputs(const std::string& anAction) {
    {
      // The lock covers the lookup alone and the texts are returned as a copy, so the test may
      // replace them while an answer is being sent.
      std::lock_guard<std::mutex> theLock(mLock);
      const auto theIt = mOutputs.find(anAction);
      if (theIt != mOutputs.end()) return theIt->second;
    }
    std::vector<std::string> theOutputs;
    for (size_t i = 0; i < Row(anAction).mOut.size(); ++i) theOutputs.push_back(OutValue(anAction, i));
    return theOutputs;
  }

  // The strings in theValues own the characters that thePointers refers to, so they must live
  // until Answer returns. With afNullTexts only the texts become null: GetRecordTaskConflicts is
  // answered with a null list and "4294967291".
  void AnswerCanned(const std::string& anAction, yrModule_t* aModule, unsigned aToken, bool afNullTexts = false) {
    const std::vector<std::string> theValues = Outputs(anAction);
    std::vector<const char*> thePointers;
    for (size_t i = 0; i < theValues.size(); ++i)
      thePointers.push_back(afNullTexts && !Row(anAction).mOut[i].second ? nullptr : theValues[i].c_str());
    Answer(anAction, aModule, aToken, thePointers);
  }

  void JoinThreads() {
    // The threads are moved out under the lock but joined without it, because a delayed answer
    // takes mLock in Outputs; joining while holding it would deadlock. A second call finds an
    // empty list and does nothing.
    std::vector<std::thread> theThreads;
    {
      std::lock_guard<std::mutex> theLock(mLock);
      theThreads.swap(mThreads);
    }
    for (std::thread& theThread : theThreads) theThread.join();
  }

private:
  static std::string Text(const char* aText) { return aText != nullptr ? aText : "(null)"; }
  // The "#" shows that the host was given a number: a text argument "3" would be recorded as "3",
  // the number 3 as "#3".
  static std::string Text(unsigned aNumber) { return "#" + std::to_string(aNumber); }

  // Runs on the server's thread that called the entry. The call is recorded before anything is
  // answered, so WaitForCalls sees it in every mode, Never included. The lock is released before
  // the switch, because an answer takes it again in Outputs and std::mutex must not be locked
  // twice by one thread.
  void Request(const char* anAction, yrModule_t* aModule, unsigned aToken, std::vector<std::string> anInputs) {
    Mode theMode;
    {
      std::lock_guard<std::mutex> theLock(mLock);
      mCalls.push_back({anAction, aModule, aToken, std::move(anInputs)});
      const auto theIt = mModes.find(anAction);
      theMode = theIt != mModes.end() ? theIt->second : Mode::Inside;
    }
    const std::string theAction(anAction);
    const SRSResponse_API* r = Responses();
    switch (theMode) {
      case Mode::Inside:
        // The response function is called before the request entry has returned, so the server
        // must already be able to find the token at that moment.
        AnswerCanned(theAction, aModule, aToken);
        break;
      case Mode::Later: {
        // The lock protects mThreads, which JoinThreads swaps out. The new thread captures the
        // action's name and the token by value, since this call will normally have returned when
        // its 50 ms are over.
        std::lock_guard<std::mutex> theLock(mLock);
        mThreads.emplace_back([this, theAction, aModule, aToken] {
          std::this_thread::sleep_for(milliseconds(50));
          AnswerCanned(theAction, aModule, aToken);
        });
        break;
      }
      case Mode::Error714:
        // The angle brackets in the text make the test see whether the server escapes a host's
        // description: the client must receive "&lt;x&gt;".
        r->mError_Response(aModule, aToken, 714, "No such record <x>");
        break;
      case Mode::OtherAction:
        // GetStateUpdateID's response is the wrong one for every action but itself, so that action
        // gets the response of GetSortCapabilities instead.
        if (theAction != "GetStateUpdateID")
          r->mGetStateUpdateID_Response(aModule, aToken, 5);
        else
          r->mGetSortCapabilities_Response(aModule, aToken, "x", 1);
        break;
      case Mode::Code0:
        // An error response that carries no error. The client must still get a fault, 501, and not
        // a success or a fault with code 0.
        r->mError_Response(aModule, aToken, 0, nullptr);
        break;
      case Mode::NullText:
        AnswerCanned(theAction, aModule, aToken, true);
        break;
      case Mode::Never:
        // The token stays in Calls(), so the test can let the request time out or answer it by
        // hand.
        break;
    }
  }

  // Static because neither the request entries nor the module callback, which is registered with a
  // null context, are handed the host object.
  static RecorderHost* sHost;
  SRSRequest_API mAPI = {};
  // Atomic because the event's thread writes it and others read it without mLock. It is not
  // cleared when a server stops, which lets the Life test go on calling through the table
  // afterwards.
  std::atomic<const SRSResponse_API*> mResponses{nullptr};
  // Guards the calls, modes, outputs, threads and both table-event members below. It must not be
  // held while answering or joining.
  std::mutex mLock;
  std::vector<Call> mCalls;
  std::map<std::string, Mode> mModes;
  std::map<std::string, std::vector<std::string>> mOutputs;
  std::vector<std::thread> mThreads;
  int mTableEvents = 0;
  bool mfTableBeforeRequest = false;
};

RecorderHost* RecorderHost::sHost = nullptr;

// ---- a persistent HTTP/1.1 connection ----------------------------------------------------------------

class Connection {
public:
  // A failed connection leaves mSocket at -1; Post then returns false and Read an empty string, so
  // the test fails on its own checks.
  explicit Connection(unsigned short aPort) {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(aPort);
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (mSocket >= 0 && connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) != 0) {
      close(mSocket);
      mSocket = -1;
    }
  }
  ~Connection() {
    if (mSocket >= 0) close(mSocket);
  }
  // True only if the whole request was taken by one send. MSG_NOSIGNAL makes a connection closed
  // by the server an error result; without it SIGPIPE could end the test process. The request does
  // not ask for a close, so under HTTP/1.1 the connection stays open for the next one.
  bool Post(const std::string& anAction, const std::string& aBody) {
    const std::string theRequest = std::string("POST ") + kSRSControl +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                                   "SOAPACTION: \"" + kSRS + "#" + anAction + "\"\r\nContent-Length: " +
                                   std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
    return mSocket >= 0 &&
           send(mSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(theRequest.size());
  }
  // One whole answer (head and Content-Length body) within aWait; "" when none came.
  std::string Read(milliseconds aWait = milliseconds(20000)) {
    const auto theEnd = Clock::now() + aWait;
    std::vector<char> theBuffer(65536);
    while (Clock::now() < theEnd && mSocket >= 0) {
      // The bytes already held are looked at before the socket is, so an answer that arrived
      // together with the previous one is returned without waiting for more input.
      const size_t theHead = mPending.find("\r\n\r\n");
      if (theHead != std::string::npos) {
        std::smatch theMatch;
        const std::string theHeaders = mPending.substr(0, theHead);
        // An answer without a Content-Length counts as having no body. With a head of 100 bytes
        // and a length of 20, the answer is complete at 100 + 4 + 20 = 124 bytes; whatever follows
        // stays in mPending for the next Read or for Pending.
        const size_t theLength =
            std::regex_search(theHeaders, theMatch, std::regex("Content-Length: *([0-9]+)", std::regex::icase))
                ? std::stoul(theMatch[1])
                : 0;
        if (mPending.size() >= theHead + 4 + theLength) {
          const std::string theAnswer = mPending.substr(0, theHead + 4 + theLength);
          mPending.erase(0, theHead + 4 + theLength);
          return theAnswer;
        }
      }
      struct pollfd theWatch = {mSocket, POLLIN, 0};
      // Waits in slices of 50 ms, so that the loop comes back to check aWait even when the server
      // stays silent.
      if (poll(&theWatch, 1, 50) <= 0) continue;
      const ssize_t theCount = recv(mSocket, theBuffer.data(), theBuffer.size(), 0);
      // The server has closed the connection or it failed: no complete answer can come any more,
      // so the result is empty before aWait is over.
      if (theCount <= 0) break;
      mPending.append(theBuffer.data(), static_cast<size_t>(theCount));
    }
    return "";
  }
  // Bytes that arrived beyond the answers read.
  std::string Pending() {
    std::vector<char> theBuffer(4096);
    struct pollfd theWatch = {mSocket, POLLIN, 0};
    // Takes only what has already arrived, without waiting, so a caller must first leave a stray
    // answer time to come. The bytes are kept in mPending, where a later Read still finds them.
    while (mSocket >= 0 && poll(&theWatch, 1, 0) > 0) {
      const ssize_t theCount = recv(mSocket, theBuffer.data(), theBuffer.size(), 0);
      if (theCount <= 0) break;
      mPending.append(theBuffer.data(), static_cast<size_t>(theCount));
    }
    return mPending;
  }

private:
  int mSocket = -1;
  std::string mPending;
};

// ---- SSDP ---------------------------------------------------------------------------------------------

// The answers to one M-SEARCH for anST within aWait.
std::vector<std::string> Search(const std::string& anST, milliseconds aWait = milliseconds(2500)) {
  std::vector<std::string> theAnswers;
  const int theSocket = socket(AF_INET, SOCK_DGRAM, 0);
  if (theSocket < 0) return theAnswers;
  struct in_addr theInterface = {};
  // Sends the search out on loopback, where it does not depend on which interface the routing
  // table would pick for multicast.
  theInterface.s_addr = htonl(INADDR_LOOPBACK);
  setsockopt(theSocket, IPPROTO_IP, IP_MULTICAST_IF, &theInterface, sizeof(theInterface));
  struct sockaddr_in theGroup = {};
  theGroup.sin_family = AF_INET;
  theGroup.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &theGroup.sin_addr);
  // MX asks devices to spread their answers over at most one second, so the default wait of 2500
  // ms leaves room for late ones.
  const std::string theRequest = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                 "MX: 1\r\nST: " + anST + "\r\n\r\n";
  sendto(theSocket, theRequest.data(), theRequest.size(), 0, reinterpret_cast<sockaddr*>(&theGroup), sizeof(theGroup));
  std::vector<char> theBuffer(4096);
  // Listens for the whole of aWait even after a first answer. Only so can a test count on exactly
  // one answer, or take an empty list to mean that nobody answered.
  for (const auto theEnd = Clock::now() + aWait; Clock::now() < theEnd;) {
    struct pollfd theWatch = {theSocket, POLLIN, 0};
    if (poll(&theWatch, 1, 50) <= 0) continue;
    const ssize_t theCount = recv(theSocket, theBuffer.data(), theBuffer.size(), 0);
    if (theCount > 0) theAnswers.emplace_back(theBuffer.data(), static_cast<size_t>(theCount));
  }
  close(theSocket);
  return theAnswers;
}

// ---- the hosted server ---------------------------------------------------------------------------------

// A service-bus request waiting in the server's task manager (its answer would come from the content
// directory): it shares the token counter with the recording tasks.
class PendingBusTask : public yrSBusAsyncTask {
public:
  explicit PendingBusTask(yrAsyncTaskManager* aManager) : yrSBusAsyncTask(aManager, "peer-request-1", 60000) {}
  // Has no work of its own: the test needs only the task's token and its place in the manager.
  bool Perform() override { return true; }
};

class ScheduledRecordingE2ETest : public ::testing::Test {
protected:
  // The folders, both ini files and the environment must be ready before StartServer builds the
  // module. The server is not started here, so a test can still change the settings or the request
  // table first.
  void SetUp() override {
    std::random_device theRandom;
    // The random number gives each test a folder of its own, so that nothing left by another run
    // is read.
    mRoot = fs::temp_directory_path() / ("srs-e2e-" + std::to_string(theRandom()));
    fs::create_directories(mRoot / "config");
    fs::create_directories(mRoot / "data");
    fs::create_directories(mRoot / "plugins");
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand=srs\n";
    WriteServerIni(true);
    yrEnvironment_Set(kyrConfigConfig_EnvVar, (mRoot / "ConfigPath.ini").c_str());
    setenv("XDG_RUNTIME_DIR", mRoot.c_str(), 1);
  }
  void TearDown() override {
    // The server goes first, because as long as it runs it can call the host and start further
    // delayed answers. Then the threads are joined. The time-out is set through a static function,
    // so a value one test left would reach the next if it were not set back. The folder goes last.
    StopServer();
    mHost.JoinThreads();
    SRSTask::SetTimeOutForTest(0);
    yrEnvironment_Unset(kyrConfigConfig_EnvVar);
    fs::remove_all(mRoot);
  }

  void WriteServerIni(bool afConflictResolution) {
    // The data folder is emptied on each write, so nothing kept there from before stands beside
    // the new settings.
    fs::remove_all(mRoot / "data");
    fs::create_directories(mRoot / "data");
    // Port 0 leaves the choice of a free port to the system, so StartServer has to ask the running
    // server for the number.
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=SRS E2E\n\n[WebServer]\nPort=0\n\n[SRS]\nConflictResolution="
        << (afConflictResolution ? 1 : 0) << "\n\n[Plugins]\nPath=" << (mRoot / "plugins").string() << "\n";
  }

  // Builds and starts a server with the host's request table; its web-server port.
  unsigned short StartServer() {
    // The table is handed over here, so entries a test wants removed must be null by now. Failures
    // return 0, which the tests assert on; the ASSERT macros themselves cannot be used in a
    // function that returns a value. A module that was made stays in mModule, so TearDown still
    // stops it.
    yrDMSInfo theInfo = {mHost.API()};
    mModule = yrDMS_New(&RecorderHost::ModuleCallback, nullptr, &theInfo);
    EXPECT_NE(nullptr, mModule);
    if (mModule == nullptr) return 0;
    EXPECT_EQ(0, yrModule_Start(mModule, 0, nullptr));
    MediaServer* theServer = Server();
    if (theServer == nullptr || theServer->GetContentDirectoryServer() == nullptr) return 0;
    mPort = theServer->GetContentDirectoryServer()->GetUPnPMediaServer()->GetWebServerPortNumber();
    EXPECT_NE(0, mPort);
    return mPort;
  }
  // Stops the module the way the program does (the loop ends it) and deletes it.
  void StopServer() {
    // Stop, loop, delete is the required order: the loop returns once the requested stop is done,
    // and only then is the module deleted. Clearing mModule lets a test stop the server itself,
    // with TearDown's call then doing nothing.
    if (mModule == nullptr) return;
    yrModule_Stop(mModule);
    EXPECT_EQ(0, yrModule_Loop(mModule));
    yrModule_Delete(mModule);
    mModule = nullptr;
  }
  // The handle is opaque to its users; the test looks behind it to reach the server object for the
  // port and the task manager.
  MediaServer* Server() { return mModule != nullptr ? reinterpret_cast<yrDMSModule*>(mModule)->mDMS : nullptr; }

  std::string Post(const std::string& anAction, const std::string& anArgs) {
    // Needs the port that StartServer stored. Answers to these posts are expected with an HTTP/1.0
    // status line, while those read through Connection carry HTTP/1.1.
    return e2e::SOAPPost(mPort, kSRSControl, std::string(kSRS) + "#" + anAction, SOAPBody(anAction, anArgs));
  }

  fs::path mRoot;
  RecorderHost mHost;
  yrModule_t* mModule = nullptr;
  unsigned short mPort = 0;
};

// Each action reaches its host entry with the module, a token and the converted inputs, and the host's
// outputs come back escaped, in SCPD order.
TEST_F(ScheduledRecordingE2ETest, RecorderSOAPTable) {
  ASSERT_NE(0, StartServer());
  EXPECT_EQ(1, mHost.TableEvents());
  // No action has been posted yet, so this shows that the host has the table in hand before it
  // could need it for an answer.
  EXPECT_TRUE(mHost.TableBeforeRequest());
  ASSERT_NE(nullptr, mHost.Responses());

  for (const ActionRow& theRow : kActions) {
    SCOPED_TRACE(theRow.mName);
    const size_t theBefore = mHost.CallCount();
    const std::string theAnswer = Post(theRow.mName, InArgs(theRow));
    EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer)) << theAnswer;
    std::vector<std::pair<std::string, std::string>> theOut;
    for (size_t i = 0; i < theRow.mOut.size(); ++i) theOut.emplace_back(theRow.mOut[i].first, OutValue(theRow.mName, i));
    EXPECT_EQ(SuccessEnvelope(theRow.mName, theOut), e2e::Body(theAnswer));

    const std::vector<Call> theCalls = mHost.Calls();
    // Exactly one more call: an action that reached the host twice, or reached a second entry as
    // well, would fail here.
    ASSERT_EQ(theBefore + 1, theCalls.size());
    const Call& theCall = theCalls.back();
    EXPECT_EQ(theRow.mName, theCall.mAction);
    EXPECT_EQ(mModule, theCall.mModule);
    EXPECT_NE(0u, theCall.mToken);
    std::vector<std::string> theExpected;
    // For StartingIndex the expected input is "#3", for Filter it is "Filter &<x": converted in
    // the first case, unescaped in the second.
    for (const char* theArg : theRow.mIn) theExpected.push_back((IsNumber(theArg) ? "#" : "") + InValue(theArg));
    EXPECT_EQ(theExpected, theCall.mInputs);
  }
}

// How an action ends when the host does not simply answer it.
TEST_F(ScheduledRecordingE2ETest, EndingsTable) {
  // Cleared before StartServer hands the table over, so the server starts with the empty entry.
  // The "no entry" row below expects 501 for it.
  mHost.API()->mDeleteRecordTask = nullptr;  // not supported by this host
  ASSERT_NE(0, StartServer());
  const std::string kActionFailed = "Action Failed";

  // The real time-out: a silent host answers 501 after 29000 ms (runs beside the other rows).
  mHost.SetMode("GetPropertyList", Mode::Never);
  const auto theSilentStart = Clock::now();
  // Uses its own connection, whose 40000 ms of patience outlast the server's 29000 ms. If an
  // assertion ends the test early, the future's destructor still waits for this thread, so what it
  // holds by reference stays alive.
  std::future<std::string> theSilent = std::async(std::launch::async, [&] {
    Connection theConnection(mPort);
    theConnection.Post("GetPropertyList", SOAPBody("GetPropertyList", InArgs(Row("GetPropertyList"))));
    return theConnection.Read(milliseconds(40000));
  });
  // The action must have reached the host before the time-out is shortened, or it would run on 300
  // ms instead of the real time-out.
  ASSERT_TRUE(mHost.WaitForCalls(1));
  // Later rows wait less.
  SRSTask::SetTimeOutForTest(300);

  struct Ending {
    const char* mTitle;
    const char* mAction;
    Mode mMode;
    std::string mStatus;  // status line
    std::string mCode;    // errorCode ("<none>" for a success)
    std::string mText;    // errorDescription, or the whole success body
  };
  // Numbers in the expected bodies come from OutValue: UpdateID and SortLevelCap are at position
  // 1, hence 4294967290 + 1 = 4294967291. A null text must come out as an empty element, not be
  // left out or turned into a fault.
  const std::vector<Ending> kEndings = {
      {"host error, description escaped", "GetRecordTask", Mode::Error714, "HTTP/1.0 500 Internal", "714",
       "No such record &lt;x&gt;"},
      {"no entry", "DeleteRecordTask", Mode::Inside, "HTTP/1.0 500 Internal", "501", kActionFailed},
      {"silence, shortened", "GetRecordSchedule", Mode::Never, "HTTP/1.0 500 Internal", "501",
       kActionFailed},
      {"another action's response", "GetRecordScheduleConflicts", Mode::OtherAction,
       "HTTP/1.0 500 Internal", "501", kActionFailed},
      {"another action's response to GetStateUpdateID", "GetStateUpdateID", Mode::OtherAction,
       "HTTP/1.0 500 Internal", "501", kActionFailed},
      {"error code 0", "EnableRecordTask", Mode::Code0, "HTTP/1.0 500 Internal", "501", kActionFailed},
      {"null output text", "GetRecordTaskConflicts", Mode::NullText, "HTTP/1.0 200 OK", "<none>",
       SuccessEnvelope("GetRecordTaskConflicts", {{"RecordTaskConflictIDList", ""}, {"UpdateID", "4294967291"}})},
      {"answer inside the entry call", "GetSortCapabilities", Mode::Inside, "HTTP/1.0 200 OK", "<none>",
       SuccessEnvelope("GetSortCapabilities",
                       {{"SortCaps", OutValue("GetSortCapabilities", 0)}, {"SortLevelCap", "4294967291"}})},
      {"answer from another thread", "GetAllowedValues", Mode::Later, "HTTP/1.0 200 OK", "<none>",
       SuccessEnvelope("GetAllowedValues", {{"PropertyInfo", OutValue("GetAllowedValues", 0)}})},
  };
  for (const Ending& theEnding : kEndings) {
    SCOPED_TRACE(theEnding.mTitle);
    // Modes stay set after the loop. Each row uses a different action, so none inherits another's
    // mode, but the blocks below must set their own for any action used here.
    mHost.SetMode(theEnding.mAction, theEnding.mMode);
    const auto theStart = Clock::now();
    const std::string theAnswer = Post(theEnding.mAction, InArgs(Row(theEnding.mAction)));
    const auto theElapsed = Clock::now() - theStart;
    EXPECT_EQ(theEnding.mStatus, StatusLine(theAnswer)) << theAnswer;
    EXPECT_EQ(theEnding.mCode, ErrorCode(theAnswer)) << theAnswer;
    if (theEnding.mCode == "<none>")
      EXPECT_EQ(theEnding.mText, e2e::Body(theAnswer));
    else
      EXPECT_EQ(theEnding.mText, ErrorText(theAnswer));
    // The silent row must really have waited; 250 ms leaves some slack below the 300 ms set above.
    // The other endings only have to show that they do not hang.
    if (theEnding.mMode == Mode::Never)
      EXPECT_GE(theElapsed, milliseconds(250));
    else
      EXPECT_LT(theElapsed, milliseconds(5000));
  }

  // An answer after the time-out sends nothing more; the connection serves its next request.
  {
    mHost.SetMode("GetRecordSchedule", Mode::Never);
    // A kept-alive connection is needed here: a second answer to the same request would appear on
    // it, and would also be mistaken for the answer to the next request.
    Connection theConnection(mPort);
    const size_t theBefore = mHost.CallCount();
    ASSERT_TRUE(theConnection.Post("GetRecordSchedule", SOAPBody("GetRecordSchedule", InArgs(Row("GetRecordSchedule")))));
    const std::string theFault = theConnection.Read();
    EXPECT_EQ("501", ErrorCode(theFault)) << theFault;
    // The call's token is no longer pending on the server, but the host still knows it, as a slow
    // recorder would. Both a success and an error are tried with it.
    const Call theCall = mHost.Calls().at(theBefore);
    mHost.AnswerCanned("GetRecordSchedule", theCall.mModule, theCall.mToken);
    mHost.Responses()->mError_Response(theCall.mModule, theCall.mToken, 714, "late");
    // Gives a wrongly sent answer time to arrive, since Pending does not wait.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ("", theConnection.Pending());
    // The table above left this action answering with another action's response.
    mHost.SetMode("GetStateUpdateID", Mode::Inside);
    ASSERT_TRUE(theConnection.Post("GetStateUpdateID", SOAPBody("GetStateUpdateID", "")));
    const std::string theNext = theConnection.Read();
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(theNext)) << theNext;
    EXPECT_EQ(SuccessEnvelope("GetStateUpdateID", {{"Id", "4294967290"}}), e2e::Body(theNext));
  }

  // A burst answered in reverse order: each client gets the answer given for its own token.
  {
    mHost.SetMode("GetRecordTask", Mode::Never);
    // All six requests must be waiting at the same time, so the 300 ms used so far would be too
    // short.
    SRSTask::SetTimeOutForTest(20000);
    const size_t theBefore = mHost.CallCount();
    const int kBurst = 6;
    std::vector<std::future<std::string>> theClients;
    for (int i = 0; i < kBurst; ++i) {
      theClients.push_back(std::async(std::launch::async, [&, i] {
        return Post("GetRecordTask", "<RecordTaskID>task" + std::to_string(i) + "</RecordTaskID><Filter>*</Filter>");
      }));
    }
    ASSERT_TRUE(mHost.WaitForCalls(theBefore + kBurst));
    std::vector<Call> theCalls = mHost.Calls();
    // Drops the calls of the earlier rows, so that only the burst is left.
    theCalls.erase(theCalls.begin(), theCalls.begin() + static_cast<long>(theBefore));
    std::vector<unsigned> theTokens;
    for (auto theIt = theCalls.rbegin(); theIt != theCalls.rend(); ++theIt) {
      theTokens.push_back(theIt->mToken);
      // The requests may arrive in any order, so the answer is built from the call's own input:
      // the one with "task4" gets "result of task4". A client that received another token's answer
      // would then see the wrong number.
      const std::string theResult = "result of " + theIt->mInputs.at(0);
      mHost.Answer("GetRecordTask", theIt->mModule, theIt->mToken, {theResult.c_str(), "7"});
    }
    std::sort(theTokens.begin(), theTokens.end());
    // In a sorted list equal tokens are neighbours; unique returns the end only if there were
    // none.
    EXPECT_EQ(theTokens.end(), std::unique(theTokens.begin(), theTokens.end()));
    for (int i = 0; i < kBurst; ++i) {
      EXPECT_EQ(SuccessEnvelope("GetRecordTask", {{"Result", "result of task" + std::to_string(i)}, {"UpdateID", "7"}}),
                e2e::Body(theClients[static_cast<size_t>(i)].get()));
    }
  }

  // A recorder answer naming the token of a pending service-bus request leaves that request alone.
  {
    yrAsyncTaskManager* theManager = Server()->GetAsyncTaskManager();
    PendingBusTask* theTask = new PendingBusTask(theManager);
    const unsigned theToken = theTask->GetToken();
    theManager->AddTask(theTask);
    // A success, an error and an error with code 0 are each tried with a token that belongs to a
    // task of another kind.
    mHost.Responses()->mGetStateUpdateID_Response(mModule, theToken, 1);
    mHost.Responses()->mError_Response(mModule, theToken, 714, "x");
    mHost.Responses()->mError_Response(mModule, theToken, 0, nullptr);
    // Taking the task out shows that it was still in the manager; had an answer ended it, the
    // token would no longer lead to it. The taken task belongs to the test, which therefore
    // deletes it.
    yrAsyncTask* theTaken = theManager->TakeTask(theToken);
    EXPECT_EQ(theTask, theTaken);
    if (theTaken != nullptr) {
      // The task must also be unmarked: the error 714 sent above may not have been stored in it.
      EXPECT_TRUE(theTaken->GetError().IsSuccess());
      delete theTaken;
    }
  }

  // Requests the stack refuses never reach the host.
  {
    const size_t theBefore = mHost.CallCount();
    struct Refused {
      const char* mTitle;
      std::string mAction;
      std::string mBody;
      std::string mCode;
    };
    // The first row leaves out Filter. The malformed one closes the body while the action element
    // is still open, so it fails as XML before any argument is looked at.
    const std::vector<Refused> kRefused = {
        {"missing argument", "GetRecordTask", SOAPBody("GetRecordTask", "<RecordTaskID>1</RecordTaskID>"), "402"},
        {"StartingIndex abc", "BrowseRecordSchedules",
         SOAPBody("BrowseRecordSchedules", "<Filter>*</Filter><StartingIndex>abc</StartingIndex><RequestedCount>1"
                                           "</RequestedCount><SortCriteria></SortCriteria>"),
         "402"},
        {"DataTypeID not allowed", "GetPropertyList",
         SOAPBody("GetPropertyList", "<DataTypeID>A_ARG_TYPE_RecordTaskX</DataTypeID>"), "402"},
        {"malformed body", "GetRecordTask", "<s:Envelope><s:Body><u:GetRecordTask></s:Body>", "501"},
        {"unknown action", "GetRecordThing", SOAPBody("GetRecordThing", ""), "401"},
    };
    for (const Refused& theCase : kRefused) {
      SCOPED_TRACE(theCase.mTitle);
      const std::string theAnswer =
          e2e::SOAPPost(mPort, kSRSControl, std::string(kSRS) + "#" + theCase.mAction, theCase.mBody);
      EXPECT_EQ(theCase.mCode, ErrorCode(theAnswer)) << theAnswer;
    }
    // Checked after all the cases, as one refused request that got through would raise the count.
    EXPECT_EQ(theBefore, mHost.CallCount());
  }

  const std::string theSilentAnswer = theSilent.get();
  // Taken when get returns, so the limits cover the rows above as well: they must be done within
  // the 36 s. The lower limit leaves 100 ms of slack below the 29000 ms.
  const auto theSilentTime = Clock::now() - theSilentStart;
  EXPECT_EQ("501", ErrorCode(theSilentAnswer)) << theSilentAnswer;
  EXPECT_EQ(kActionFailed, ErrorText(theSilentAnswer));
  EXPECT_GE(theSilentTime, milliseconds(28900));
  EXPECT_LT(theSilentTime, milliseconds(36000));
}

// The host learns the table at every start; a stop answers what is pending; a host answering while the
// server stops, and after it is gone, changes nothing.
TEST_F(ScheduledRecordingE2ETest, Life) {
  ASSERT_NE(0, StartServer());
  EXPECT_EQ(1, mHost.TableEvents());
  const SRSResponse_API* theTable = mHost.Responses();
  ASSERT_NE(nullptr, theTable);

  // Pending actions at the stop are answered 501 "Action Failed".
  mHost.SetMode("GetRecordTask", Mode::Never);
  std::vector<std::future<std::string>> theClients;
  for (int i = 0; i < 3; ++i)
    theClients.push_back(std::async(std::launch::async, [&, i] {
      return Post("GetRecordTask", "<RecordTaskID>t" + std::to_string(i) + "</RecordTaskID><Filter>*</Filter>");
    }));
  // All three must be pending at the host before the stop, or it would have nothing to answer.
  ASSERT_TRUE(mHost.WaitForCalls(3));

  // A host thread answers and reports in a loop while the server stops and is deleted.
  yrModule_t* theOldModule = mModule;
  // Shared with the host's thread, hence atomic: one ends its loop, the other tells the test how
  // far it has come.
  std::atomic<bool> thefStop{false};
  std::atomic<unsigned> theRounds{0};
  std::thread theHostThread([&] {
    // The limit on rounds ends the loop even if the flag were never set. The thread uses its own
    // copies of the table and the module pointer, since StopServer clears mModule.
    for (unsigned n = 0; !thefStop && n < 200000; ++n) {
      theTable->mReportChange(theOldModule, "recordTaskModified", "t&1", n);
      // The tokens run from 100000 to 100007 and are made up here, not taken from a recorded call,
      // so these answers are not meant for the three waiting clients.
      theTable->mGetRecordTask_Response(theOldModule, 100000 + n % 8, "late", n);
      theTable->mError_Response(theOldModule, 100000 + n % 8, 714, "late");
      ++theRounds;
      if (n % 64 == 0) std::this_thread::yield();
    }
  });
  // The stop begins only when the thread is well under way, so that its calls overlap with it.
  WaitUntil([&] { return theRounds > 100; });
  StopServer();
  for (auto& theClient : theClients) {
    // A request the stop had left unanswered would show here, as a missing 501 or as a wait for
    // the client's own end.
    const std::string theAnswer = theClient.get();
    EXPECT_EQ("501", ErrorCode(theAnswer)) << theAnswer;
    EXPECT_EQ("Action Failed", ErrorText(theAnswer));
  }
  const unsigned theRoundsAtDelete = theRounds;
  // A hundred more rounds after the module was deleted, so the table is also called with a module
  // that no longer exists.
  WaitUntil([&] { return theRounds > theRoundsAtDelete + 100; });
  thefStop = true;
  theHostThread.join();

  // A new server: a new table event, and the old module's answers reach nothing.
  mHost.ClearModes();
  ASSERT_NE(0, StartServer());
  // The host outlives the first server and counts on, so the second start makes it two.
  EXPECT_EQ(2, mHost.TableEvents());
  mHost.SetMode("GetRecordTask", Mode::Never);
  const size_t theBefore = mHost.CallCount();
  std::future<std::string> theClient = std::async(std::launch::async, [&] {
    return Post("GetRecordTask", "<RecordTaskID>new</RecordTaskID><Filter>*</Filter>");
  });
  ASSERT_TRUE(mHost.WaitForCalls(theBefore + 1));
  const Call theCall = mHost.Calls().at(theBefore);
  EXPECT_EQ(mModule, theCall.mModule);
  // The new module may have been given the old one's address. The two pointers could then not be
  // told apart, and the check would be meaningless.
  if (theOldModule != mModule) {
    mHost.Responses()->mGetRecordTask_Response(theOldModule, theCall.mToken, "old", 1);
    // The token was the right one but the module was not, so the client must still be waiting
    // after 300 ms.
    EXPECT_EQ(std::future_status::timeout, theClient.wait_for(milliseconds(300)));
  }
  mHost.Responses()->mGetRecordTask_Response(mModule, theCall.mToken, "new", 2);
  EXPECT_EQ(SuccessEnvelope("GetRecordTask", {{"Result", "new"}, {"UpdateID", "2"}}), e2e::Body(theClient.get()));
}

// LastChange over GENA: the initial event is empty, then moderated to once a second, escaped.
TEST_F(ScheduledRecordingE2ETest, LastChangeOverGENA) {
  ASSERT_NE(0, StartServer());
  e2e::NotifyListener theListener;
  ASSERT_NE(0, theListener.Port());
  const std::string theHead = e2e::RequestHead(
      mPort, std::string("SUBSCRIBE ") + kSRSEvent + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCALLBACK: <http://127.0.0.1:" +
                 std::to_string(theListener.Port()) + "/>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n");
  ASSERT_EQ("HTTP/1.1 200 OK", StatusLine(theHead)) << theHead;
  ASSERT_TRUE(WaitUntil([&] { return theListener.Notifies().size() >= 1; }));
  const std::string theInitial = theListener.Notifies().at(0).mBody;
  EXPECT_EQ("", Between(theInitial, "<LastChange>", "</LastChange>")) << theInitial;

  const SRSResponse_API* r = mHost.Responses();
  // The object ID is escaped twice on its way: once as an attribute in the LastChange document,
  // once more when that document becomes text in the event. UnescapeXML below undoes only the
  // outer layer, so "a&amp;b&lt;c" is expected.
  r->mReportChange(mModule, "recordTaskCreated", "a&b<c", 1);
  // Keeps the second report inside the same second as the first, so that it must be held back and
  // come as an event of its own.
  std::this_thread::sleep_for(milliseconds(200));
  r->mReportChange(mModule, "recordTaskModified", "t2", 2);
  ASSERT_TRUE(WaitUntil([&] { return theListener.Notifies().size() >= 3; }));
  // Longer than the one-second limit, so the next report finds no recent event and goes out at
  // once. It also gives a surplus event time to show in the count of three.
  std::this_thread::sleep_for(milliseconds(1300));
  const auto theFirstPair = theListener.Notifies();
  r->mReportChange(mModule, "recordScheduleCreated", "s1", 3);
  ASSERT_TRUE(WaitUntil([&] { return theListener.Notifies().size() >= 4; }));
  // These three fall into the second after s1, so they are held back together and must come as one
  // document in the order reported.
  for (unsigned i = 4; i <= 6; ++i) r->mReportChange(mModule, "recordScheduleModified", ("s" + std::to_string(i)).c_str(), i);
  ASSERT_TRUE(WaitUntil([&] { return theListener.Notifies().size() >= 5; }));
  std::this_thread::sleep_for(milliseconds(1300));
  const std::vector<e2e::NotifyListener::Notify> theNotifies = theListener.Notifies();
  // The initial event, the first two changes on their own, s1 on its own, and the last three
  // joined: five in all.
  ASSERT_EQ(5u, theNotifies.size());
  EXPECT_EQ(3u, theFirstPair.size());

  std::vector<std::string> theDocuments;
  // Starts at 1 to leave out the initial event, whose LastChange is empty.
  for (size_t i = 1; i < theNotifies.size(); ++i)
    theDocuments.push_back(UnescapeXML(Between(theNotifies[i].mBody, "<LastChange>", "</LastChange>")));
  const std::string kStart =
      "<StateEvent xmlns=\"urn:schemas-upnp-org:av:srs-event\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"urn:schemas-upnp-org:av:srs-event http://www.upnp.org/schemas/av/srs-event.xsd\">";
  const std::vector<std::string> theExpected = {
      kStart + "<recordTaskCreated updateID=\"1\" objectID=\"a&amp;b&lt;c\"/></StateEvent>",
      kStart + "<recordTaskModified updateID=\"2\" objectID=\"t2\"/></StateEvent>",
      kStart + "<recordScheduleCreated updateID=\"3\" objectID=\"s1\"/></StateEvent>",
      kStart + "<recordScheduleModified updateID=\"4\" objectID=\"s4\"/><recordScheduleModified updateID=\"5\" "
               "objectID=\"s5\"/><recordScheduleModified updateID=\"6\" objectID=\"s6\"/></StateEvent>"};
  EXPECT_EQ(theExpected, theDocuments);

  // About a second between the first of a second and the rest of it (generous bounds).
  for (size_t theFirst : {size_t(1), size_t(3)}) {
    // Events 1 and 2 are one pair, 3 and 4 the other: in each the first was sent at once and the
    // second had to wait for the second to pass.
    const auto theGap = theNotifies[theFirst + 1].mTime - theNotifies[theFirst].mTime;
    EXPECT_GE(theGap, milliseconds(600)) << theFirst;
    EXPECT_LE(theGap, milliseconds(2000)) << theFirst;
  }

  // The document parses with a standard parser.
  const fs::path theFile = mRoot / "lastchange.xml";
  // The first document is the one with escaped characters in an attribute, which makes it the
  // strictest to parse.
  std::ofstream(theFile) << theDocuments.at(0);
  EXPECT_EQ(0, RunProgram({"xmllint", "--noout", theFile.string()}, mRoot / "xmllint.txt"))
      << ReadFile(mRoot / "xmllint.txt");
}

// The served description of the service, a standard parser and a real control point.
TEST_F(ScheduledRecordingE2ETest, SCPDAndControlPoint) {
  ASSERT_NE(0, StartServer());
  const std::string theAnswer = e2e::HTTPGet(mPort, kSRSSCPD);
  ASSERT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer)) << theAnswer;
  const fs::path theSCPD = mRoot / "scpd.xml";
  std::ofstream(theSCPD) << e2e::Body(theAnswer);
  EXPECT_EQ(0, RunProgram({"xmllint", "--noout", theSCPD.string()}, mRoot / "xmllint.txt"))
      << ReadFile(mRoot / "xmllint.txt");
  EXPECT_EQ(0, RunProgram({"/usr/bin/python3", SRS_SCPD_SCRIPT, theSCPD.string()}, mRoot / "scpd.txt"))
      << ReadFile(mRoot / "scpd.txt");
  // The script's output must list the served actions one name to a line in sorted order, so an
  // action missing from the SCPD or added to it shows as a difference.
  std::string theNames;
  std::vector<std::string> theSorted;
  for (const ActionRow& theRow : kActions) theSorted.push_back(theRow.mName);
  std::sort(theSorted.begin(), theSorted.end());
  for (const std::string& theName : theSorted) theNames += theName + "\n";
  EXPECT_EQ(theNames, ReadFile(mRoot / "scpd.txt"));

  // Replaces the canned values with plain ones, because the script prints what it received and its
  // output is compared as a whole.
  mHost.SetOutputs("GetSortCapabilities", {"dc:title,upnp:class", "2"});
  mHost.SetOutputs("GetStateUpdateID", {"41"});
  const size_t theBefore = mHost.CallCount();
  const fs::path theOutput = mRoot / "gupnp.txt";
  const int theCode = RunProgram({"/usr/bin/python3", SRS_GUPNP_SCRIPT, "15"}, theOutput);
  // A control point that hung (killed at the bound) or died is a failure, and so is a missing GUPnP.
  if (theCode == 77) FAIL() << "GUPnP for python3 is not installed (./dms test installs it)";
  ASSERT_EQ(0, theCode) << ReadFile(theOutput);
  EXPECT_EQ("actions 18\nSortCaps dc:title,upnp:class 2\nId 41\n", ReadFile(theOutput));
  const std::vector<Call> theCalls = mHost.Calls();
  // The control point calls exactly the two actions whose results it prints, and neither has
  // in-arguments.
  ASSERT_EQ(theBefore + 2, theCalls.size());
  EXPECT_TRUE(theCalls[theBefore].mInputs.empty());
  EXPECT_TRUE(theCalls[theBefore + 1].mInputs.empty());
}

// With the host but without conflict resolution the service is not offered.
TEST_F(ScheduledRecordingE2ETest, NotOfferedWithoutConflictResolution) {
  // Replaces the ini that SetUp wrote with conflict resolution on; this must happen before the
  // server starts.
  WriteServerIni(false);
  ASSERT_NE(0, StartServer());
  const std::string theDescription = e2e::HTTPGet(mPort, "/yr");
  ASSERT_EQ("HTTP/1.0 200 OK", StatusLine(theDescription)) << theDescription;
  EXPECT_EQ(std::string::npos, theDescription.find("ScheduledRecording"));
  EXPECT_EQ("401", ErrorCode(Post("GetStateUpdateID", ""))) << Post("GetStateUpdateID", "");
  EXPECT_TRUE(Search(kSRS).empty());
  // Shows that searching works here at all, so the empty result above means that the service is
  // not announced and not that the search failed.
  EXPECT_FALSE(Search("urn:schemas-upnp-org:service:ContentDirectory:1").empty());
  EXPECT_EQ(0u, mHost.CallCount());
}

// With both it is offered, also in SSDP.
TEST_F(ScheduledRecordingE2ETest, OfferedInSSDPAndDescription) {
  ASSERT_NE(0, StartServer());
  const std::string theDescription = e2e::HTTPGet(mPort, "/yr");
  EXPECT_NE(std::string::npos, theDescription.find(kSRS)) << theDescription;
  const std::vector<std::string> theAnswers = Search(kSRS);
  // Exactly one: Search listens to the end of its wait, so a repeated answer would be counted.
  ASSERT_EQ(1u, theAnswers.size());
  EXPECT_NE(std::string::npos, theAnswers[0].find(std::string("ST: ") + kSRS));
}

// The server program passes no request table: no ScheduledRecording anywhere.
class HelmaroWithoutRecorderTest : public e2e::HelmaroDeviceTest {};

TEST_F(HelmaroWithoutRecorderTest, NotOffered) {
  WriteConfig(0);
  // Added after WriteConfig has written the file. Conflict resolution is on, so the absent request
  // table is the only thing left that can keep the service from being offered.
  std::ofstream(mRoot / "config" / "SorvaneServer.ini", std::ios::app) << "\n[SRS]\nConflictResolution=1\n";
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  const std::string theDescription = e2e::HTTPGet(thePort, "/yr");
  ASSERT_EQ("HTTP/1.0 200 OK", StatusLine(theDescription)) << theDescription;
  EXPECT_EQ(std::string::npos, theDescription.find("ScheduledRecording"));
  const std::string theAnswer =
      e2e::SOAPPost(thePort, kSRSControl, std::string(kSRS) + "#GetStateUpdateID", SOAPBody("GetStateUpdateID", ""));
  EXPECT_EQ("401", ErrorCode(theAnswer)) << theAnswer;
  EXPECT_TRUE(Search(kSRS).empty());
  EXPECT_FALSE(Search("urn:schemas-upnp-org:service:ContentDirectory:1").empty());
  EXPECT_EQ(0, Stop());
}

}  // namespace
