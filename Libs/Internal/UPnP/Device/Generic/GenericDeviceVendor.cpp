// Vendor elements of the device description. The description table holds its texts escaped already,
// so they go in as they are.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "GenericDevice.h"
#include "GenericDeviceHook.h"

namespace {

// Null when the info, its description or its table is missing. Callers take null as "leave the
// element out", so a device without a description needs no check of its own.
const char* Value(const UPnPDeviceInfo* anInfo, const char* aKey) {
  if (anInfo == nullptr || anInfo->mDeviceDescription == nullptr || anInfo->mDeviceDescription->mInfo == nullptr)
    return nullptr;
  return anInfo->mDeviceDescription->mInfo->Get(aKey);
}

// Turns "nothing to add" into null, so callers can tell it from a text. Otherwise the copy is
// malloc'd and the caller frees it.
char* Result(const std::string& aText) { return aText.empty() ? nullptr : strdup(aText.c_str()); }

// Each element carries its own namespace declaration, so it can be placed in the description
// without one on an outer element. The value is not escaped here.
std::string Element(const char* aName, const char* aNamespaceDeclaration, const std::string& aValue) {
  return std::string("<") + aName + " " + aNamespaceDeclaration + ">" + aValue + "</" + aName + ">";
}

std::string Trim(const std::string& aText) {
  const char* const kBlanks = " \t\r\n";
  const size_t theStart = aText.find_first_not_of(kBlanks);
  // A text of blanks alone ends here, so the search from the back below must find a character. For
  // " a b " the start is 1 and the last is 3, which gives length 3 and "a b".
  if (theStart == std::string::npos) return std::string();
  return aText.substr(theStart, aText.find_last_not_of(kBlanks) - theStart + 1);
}

// One element per comma-separated item (trimmed; empty items are left out).
std::string PerItem(const char* aList, const char* aName, const char* aNamespaceDeclaration) {
  std::string theOut;
  if (aList == nullptr) return theOut;
  std::string theRest(aList);
  size_t thePosition = 0;
  // The end test comes after the item is handled, so the last item, which has no comma behind it,
  // is taken too. A list without commas gives one round.
  for (;;) {
    const size_t theComma = theRest.find(',', thePosition);
    const std::string theItem =
        Trim(theRest.substr(thePosition, theComma == std::string::npos ? std::string::npos : theComma - thePosition));
    if (!theItem.empty()) theOut += Element(aName, aNamespaceDeclaration, theItem);
    if (theComma == std::string::npos) break;
    // After a trailing comma this equals the text's size, where substr is still allowed and gives
    // an empty piece. "a,b," makes three pieces and two elements.
    thePosition = theComma + 1;
  }
  return theOut;
}

const char kDLNANamespace[] = "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\"";
const char kJLabsNamespace[] = "xmlns:jlabs=\"urn:schemas-jlabs-or-jp:device-1-0\"";
const char kPNPXNamespace[] = "xmlns:pnpx=\"http://schemas.microsoft.com/windows/pnpx/2005/11\"";
const char kDFNamespace[] = "xmlns:df=\"http://schemas.microsoft.com/windows/2008/09/devicefoundation\"";
const char kMicrosoftNamespace[] = "xmlns:microsoft=\"urn:schemas-microsoft:WMPNSS-1-0\"";

// Ties a hook feature to the text it adds to the capability list. One feature may add several
// names, as the upload entry does with four.
struct Capability {
  int mFeature;
  const char* mText;
};
// Row order is the order in the finished list, whatever order the features were turned on in.
constexpr Capability kDLNACapabilities[] = {
    {kUPnPHookFeature_Upload, "av-upload,image-upload,audio-upload,create-child-container"},
    {kUPnPHookFeature_SRSConflictResolution, "srs-conflict-resolution"},
    {kUPnPHookFeature_ConfigurationManagement, "CMS-minimum"},
    {kUPnPHookFeature_AuthenticationServer, "authentication-server"},
    {kUPnPHookFeature_CVP2Server, "CVP-2_Server"},
};

}  // namespace

