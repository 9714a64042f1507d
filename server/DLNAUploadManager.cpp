/*
 * Lets a client create, update and destroy objects of the content directory and receives the files
 * of created items by HTTP POST. CreateObject parses the DIDL-Lite text, checks it, asks a plug-in
 * for an object ID and, for an item, answers with an import URI under the upload directory. The
 * later POST to that URI enters at OnUploadRequest, then goes through HandleFirstPostData,
 * HandlePostData for each further block, and Disconnect, which ends the transfer whether it
 * finished, was refused or was cut off. Plug-in work goes through Perform. The web server
 * callbacks share their state in session user data slots, read and written under the session lock.
 */
#include "DLNAUploadManager.h"

#include <string.h>

#include <memory>
#include <vector>

#include "CDSPackedDIDLTags.h"
#include "CDSPluginManager.h"
#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "VintrelDocument.h"
#include "ILibString.h"
#include "ILibWebServer.h"
#include "ILibXML.h"
#include "Plugins/CDSPluginRecords.h"
#include "UPnPHook.h"
#include "UPnPMediaServerResponses.h"
#include "yrDLNAProtocolInfo.h"
#include "yrFileStream.h"
#include "yrHTTPRangeRequester.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrURI.h"
#include "yrUTF8.h"

namespace {

constexpr int kLogModule = 1;
// The same name is registered with the web server, written into each import URI and used as the
// path prefix when a POST arrives, so a change here moves all three together.
constexpr const char kUploadDirectory[] = "upload";
// A container ID that names no plug-in: CheckCreateOperation accepts it and leaves the plug-in ID
// as the caller set it.
constexpr const char kAnyContainer[] = "DLNA.ORG_AnyContainer";
// Session user data of an upload: the object ID being received (a heap copy) and a pending error.
constexpr int kSlotManager = 3;
// The string in this slot belongs to the session until Disconnect takes it out and deletes it. An
// empty slot means that no upload is running, and HandlePostData then drops what it is given.
constexpr int kSlotObjectID = 4;
// Holds the HTTP status itself, cast to a pointer, so there is nothing to free.
constexpr int kSlotPending = 5;
// The peer left before the request was complete: never a finished upload.
constexpr int kErrorInterrupted = 400;
// Refused bytes: the plug-in's write failures keep their HTTP status (no room on the disk, another write
// failure); any other refusal is the request's fault.
int RefusedDataStatus(const yrError& anError) {
  // Example: a plug-in error 507 reaches the client as 507, while the 720 that Perform gives
  // without a plug-in manager becomes 400. UPnP error codes therefore never go out as an HTTP
  // status.
  switch (anError.GetCode()) {
    case 500:
    case 507: return anError.GetCode();
    default: return 400;
  }
}

// Looked for anywhere inside the item's class, so a derived class such as
// "object.item.imageItem.photo" passes. CheckCreateOperation passes the length 3 as a plain
// number, which must change with this list.
const char* const sSupportedMediaClass[] = {"object.item.imageItem", "object.item.audioItem", "object.item.videoItem"};
// Compared for equality with each entry of a createClass list, so derived classes do not pass
// here. The length 4 is also written out at the call.
const char* const sSupportedCreateClass[] = {"object.item.imageItem", "object.item.audioItem", "object.item.videoItem",
                                             "object.container"};

// Turns a null string into an empty one, so that the strlen, memcpy and "%s" uses below need no
// null checks of their own.
const char* Str(const char* aText) { return aText != nullptr ? aText : ""; }

yrCString Escape(const char* aText) {
  // The escaped length is measured first and one byte is added for the terminator. A null text
  // gives an empty result.
  std::vector<char> theOut(static_cast<size_t>(ILibXmlEscapeLength(Str(aText))) + 1);
  ILibXmlEscape(theOut.data(), Str(aText));
  return yrCString(theOut.data());
}

// The local name of an element or attribute ("upnp:class" -> "class").
const char* LocalName(const yrCString& aName) {
  // The result points into the text of aName and is valid only as long as that string lives. A
  // name without a colon is returned whole.
  const size_t theColon = aName.Find(':');
  return theColon == yrCString::npos ? aName.c_str() : aName.c_str() + theColon + 1;
}

// Any other text, the empty one included, counts as false.
bool IsTrue(const yrCString& aText) { return aText == "1" || aText.Equals("true", true); }

// Reads at most eight hex digits, which fill the 32 bits exactly; later characters are not looked
// at. "00000004" gives 4, an empty text gives 0, and one bad digit among the first eight makes the
// whole value 0, so "1G" is 0 and not 1.
uint32_t ParseHex(const yrCString& aText) {
  uint32_t theValue = 0;
  for (size_t i = 0; i < aText.GetLength() && i < 8; i++) {
    const char c = aText[i];
    const int theDigit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (theDigit < 0) return 0;
    theValue = (theValue << 4) | static_cast<uint32_t>(theDigit);
  }
  return theValue;
}

// A client's text as it is kept: valid UTF-8 holding only characters an XML document may carry, so that
// every DIDL-Lite answer that shows it later stays well formed.
yrCString ClientText(const yrCString& aText) {
  return yrUTF8_MakeValid(aText.c_str(), aText.GetLength(), kyrUTF8_XMLText);
}

// Adds one entry to anItem and one to aResources for each "res" child. ParseElements calls this at
// most once per document, so the object is always entry 0 and the resource entry count equals the
// number of "res" elements, which CheckCreateOperation relies on.
void ReadObject(const yrXMLNode& anObject, yrPackedData* anItem, yrPackedData* aResources) {
  const uint32_t e = anItem->AddEntry();
  // Attributes and elements are matched by local name, so the prefix a client chose for a
  // namespace does not matter. Unknown names are ignored.
  for (size_t i = 0; i < anObject.GetPropertyCount(); i++) {
    const yrXMLProperty* p = anObject.GetPropertyAt(i);
    const char* theName = LocalName(p->mName);
    if (strcmp(theName, "id") == 0) anItem->SetString(e, kItem_ObjectID, ClientText(p->mValue).c_str());
    else if (strcmp(theName, "parentID") == 0) anItem->SetString(e, kItem_ParentID, ClientText(p->mValue).c_str());
    else if (strcmp(theName, "restricted") == 0) anItem->SetUInt32(e, kItem_Restricted, IsTrue(p->mValue) ? 1 : 0);
    else if (strcmp(theName, "dlnaManaged") == 0) anItem->SetUInt32(e, kItem_DLNAManaged, ParseHex(p->mValue));
  }
  for (size_t i = 0; i < anObject.GetChildCount(); i++) {
    const yrXMLNode* c = anObject.GetChildAt(i);
    // Text between the elements also appears as child nodes and is passed over.
    if (c == nullptr || !c->IsElement()) continue;
    const char* theName = LocalName(c->GetName());
    const yrCString theText = ClientText(c->GetText());
    static const struct {
      const char* mName;
      uint16_t mTag;
    } kTexts[] = {{"title", kItem_Title},     {"creator", kItem_Creator},         {"date", kItem_Date},
                  {"genre", kItem_Genre},     {"album", kItem_Album},             {"class", kItem_Class},
                  {"createClass", kItem_CreateClass}, {"storageMedium", kItem_StorageMedium}};
    // The first element of a name wins: with two "title" children the second one is ignored
    // because the tag is already set. An element that is present but empty still sets its tag,
    // which lets the checks tell an empty date from a missing one.
    for (const auto& t : kTexts)
      if (strcmp(theName, t.mName) == 0 && !anItem->Has(e, t.mTag)) anItem->SetString(e, t.mTag, theText.c_str());
    if (strcmp(theName, "res") == 0) {
      // Each "res" gets its entry even when its attributes are missing or unreadable, so that a
      // second resource is counted and refused later.
      const uint32_t r = aResources->AddEntry();
      aResources->SetString(r, kRes_ProtocolInfo, ClientText(c->GetProperty("protocolInfo")).c_str());
      yruint64 theSize = 0;
      // A missing or unreadable size leaves the tag unset rather than storing 0.
      if (yrCString::ParseUInt64(c->GetProperty("size").c_str(), theSize)) aResources->SetUInt64(r, kRes_Size, theSize);
      for (size_t k = 0; k < c->GetPropertyCount(); k++) {
        const yrXMLProperty* p = c->GetPropertyAt(k);
        const char* theAttribute = LocalName(p->mName);
        // Stored only if the attribute is there. For the IFO URI its mere presence matters:
        // CheckCreateOperation and CreateMediaObject ask with Has and do not read the text.
        if (strcmp(theAttribute, "resumeUpload") == 0) aResources->SetUInt32(r, kRes_ResumeUpload, IsTrue(p->mValue) ? 1 : 0);
        else if (strcmp(theAttribute, "ifoFileURI") == 0)
          aResources->SetString(r, kRes_IFOFileURI, ClientText(p->mValue).c_str());
      }
    }
  }
}

bool ContainsAny(const yrCString& aClass, const char* const* aList, size_t aCount) {
  for (size_t i = 0; i < aCount; i++)
    if (aClass.Find(aList[i]) != yrCString::npos) return true;
  return false;
}

// True only if every comma-separated entry, with blanks trimmed, equals a supported one.
// "object.container, object.item.imageItem" passes. An empty list or a trailing comma yields an
// empty entry and fails, which is why the caller skips this test for an empty createClass.
bool EachIn(const yrCString& aList, const char* const* aSupported, size_t aCount) {
  size_t theStart = 0;
  // The bound is "<=" so that the position just after a final comma is still examined as an entry
  // of its own. After the last entry theStart becomes the length plus one and the loop ends.
  while (theStart <= aList.GetLength()) {
    size_t theComma = aList.Find(',', theStart);
    if (theComma == yrCString::npos) theComma = aList.GetLength();
    yrCString theEntry = aList.SubString(theStart, theComma - theStart);
    theEntry.Trim();
    bool theFound = false;
    for (size_t i = 0; i < aCount; i++) theFound |= theEntry == aSupported[i];
    if (!theFound) return false;
    theStart = theComma + 1;
  }
  return true;
}

// The plug-in of an object or container ID: its part before the first "/".
yrCString PluginOf(const char* anID) {
  // "abc/12/3" gives "abc", an ID without a slash is returned whole, and null or an ID starting
  // with a slash gives an empty name, which CheckCreateOperation reports as 710.
  const yrCString theID(Str(anID));
  const size_t theSlash = theID.Find('/');
  return theSlash == yrCString::npos ? theID : theID.Left(theSlash);
}

// The peer closed the connection. Code 0 with afFinished false makes Disconnect report the upload
// to the plug-in as interrupted, and the last argument stops it from sending an answer.
void OnUploadDisconnect(ILibWebServer_Session* aSession, void* aUser) {
  static_cast<DLNAUploadManager*>(aUser)->Disconnect(aSession, 0, false, true);
}

// The manager comes in the first user pointer here and in the second one in OnUploadRequest,
// matching the order in which each handler was registered.
void OnUploadData(ILibWebServer_Session* aSession, packetheader*, char* aBody, int* aBeginPointer, int anEndPointer,
                  int afDone, void* aUser1, void*) {
  static_cast<DLNAUploadManager*>(aUser1)->HandlePostData(aSession, aBody, aBeginPointer, anEndPointer, afDone);
}

// The rest of a refused request: its bytes are dropped while the refusal goes out.
void OnRefusedData(ILibWebServer_Session*, packetheader*, char*, int* aBeginPointer, int anEndPointer, int, void*,
                   void*) {
  *aBeginPointer = anEndPointer;
}

// Entry point for the first block of a request to the upload directory. If the upload is accepted,
// HandleFirstPostData replaces this handler on the session with OnUploadData, so later blocks do
// not come here.
void OnUploadRequest(ILibWebServer_Session* aSession, packetheader* aHeader, char* aBody, int* aBeginPointer,
                     int anEndPointer, int afDone, void*, void* aUser2) {
  auto* theManager = static_cast<DLNAUploadManager*>(aUser2);
  ILibWebServerSession_Lock(aSession);
  ILibWebServerSession_SetUserData(aSession, kSlotManager, theManager);
  ILibWebServerSession_Unlock(aSession);
  theManager->HandleFirstPostData(aSession, aHeader, aBody, aBeginPointer, anEndPointer, afDone);
}

// The forced end of a refused upload: the pending code, then the session goes.
void OnForcedDisconnect(ILibWebServer_Session* aSession) {
  // Runs from the timer that Disconnect set. It reads the code and clears the slot under the lock,
  // answers, and then gives back the session reference that was kept alive for this answer.
  ILibWebServerSession_Lock(aSession);
  const int theCode = static_cast<int>(reinterpret_cast<intptr_t>(ILibWebServerSession_GetUserData(aSession, kSlotPending)));
  ILibWebServerSession_SetUserData(aSession, kSlotPending, nullptr);
  ILibWebServerSession_HeaderResponse(aSession, theCode, ILibGetHTTPErrorMessage(theCode), 1);
  ILibWebServerSession_Unlock(aSession);
  // Comes after the unlock because this may be the last reference, and the session must not be
  // touched once it is gone.
  ILibWebServer_Release(aSession);
}

yrCString HeaderValue(const packetheader* aHeader, const char* aName) {
  // A missing request or header gives an empty text, so callers compare without testing for null.
  const char* theValue = aHeader != nullptr ? ILibRequestGetHeader(aHeader, aName) : nullptr;
  yrCString theText(Str(theValue));
  theText.Trim();
  return theText;
}

}  // namespace

