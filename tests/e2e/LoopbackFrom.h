// Requests to the server on loopback sent from a chosen source address: every 127.x.y.z is loopback's,
// so one test can be several peers (127.0.0.1, 127.0.0.2, ...) that the server tells apart by address.
#pragma once

#include "HelmaroE2E.h"

namespace e2e {

// One raw request to 127.0.0.1:aPort from aSource (any port); the whole answer (the server closes after
// it), or only its head with afHeadOnly (for answers on a connection the server keeps); "" when the
// source cannot be bound or the exchange fails.
inline std::string ExchangeFrom(const char* aSource, unsigned short aPort, const std::string& aRequest,
                                bool afHeadOnly = false) {
  return Exchange(aPort, aRequest, "127.0.0.1", aSource, afHeadOnly);
}

// A SOAP POST from aSource with that User-Agent.
inline std::string SOAPPostFrom(const char* aSource, unsigned short aPort, const std::string& aPath,
                                const std::string& anAction, const std::string& aBody,
                                const std::string& aUserAgent = "e2e") {
  return ExchangeFrom(aSource, aPort,
                      "POST " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: " + aUserAgent +
                          "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + anAction +
                          "\"\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody);
}

// An action of a service with its arguments in order (values escaped here).
inline std::string SOAPActionFrom(const char* aSource, unsigned short aPort, const std::string& aControlPath,
                                  const std::string& aServiceType, const std::string& anAction,
                                  const std::vector<std::pair<std::string, std::string>>& anArguments,
                                  const std::string& aUserAgent = "e2e") {
  std::string theBody = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                        anAction + " xmlns:u=\"" + aServiceType + "\">";
  for (const auto& theArgument : anArguments)
    theBody += "<" + theArgument.first + ">" + EscapeXML(theArgument.second) + "</" + theArgument.first + ">";
  theBody += "</u:" + anAction + "></s:Body></s:Envelope>";
  return SOAPPostFrom(aSource, aPort, aControlPath, aServiceType + "#" + anAction, theBody, aUserAgent);
}

// The children of anObjectID, all of them, browsed from aSource.
inline std::string BrowseFrom(const char* aSource, unsigned short aPort, const std::string& anObjectID,
                              const std::string& aUserAgent = "e2e") {
  return SOAPActionFrom(aSource, aPort, kControlPath, kContentDirectory, "Browse",
                        {{"ObjectID", anObjectID},
                         {"BrowseFlag", "BrowseDirectChildren"},
                         {"Filter", "*"},
                         {"StartingIndex", "0"},
                         {"RequestedCount", "0"},
                         {"SortCriteria", ""}},
                        aUserAgent);
}

// The HTTP status code of an answer (0 when there is none).
inline int StatusOf(const std::string& anAnswer) {
  if (anAnswer.rfind("HTTP/1.", 0) != 0 || anAnswer.size() < 12) return 0;
  return std::atoi(anAnswer.substr(9, 3).c_str());
}

// The UPnP errorCode of a SOAP fault (0 when there is none).
inline int UPnPErrorOf(const std::string& anAnswer) {
  std::smatch theMatch;
  if (!std::regex_search(anAnswer, theMatch, std::regex("<errorCode>([0-9]+)</errorCode>"))) return 0;
  return std::atoi(theMatch[1].str().c_str());
}

}  // namespace e2e
