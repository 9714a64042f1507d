// The DLNA upload side of the ContentDirectory: CreateObject, DestroyObject and UpdateObject, and the
// HTTP POST of the media bytes to the virtual directory "upload". Each operation goes to the content
// plug-in that owns the object (the part of its ID before the first "/"); the database checks and
// performs it.
//
// Threads: everything runs on the UPnP stack's chain thread (the SOAP actions and the web server's
// callbacks); session user data is read and written under the session lock.
#pragma once

#include <stdint.h>

#include "ContentDirectoryParts.h"
#include "yrCString.h"
#include "yrError.h"
#include "yrPackedData.h"

class ContentDirectoryServer;
struct CDSOCMOperation;
struct packetheader;

class DLNAUploadManager : public DMSUploadManager {
public:
  explicit DLNAUploadManager(ContentDirectoryServer* aCDS);
  ~DLNAUploadManager() override;

  int Setup() override;
  yrError CreateObject(ILibWebServer_Session* aSession, const char* aContainerID, const char* anElements) override;
  yrError DestroyObject(ILibWebServer_Session* aSession, const char* anObjectID) override;
  yrError UpdateObject(ILibWebServer_Session* aSession, const char* anObjectID, const char* aCurrentTagValue,
                       const char* aNewTagValue) override;

  // "http://<address>:<port>/upload/<object ID>" with the server address and port this requester's
  // resource URIs name (without an address list: the address and port the request arrived on); for an
  // IFO companion ("<ID>?ifo") the query keeps its key.
  yrCString GetImportURI(ILibWebServer_Session* aSession, const char* anObjectID, bool afIFOURI) const;

  // The first "item" or "container" of DIDL-Lite text as packed records (item as entry 0, one entry
  // per resource): 1 item, 2 container, or a negative result (-1 not XML, -4 a second element after a
  // container, -5 a second item, -6 neither).
  static int ParseElements(const char* anElements, yrPackedData* anItem, yrPackedData* aResources);
  // The metadata checks of a CreateObject (712, 713 or 710 with their texts); the plug-in ID on success.
  yrError CheckCreateOperation(const char* aContainerID, int aType, const yrPackedData& anItem,
                               const yrPackedData& aResources, yrCString* aPluginID, yrCString* aProtocolInfo);
  // The DIDL-Lite answer of a CreateObject.
  static yrCString GetCreateObjectResponse(const yrPackedData& anItem, bool afContainer, const char* anImportURI,
                                           const char* anIFOURI, const char* aProtocolInfo, const char* anObjectID,
                                           const char* aParentID, bool afResume);

  // Web server callbacks (public for the C callbacks only).
  void HandleFirstPostData(ILibWebServer_Session* aSession, packetheader* aHeader, char* aBody, int* aBeginPointer,
                           int anEndPointer, int afDone);
  void HandlePostData(ILibWebServer_Session* aSession, char* aBody, int* aBeginPointer, int anEndPointer, int afDone);
  // afGone: the connection is closed already (its disconnect sink), nothing can be answered on it.
  void Disconnect(ILibWebServer_Session* aSession, int anErrorCode, bool afFinished, bool afGone = false);

private:
  yrError Perform(CDSOCMOperation* anOperation);
  yrError CreateMediaObject(ILibWebServer_Session* aSession, const char* aContainerID, const yrPackedData& anItem,
                            const yrPackedData& aResources);
  yrError CreateContainerObject(ILibWebServer_Session* aSession, const char* aContainerID, const yrPackedData& anItem,
                                const yrPackedData& aResources);

  ContentDirectoryServer* mCDS;
  bool mfUploadSupported;
  bool mfRegistered = false;
};