// Whether uploads are supported is read from the configuration once, here; a later change of the
// option has no effect on this object. Without a server or a configuration it is false, and the
// create, destroy and upload paths refuse.
DLNAUploadManager::DLNAUploadManager(ContentDirectoryServer* aCDS)
    : mCDS(aCDS),
      mfUploadSupported(aCDS != nullptr && aCDS->GetConfig() != nullptr &&
                        aCDS->GetConfig()->SpecialOptionIsSet("Upload")) {}

DLNAUploadManager::~DLNAUploadManager() {
  ILibWebServer* theServer = mCDS != nullptr ? mCDS->GetWebServer() : nullptr;
  // The registration holds a pointer to this object as its user data, so it has to be taken back
  // before the object goes. It is skipped when Setup never registered.
  if (mfRegistered && theServer != nullptr)
    ILibWebServer_UnRegisterVirtualDirectory(theServer, kUploadDirectory, static_cast<int>(strlen(kUploadDirectory)));
}

// Without a web server nothing is registered and 0 is returned, which is also the value of a
// successful registration. Only mfRegistered tells the two apart.
int DLNAUploadManager::Setup() {
  ILibWebServer* theServer = mCDS != nullptr ? mCDS->GetWebServer() : nullptr;
  if (theServer == nullptr) return 0;
  const int theResult = ILibWebServer_RegisterVirtualDirectory(
      theServer, kUploadDirectory, static_cast<int>(strlen(kUploadDirectory)), &OnUploadRequest, nullptr, this);
  mfRegistered = theResult == 0;
  return theResult;
}

