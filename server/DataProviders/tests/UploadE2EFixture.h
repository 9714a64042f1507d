// The server program with the content plug-in and uploads on, over a shared folder holding one old
// song, and what a client of it sends: CreateObject over SOAP, POSTs to import URIs, Browse.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace e2e {

namespace fs = std::filesystem;

inline std::string ReadBytes(const fs::path& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
}

inline std::string StatusOf(const std::string& anAnswer) { return anAnswer.substr(0, anAnswer.find("\r\n")); }

// A DIDL-Lite document around one item or container (with the namespaces clients declare).
inline std::string DIDLLite(const std::string& anObject) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">" +
         anObject + "</DIDL-Lite>";
}

// A POST whose body is still being sent: the head and the first bytes go at once, the rest when asked; the
// connection closes when dropped (a client that went away).
class PostInFlight {
public:
  PostInFlight(unsigned short aPort, const std::string& aPath, const std::string& aFields, size_t aLength,
               const std::string& aFirst) {
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(aPort);
    theAddress.sin_addr.s_addr = IPv4("127.0.0.1");
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    const std::string theHead = "POST " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n" + aFields +
                                "Content-Length: " + std::to_string(aLength) + "\r\n\r\n" + aFirst;
    mfSent = mSocket >= 0 && connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0 &&
             send(mSocket, theHead.data(), theHead.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(theHead.size());
  }
  ~PostInFlight() { Close(); }
  PostInFlight(const PostInFlight&) = delete;
  PostInFlight& operator=(const PostInFlight&) = delete;

  bool Sent() const { return mfSent; }
  // Sends the rest of the body; what the server answered, up to its final head (bounded).
  std::string Finish(const std::string& aRest) {
    std::string theAnswer;
    if (!mfSent || send(mSocket, aRest.data(), aRest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(aRest.size()))
      return theAnswer;
    char theBuffer[4096];
    for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd;) {
      struct pollfd theWatch = {mSocket, POLLIN, 0};
      if (poll(&theWatch, 1, 200) <= 0) continue;
      const ssize_t theCount = recv(mSocket, theBuffer, sizeof(theBuffer), 0);
      if (theCount <= 0) break;
      theAnswer.append(theBuffer, static_cast<size_t>(theCount));
      if (theAnswer.find(" 200 ") != std::string::npos && theAnswer.rfind("\r\n\r\n") > theAnswer.find(" 200 ")) break;
    }
    return theAnswer;
  }
  void Close() {
    if (mSocket >= 0) close(mSocket);
    mSocket = -1;
  }

private:
  int mSocket = -1;
  bool mfSent = false;
};

class UploadE2EFixture : public HelmaroDeviceTest {
protected:
  // The res URL of the item titled aTitle among all music ("" when it is not listed).
  std::string ResourceOf(const std::string& aTitle, const char* aContainer = "tmr/C/BI2") {
    const std::string theItems = Browse(mPort, aContainer);
    const std::regex thePattern("&lt;dc:title&gt;" + aTitle +
                                "&lt;/dc:title&gt;(?:(?!&lt;/item&gt;)[\\s\\S])*?&gt;(http://[^&<]+)&lt;/res&gt;");
    std::smatch theMatch;
    return std::regex_search(theItems, theMatch, thePattern) ? std::string(theMatch[1]) : std::string();
  }
  // Bounded wait until the item is listed (or, with afGone, no longer).
  std::string WaitForResource(const std::string& aTitle, bool afGone = false, const char* aContainer = "tmr/C/BI2") {
    std::string theURL;
    WaitUntil([&] {
      theURL = ResourceOf(aTitle, aContainer);
      return theURL.empty() == afGone;
    }, std::chrono::milliseconds(100));
    return theURL;
  }
  // A POST to an import URI with the given fields; the whole answer.
  std::string Post(const std::string& aPath, const std::string& aFields, const std::string& aBytes) {
    return Exchange(mPort, "POST " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n" + aFields +
                               "Content-Length: " + std::to_string(aBytes.size()) + "\r\n\r\n" + aBytes);
  }

