// What the end-to-end tests read from the server's XML answers as a control point would: any XML text
// through expat (a standard parser, so that a text the server makes ill-formed fails here), DIDL-Lite
// objects with their resources, and the Result of a Browse. Header only; a test that includes it links
// DIDLE2E (expat) beside HelmaroE2E.
#pragma once

#include <expat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "HelmaroE2E.h"

namespace e2e {

struct Resource {
  std::string mURL;
  std::string mProtocolInfo;
  std::string mResolution;  // "WxH", "" when the res has none
};

// One element of an XML text: its name, its attributes and its own text.
struct Element {
  std::string mName;
  std::map<std::string, std::string> mAttributes;
  std::string mText;
};

// The elements of a well-formed XML text in document order; false when expat refuses the text.
inline bool ReadXML(const std::string& aText, std::vector<Element>* anElements) {
  struct State {
    std::vector<Element>* mElements;
    std::vector<size_t> mOpen;
  } theState{anElements, {}};
  anElements->clear();
  XML_Parser theParser = XML_ParserCreate("UTF-8");
  XML_SetUserData(theParser, &theState);
  XML_SetElementHandler(
      theParser,
      [](void* aState, const XML_Char* aName, const XML_Char** anAttributes) {
        State* theState = static_cast<State*>(aState);
        Element theElement;
        theElement.mName = aName;
        for (size_t i = 0; anAttributes[i] != nullptr; i += 2) theElement.mAttributes[anAttributes[i]] = anAttributes[i + 1];
        theState->mOpen.push_back(theState->mElements->size());
        theState->mElements->push_back(std::move(theElement));
      },
      [](void* aState, const XML_Char*) { static_cast<State*>(aState)->mOpen.pop_back(); });
  XML_SetCharacterDataHandler(theParser, [](void* aState, const XML_Char* aText, int aLength) {
    State* theState = static_cast<State*>(aState);
    if (!theState->mOpen.empty()) (*theState->mElements)[theState->mOpen.back()].mText.append(aText, static_cast<size_t>(aLength));
  });
  const bool fOK = XML_Parse(theParser, aText.data(), static_cast<int>(aText.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(theParser);
  return fOK;
}

// The text of the first element named aName in a well-formed XML text; false when there is none or the
// text is not well formed.
inline bool ElementText(const std::string& aText, const std::string& aName, std::string* aValue) {
  std::vector<Element> theElements;
  if (!ReadXML(aText, &theElements)) return false;
  for (const Element& theElement : theElements) {
    if (theElement.mName != aName) continue;
    *aValue = theElement.mText;
    return true;
  }
  return false;
}

// An item or container of a DIDL-Lite document.
struct DIDLObject {
  std::string mID;
  std::string mTitle;
  bool mfContainer = false;
  std::map<std::string, std::string> mAttributes;  // of the item or container element (childCount, parentID, ...)
  std::vector<Resource> mResources;
  // The text of the first of each other element inside it (dc:creator, upnp:album, ...).
  std::map<std::string, std::string> mProperties;
  std::string Property(const std::string& aName) const {
    const auto theFound = mProperties.find(aName);
    return theFound == mProperties.end() ? std::string() : theFound->second;
  }
  // The first resource whose URL path begins with aPrefix and ends with anEnd, or null.
  const Resource* Find(const std::string& aPrefix, const std::string& anEnd = "") const {
    for (const Resource& theResource : mResources) {
      const size_t thePath = theResource.mURL.find('/', 7);
      if (thePath != std::string::npos && theResource.mURL.compare(thePath, aPrefix.size(), aPrefix) == 0 &&
          theResource.mURL.size() >= anEnd.size() &&
          theResource.mURL.compare(theResource.mURL.size() - anEnd.size(), anEnd.size(), anEnd) == 0)
        return &theResource;
    }
    return nullptr;
  }
};

// The objects of a DIDL-Lite document; none when it is no well-formed XML.
inline std::vector<DIDLObject> ObjectsOf(const std::string& aDIDL) {
  std::vector<Element> theElements;
  std::vector<DIDLObject> theObjects;
  if (!ReadXML(aDIDL, &theElements)) return theObjects;
  for (const Element& theElement : theElements) {
    if (theElement.mName == "item" || theElement.mName == "container") {
      theObjects.emplace_back();
      theObjects.back().mfContainer = theElement.mName == "container";
      theObjects.back().mAttributes = theElement.mAttributes;
      const auto theID = theElement.mAttributes.find("id");
      if (theID != theElement.mAttributes.end()) theObjects.back().mID = theID->second;
    } else if (!theObjects.empty() && theElement.mName == "dc:title") {
      theObjects.back().mTitle = theElement.mText;
    } else if (!theObjects.empty() && theElement.mName == "res") {
      const auto theInfo = theElement.mAttributes.find("protocolInfo");
      const auto theResolution = theElement.mAttributes.find("resolution");
      theObjects.back().mResources.push_back(
          Resource{theElement.mText, theInfo != theElement.mAttributes.end() ? theInfo->second : std::string(),
                   theResolution != theElement.mAttributes.end() ? theResolution->second : std::string()});
    } else if (!theObjects.empty()) {
      theObjects.back().mProperties.emplace(theElement.mName, theElement.mText);
    }
  }
  return theObjects;
}

// The children of a container as a control point reads them: the Result of a Browse answer (asked of
// the server at aHost). None when the answer or its Result is not well-formed XML.
inline std::vector<DIDLObject> BrowseObjects(unsigned short aPort, const std::string& anObjectID,
                                             const char* aHost = "127.0.0.1") {
  std::string theResult;
  if (!ElementText(Body(Browse(aPort, anObjectID, aHost)), "Result", &theResult)) return {};
  return ObjectsOf(theResult);
}

// The objects of a Browse of anObjectID with a flag ("BrowseDirectChildren", "BrowseMetadata") and sort
// criteria, every property and all children asked; none when the answer is not well formed.
inline std::vector<DIDLObject> BrowseObjects(unsigned short aPort, const std::string& anObjectID, const char* aFlag,
                                             const std::string& aSortCriteria) {
  const std::string theAnswer = ContentDirectoryAction(
      aPort, "Browse",
      "<ObjectID>" + EscapeXML(anObjectID) + "</ObjectID><BrowseFlag>" + aFlag +
          "</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
          "<SortCriteria>" + EscapeXML(aSortCriteria) + "</SortCriteria>");
  std::string theResult;
  if (!ElementText(Body(theAnswer), "Result", &theResult)) return {};
  return ObjectsOf(theResult);
}

// The MIME type of a protocolInfo ("http-get:*:audio/mpeg:...").
inline std::string MimeTypeOf(const std::string& aProtocolInfo) {
  const size_t theStart = aProtocolInfo.find(':', aProtocolInfo.find(':') + 1);
  if (theStart == std::string::npos) return std::string();
  return aProtocolInfo.substr(theStart + 1, aProtocolInfo.find(':', theStart + 1) - theStart - 1);
}

// "a.b.c.d" of "http://a.b.c.d:port/...", "" for anything else.
inline std::string HostOf(const std::string& anURL) {
  if (anURL.rfind("http://", 0) != 0) return std::string();
  const size_t theEnd = anURL.find_first_of(":/", 7);
  return anURL.substr(7, theEnd == std::string::npos ? std::string::npos : theEnd - 7);
}

}  // namespace e2e