// The one way from this class to the plug-ins. The operation is passed by pointer because results
// come back in it: strings through the pointers the caller stored, and flags such as
// mfInvalidStartPos directly.
yrError DLNAUploadManager::Perform(CDSOCMOperation* anOperation) {
  CDSPluginManager* thePlugins = mCDS != nullptr ? mCDS->GetCDSPluginManager() : nullptr;
  if (thePlugins == nullptr) return yrError(720, "Cannot process the request");
  return thePlugins->PerformOCMOperation(anOperation);
}

yrCString DLNAUploadManager::GetImportURI(ILibWebServer_Session* aSession, const char* anObjectID, bool afIFOURI) const {
  const uint32_t theAddress = aSession != nullptr ? ILibWebServerSession_GetLocalInterface(aSession) : 0;
  // The address is in network order: its bytes in memory are the dotted parts in order.
  unsigned char theBytes[4];
  memcpy(theBytes, &theAddress, sizeof(theBytes));
  yrCString theHost = yrCString::MakeFormat("%u.%u.%u.%u", theBytes[0], theBytes[1], theBytes[2], theBytes[3]);
  unsigned thePort = aSession != nullptr ? ILibWebServerSession_GetLocalPort(aSession) : 0;
  // The base URL the resource URIs give this requester: the same server address everywhere.
  DMSTranscoderManager* theURIs = mCDS != nullptr ? mCDS->GetCDSRTManager() : nullptr;
  CDSRPResourceInfo* theInfo = theURIs != nullptr ? CDSRPResourceInfo_New(nullptr) : nullptr;
  if (theInfo != nullptr) {
    // The generator is asked for the URI of "/", since only the host and port of its answer are
    // used.
    yrPropertyList_SetString(theInfo->mPropertyList, kCDSTag_URI, "/");
    theInfo->mIPInfo.mOnAddress = theAddress;
    theInfo->mIPInfo.mOnPort = static_cast<uint16_t>(thePort);
    theInfo->mIPInfo.mFromAddress = aSession != nullptr ? ILibWebServerSession_GetRemoteInterface(aSession) : 0;
    theInfo->mGenerateURIMode = kGenerateURI_HTTP;
    const yrURI theBase(theURIs->GetURIStr(theInfo).c_str());
    CDSRPResourceInfo_Delete(theInfo);
    // Host and port are taken together or not at all, so an incomplete base never mixes with the
    // address of the session.
    if (!theBase.GetHost().IsEmpty() && theBase.GetPort() != 0) {
      theHost = theBase.GetHost();
      thePort = theBase.GetPort();
    }
  }
  yrCString theID(Str(anObjectID));
  yrCString theQuery;
  if (afIFOURI) {
    // The last question mark splits the ID from its query, and both are joined again behind the
    // path: "abc/7?ifo" ends as "/upload/abc/7?ifo". HandleFirstPostData recognises such an upload
    // by that ending.
    const size_t theMark = theID.ReverseFind('?');
    if (theMark != yrCString::npos) {
      theQuery = "?" + theID.SubString(theMark + 1);
      theID.Truncate(theMark);
    }
  }
  return yrCString::MakeFormat("http://%s:%u/%s/%s%s", theHost.c_str(), thePort, kUploadDirectory, theID.c_str(),
                               theQuery.c_str());
}

