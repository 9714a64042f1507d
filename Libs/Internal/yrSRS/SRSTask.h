// A ScheduledRecording action waiting for the recorder host: the SOAP session stays open until the host
// answers through the response table, reports an error, or stays silent for 29000 ms (501 "Action
// Failed"). One subclass per action (SRSTask.cpp), all made from the action table below.
#pragma once

#include "SRS_API.h"
#include "UPnPAsyncTask.h"

class MSLScheduledRecording;
struct UPnPArgValue;

// The actions, in the order of the request table: name, the host entry's inputs, the response
// function's outputs (Txt a text, U32 an unsigned number). The device's action table gives the
// in-arguments in the same order; the response writer takes the outputs in this order.
#define SRS_ACTION_TABLE(X)                                                       \
  X(BrowseRecordSchedules, (Txt, U32, U32, Txt), (Txt, U32, U32, U32))           \
  X(BrowseRecordTasks, (Txt, Txt, U32, U32, Txt), (Txt, U32, U32, U32))          \
  X(CreateRecordSchedule, (Txt), (Txt, Txt, U32))                                 \
  X(DeleteRecordSchedule, (Txt), ())                                              \
  X(DeleteRecordTask, (Txt), ())                                                  \
  X(DisableRecordSchedule, (Txt), ())                                             \
  X(DisableRecordTask, (Txt), ())                                                 \
  X(EnableRecordSchedule, (Txt), ())                                              \
  X(EnableRecordTask, (Txt), ())                                                  \
  X(GetAllowedValues, (Txt, Txt), (Txt))                                          \
  X(GetPropertyList, (Txt), (Txt))                                                \
  X(GetRecordSchedule, (Txt, Txt), (Txt, U32))                                    \
  X(GetRecordScheduleConflicts, (Txt), (Txt, U32))                                \
  X(GetRecordTask, (Txt, Txt), (Txt, U32))                                        \
  X(ResetRecordTask, (Txt), ())                                                   \
  X(GetRecordTaskConflicts, (Txt), (Txt, U32))                                    \
  X(GetSortCapabilities, (), (Txt, U32))                                          \
  X(GetStateUpdateID, (), (U32))

enum class SRSAction {
#define SRS_ENUM(aName, anInputs, anOutputs) aName,
  SRS_ACTION_TABLE(SRS_ENUM)
#undef SRS_ENUM
  Count
};

class SRSTask : public UPnPAsyncTask {
public:
  static constexpr unsigned kTimeOutMS = 29000;

  SRSTask(MSLScheduledRecording* aScheduledRecording, ILibWebServer_Session* aSession, SRSAction anAction);

  // The task of the named action with its inputs from anArgs (aCount of them, in table order); null for
  // a name that is not an action or a count that does not match.
  static SRSTask* New(MSLScheduledRecording* aScheduledRecording, ILibWebServer_Session* aSession,
                      const char* anAction, const UPnPArgValue* anArgs, int aCount);
  // The action's name.
  static const char* GetName(SRSAction anAction);

  // Takes the pending task of aToken from aScheduledRecording's manager for an answer of anAction. Null
  // when no SRSTask waits under that token (any other task stays untouched), and when the task is of
  // another action (it is then ended with 501 "Action Failed").
  static SRSTask* Take(MSLScheduledRecording* aScheduledRecording, unsigned aToken, SRSAction anAction);

  // The time-out of the tasks made from now on; 0 gives back the 29000 ms. Only tests call it.
  static void SetTimeOutForTest(unsigned aMilliseconds);

  SRSAction GetAction() const { return mAction; }

protected:
  MSLScheduledRecording* mScheduledRecording;
  SRSRequest_API* mSRSRequestAPI;
  yrModule_t* mModule;
  SRSAction mAction;
};
