#include "MediaServerParts.h"

#include <atomic>

#include "ContentDirectoryServer.h"
#include "DLNAMediaMapper.h"
#include "MSLCommandHandler.h"
#include "MediaServerPlaceholders.h"

namespace {
MediaServerParts sDefaultParts;
std::atomic<MediaServerParts*> sParts{nullptr};
}  // namespace

MediaServerParts* MediaServerParts_Get() {
  MediaServerParts* theParts = sParts.load();
  return theParts != nullptr ? theParts : &sDefaultParts;
}

void MediaServerParts_Set(MediaServerParts* aParts) { sParts.store(aParts); }

DMSMimeTypes* MediaServerParts::NewMimeTypes(yrPropertyList*) { return new PlaceholderMimeTypes(); }

DMSBusEngine* MediaServerParts::NewBusEngine() { return new PlaceholderBusEngine(); }

DMSServiceBus* MediaServerParts::NewServiceBus() { return new PlaceholderServiceBus(); }

DLNAMediaMapper* MediaServerParts::NewMediaMapper(DMSMimeTypes*, const char* aReadPath, const char* aWritePath,
                                                  const char* aName, const char* aFileName) {
  // The MIME-type table is not needed to read the mapper file.
  return new DLNAMediaMapper(nullptr, aReadPath, aWritePath, aName, aFileName);
}

DMSCommandHandler* MediaServerParts::NewCommandHandler(MediaServer* aServer, MediaServerConfig* aConfig,
                                                       yrAsyncTaskManager* aTaskManager, DMSServiceBus* aSBusManager) {
  return new MSLCommandHandler(aServer, aConfig, aTaskManager, aSBusManager);
}

DMSScheduledRecording* MediaServerParts::NewScheduledRecording(MediaServer*, MediaServerConfig*, yrModule_t*,
                                                               yrAsyncTaskManager*, DMSServiceBus*,
                                                               SRSRequest_API*) {
  return new PlaceholderScheduledRecording();
}

DMSMediaServerService* MediaServerParts::NewMediaServerService(DMSCommandHandler*, DMSServiceBus*) {
  return new PlaceholderMediaServerService();
}

ContentDirectoryServer* MediaServerParts::NewContentDirectory(MediaServer* aServer, DMSServiceBus* aSBusManager,
                                                              MediaServerConfig* aConfig, yrPropertyList* anEnvironment) {
  return new ContentDirectoryServer(aServer, aSBusManager, aConfig, anEnvironment);
}