// Returns 1 for an item and 2 for a container, with the data in entry 0. Negative values are
// failures: -1 for no memory or unreadable XML, -4 and -5 for a second object after a container or
// an item, -6 for no object at all. On -4 and -5 the first object has already been stored, so the
// output must be ignored after any failure.
int DLNAUploadManager::ParseElements(const char* anElements, yrPackedData* anItem, yrPackedData* aResources) {
  const size_t theLength = strlen(Str(anElements));
  // The extra byte keeps the requested size above zero for an empty or null text, so a null result
  // here always means that memory ran out.
  auto* theCopy = static_cast<uint8_t*>(yrMalloc(theLength + 1));
  if (theCopy == nullptr) return -1;
  memcpy(theCopy, Str(anElements), theLength);
  yrMemoryStream theStream(theCopy, theLength, "text/xml", true);
  VintrelDocument theDocument;
  if (!theDocument.Load(&theStream, "") || theDocument.GetRoot() == nullptr) return -1;
  // The DIDL-Lite root, or an element given alone.
  const yrXMLNode* theRoot = theDocument.GetRoot();
  std::vector<const yrXMLNode*> theObjects;
  if (strcmp(LocalName(theRoot->GetName()), "DIDL-Lite") == 0) {
    for (size_t i = 0; i < theRoot->GetChildCount(); i++) {
      const yrXMLNode* c = theRoot->GetChildAt(i);
      if (c != nullptr && c->IsElement()) theObjects.push_back(c);
    }
  } else {
    theObjects.push_back(theRoot);
  }
  int theType = 0;
  for (const yrXMLNode* o : theObjects) {
    const char* theName = LocalName(o->GetName());
    const bool theItem = strcmp(theName, "item") == 0;
    const bool theContainer = strcmp(theName, "container") == 0;
    // Other elements beside the object are skipped and are not an error; only a second item or
    // container is. Objects nested inside the first one are not read.
    if (!theItem && !theContainer) continue;
    if (theType == 2) return -4;
    if (theType == 1) return -5;
    ReadObject(*o, anItem, aResources);
    theType = theItem ? 1 : 2;
  }
  return theType == 0 ? -6 : theType;
}

// Decides whether the parsed object may be created, and fills the plug-in ID and the cleaned
// protocol info. The tests form a chain, so the first one that fails gives the error: 713 for the
// root as parent, 712 for bad metadata, 710 for a container ID without a plug-in name. The outputs
// count only on success, since the protocol info is written before the tests run.
yrError DLNAUploadManager::CheckCreateOperation(const char* aContainerID, int aType, const yrPackedData& anItem,
                                                const yrPackedData& aResources, yrCString* aPluginID,
                                                yrCString* aProtocolInfo) {
  auto Bad = [](const char* aText) { return yrError(712, aText); };
  yrCString theTitle, theClass, theCreateClass, theObjectID, theProfile, theMime, theText;
  anItem.GetString(0, kItem_Title, &theTitle);
  anItem.GetString(0, kItem_Class, &theClass);
  anItem.GetString(0, kItem_CreateClass, &theCreateClass);
  anItem.GetString(0, kItem_ObjectID, &theObjectID);
  // Only this copy is trimmed: a title of blanks is refused as empty, while the item data keeps
  // its text as it came.
  theTitle.Trim();
  uint32_t theRestricted = 0, theManaged = 0;
  anItem.GetUInt32(0, kItem_Restricted, &theRestricted);
  anItem.GetUInt32(0, kItem_DLNAManaged, &theManaged);
  bool theMayHaveIFO = false;
  yrError theError;
  // Done before the tests because the media branch needs the profile and MIME type. Unless there
  // is exactly one resource with readable protocol info, both stay empty.
  if (aResources.GetEntryCount() == 1 && aResources.GetString(0, kRes_ProtocolInfo, &theText)) {
    yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_New(theText.c_str(), theText.GetLength(), 0);
    if (theInfo != nullptr) {
      // The created item is the one file uploaded: never a container to play, and no play speeds.
      if (yrDLNAProtocolInfo_GetFlag(theInfo, kyrDLNAFlag_PlayContainer) != 0)
        yrDLNAProtocolInfo_SetFlag(theInfo, kyrDLNAFlag_PlayContainer, 0);
      yrDLNAProtocolInfo_RemovePlaySpeeds(theInfo);
      theProfile = yrDLNAProtocolInfo_GetProfileName(theInfo);
      theMime = yrDLNAProtocolInfo_GetMimeType(theInfo);
      // Taken after the flag and the play speeds were removed, so the answer to the client shows
      // the corrected text and not the one it sent.
      if (aProtocolInfo != nullptr) *aProtocolInfo = yrDLNAProtocolInfo_GetString(theInfo);
      yrDLNAProtocolInfo_Delete(theInfo);
    }
    // Only these profiles may come with an IFO file. The test is on the beginning of the name, so
    // a longer one such as "MPEG_PS_PAL_XAC3" counts too.
    theMayHaveIFO = theProfile.StartsWith("MPEG_PS_PAL") || theProfile.StartsWith("MPEG_PS_NTSC");
  }
  if (strcmp(Str(aContainerID), "0") == 0) {
    // Nothing may be created directly in the root, whatever the metadata says.
    theError.Set(713, "Restricted (CreateItem: Parent object restricted attribute is true)");
  } else if (aType == 2) {
    // Here bit 4 of dlnaManaged is refused, as are a resource, a restricted flag and an object ID
    // chosen by the client. The create classes are optional, but if given, each must be supported.
    if (aResources.GetEntryCount() != 0) theError = Bad("Bad metadata (CreateContainer: a resource is specified)");
    else if (theTitle.IsEmpty()) theError = Bad("Bad metadata (CreateContainer: title is empty)");
    else if ((theManaged & 4) != 0) theError = Bad("Bad metadata (CreateContainer: DLNAManaged flags has DestroyItem attribute)");
    else if ((theRestricted & 1) != 0) theError = Bad("Bad metadata (CreateContainer: container is restricted)");
    else if (!theObjectID.IsEmpty()) theError = Bad("Bad metadata (CreateContainer: objectID must not be specified)");
    else if (!theCreateClass.IsEmpty() && !EachIn(theCreateClass, sSupportedCreateClass, 4))
      theError = Bad("Bad metadata (CreateContainer: container class is invalid)");
  } else {
    yrCString theDate;
    // Keeps a missing date, which is allowed, apart from one that is present but empty, which is
    // refused.
    const bool theHasDate = anItem.GetString(0, kItem_Date, &theDate);
    // Exactly one resource is needed, since the item stands for one uploaded file. In dlnaManaged
    // only bits 1 and 2 are refused: "00000004" passes because 4 & 3 is 0, while "00000005" fails
    // because 5 & 3 is 1.
    if (aResources.GetEntryCount() != 1) theError = Bad("Bad metadata (CreateMedia: a resource is not specified)");
    else if (mCDS == nullptr || !mCDS->SourceProtocolInfoListHasPN(theProfile.c_str()))
      theError = Bad("Bad metadata (CreateMedia: unsupported (or unspecified) DLNA profile)");
    else if (theProfile.IsEmpty() || theMime.IsEmpty())
      theError = yrError::Make(712, "Bad metadata (CreateMedia: invalid DLNA protocol info: '%s')", theText.c_str());
    else if (theTitle.IsEmpty()) theError = Bad("Bad metadata (CreateMedia: title is empty)");
    else if (theHasDate && theDate.IsEmpty()) theError = Bad("Bad metadata (CreateMedia: invalid date)");
    else if (anItem.Has(0, kItem_StorageMedium)) theError = Bad("Bad metadata (CreateMedia: storage medium must not be specified)");
    else if ((theManaged & 3) != 0) theError = Bad("Bad metadata (CreateMedia: invalid DLNA flags)");
    else if ((theRestricted & 1) != 0) theError = Bad("Bad metadata (CreateMedia: restricted flag should not be set)");
    else if (!theObjectID.IsEmpty()) theError = Bad("Bad metadata (CreateMedia: objectID must not be specified)");
    else if (theClass.IsEmpty()) theError = Bad("Bad metadata (CreateMedia: media class is empty)");
    else if (!ContainsAny(theClass, sSupportedMediaClass, 3)) theError = Bad("Bad metadata (CreateMedia: unsupported media class)");
    else if (anItem.Has(0, kItem_CreateClass)) theError = Bad("Bad metadata (CreateMedia: create class must not be specified)");
    else if (aResources.Has(0, kRes_IFOFileURI) && !theMayHaveIFO)
      theError = Bad("Bad metadata (CreateMedia: IFO URI must not be specified)");
  }
  // Reached with a good result only. For the any-container ID the output is not touched, so both
  // callers go on with the empty plug-in ID they started with.
  if (theError.IsSuccess() && strcmp(Str(aContainerID), kAnyContainer) != 0) {
    const yrCString thePlugin = PluginOf(aContainerID);
    if (thePlugin.IsEmpty()) theError.Set(710, "No such container");
    else if (aPluginID != nullptr) *aPluginID = thePlugin;
  }
  if (theError.IsError()) yrLogError(kLogModule, "UPLOAD: CheckCreateOperation failed %s\n", theError.GetTextPtr());
  return theError;
}

