// The HDLnk recording actions of the content directory: one record destination (the device's own
// storage, ID "0") and the container in which a recorder creates a recording.
//
// The Elements of GetRecordContainerID come from the network: they are read only up to kMaxElements
// bytes, a document type (and so any entity declaration) is refused, and anything unreadable selects
// the video upload container.
#pragma once

#include "ContentDirectoryParts.h"

class yrXMLDocument;

class XHDLnkManager : public DMSHDLnkManager {
public:
  explicit XHDLnkManager(ContentDirectoryServer* aCDS);

  yrError GetRecordDestinations(ILibWebServer_Session* aSession, yrCString& aReply) override;
  yrError GetRecordDestinationInfo(ILibWebServer_Session* aSession, const char* aDestinationID,
                                   yrCString& aReply) override;
  yrError GetRecordContainerID(ILibWebServer_Session* aSession, const char* anElements, yrCString& aReply) override;

  // The parsed document when it has a root element named aRootName; otherwise null. The caller
  // deletes it.
  static yrXMLDocument* GetXMLDocument(const char* aText, const char* aRootName);

  static constexpr size_t kMaxElements = 65536;

private:
  yrCString GetDisplayName() const;

  ContentDirectoryServer* mCDS;
  bool mfXHDLnkSupported;
};