// Joins the texts of the features that are on into a single element. With a null hook set no
// feature is on, so the result is null.
char* GenericDevice_GetX_DLNACapStr(const UPnPDeviceInfo*, UPnPHook* aHooks) {
  std::string theList;
  for (const Capability& theCapability : kDLNACapabilities) {
    if (!GenericDevice_SupportFeature(aHooks, theCapability.mFeature)) continue;
    // The comma goes before every text but the first, so none is left at the end.
    if (!theList.empty()) theList += ",";
    theList += theCapability.mText;
  }
  return theList.empty() ? nullptr : Result(Element("dlna:X_DLNACAP", kDLNANamespace, theList));
}

char* GenericDevice_GetX_DLNADocStr(const UPnPDeviceInfo* anInfo, UPnPHook*, int) {
  std::string theText;
  // Each profile gets an element of its own, HNDProfile first. They are not joined with commas as
  // the capabilities are.
  for (const char* theKey : {"HNDProfile", "MHDProfile"}) {
    const char* theProfile = Value(anInfo, theKey);
    if (theProfile != nullptr) theText += Element("dlna:X_DLNADOC", kDLNANamespace, theProfile);
  }
  return Result(theText);
}

char* GenericDevice_GetX_HDLNKDocStr(const UPnPDeviceInfo*, UPnPHook* aHooks) {
  if (!GenericDevice_SupportFeature(aHooks, kUPnPHookFeature_HDLnk)) return nullptr;
  return Result("<hdlnk:X_HDLNKDOC xmlns:hdlnk=\"urn:schemas-hdlnk-org:device-1-0\">REC-1.00</hdlnk:X_HDLNKDOC>");
}

// The JLabs feature decides whether there is an element at all. HDLnk only lengthens its list, so
// HDLnk without JLabs gives null here.
char* GenericDevice_GetX_JLABSCapStr(const UPnPDeviceInfo*, UPnPHook* aHooks) {
  if (!GenericDevice_SupportFeature(aHooks, kUPnPHookFeature_JLabs)) return nullptr;
  std::string theList = "serve-1.0";
  if (GenericDevice_SupportFeature(aHooks, kUPnPHookFeature_HDLnk)) theList += ",upload_dub_sink-1.0";
  return Result(Element("jlabs:X_JLABSCAP", kJLabsNamespace, theList));
}

char* GenericDevice_GetX_JLABSDocStr(const UPnPDeviceInfo*, UPnPHook* aHooks) {
  if (!GenericDevice_SupportFeature(aHooks, kUPnPHookFeature_JLabs)) return nullptr;
  return Result(Element("jlabs:X_JLABSDOC", kJLabsNamespace, "SERVER-1.0"));
}

// The two ids are copied whole, while the category lists are split into one element per item. Both
// category keys end in elements named X_deviceCategory, told apart by the pnpx and df prefixes.
char* GenericDevice_GetPNPXStr(const UPnPDeviceInfo* anInfo, UPnPHook*, int) {
  std::string theText;
  if (const char* theValue = Value(anInfo, "X_hardwareId"))
    theText += Element("pnpx:X_hardwareId", kPNPXNamespace, theValue);
  if (const char* theValue = Value(anInfo, "X_compatibleId"))
    theText += Element("pnpx:X_compatibleId", kPNPXNamespace, theValue);
  theText += PerItem(Value(anInfo, "X_deviceCategory"), "pnpx:X_deviceCategory", kPNPXNamespace);
  theText += PerItem(Value(anInfo, "DF_X_deviceCategory"), "df:X_deviceCategory", kDFNamespace);
  return Result(theText);
}

// The two keys are independent: either may be set without the other, and null comes back when
// neither is.
char* GenericDevice_GetMicrosoftMagicPacketStr(const UPnPDeviceInfo* anInfo, UPnPHook*, int) {
  std::string theText;
  if (const char* theValue = Value(anInfo, "X_magicPacketWakeSupported"))
    theText += Element("microsoft:X_magicPacketWakeSupported", kMicrosoftNamespace, theValue);
  if (const char* theValue = Value(anInfo, "X_magicPacketSendSupported"))
    theText += Element("microsoft:X_magicPacketSendSupported", kMicrosoftNamespace, theValue);
  return Result(theText);
}