// Builds the DIDL-Lite text that describes the new object. Texts from the client and the plug-in
// are escaped as they are inserted, so they must be passed in unescaped. For a container the URIs
// and the protocol info are not used.
yrCString DLNAUploadManager::GetCreateObjectResponse(const yrPackedData& anItem, bool afContainer,
                                                     const char* anImportURI, const char* anIFOURI,
                                                     const char* aProtocolInfo, const char* anObjectID,
                                                     const char* aParentID, bool afResume) {
  yrCString theTitle, theClass, theCreator, theDate;
  anItem.GetString(0, kItem_Title, &theTitle);
  anItem.GetString(0, kItem_Class, &theClass);
  anItem.GetString(0, kItem_Creator, &theCreator);
  anItem.GetString(0, kItem_Date, &theDate);
  const char* theElement = afContainer ? "container" : "item";
  yrCString theText(
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">");
  theText.AppendFormat("<%s id=\"%s\" parentID=\"%s\" restricted=\"0\"", theElement, Escape(anObjectID).c_str(),
                       Escape(aParentID).c_str());
  // Items are announced with value 4, which CheckCreateOperation also lets through in a request
  // for an item.
  if (!afContainer) theText.Append(" dlna:dlnaManaged=\"00000004\"");
  theText.AppendFormat("><dc:title>%s</dc:title>", Escape(theTitle.c_str()).c_str());
  // Creator and date are left out when empty, while title and class are always written because the
  // item checks have ensured they are there.
  if (!theCreator.IsEmpty()) theText.AppendFormat("<dc:creator>%s</dc:creator>", Escape(theCreator.c_str()).c_str());
  if (!theDate.IsEmpty()) theText.AppendFormat("<dc:date>%s</dc:date>", Escape(theDate.c_str()).c_str());
  theText.AppendFormat("<upnp:class>%s</upnp:class>", Escape(theClass.c_str()).c_str());
  if (!afContainer) {
    theText.AppendFormat("<res protocolInfo=\"%s\" importUri=\"%s\"", Escape(aProtocolInfo).c_str(),
                         Escape(anImportURI).c_str());
    // Tells the client that an interrupted upload may be continued. It is written only when the
    // request asked for it.
    if (afResume) theText.Append(" dlna:resumeUpload=\"1\"");
    if (anIFOURI != nullptr && *anIFOURI != '\0')
      theText.AppendFormat(" dlna:ifoFileURI=\"%s\"", Escape(anIFOURI).c_str());
    theText.Append("/>");
  }
  theText.AppendFormat("</%s></DIDL-Lite>", theElement);
  return theText;
}

// On success the response has already been sent by CreateMediaObject or CreateContainerObject. On
// failure nothing has been sent here, and the returned error is all the caller gets.
yrError DLNAUploadManager::CreateObject(ILibWebServer_Session* aSession, const char* aContainerID,
                                        const char* anElements) {
  if (!mfUploadSupported) return yrError(602, "Optional action not implemented");
  yrPackedData theItem, theResources;
  const int theType = ParseElements(anElements, &theItem, &theResources);
  yrError theError;
  // The separate negative codes of ParseElements all become one error 712. A result that is
  // neither negative nor 1 can only be 2, a container.
  if (theType < 0)
    theError.Set(712, "Bad metadata (CreateObject: unable to parse DIDL)");
  else if (theType == 1)
    theError = CreateMediaObject(aSession, aContainerID, theItem, theResources);
  else
    theError = CreateContainerObject(aSession, aContainerID, theItem, theResources);
  if (theError.IsSuccess())
    yrLogInfo(kLogModule, "CreateObject: Succeeded for container ID '%s'\n", Str(aContainerID));
  else
    yrLogError(kLogModule, "CreateObject: Failed for container ID '%s' %s\n", Str(aContainerID), theError.GetTextPtr());
  return theError;
}

