/*
 * Turns each ScheduledRecording action into a task that calls the host's request table, and the
 * host's later call into the response table into the SOAP answer. The action table is expanded
 * repeatedly, into task classes, layout checks, lookup rows and response entries, so these stay in
 * step. A request passes through New and then Perform. An answer enters through Respond or
 * HostErrorResponse, which finds the running front by module and takes the task by token from the
 * front's manager. Whoever takes a task owns it and deletes it before leaving the front.
 */
#include "SRSTask.h"

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "MSLScheduledRecording.h"
#include "UPnPMediaServerControl.h"
#include "UPnPMediaServerResponses.h"
#include "yrCString.h"
#include "yrLog.h"

namespace {

const int kLogModule = 1;
const int kActionFailed = 501;
const char* const kActionFailedText = "Action Failed";

// Read once per task, in the SRSTask constructor, so a change leaves tasks that already exist
// alone. Atomic because setter and constructor may run on different threads.
std::atomic<unsigned> sTimeOutMS{SRSTask::kTimeOutMS};

using Txt = const char*;
using U32 = unsigned;

// Strips the parentheses that let a type list travel as one macro argument: (Txt, U32) becomes
// Txt, U32 inside SRSIn, and () becomes an empty list.
#define SRS_UNPAREN(...) __VA_ARGS__

// Empty carriers for the type lists. Wrapping them lets the partial specialization below deduce
// two separate packs, inputs and outputs.
template <class... T>
struct SRSIn {};
template <class... T>
struct SRSOut {};

// What a task keeps of an input: its own copy of a text.
template <class T>
struct Kept;
template <>
struct Kept<Txt> {
  using Type = yrCString;
  static yrCString From(const UPnPArgValue& anArg) { return yrCString(anArg.mText); }
  // The pointer lives only as long as the kept value, so the caller must hold that value until the
  // host entry returns.
  static const char* Pass(const yrCString& aValue) { return aValue.c_str(); }
};
template <>
struct Kept<U32> {
  using Type = unsigned;
  // Nothing here checks which kind of value the argument holds; the type at that position in the
  // action table alone decides whether mText or mUInt is read.
  static unsigned From(const UPnPArgValue& anArg) { return anArg.mUInt; }
  static unsigned Pass(unsigned aValue) { return aValue; }
};

// A host's output as the writer takes it: a null text is sent empty.
inline const char* Sent(const char* aText) { return aText != nullptr ? aText : ""; }
inline uint32_t Sent(unsigned aValue) { return aValue; }

template <SRSAction A, auto EntryMember, auto Writer, class In, class Out>
class SRSActionTask;

// EntryMember selects the slot in the host's request table and Writer the function that sends the
// success answer. Both are template constants, so a wrong signature fails to compile.
template <SRSAction A, auto EntryMember, auto Writer, class... In, class... Out>
class SRSActionTask<A, EntryMember, Writer, SRSIn<In...>, SRSOut<Out...>> : public SRSTask {
public:
  using Entry = void (*)(yrModule_t*, unsigned, In...);
  using Response = void (*)(yrModule_t*, unsigned, Out...);
  using Inputs = std::tuple<typename Kept<In>::Type...>;
  static constexpr int kInputCount = sizeof...(In);

  // Reads anArgs[0] up to the input count without a check, so New must have compared the count
  // first. An action without inputs never touches anArgs, which may then be null.
  SRSActionTask(MSLScheduledRecording* aScheduledRecording, ILibWebServer_Session* aSession,
                const UPnPArgValue* anArgs)
      : SRSTask(aScheduledRecording, aSession, A), mInputs(Convert(anArgs, std::index_sequence_for<In...>())) {}

  // The host may answer, and so delete this task, inside the entry call (or on another thread as soon
  // as the time-out is armed): everything the call needs is copied first, nothing of the task is
  // touched afterwards.
  bool Perform() override {
    // Null when the host gave no table or left this entry empty. False is then returned before the
    // time-out is armed and before the host sees the token.
    const Entry theEntry = mSRSRequestAPI != nullptr ? mSRSRequestAPI->*EntryMember : nullptr;
    if (theEntry == nullptr) return false;
    yrModule_t* const theModule = mModule;
    const unsigned theToken = mToken;
    const Inputs theInputs = mInputs;
    // Must come before the entry call: afterwards the task may already be deleted.
    SetTimeOut();
    // Both packs expand in step, each input with its table type. BrowseRecordSchedules becomes
    // theEntry(module, token, text, number, number, text), with the texts pointing into the local
    // copy.
    std::apply([&](const auto&... anInputs) { theEntry(theModule, theToken, Kept<In>::Pass(anInputs)...); },
               theInputs);
    return true;
  }

  // Sends the success envelope.
  void Done(Out... anOutputs) {
    if (mSession != nullptr) Writer(mSession, Sent(anOutputs)...);
  }

