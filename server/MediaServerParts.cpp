/*
 * Creates the server's pieces through virtual factory methods and holds the pointer that selects
 * which factory is in use. Callers fetch the factory with MediaServerParts_Get and call its New
 * methods, which return plain new objects that the caller then owns. An installed subclass can
 * replace single pieces and inherit the rest. Two of the methods unwrap a library object from a
 * piece made earlier, so the MIME types and the service bus have to be created before the pieces
 * that take them.
 */
#include "MediaServerParts.h"

#include <atomic>

#include "ContentDirectoryServer.h"
#include "DLNAMediaMapper.h"
#include "MSLBusEngine.h"
#include "MSLCommandHandler.h"
#include "MSLMediaServerService.h"
#include "MSLScheduledRecording.h"
#include "MSLServiceBus.h"
#include "yrMimeTypesDotIniParser.h"

namespace {
MediaServerParts sDefaultParts;
// Null means that sDefaultParts is in use. Only the pointer is atomic; an installed object has to
// outlive its use by callers of MediaServerParts_Get.
std::atomic<MediaServerParts*> sParts{nullptr};

// The built-in table with "MimeTypes.ini" of the configuration directories named by the environment.
class DMSMimeTypesDotIni : public DMSMimeTypes {
public:
  explicit DMSMimeTypesDotIni(yrPropertyList* anEnvironment) : mParser(anEnvironment, 0) {}
  // Points into this object, so the parser must not be deleted by the caller or used once this
  // object is gone.
  yrMimeTypesDotIniParser* GetMimeTypesDotIniParser() override { return &mParser; }

private:
  yrMimeTypesDotIniParser mParser;
};
}  // namespace

MediaServerParts* MediaServerParts_Get() {
  // Loaded once into a local, so the null test and the returned value agree even if
  // MediaServerParts_Set runs in between.
  MediaServerParts* theParts = sParts.load();
  return theParts != nullptr ? theParts : &sDefaultParts;
}

void MediaServerParts_Set(MediaServerParts* aParts) { sParts.store(aParts); }

DMSMimeTypes* MediaServerParts::NewMimeTypes(yrPropertyList* anEnvironment) {
  return new DMSMimeTypesDotIni(anEnvironment);
}

DMSBusEngine* MediaServerParts::NewBusEngine() { return new MSLBusEngine(); }

DMSServiceBus* MediaServerParts::NewServiceBus() { return new MSLServiceBus(); }

DLNAMediaMapper* MediaServerParts::NewMediaMapper(DMSMimeTypes* aMimeTypes, const char* aReadPath,
                                                  const char* aWritePath, const char* aName, const char* aFileName) {
  // Without MIME types, or with a DMSMimeTypes that keeps the base getter, the mapper is given a
  // null parser.
  return new DLNAMediaMapper(aMimeTypes != nullptr ? aMimeTypes->GetMimeTypesDotIniParser() : nullptr, aReadPath,
                             aWritePath, aName, aFileName);
}

DMSCommandHandler* MediaServerParts::NewCommandHandler(MediaServer* aServer, MediaServerConfig* aConfig,
                                                       yrAsyncTaskManager* aTaskManager, DMSServiceBus* aSBusManager) {
  return new MSLCommandHandler(aServer, aConfig, aTaskManager, aSBusManager);
}

DMSScheduledRecording* MediaServerParts::NewScheduledRecording(MediaServer* aServer, MediaServerConfig* aConfig,
                                                               yrModule_t* aModule, yrAsyncTaskManager* aTaskManager,
                                                               DMSServiceBus* aSBusManager, SRSRequest_API* anAPI) {
  return new MSLScheduledRecording(aServer, aConfig, aModule, aTaskManager, aSBusManager, anAPI);
}

DMSMediaServerService* MediaServerParts::NewMediaServerService(DMSCommandHandler* aCommandHandler,
                                                               DMSServiceBus* aSBusManager) {
  // The service gets the library manager, not the wrapper; it is null both for a null bus and for
  // a bus that does not override GetSBusManager.
  return new MSLMediaServerService(aCommandHandler, aSBusManager != nullptr ? aSBusManager->GetSBusManager() : nullptr);
}

ContentDirectoryServer* MediaServerParts::NewContentDirectory(MediaServer* aServer, DMSServiceBus* aSBusManager,
                                                              MediaServerConfig* aConfig, yrPropertyList* anEnvironment) {
  return new ContentDirectoryServer(aServer, aSBusManager, aConfig, anEnvironment);
}