  // Starts the server over a shared folder with one old song, uploads on; false when it did not come up.
  bool StartWithOldSong() {
    mShared = mRoot / "media";
    fs::create_directories(mShared);
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3", mShared / "old.mp3");
    mfUpload = true;
    WriteConfig(0, DMS_PLUGIN_DIR, mShared);
    Start();
    mPort = WaitForPort();
    return mPort != 0 && !WaitForResource("old").empty();
  }
  // CreateObject under aContainerID of the given DIDL-Lite text (raw, escaped here); the whole answer.
  std::string CreateObject(const std::string& aDIDL, const std::string& aContainerID = "DLNA.ORG_AnyContainer") {
    return ContentDirectoryAction(mPort, "CreateObject",
                                  "<ContainerID>" + aContainerID + "</ContainerID><Elements>" + EscapeXML(aDIDL) +
                                      "</Elements>");
  }
  // CreateObject of a music track titled aTitle (raw bytes, escaped here) of aSize bytes (0: not said),
  // resumable when afResume, offered with aProtocolInfo; the whole answer.
  std::string CreateTrack(const std::string& aTitle, size_t aSize, bool afResume = false,
                          const std::string& aProtocolInfo = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3") {
    return CreateObject(DIDLLite("<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>" +
                                 EscapeXML(aTitle) + "</dc:title><upnp:class>object.item.audioItem.musicTrack"
                                 "</upnp:class><res protocolInfo=\"" + EscapeXML(aProtocolInfo) + "\"" +
                                 (aSize != 0 ? " size=\"" + std::to_string(aSize) + "\"" : std::string()) +
                                 (afResume ? " dlna:resumeUpload=\"1\"" : "") + "></res></item>"));
  }
  // CreateObject of a folder titled aTitle in the first shared folder; the whole answer.
  std::string CreateFolder(const std::string& aTitle) {
    return CreateObject(DIDLLite("<container id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>" +
                                 EscapeXML(aTitle) + "</dc:title><upnp:class>object.container.storageFolder"
                                 "</upnp:class></container>"));
  }
  // The attribute anAttribute of the first res of the music item titled aTitle ("" when none).
  std::string ResourceAttribute(const std::string& aTitle, const std::string& anAttribute) {
    std::string theResult;
    std::vector<Element> theElements;
    if (!ElementText(Body(Browse(mPort, "tmr/C/BI2")), "Result", &theResult) || !ReadXML(theResult, &theElements))
      return std::string();
    bool fInItem = false;
    for (const Element& theElement : theElements) {
      if (theElement.mName == "item") fInItem = false;
      else if (theElement.mName == "dc:title") fInItem = theElement.mText == aTitle;
      else if (fInItem && theElement.mName == "res") {
        const auto theValue = theElement.mAttributes.find(anAttribute);
        return theValue == theElement.mAttributes.end() ? std::string() : theValue->second;
      }
    }
    return std::string();
  }
  // The object ID and import path of a CreateObject answer (empty when it has none).
  static std::pair<std::string, std::string> Created(const std::string& anAnswer) {
    std::smatch theID, thePath;
    const std::string theBody = Body(anAnswer);
    if (!std::regex_search(theBody, theID, std::regex("<ObjectID>([^<]+)</ObjectID>")) ||
        !std::regex_search(theBody, thePath, std::regex("importUri=&quot;http://[0-9.]+:[0-9]+(/upload/[^&]+)&quot;")))
      return {};
    return {theID[1], thePath[1]};
  }
  // The code and text of a UPnP fault ({0, ""} when the answer is none).
  static std::pair<int, std::string> FaultOf(const std::string& anAnswer) {
    std::string theCode, theText;
    if (!ElementText(Body(anAnswer), "errorCode", &theCode)) return {0, ""};
    ElementText(Body(anAnswer), "errorDescription", &theText);
    return {std::stoi(theCode), theText};
  }
  // The files of the shared folder whose names end with anEnding.
  std::vector<fs::path> FilesEndingWith(const std::string& anEnding) {
    std::vector<fs::path> theFiles;
    for (const fs::directory_entry& theEntry : fs::recursive_directory_iterator(mShared)) {
      const std::string theName = theEntry.path().filename().string();
      if (theName.size() >= anEnding.size() && theName.compare(theName.size() - anEnding.size(), anEnding.size(), anEnding) == 0)
        theFiles.push_back(theEntry.path());
    }
    return theFiles;
  }

  fs::path mShared;
  unsigned short mPort = 0;
};

}  // namespace e2e
