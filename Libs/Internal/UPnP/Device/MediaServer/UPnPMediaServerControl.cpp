/*
 * Turns a SOAP POST into a call of one table handler. The control path selects the service and the
 * SOAPACTION value the action; the dispatcher then parses the body, collects the arguments, checks
 * that none is missing and converts them in table order. The collected arguments are pointers into
 * the request body, which is modified in place, so the reading of the XML must be finished before
 * the texts are terminated. A failed check in the dispatcher is answered with a fault, and the
 * handler is then not called.
 */
#include "UPnPMediaServerControl.h"

#include <string.h>

#include "GenericDevice.h"
#include "GenericDeviceSOAP.h"
#include "ILibString.h"
#include "ILibXML.h"

namespace {

// The length is compared first because the node's name is used by pointer and length, not as a
// terminated string; it also keeps "BodyPart" from matching "Body".
bool NameIs(const ILibXMLNode* aNode, const char* aName, int aLength) {
  return aNode->StartTag && aNode->NameLength == aLength && memcmp(aNode->Name, aName, (size_t)aLength) == 0;
}
bool NameIs(const ILibXMLNode* aNode, const char* aName) { return NameIs(aNode, aName, (int)strlen(aName)); }

// The next node in the list counts as a child only if it is a start tag whose parent is aNode. For
// an empty element the next node is something else, and the result is null.
ILibXMLNode* FirstChild(const ILibXMLNode* aNode) {
  return (aNode->StartTag && aNode->Next != nullptr && aNode->Next->StartTag && aNode->Next->Parent == aNode)
             ? aNode->Next
             : nullptr;
}

void Fault(ILibWebServer_Session* aSession, int aCode) {
  GenericDevice_Response_Error(aSession, aCode, ILibGetUPnPErrorMessage(aCode));
}

struct FoundArg {
  char* mStart = nullptr;
  int mLength = 0;
};

// Reads the arguments of every action element of every Body of every Envelope.
void ReadArguments(ILibXMLNode* aNodes, const UPnPAction& anAction, FoundArg* aFound, uint32_t* aMask) {
  for (ILibXMLNode* theEnvelope = aNodes; theEnvelope != nullptr; theEnvelope = theEnvelope->Peer) {
    if (!NameIs(theEnvelope, "Envelope")) continue;
    for (ILibXMLNode* theBody = FirstChild(theEnvelope); theBody != nullptr; theBody = theBody->Peer) {
      if (!NameIs(theBody, "Body")) continue;
      for (ILibXMLNode* theAction = FirstChild(theBody); theAction != nullptr; theAction = theAction->Peer) {
        if (!NameIs(theAction, anAction.mName)) continue;
        // Elements may come in any order and unknown ones are skipped. A repeated argument
        // overwrites the earlier one, while its mask bit simply stays set.
        for (ILibXMLNode* theArg = FirstChild(theAction); theArg != nullptr; theArg = theArg->Peer) {
          for (int i = 0; i < anAction.mArgCount; ++i) {
            const UPnPActionArg& theWanted = anAction.mArgs[i];
            if (!NameIs(theArg, theWanted.mName) &&
                !(theWanted.mAltName != nullptr && NameIs(theArg, theWanted.mAltName)))
              continue;
            char* theStart = nullptr;
            const int theLength = ILibReadInnerXML(theArg, &theStart);
            if (theStart != nullptr) {
              aFound[i].mStart = theStart;
              aFound[i].mLength = theLength;
              *aMask |= 1u << i;
            }
            break;
          }
        }
      }
    }
  }
}

bool Convert(const UPnPActionArg& anArg, const FoundArg& aFound, UPnPArgValue* aValue) {
  switch (anArg.mKind) {
    case kUPnPArg_Text: {
      // Unescaped before the comparison, so the allowed lists hold plain text rather than
      // entities.
      ILibInPlaceXmlUnEscape(aFound.mStart);
      aValue->mText = aFound.mStart;
      if (anArg.mAllowed == nullptr) return true;
      for (const char* const* theAllowed = anArg.mAllowed; *theAllowed != nullptr; ++theAllowed)
        if (strcmp(*theAllowed, aFound.mStart) == 0) return true;
      return false;
    }
    case kUPnPArg_UInt32:
      if (ILibGetULong(aFound.mStart, aFound.mLength, &aValue->mUInt) != 0) return false;
      break;
    case kUPnPArg_Int32:
      if (ILibGetLong(aFound.mStart, aFound.mLength, &aValue->mInt) != 0) return false;
      break;
    case kUPnPArg_UInt16: {
      uint16_t theValue = 0;
      if (ILibGetUInt16(aFound.mStart, aFound.mLength, &theValue) != 0) return false;
      aValue->mUInt = theValue;
      break;
    }
    case kUPnPArg_UInt8: {
      uint8_t theValue = 0;
      if (ILibGetUInt8(aFound.mStart, aFound.mLength, &theValue) != 0) return false;
      aValue->mUInt = theValue;
      break;
    }
    case kUPnPArg_Bool: {
      int theValue = 0;
      if (ILibGetBool(aFound.mStart, aFound.mLength, &theValue) != 0) return false;
      aValue->mUInt = theValue != 0 ? 1 : 0;
      break;
    }
  }
  // Reached by the numeric and boolean kinds only; text has returned above.
  return anArg.mMaximum == 0 || aValue->mUInt <= anArg.mMaximum;
}

}  // namespace

