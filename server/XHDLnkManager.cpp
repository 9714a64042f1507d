/*
 * Answers three recording actions, each by filling aReply and returning a yrError, provided the
 * flag read in the constructor allows them. Two of them wrap the escaped display name in a fixed
 * XML reply. GetRecordContainerID parses the elements with GetXMLDocument, maps the item's class
 * to an upload container, browses that container and replies with the parent ID of the first
 * object found.
 */
#include "XHDLnkManager.h"

#include <string.h>

#include <memory>

#include "CDSCallbacks.h"
#include "CDSPluginRecords.h"
#include "ContentDirectoryServer.h"
#include "ILibXML.h"
#include "MediaServerConfig.h"
#include "VintrelDocument.h"
#include "yrArray.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrPropertyList.h"

namespace {

const int kLogModule = 1;
const char kDestinationID[] = "0";

yrError Unsupported() { return yrError(602, "Optional action not implemented"); }

// The display name goes into the reply's XML as text: escaped, so that a name holding "&" or "<"
// still makes a well-formed document.
yrCString EscapeXML(const yrCString& aText) {
  // The escaped length sizes the buffer, plus one byte for the terminator: "A&B" grows from 3 to 7
  // characters and takes 8 bytes. Empty text ends here with an empty result.
  const int theLength = ILibXmlEscapeLength(aText.c_str());
  if (theLength <= 0) return yrCString();
  char* theBuffer = static_cast<char*>(yrMalloc(static_cast<size_t>(theLength) + 1));
  if (theBuffer == nullptr) return yrCString();
  ILibXmlEscape(theBuffer, aText.c_str());
  yrCString theResult(theBuffer);
  yrFree(theBuffer);
  return theResult;
}

}  // namespace

XHDLnkManager::XHDLnkManager(ContentDirectoryServer* aCDS)
    : mCDS(aCDS),
      mfXHDLnkSupported(aCDS != nullptr && aCDS->GetConfig() != nullptr &&
                        aCDS->GetConfig()->SpecialOptionIsSet("HDLnk")) {}

yrCString XHDLnkManager::GetDisplayName() const {
  MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
  // Already escaped on return, so callers insert it as it is; a second pass would escape the "&"
  // of each entity again.
  return EscapeXML(theConfig != nullptr ? theConfig->GetRecordDisplayName() : yrCString("Internal Storage"));
}

yrError XHDLnkManager::GetRecordDestinations(ILibWebServer_Session*, yrCString& aReply) {
  if (!mfXHDLnkSupported) return Unsupported();
  // The temporary from GetDisplayName lives until the end of this statement, so its c_str() stays
  // valid while the reply is formatted.
  aReply = yrCString::MakeFormat(
      "<RecordDestinations xmlns=\"urn:schemas-hdlnk-org\">\t\t\t\t<RecordDestination destID=\"%s\" "
      "version=\"1\">\t\t\t\t%s\t\t\t\t</RecordDestination>\t\t\t\t</RecordDestinations>",
      kDestinationID, GetDisplayName().c_str());
  return yrError();
}

yrError XHDLnkManager::GetRecordDestinationInfo(ILibWebServer_Session*, const char* aDestinationID,
                                                yrCString& aReply) {
  if (!mfXHDLnkSupported) return Unsupported();
  if (aDestinationID == nullptr || strcmp(aDestinationID, kDestinationID) != 0)
    return yrError(600, "Argument value invalid");
  aReply = yrCString::MakeFormat(
      "<RecordDestinationInfo xmlns=\"urn:schemas-hdlnk-org\" version=\"1\" allowedTypes=\"HDD\" "
      "recordable=\"1\">\t\t\t\t%s\t\t\t\t</RecordDestinationInfo>",
      GetDisplayName().c_str());
  return yrError();
}

yrXMLDocument* XHDLnkManager::GetXMLDocument(const char* aText, const char* aRootName) {
  if (aText == nullptr || aRootName == nullptr) return nullptr;
  // Looks at no more than 65537 bytes: a length of 65536 passes, one more is refused. Passing also
  // proves that a terminator lies within that range, which strstr below relies on.
  const size_t theLength = strnlen(aText, kMaxElements + 1);
  if (theLength > kMaxElements) return nullptr;
  // No document type: its entities could make a small text into a large tree.
  if (strstr(aText, "<!DOCTYPE") != nullptr || strstr(aText, "<!ENTITY") != nullptr) return nullptr;
  // Held by unique_ptr so that a missing or wrong root frees it; release hands it over only on
  // success.
  std::unique_ptr<VintrelDocument> theDocument(new VintrelDocument(aText, theLength, yrCString()));
  yrXMLNode* theRoot = theDocument->GetRoot();
  if (theRoot == nullptr || theRoot->GetName() != aRootName) return nullptr;
  return theDocument.release();
}

yrError XHDLnkManager::GetRecordContainerID(ILibWebServer_Session*, const char* anElements, yrCString& aReply) {
  yrLogInfo(kLogModule, "XHDLnkManager: GetRecordContainerID from: %.256s\n", anElements != nullptr ? anElements : "");
  if (!mfXHDLnkSupported) return Unsupported();

  // Emptied first: if the browse finds nothing, the action still succeeds, with an empty reply.
  aReply.Empty();
  const char* theContainer = nullptr;
  // theItem and theClass point into this document, so it must outlive their use. GetXMLDocument
  // returns only documents with a root, hence the unchecked GetRoot().
  std::unique_ptr<yrXMLDocument> theDocument(GetXMLDocument(anElements, "DIDL-Lite"));
  yrXMLNode* theItem = theDocument ? theDocument->GetRoot()->GetFirstChild("item") : nullptr;
  yrXMLNode* theClass = theItem != nullptr ? theItem->GetFirstChild("upnp:class") : nullptr;
  if (theClass != nullptr) {
    const yrCString theText = theClass->GetText();
    // The first match wins: "object.item.imageItem.photo" lacks "audio" and selects
    // "-uploadpicture".
    if (theText.Contains("audio"))
      theContainer = "-uploadmusic";
    else if (theText.Contains("image"))
      theContainer = "-uploadpicture";
    else if (theText.Contains("video"))
      theContainer = "-uploadvideo";
  }
  // Reached for refused or unparsable text, a missing item or class, and a class such as
  // "object.item.textItem".
  if (theContainer == nullptr) {
    theContainer = "-uploadvideo";
    yrLogInfo(kLogModule,
              "XHDLnkManager: GetRecordContainerID unable to determine containerID (use video container ID by "
              "default)\n");
  }

  IPRequestInfo theInfo;
  memset(&theInfo, 0, sizeof(theInfo));
  CDSLocalBrowseQueryResponse* theResponse = CDS_Browse(mCDS, &theInfo, theContainer, 1, "*", 0, 0, "");
  if (theResponse != nullptr) {
    if (theResponse->mResponseArray != nullptr && yrArray_GetCount(theResponse->mResponseArray) > 0) {
      CDSObject* theObject = static_cast<CDSObject*>(yrArray_Get(theResponse->mResponseArray, 0));
      if (theObject != nullptr) aReply = CDSTag_GetString(theObject->mPropertyList, kCDSTag_ParentID);
    }
    // theObject is reached through the response, so the parent ID is read before this delete.
    CDSLocalBrowseQueryResponse_Delete(theResponse);
  }
  return yrError();
}
