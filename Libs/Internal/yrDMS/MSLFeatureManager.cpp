/*
 * Keeps a list of named features and a list of EPG object IDs with their levels, and writes both
 * out as one Features document. AddFeature parses a fragment before storing it, which is what lets
 * the document take it over unescaped later. As soon as one EPG object ID is there, the "EPG" and
 * "FFQ" entries of the document are generated from the IDs and push out features registered under
 * those names. Lookups are plain scans in registration order, with mLock held.
 */
#include "MSLFeatureManager.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "ILibXML.h"
#include "VintrelDocument.h"
#include "yrLog.h"

namespace {

const int kLogModule = 1;

const char kFeaturesHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Features xmlns=\"urn:schemas-upnp-org:av:avs\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"urn:schemas-upnp-org:av:avs http://www.upnp.org/schemas/av/avs.xsd\">";
const char kFeaturesTail[] = "</Features>";
const char kFeature_EPG[] = "EPG";
const char kFeature_FFQ[] = "FFQ";

const char* Text(const char* aText) { return aText != nullptr ? aText : ""; }

// Names, object IDs and levels come from plug-ins: escaped for text and attribute values.
std::string EscapeXML(const char* aText) {
  // One byte more than the escaped length is reserved, then the string is cut to the count that
  // was written, so no padding ends up in the document.
  std::string theOut(static_cast<size_t>(ILibXmlEscapeLength(aText)) + 1, '\0');
  theOut.resize(static_cast<size_t>(ILibXmlEscape(&theOut[0], aText)));
  return theOut;
}

// The info as the content of a "Feature" element, parsed; a document without root when it is not
// well-formed content.
std::unique_ptr<yrXMLDocument> ParseInfo(const char* anInfo) {
  // The wrapper supplies the single root that XML demands, so a fragment may be bare text or
  // several elements side by side.
  const std::string theText = std::string("<Feature>") + anInfo + "</Feature>";
  std::unique_ptr<yrXMLDocument> theDocument(new VintrelDocument(theText.data(), theText.size(), yrCString("UTF-8")));
  return theDocument;
}

bool IsEPGOrFFQ(const yrCString& aName) { return aName == kFeature_EPG || aName == kFeature_FFQ; }

}  // namespace

MSLFeatureManager::MSLFeatureManager(ContentDirectoryServer* aCDS) : mCDS(aCDS) {}

void MSLFeatureManager::AddFeature(const char* aName, unsigned aVersion, const char* anInfo) {
  const char* theName = Text(aName);
  // The null test has to stand before ParseInfo, which builds a string from the info. Parsing
  // happens ahead of the lock, so a long fragment does not hold up readers.
  if (theName[0] == '\0' || aVersion == 0 || anInfo == nullptr || !ParseInfo(anInfo)->IsOk()) {
    yrLogError(kLogModule, "Unable to validate XML provided for feature '%s'\n", theName);
    return;
  }
  std::lock_guard<std::mutex> theLock(mLock);
  for (MSLFeature& theFeature : mFeatureHashTable) {
    if (theFeature != theName) continue;
    // With version 2 stored, adding 1 or 2 again is refused with a warning, while 3 overwrites
    // version and info in place.
    if (theFeature.mVersionNumber >= aVersion) {
      yrLogWarning(kLogModule, "Cannot add feature '%s' (already added)\n", theName);
      return;
    }
    yrLogInfo(kLogModule, "Replacing feature '%s' with version %u by version %u\n", theName,
              theFeature.mVersionNumber, aVersion);
    theFeature.mVersionNumber = aVersion;
    theFeature.mFeatureInfo = anInfo;
    return;
  }
  yrLogInfo(kLogModule, "Adding feature '%s'\n", theName);
  mFeatureHashTable.emplace_back(theName, aVersion, anInfo);
}

// An ID is stored once, so it cannot appear twice in the generated list; a null level is kept as
// an empty one.
void MSLFeatureManager::AddEPGObjectID(const char* anObjectID, const char* anFFQLevel) {
  if (anObjectID == nullptr || anObjectID[0] == '\0') return;
  std::lock_guard<std::mutex> theLock(mLock);
  for (EPGObject& theObject : mEPGFFQHashTable) {
    if (theObject.mObjectID == anObjectID) {
      theObject.mFFQLevel = Text(anFFQLevel);
      return;
    }
  }
  mEPGFFQHashTable.push_back(EPGObject{yrCString(anObjectID), yrCString(Text(anFFQLevel))});
}