int UPnPMediaServer_ParseSOAPAction(const char* aValue, int aLength, const char** aName, int* aNameLength) {
  if (aValue == nullptr || aLength <= 0) return -1;
  const char* theStart = aValue;
  for (int i = aLength - 1; i >= 0; --i)
    if (aValue[i] == '#') {
      theStart = aValue + i + 1;
      break;
    }
  // For a value ending in #Browse" the piece is Browse" with length 7, so the name has length 6. A
  // lone quote has length 1 and is refused.
  const int thePieceLength = (int)(aValue + aLength - theStart);
  // Only the closing quote of a quoted value is dropped; an unquoted or empty name selects nothing.
  if (thePieceLength < 2 || theStart[thePieceLength - 1] != '"') return -1;
  *aName = theStart;
  *aNameLength = thePieceLength - 1;
  return 0;
}

const UPnPAction* UPnPMediaServer_FindAction(const char* aService, const char* anAction) {
  for (const UPnPControlService& theService : kUPnPControlServices) {
    if (strcmp(theService.mName, aService) != 0) continue;
    for (int i = 0; i < theService.mActionCount; ++i)
      if (strcmp(theService.mActions[i].mName, anAction) == 0) return &theService.mActions[i];
  }
  return nullptr;
}

int UPnPProcessPOST(ILibWebServer_Session* aSession, struct packetheader* aHeader, char* aBody, int anOffset,
                    int aLength) {
  UPnPDeviceObject* theDevice = GenericDevice_GetDeviceOfSession(aSession);
  if (theDevice == nullptr || aHeader == nullptr) return 1;
  const char* theValue = nullptr;
  int theValueLength = 0;
  for (const packetheader_field_node* theField = aHeader->FirstField; theField != nullptr;
       theField = theField->NextField)
    if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, "SOAPACTION", 10)) {
      theValue = theField->FieldData;
      theValueLength = theField->FieldDataLength;
    }
  const char* theName = nullptr;
  int theNameLength = 0;
  if (UPnPMediaServer_ParseSOAPAction(theValue, theValueLength, &theName, &theNameLength) != 0) return 1;

  for (const UPnPControlService& theService : kUPnPControlServices) {
    if (!GenericDevice_DirectiveIs(theDevice, aHeader, theService.mControlRoute) ||
        !GenericDevice_HasService(theDevice, theService.mName))
      continue;
    for (int i = 0; i < theService.mActionCount; ++i) {
      const UPnPAction& theAction = theService.mActions[i];
      if ((int)strlen(theAction.mName) == theNameLength && memcmp(theAction.mName, theName, (size_t)theNameLength) == 0) {
        UPnPMediaServer_Dispatch(theAction, aBody, anOffset, aLength, aSession);
        return 0;
      }
    }
    // The first service that matches path and device decides; an action name it lacks is not
    // looked for in the others.
    return 1;
  }
  return 1;
}

void UPnPMediaServer_Dispatch(const UPnPAction& anAction, char* aBody, int anOffset, int aLength,
                              ILibWebServer_Session* aSession) {
  // Actions without arguments are checked on the raw body and build no node list; their handler
  // gets null for the values.
  if (anAction.mArgCount == 0) {
    const int theCode = aBody != nullptr && aLength > 0
                            ? ILibUPnP_RequestHasNoParameters(aBody, anOffset, aLength, anAction.mName)
                            : 501;
    if (theCode != 0)
      Fault(aSession, theCode);
    else
      anAction.mHandler(aSession, anAction, nullptr);
    return;
  }

  ILibXMLNode* theNodes = aBody != nullptr && aLength > 0 ? ILibParseXML(aBody, anOffset, aLength) : nullptr;
  if (theNodes == nullptr || ILibProcessXMLNodeList(theNodes) != 0) {
    ILibDestructXMLNodeList(theNodes);
    Fault(aSession, 501);
    return;
  }
  FoundArg theFound[kUPnPMaxActionArgs];
  uint32_t theMask = 0;
  ReadArguments(theNodes, anAction, theFound, &theMask);
  ILibDestructXMLNodeList(theNodes);
  // Each argument owns one bit and all are required: Browse with six needs 63, and without Filter,
  // bit 2, it has 59 and gets fault 402.
  if (theMask != (1u << anAction.mArgCount) - 1) {
    Fault(aSession, 402);
    return;
  }
  // Each text ends where its element's closing tag (or the next tag) begins, inside the body.
  for (int i = 0; i < anAction.mArgCount; ++i)
    if (anAction.mArgs[i].mKind == kUPnPArg_Text) theFound[i].mStart[theFound[i].mLength] = '\0';

  // Zeroed so that the members a kind does not fill read as null or 0.
  UPnPArgValue theValues[kUPnPMaxActionArgs] = {};
  for (int i = 0; i < anAction.mArgCount; ++i)
    if (!Convert(anAction.mArgs[i], theFound[i], &theValues[i])) {
      Fault(aSession, 402);
      return;
    }
  // Reached only when every argument has converted, so a handler never sees a partly filled array.
  anAction.mHandler(aSession, anAction, theValues);
}