  // The host's answer: the response-table entry of this action.
  static void Respond(yrModule_t* aModule, unsigned aToken, Out... anOutputs) {
    // A non-null front is counted in flight, which keeps SetRunning(false) waiting until Leave.
    // Each path past the null check must therefore reach Leave.
    MSLScheduledRecording* theFront = MSLScheduledRecording::Enter(aModule);
    if (theFront == nullptr) return;
    if (SRSTask* theTask = SRSTask::Take(theFront, aToken, A)) {
      // The cast relies on Take returning only a task whose action is A, and on the lookup rows
      // making just one class for each action.
      static_cast<SRSActionTask*>(theTask)->Done(anOutputs...);
      delete theTask;
    }
    theFront->Leave();
  }

private:
  template <size_t... I>
  static Inputs Convert(const UPnPArgValue* anArgs, std::index_sequence<I...>) {
    return Inputs(Kept<In>::From(anArgs[I])...);
  }

  Inputs mInputs;
};

// For GetRecordTask this makes SRSGetRecordTaskTask, tied to mGetRecordTask and to the writer
// ending in _GetRecordTask. The inherited constructor gives all these classes the same arguments,
// as the lookup rows need.
#define SRS_TASK_CLASS(aName, anInputs, anOutputs)                                                           \
  class SRS##aName##Task final                                                                               \
      : public SRSActionTask<SRSAction::aName, &SRSRequest_API::m##aName,                                    \
                             &UpnpResponse_MediaServer_ScheduledRecording_##aName, SRSIn<SRS_UNPAREN anInputs>, \
                             SRSOut<SRS_UNPAREN anOutputs>> {                                                \
  public:                                                                                                    \
    using SRSActionTask::SRSActionTask;                                                                      \
  };
SRS_ACTION_TABLE(SRS_TASK_CLASS)
#undef SRS_TASK_CLASS

// The public header and the table describe the same entries, in the same order.
#define SRS_CHECK_ENTRY(aName, anInputs, anOutputs)                                                             \
  static_assert(std::is_same<decltype(SRSRequest_API::m##aName), SRS##aName##Task::Entry>::value,                \
                "request entry " #aName);                                                                        \
  static_assert(offsetof(SRSRequest_API, m##aName) == static_cast<size_t>(SRSAction::aName) * sizeof(void (*)()), \
                "request entry order " #aName);                                                                  \
  static_assert(std::is_same<decltype(SRSResponse_API::m##aName##_Response), SRS##aName##Task::Response>::value, \
                "response entry " #aName);                                                                       \
  static_assert(offsetof(SRSResponse_API, m##aName##_Response) ==                                                \
                    (2 + static_cast<size_t>(SRSAction::aName)) * sizeof(void (*)()),                            \
                "response entry order " #aName);
SRS_ACTION_TABLE(SRS_CHECK_ENTRY)
#undef SRS_CHECK_ENTRY
static_assert(sizeof(SRSRequest_API) == static_cast<size_t>(SRSAction::Count) * sizeof(void (*)()), "18 entries");
// Two entries that belong to no action come first, so action i sits in slot 2 + i:
// BrowseRecordTasks, index 1, is in slot 3, and the total is 2 + 18 = 20.
static_assert(sizeof(SRSResponse_API) == (2 + static_cast<size_t>(SRSAction::Count)) * sizeof(void (*)()),
              "20 entries");

struct ActionRow {
  const char* mName;
  int mInputCount;
  SRSTask* (*mNew)(MSLScheduledRecording*, ILibWebServer_Session*, const UPnPArgValue*);
};

// Rows stand in enum order because GetName indexes them by action, while New searches them by
// name. The lambdas capture nothing and so convert to plain function pointers.
const ActionRow kActions[] = {
#define SRS_ROW(aName, anInputs, anOutputs)                                                                \
  {#aName, SRS##aName##Task::kInputCount,                                                                  \
   [](MSLScheduledRecording* aFront, ILibWebServer_Session* aSession, const UPnPArgValue* anArgs) -> SRSTask* { \
     return new SRS##aName##Task(aFront, aSession, anArgs);                                                \
   }},
    SRS_ACTION_TABLE(SRS_ROW)
#undef SRS_ROW
};
static_assert(sizeof(kActions) / sizeof(kActions[0]) == static_cast<size_t>(SRSAction::Count), "one row per action");

// Filter for TakeTask: a token held by another kind of task does not match.
bool IsSRSTask(const yrAsyncTask* aTask, void*) { return dynamic_cast<const SRSTask*>(aTask) != nullptr; }

void HostReportChange(yrModule_t* aModule, const char* aChangeName, const char* anObjectID, unsigned aStateUpdateID) {
  MSLScheduledRecording* theFront = MSLScheduledRecording::Enter(aModule);
  if (theFront == nullptr) return;
  // ReportChange counts itself in flight a second time. If the front stops between the two, the
  // report is dropped there, while the outer count still keeps the front alive.
  theFront->ReportChange(aChangeName, anObjectID, aStateUpdateID);
  theFront->Leave();
}

// Unlike Take, this compares no action, since an error can end whichever recording action holds
// the token.
void HostErrorResponse(yrModule_t* aModule, unsigned aToken, unsigned aCode, const char* aMessage) {
  MSLScheduledRecording* theFront = MSLScheduledRecording::Enter(aModule);
  if (theFront == nullptr) return;
  yrAsyncTaskManager* theManager = theFront->GetAsyncTaskManager();
  yrAsyncTask* theTask = theManager != nullptr ? theManager->TakeTask(aToken, &IsSRSTask, nullptr) : nullptr;
  if (theTask == nullptr) {
    yrLogWarning(kLogModule, "Scheduled recording: error %u for token %u, which no action waits for: dropped\n",
                 aCode, aToken);
  } else if (aCode == 0) {
    // Code 0 is no error at all: the client would never get an answer.
    yrLogWarning(kLogModule, "Scheduled recording: error code 0 for token %u: answered %d\n", aToken, kActionFailed);
    theTask->SetError(kActionFailed, aMessage != nullptr && aMessage[0] != '\0' ? aMessage : kActionFailedText);
  } else {
    theTask->SetError(static_cast<int>(aCode), aMessage);
  }
  // Deleting null does nothing, so the unknown-token path shares this line. The delete must
  // precede Leave, after which the server may tear down the front.
  delete theTask;
  theFront->Leave();
}

}  // namespace

const SRSResponse_API* MSLScheduledRecording::GetSRSResponseAPI() {
  // Static, so the pointer reported to the host stays valid when a front is deleted and another
  // one built.
  static const SRSResponse_API kResponseAPI = {
      &HostReportChange,
      &HostErrorResponse,
#define SRS_RESPONSE(aName, anInputs, anOutputs) &SRS##aName##Task::Respond,
      SRS_ACTION_TABLE(SRS_RESPONSE)
#undef SRS_RESPONSE
  };
  return &kResponseAPI;
}

// The front must not be null. Table and module are copied here, so Perform does not need to ask
// the front for them.
SRSTask::SRSTask(MSLScheduledRecording* aScheduledRecording, ILibWebServer_Session* aSession, SRSAction anAction)
    : UPnPAsyncTask(aScheduledRecording->GetAsyncTaskManager(), aSession, sTimeOutMS.load()),
      mScheduledRecording(aScheduledRecording),
      mSRSRequestAPI(aScheduledRecording->GetSRSRequestAPI()),
      mModule(aScheduledRecording->GetModule()),
      mAction(anAction) {}

SRSTask* SRSTask::New(MSLScheduledRecording* aScheduledRecording, ILibWebServer_Session* aSession,
                      const char* anAction, const UPnPArgValue* anArgs, int aCount) {
  if (anAction == nullptr) return nullptr;
  for (const ActionRow& theRow : kActions) {
    if (strcmp(theRow.mName, anAction) != 0) continue;
    // GetStateUpdateID passes with 0 arguments even when anArgs is null; BrowseRecordSchedules
    // with 3 instead of 4 is refused.
    if (aCount != theRow.mInputCount || (aCount > 0 && anArgs == nullptr)) {
      yrLogError(kLogModule, "Scheduled recording: %s with %d arguments instead of %d\n", anAction, aCount,
                 theRow.mInputCount);
      return nullptr;
    }
    return theRow.mNew(aScheduledRecording, aSession, anArgs);
  }
  return nullptr;
}

const char* SRSTask::GetName(SRSAction anAction) {
  const size_t theIndex = static_cast<size_t>(anAction);
  // Count or any other value outside the table gives an empty name, so log lines can print the
  // result directly.
  return theIndex < sizeof(kActions) / sizeof(kActions[0]) ? kActions[theIndex].mName : "";
}

SRSTask* SRSTask::Take(MSLScheduledRecording* aScheduledRecording, unsigned aToken, SRSAction anAction) {
  yrAsyncTaskManager* theManager = aScheduledRecording->GetAsyncTaskManager();
  // The manager's tokens are shared with the service-bus tasks: only a recording task may be taken.
  yrAsyncTask* theTaken = theManager != nullptr ? theManager->TakeTask(aToken, &IsSRSTask, nullptr) : nullptr;
  if (theTaken == nullptr) {
    yrLogWarning(kLogModule, "Scheduled recording: %s answer for token %u, which no action waits for: dropped\n",
                 GetName(anAction), aToken);
    return nullptr;
  }
  SRSTask* theTask = static_cast<SRSTask*>(theTaken);
  // The task has already left the manager, so it must be ended here. If token 7 waits for
  // GetRecordTask and a DeleteRecordTask answer names 7, the client gets 501, and a later correct
  // answer for 7 finds nothing.
  if (theTask->GetAction() != anAction) {
    // Another action's outputs cannot make this action's answer.
    yrLogError(kLogModule, "Scheduled recording: %s answer for token %u of a %s: answered %d\n", GetName(anAction),
               aToken, GetName(theTask->GetAction()), kActionFailed);
    theTask->SetError(kActionFailed, kActionFailedText);
    delete theTask;
    return nullptr;
  }
  return theTask;
}

void SRSTask::SetTimeOutForTest(unsigned aMilliseconds) {
  sTimeOutMS.store(aMilliseconds != 0 ? aMilliseconds : kTimeOutMS);
}