// Compares with the registered IDs only: an object below a registered container is not found by
// its own ID.
bool MSLFeatureManager::IsEPGFFQObjectID(const char* anObjectID) {
  if (anObjectID == nullptr) return false;
  std::lock_guard<std::mutex> theLock(mLock);
  for (const EPGObject& theObject : mEPGFFQHashTable)
    if (theObject.mObjectID == anObjectID) return true;
  return false;
}

// A registered feature is judged by its version and settles the answer: stored at 2, it satisfies
// a minimum of 1 or 2 but not 3. Only a name missing from the table falls through to the EPG
// object IDs.
bool MSLFeatureManager::HasFeature(const char* aName, unsigned aMinimumVersion) {
  if (aName == nullptr) return false;
  std::lock_guard<std::mutex> theLock(mLock);
  for (const MSLFeature& theFeature : mFeatureHashTable)
    if (theFeature == aName) return theFeature.mVersionNumber >= aMinimumVersion;
  return IsEPGOrFFQ(yrCString(aName)) && !mEPGFFQHashTable.empty();
}

yrCString MSLFeatureManager::GetFeatureListAsXML() {
  std::lock_guard<std::mutex> theLock(mLock);
  const bool fEPG = !mEPGFFQHashTable.empty();
  std::string theXML = kFeaturesHead;
  for (const MSLFeature& theFeature : mFeatureHashTable) {
    // The generated entries below take over these names; without the skip a name could appear
    // twice.
    if (fEPG && IsEPGOrFFQ(theFeature)) continue;
    // Room for the ten digits of 4294967295 and the terminator.
    char theVersion[16];
    snprintf(theVersion, sizeof(theVersion), "%u", theFeature.mVersionNumber);
    theXML += "<Feature name=\"" + EscapeXML(theFeature.c_str()) + "\" version=\"" + theVersion + "\">";
    // Already markup, checked by AddFeature: escaping it would turn its elements into text.
    theXML += theFeature.mFeatureInfo.c_str();
    theXML += "</Feature>";
  }
  if (fEPG) {
    theXML += "<Feature name=\"EPG\" version=\"1\"><objectIDs>";
    // IDs "a" and "b" come out as "a,b" here, and further down as one element each with its own
    // level.
    for (size_t i = 0; i < mEPGFFQHashTable.size(); ++i) {
      if (i > 0) theXML += ",";
      theXML += EscapeXML(mEPGFFQHashTable[i].mObjectID.c_str());
    }
    theXML += "</objectIDs></Feature><Feature name=\"FFQ\" version=\"1\">";
    for (const EPGObject& theObject : mEPGFFQHashTable)
      theXML += "<objectID level = \"" + EscapeXML(theObject.mFFQLevel.c_str()) + "\">" +
                EscapeXML(theObject.mObjectID.c_str()) + "</objectID>";
    theXML += "</Feature>";
  }
  theXML += kFeaturesTail;
  return yrCString(theXML.c_str());
}

// Serves registered features only, so the generated "EPG" and "FFQ" entries give null here.
std::unique_ptr<yrXMLDocument> MSLFeatureManager::GetXMLForFeatureList(const char* aName) {
  if (aName == nullptr) return nullptr;
  yrCString theInfo;
  {
    std::lock_guard<std::mutex> theLock(mLock);
    const MSLFeature* theFound = nullptr;
    for (const MSLFeature& theFeature : mFeatureHashTable)
      if (theFeature == aName) theFound = &theFeature;
    if (theFound == nullptr) return nullptr;
    // Taken into a local under the lock, because theFound points into the vector, which another
    // AddFeature may change or move once the lock is released. The parsing then runs unlocked.
    theInfo = theFound->mFeatureInfo;
  }
  std::unique_ptr<yrXMLDocument> theDocument = ParseInfo(theInfo.c_str());
  if (!theDocument->IsOk()) return nullptr;
  return theDocument;
}