// Creates the entry for an item, whose file arrives later in a separate POST. The plug-in is asked
// first because the import URI is made from the object ID it returns.
yrError DLNAUploadManager::CreateMediaObject(ILibWebServer_Session* aSession, const char* aContainerID,
                                             const yrPackedData& anItem, const yrPackedData& aResources) {
  yrLogInfo(kLogModule, "CreateObject: Started for item ID '%s'\n", Str(aContainerID));
  yrCString thePlugin, theProtocolInfo;
  yrError theError = CheckCreateOperation(aContainerID, 1, anItem, aResources, &thePlugin, &theProtocolInfo);
  if (theError.IsError()) return theError;
  yrCString theObjectID, theIFOObjectID, theParentID, theFilePath;
  CDSOCMOperation theOperation;
  // Clears the whole operation, so that union members not set below are null or zero. The pointers
  // set next refer to local strings, which must live until Perform returns.
  memset(&theOperation, 0, sizeof(theOperation));
  theOperation.mOperationID = kCDSOCM_GetInfo;
  theOperation.mPluginID = thePlugin.c_str();
  theOperation.u.getInfo.mItemData = &anItem;
  theOperation.u.getInfo.mResInfo = &aResources;
  theOperation.u.getInfo.mOriginalParentID = Str(aContainerID);
  theOperation.u.getInfo.mObjectID = &theObjectID;
  theOperation.u.getInfo.mIFOObjectID = &theIFOObjectID;
  theOperation.u.getInfo.mParentID = &theParentID;
  theOperation.u.getInfo.mFilePath = &theFilePath;
  theError = Perform(&theOperation);
  if (theError.IsError()) return theError;
  // Starts at 0 so that a resource without the attribute counts as not resumable.
  uint32_t theResume = 0;
  aResources.GetUInt32(0, kRes_ResumeUpload, &theResume);
  // The second URI is offered only if the client asked for it and the plug-in returned an ID for
  // the IFO file.
  const bool theIFO = aResources.Has(0, kRes_IFOFileURI) && !theIFOObjectID.IsEmpty();
  const yrCString theURI = GetImportURI(aSession, theObjectID.c_str(), false);
  const yrCString theIFOURI = theIFO ? GetImportURI(aSession, theIFOObjectID.c_str(), true) : yrCString();
  const yrCString theAnswer = GetCreateObjectResponse(anItem, false, theURI.c_str(), theIFOURI.c_str(),
                                                      theProtocolInfo.c_str(), theObjectID.c_str(),
                                                      theParentID.c_str(), theResume != 0);
  UpnpResponse_MediaServer_ContentDirectory_CreateObject(aSession, theObjectID.c_str(), theAnswer.c_str());
  return theError;
}

// A container has no file to follow, so this single plug-in call completes it. No protocol info is
// asked for and the answer carries no import URI.
yrError DLNAUploadManager::CreateContainerObject(ILibWebServer_Session* aSession, const char* aContainerID,
                                                 const yrPackedData& anItem, const yrPackedData& aResources) {
  yrLogInfo(kLogModule, "CreateObject: Started for container ID '%s'\n", Str(aContainerID));
  yrCString thePlugin;
  yrError theError = CheckCreateOperation(aContainerID, 2, anItem, aResources, &thePlugin, nullptr);
  if (theError.IsError()) return theError;
  yrCString theObjectID, theParentID;
  CDSOCMOperation theOperation;
  memset(&theOperation, 0, sizeof(theOperation));
  theOperation.mOperationID = kCDSOCM_CreateContainer;
  theOperation.mPluginID = thePlugin.c_str();
  theOperation.u.createContainer.mItemData = &anItem;
  theOperation.u.createContainer.mResInfo = &aResources;
  theOperation.u.createContainer.mOriginalParentID = Str(aContainerID);
  theOperation.u.createContainer.mObjectID = &theObjectID;
  theOperation.u.createContainer.mParentID = &theParentID;
  theError = Perform(&theOperation);
  if (theError.IsError()) return theError;
  const yrCString theAnswer =
      GetCreateObjectResponse(anItem, true, "", "", "", theObjectID.c_str(), theParentID.c_str(), false);
  UpnpResponse_MediaServer_ContentDirectory_CreateObject(aSession, theObjectID.c_str(), theAnswer.c_str());
  return theError;
}

// The object ID alone selects the plug-in and the object. The session is not used and no answer is
// sent here: the caller gets the result.
yrError DLNAUploadManager::DestroyObject(ILibWebServer_Session*, const char* anObjectID) {
  if (!mfUploadSupported) return yrError(602, "Optional action not implemented");
  yrLogInfo(kLogModule, "DestroyObject: Started for object ID '%s'\n", Str(anObjectID));
  const yrCString thePlugin = PluginOf(anObjectID);
  CDSOCMOperation theOperation;
  memset(&theOperation, 0, sizeof(theOperation));
  theOperation.mOperationID = kCDSOCM_DestroyObject;
  theOperation.mPluginID = thePlugin.c_str();
  theOperation.u.destroyObject.mObjectID = Str(anObjectID);
  const yrError theError = Perform(&theOperation);
  if (theError.IsSuccess())
    yrLogInfo(kLogModule, "DestroyObject: succeeded for object ID '%s'\n", Str(anObjectID));
  else
    yrLogError(kLogModule, "DestroyObject: failed for object ID '%s' (%s)\n", Str(anObjectID), theError.GetTextPtr());
  return theError;
}

yrError DLNAUploadManager::UpdateObject(ILibWebServer_Session* aSession, const char* anObjectID,
                                        const char* aCurrentTagValue, const char* aNewTagValue) {
  // Depends on the client's hook and not on the upload option, so updates can work while uploads
  // are off. Without a session or a hook the action is reported as not implemented.
  UPnPHook* theHook = aSession != nullptr ? ILibWebServerSession_GetUPnPHook(aSession) : nullptr;
  if (theHook == nullptr || !UPnPHook_SupportFeature(theHook, kCDSHookFeature_UpdateObject))
    return yrError(602, "Optional action not implemented");
  yrLogInfo(kLogModule, "UpdateObject: Started for object ID '%s'\n", Str(anObjectID));
  const yrCString thePlugin = PluginOf(anObjectID);
  CDSOCMOperation theOperation;
  memset(&theOperation, 0, sizeof(theOperation));
  theOperation.mOperationID = kCDSOCM_UpdateObject;
  theOperation.mPluginID = thePlugin.c_str();
  // The values are kept in the item's side file and shown in every later answer: valid text only. The
  // current values are made valid too, so that they still match what was kept.
  const yrCString theCurrent = yrUTF8_MakeValid(Str(aCurrentTagValue), kyrUTF8_XMLText);
  const yrCString theNew = yrUTF8_MakeValid(Str(aNewTagValue), kyrUTF8_XMLText);
  theOperation.u.updateObject.mObjectID = Str(anObjectID);
  theOperation.u.updateObject.mCurrentTagValue = theCurrent.c_str();
  theOperation.u.updateObject.mNewTagValue = theNew.c_str();
  // The two cleaned strings are locals that the operation only points to, so they have to stay in
  // scope up to here.
  const yrError theError = Perform(&theOperation);
  if (theError.IsSuccess())
    yrLogInfo(kLogModule, "UpdateObject: succeeded for object ID '%s'\n", Str(anObjectID));
  else
    yrLogError(kLogModule, "UpdateObject: failed for object ID '%s' (%s)\n", Str(anObjectID), theError.GetTextPtr());
  return theError;
}

