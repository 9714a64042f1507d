/* The recorder host's contract with the server's ScheduledRecording service.
 *
 * The server forwards every ScheduledRecording action to the host through the request table the host
 * handed to yrDMS_New (yrDMSInfo.mSRSRequestAPI) and answers the client once the host calls the
 * matching function of the response table. The server hands its response table to the host with module
 * event 38401 (record 0 {kyrData_HeaderType, kyrData_HeaderProp, 0x9601}, record 1 {kyrData_KindNumber,
 * kyrData_PropNumber, (uintptr_t)const SRSResponse_API*}), reported while the module starts and again
 * each time a new server is built.
 *
 * REQUESTS. Each entry takes the module handle (the yrModule_t* yrDMS_New returned), a token that is
 * never 0 and differs between pending actions, and the action's inputs. Entries run on the "UPnP Stack"
 * thread and must return promptly: a blocking entry stalls discovery and every HTTP request. Texts live
 * for the call only; copy what you keep. A null entry means the action is not supported (the client gets
 * 501 "Action Failed").
 *
 * RESPONSES. May be called from any thread, also from inside an entry call. Each answers the action of
 * its token once; an answer for a token no longer pending (answered, timed out after 29 s, or ended when
 * the server stopped), for another action, or naming a module that is not running is dropped. Texts are
 * copied before the call returns; a null text is sent as empty. mError_Response with code 0 counts as
 * 501. mReportChange publishes a change of schedules or tasks in the LastChange variable (the change name
 * must be an element name: letters, digits, "_", "-", ".").
 */
#pragma once

#include "yrModule.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event code and part count of the response-table event. */
#define kSRS_ResponseAPIEvent 0x9601

typedef struct SRSRequest_API {
  void (*mBrowseRecordSchedules)(yrModule_t* aModule, unsigned aToken, const char* aFilter, unsigned aStartingIndex,
                                 unsigned aRequestedCount, const char* aSortCriteria);
  void (*mBrowseRecordTasks)(yrModule_t* aModule, unsigned aToken, const char* aRecordScheduleID,
                             const char* aFilter, unsigned aStartingIndex, unsigned aRequestedCount,
                             const char* aSortCriteria);
  void (*mCreateRecordSchedule)(yrModule_t* aModule, unsigned aToken, const char* anElements);
  void (*mDeleteRecordSchedule)(yrModule_t* aModule, unsigned aToken, const char* aRecordScheduleID);
  void (*mDeleteRecordTask)(yrModule_t* aModule, unsigned aToken, const char* aRecordTaskID);
  void (*mDisableRecordSchedule)(yrModule_t* aModule, unsigned aToken, const char* aRecordScheduleID);
  void (*mDisableRecordTask)(yrModule_t* aModule, unsigned aToken, const char* aRecordTaskID);
  void (*mEnableRecordSchedule)(yrModule_t* aModule, unsigned aToken, const char* aRecordScheduleID);
  void (*mEnableRecordTask)(yrModule_t* aModule, unsigned aToken, const char* aRecordTaskID);
  void (*mGetAllowedValues)(yrModule_t* aModule, unsigned aToken, const char* aDataTypeID, const char* aFilter);
  void (*mGetPropertyList)(yrModule_t* aModule, unsigned aToken, const char* aDataTypeID);
  void (*mGetRecordSchedule)(yrModule_t* aModule, unsigned aToken, const char* aRecordScheduleID,
                             const char* aFilter);
  void (*mGetRecordScheduleConflicts)(yrModule_t* aModule, unsigned aToken, const char* aRecordScheduleID);
  void (*mGetRecordTask)(yrModule_t* aModule, unsigned aToken, const char* aRecordTaskID, const char* aFilter);
  void (*mResetRecordTask)(yrModule_t* aModule, unsigned aToken, const char* aRecordTaskID);
  void (*mGetRecordTaskConflicts)(yrModule_t* aModule, unsigned aToken, const char* aRecordTaskID);
  void (*mGetSortCapabilities)(yrModule_t* aModule, unsigned aToken);
  void (*mGetStateUpdateID)(yrModule_t* aModule, unsigned aToken);
} SRSRequest_API;

typedef struct SRSResponse_API {
  void (*mReportChange)(yrModule_t* aModule, const char* aChangeName, const char* anObjectID,
                        unsigned aStateUpdateID);
  void (*mError_Response)(yrModule_t* aModule, unsigned aToken, unsigned aCode, const char* aMessage);
  void (*mBrowseRecordSchedules_Response)(yrModule_t* aModule, unsigned aToken, const char* aResult,
                                          unsigned aNumberReturned, unsigned aTotalMatches, unsigned anUpdateID);
  void (*mBrowseRecordTasks_Response)(yrModule_t* aModule, unsigned aToken, const char* aResult,
                                      unsigned aNumberReturned, unsigned aTotalMatches, unsigned anUpdateID);
  void (*mCreateRecordSchedule_Response)(yrModule_t* aModule, unsigned aToken, const char* aRecordScheduleID,
                                         const char* aResult, unsigned anUpdateID);
  void (*mDeleteRecordSchedule_Response)(yrModule_t* aModule, unsigned aToken);
  void (*mDeleteRecordTask_Response)(yrModule_t* aModule, unsigned aToken);
  void (*mDisableRecordSchedule_Response)(yrModule_t* aModule, unsigned aToken);
  void (*mDisableRecordTask_Response)(yrModule_t* aModule, unsigned aToken);
  void (*mEnableRecordSchedule_Response)(yrModule_t* aModule, unsigned aToken);
  void (*mEnableRecordTask_Response)(yrModule_t* aModule, unsigned aToken);
  void (*mGetAllowedValues_Response)(yrModule_t* aModule, unsigned aToken, const char* aPropertyInfo);
  void (*mGetPropertyList_Response)(yrModule_t* aModule, unsigned aToken, const char* aPropertyList);
  void (*mGetRecordSchedule_Response)(yrModule_t* aModule, unsigned aToken, const char* aResult,
                                      unsigned anUpdateID);
  void (*mGetRecordScheduleConflicts_Response)(yrModule_t* aModule, unsigned aToken,
                                               const char* aRecordScheduleConflictIDList, unsigned anUpdateID);
  void (*mGetRecordTask_Response)(yrModule_t* aModule, unsigned aToken, const char* aResult, unsigned anUpdateID);
  void (*mResetRecordTask_Response)(yrModule_t* aModule, unsigned aToken);
  void (*mGetRecordTaskConflicts_Response)(yrModule_t* aModule, unsigned aToken,
                                           const char* aRecordTaskConflictIDList, unsigned anUpdateID);
  void (*mGetSortCapabilities_Response)(yrModule_t* aModule, unsigned aToken, const char* aSortCaps,
                                        unsigned aSortLevelCap);
  void (*mGetStateUpdateID_Response)(yrModule_t* aModule, unsigned aToken, unsigned anId);
} SRSResponse_API;

#ifdef __cplusplus
}
#endif