// Checks the request headers and starts the upload with the plug-in. On success it installs the
// handlers for the rest and passes on the body bytes that came with the headers. On refusal it
// consumes the block and leaves the answer to Disconnect.
void DLNAUploadManager::HandleFirstPostData(ILibWebServer_Session* aSession, packetheader* aHeader, char* aBody,
                                            int* aBeginPointer, int anEndPointer, int afDone) {
  // What the request says: object ID from the path, type and profile, the size and where the bytes go.
  yrCString theObjectID;
  // The null test comes first because the method is read from the header.
  bool theOK = aHeader != nullptr && mfUploadSupported && ILibRequestGetMethod(aHeader) == ILibHTTPMethod_POST;
  if (theOK) {
    const yrCString thePath(aHeader->DirectiveObj, static_cast<size_t>(aHeader->DirectiveObjLength));
    const yrCString thePrefix = yrCString("/") + kUploadDirectory + "/";
    // The path must be longer than the prefix: "/upload/abc/7" gives the object ID "abc/7", while
    // "/upload/" alone gives none and is refused further down.
    if (thePath.StartsWith(thePrefix.c_str()) && thePath.GetLength() > thePrefix.GetLength()) {
      theObjectID = yrURI_Unescape(thePath.SubString(thePrefix.GetLength()).c_str());
      theObjectID.Trim();
    }
  }
  const yrCString theMime = HeaderValue(aHeader, "Content-Type");
  const yrCString theProfile = HeaderValue(aHeader, "contentFeatures.dlna.org");
  yruint64 theStart = 0;
  yruint64 theSize = 0;
  // The body is invited only after the plug-in has accepted the upload, by SendContinue below. A
  // client that does not announce this wait is refused.
  if (theOK && !HeaderValue(aHeader, "Expect").Equals("100-continue", true)) {
    yrLogWarning(kLogModule, "HTTP: Header 'Expect: 100-continue' not found in POST request\n");
    theOK = false;
  }
  if (theOK) {
    yrHTTPContentRangeRequester theRange(aHeader, kyruint64_max);
    const yruint64 theLength = theRange.GetContentLength();
    const yrRangeRequestType theType = theRange.GetRangeType();
    const bool theIFO = theObjectID.EndsWith("?ifo");
    // The size the file must reach: the body's length, or with a Content-Range the whole file's total
    // (the part after "/"), so that a resumed upload completes with its last part.
    theSize = theLength == kyruint64_max ? 0 : theLength;
    // A partial range is accepted only for the main file. Example: a Content-Range of bytes
    // 1000-1999/5000 starts at position 1000. An IFO upload has to be sent whole, so a range on it
    // falls to the next branch and is refused, as is any request without an object ID.
    if (theType == kyrRangeRequest_Partial && !theObjectID.IsEmpty() && !theIFO &&
        theRange.GetCurrentRange() != nullptr) {
      theStart = theRange.GetCurrentRange()->mStartIndex;
    } else if (theType != kyrRangeRequest_All || theObjectID.IsEmpty()) {
      theOK = false;
    }
    if (theOK)
      yrLogInfo(kLogModule,
                "HTTP: Upload request for object ID '%s' (start pos '%llu') (mime type '%s') (DLNA profile '%s')\n",
                theObjectID.c_str(), static_cast<unsigned long long>(theStart), theMime.c_str(), theProfile.c_str());
    else
      yrLogWarning(kLogModule, "HTTP: Cannot upload object ID '%s' (range type '%d')\n", theObjectID.c_str(),
                   static_cast<int>(theType));
  }
  if (!theOK) {
    yrLogWarning(kLogModule, "HTTP: Disconnecting at upload start for object ID '%s' (cannot get info from HTTP headers)\n",
                 theObjectID.c_str());
    // The upload has not taken its session reference yet, so one is taken here for
    // OnForcedDisconnect to release after the answer. No object ID is stored either, so Disconnect
    // sends no stop operation for an upload that never began.
    ILibWebServer_AddRef(aSession);
    Disconnect(aSession, 400, false);
    *aBeginPointer = anEndPointer;
    return;
  }
  const yrCString thePlugin = PluginOf(theObjectID.c_str());
  CDSOCMOperation theOperation;
  memset(&theOperation, 0, sizeof(theOperation));
  theOperation.mOperationID = kCDSOCM_StartUpload;
  theOperation.mPluginID = thePlugin.c_str();
  theOperation.u.startUpload.mObjectID = theObjectID.c_str();
  theOperation.u.startUpload.mMimeType = theMime.c_str();
  theOperation.u.startUpload.mDLNAProfile = theProfile.c_str();
  // The position and size travel as two 32-bit halves. A start of 5000000000 becomes high 1 and
  // low 705032704.
  theOperation.u.startUpload.mStartPosLow = static_cast<uint32_t>(theStart);
  theOperation.u.startUpload.mStartPosHigh = static_cast<uint32_t>(theStart >> 32);
  theOperation.u.startUpload.mSizeLow = static_cast<uint32_t>(theSize);
  theOperation.u.startUpload.mSizeHigh = static_cast<uint32_t>(theSize >> 32);
  const yrError theError = Perform(&theOperation);
  if (theError.IsError()) {
    yrLogWarning(kLogModule, "HTTP: Disconnecting at upload start for object ID '%s'\n", theObjectID.c_str());
    ILibWebServer_AddRef(aSession);
    // 409 tells the client that its start position does not fit. The flag is zero from the memset
    // unless the plug-in sets it, so other failures give 400.
    Disconnect(aSession, theOperation.u.startUpload.mfInvalidStartPos ? 409 : 400, false);
    *aBeginPointer = anEndPointer;
    return;
  }
  yrLogInfo(kLogModule, "HTTP: Upload started for object ID '%s'\n", theObjectID.c_str());
  // The disconnect sink, data handler, object ID and reference are all in place before the client
  // is told to continue, so no block and no loss of the connection can meet a half-prepared
  // session. Disconnect or OnForcedDisconnect gives the reference back.
  ILibWebServerSession_Lock(aSession);
  ILibWebServerSession_SetOnDisconnectSink(aSession, &OnUploadDisconnect, this);
  ILibWebServerSession_SetVirtualDirectoryHandler(aSession, &OnUploadData, this, nullptr);
  ILibWebServerSession_SetUserData(aSession, kSlotObjectID, new yrCString(theObjectID));
  ILibWebServer_AddRef(aSession);
  ILibWebServer_SetQOSPriority(aSession, 2);
  ILibWebServer_SendContinue(aSession);
  ILibWebServerSession_Unlock(aSession);
  // Called after the unlock, since it takes the session lock itself. It must run even when no body
  // bytes came with the headers: with afDone set it is what completes an empty upload.
  HandlePostData(aSession, aBody, aBeginPointer, anEndPointer, afDone);
}

// Passes one block of the body to the plug-in and ends the upload on an error or after the last
// block. The block is always marked as consumed, even when the plug-in refused it.
void DLNAUploadManager::HandlePostData(ILibWebServer_Session* aSession, char* aBody, int* aBeginPointer,
                                       int anEndPointer, int afDone) {
  ILibWebServerSession_Lock(aSession);
  auto* theID = static_cast<yrCString*>(ILibWebServerSession_GetUserData(aSession, kSlotObjectID));
  // Copied while the lock is held, because Disconnect deletes the stored string. The copy stays
  // valid during the plug-in call, which runs without the lock.
  const yrCString theObjectID = theID != nullptr ? *theID : yrCString();
  ILibWebServerSession_Unlock(aSession);
  if (theObjectID.IsEmpty()) {
    *aBeginPointer = anEndPointer;
    return;
  }
  yrError theError;
  // An empty block is not sent to the plug-in, but it can still carry afDone and finish the
  // upload.
  if (anEndPointer > *aBeginPointer) {
    const yrCString thePlugin = PluginOf(theObjectID.c_str());
    CDSOCMOperation theOperation;
    memset(&theOperation, 0, sizeof(theOperation));
    theOperation.mOperationID = kCDSOCM_Upload;
    theOperation.mPluginID = thePlugin.c_str();
    theOperation.u.upload.mObjectID = theObjectID.c_str();
    theOperation.u.upload.mBuffer = aBody + *aBeginPointer;
    theOperation.u.upload.mBufferSize = static_cast<uint32_t>(anEndPointer - *aBeginPointer);
    theError = Perform(&theOperation);
  }
  *aBeginPointer = anEndPointer;
  // Tested before afDone, so a last block that could not be written is refused and not reported as
  // a finished upload.
  if (theError.IsError()) {
    yrLogWarning(kLogModule, "HTTP: Disconnecting during upload for object ID '%s'\n", theObjectID.c_str());
    Disconnect(aSession, RefusedDataStatus(theError), false);
  } else if (afDone) {
    yrLogInfo(kLogModule, "HTTP: Upload finished for object ID '%s'\n", theObjectID.c_str());
    Disconnect(aSession, 0, true);
  }
}

// Ends an upload in one of three ways. Finished: code 0 and afFinished, answered here. Refused: an
// error code, answered later by OnForcedDisconnect. Peer gone: afGone, no answer. In each case the
// plug-in is told to stop if an object ID was stored, and the session reference is released once,
// here or in OnForcedDisconnect.
void DLNAUploadManager::Disconnect(ILibWebServer_Session* aSession, int anErrorCode, bool afFinished, bool afGone) {
  ILibWebServerSession_Lock(aSession);
  // Blocks that still arrive after a failure go to OnRefusedData and no longer reach the plug-in.
  if (!afFinished) ILibWebServerSession_SetVirtualDirectoryHandler(aSession, &OnRefusedData, nullptr, nullptr);
  // Taking the pointer and emptying the slot under one lock makes this call the only owner of the
  // string, so it is deleted once and the stop operation is sent once.
  auto* theID = static_cast<yrCString*>(ILibWebServerSession_GetUserData(aSession, kSlotObjectID));
  ILibWebServerSession_SetUserData(aSession, kSlotObjectID, nullptr);
  // The transfer is over, so a later close of the connection must not call OnUploadDisconnect for
  // it.
  ILibWebServerSession_SetOnDisconnectSink(aSession, nullptr, nullptr);
  int theCode = anErrorCode;
  // Whatever ended the transfer before its last byte, the upload is not complete.
  if (theCode == 0 && !afFinished) theCode = kErrorInterrupted;
  // A refusal is answered after this call; to a peer that is gone there is none, and the reference the
  // upload took goes now (a timer set while the server stops would be dropped with it).
  if (theCode != 0 && !afGone) {
    // The code is stored before the timer is set, because OnForcedDisconnect reads it from this
    // slot.
    ILibWebServerSession_SetUserData(aSession, kSlotPending, reinterpret_cast<void*>(static_cast<intptr_t>(theCode)));
    ILibWebServerSession_AddLifeTime(aSession, 0, &OnForcedDisconnect);
  }
  // The lock is released before the plug-in call, so the session is not held while the plug-in
  // closes its file.
  ILibWebServerSession_Unlock(aSession);
  bool theStopped = true;
  if (theID != nullptr) {
    const yrCString thePlugin = PluginOf(theID->c_str());
    CDSOCMOperation theOperation;
    memset(&theOperation, 0, sizeof(theOperation));
    theOperation.mOperationID = kCDSOCM_StopUpload;
    theOperation.mPluginID = thePlugin.c_str();
    theOperation.u.stopUpload.mObjectID = theID->c_str();
    // 0 tells the plug-in that the file is complete. Any other value is the HTTP status of a
    // refusal, or 400 for a transfer that was cut off.
    theOperation.u.stopUpload.mErrorCode = theCode;
    theStopped = !Perform(&theOperation).IsError();
    delete theID;
  }
  if (theCode == 0) {
    // A complete upload is answered once its file has its final name and its row is written: a 200 means the
    // file is there to stay, even when the server stops right after it.
    ILibWebServerSession_Lock(aSession);
    // If the plug-in fails in this last step the client gets 500, although all its bytes were
    // accepted before.
    if (theStopped)
      ILibWebServerSession_HeaderResponse(aSession, 200, "OK", 0);
    else
      ILibWebServerSession_HeaderResponse(aSession, 500, "Internal Server Error", 0);
    ILibWebServerSession_Unlock(aSession);
    ILibWebServer_Release(aSession);
  } else if (afGone) {
    ILibWebServer_Release(aSession);
  }
}
