// Bus datagrams as a bus connection reads them: authentication field, header line, command lines, then
// the arguments as the command handlers read them (bus parser tokens, quoted texts) and service-bus
// commands as the service bus reads them (tokens, quoted texts, numbers, records of every template).
// The input is the text after the authentication field; it is signed here with the bus's own key, so
// that the fuzzer gets past the digest check the way a peer on the bus does.
#include <string.h>
#include <sys/time.h>

#include <memory>
#include <vector>

#include "EventService.h"
#include "FuzzCommon.h"
#include "MediaServerService.h"
#include "yrMBusAddress.h"
#include "yrMBusParser.h"
#include "yrMBusWire.h"
#include "yrSBusManager.h"
#include "yrSBusWire.h"

namespace {

void ReadArguments(const char* anArgs) {
  std::string theCopy(anArgs);
  std::unique_ptr<yrMBusParser, void (*)(yrMBusParser*)> theParser(yrMBusParser_New(&theCopy[0]), yrMBusParser_Delete);
  // The readers a handler calls one after the other, each on what is left.
  for (int theRound = 0; theRound < 64; ++theRound) {
    char* theText = nullptr;
    uint32_t theNumber = 0;
    double theReal = 0;
    struct timeval theTime;
    bool fAny = false;
    if (yrMBusParser_Str(theParser.get(), &theText)) {
      std::string theQuoted(theText);
      if (theQuoted.size() >= 2 && theQuoted.back() == '"') yrMBus_DecodeStr(&theQuoted[0]);
      fAny = true;
    }
    if (yrMBusParser_List(theParser.get(), &theText)) fAny = true;
    if (yrMBusParser_Int(theParser.get(), &theNumber)) fAny = true;
    if (yrMBusParser_TimeStamp(theParser.get(), &theTime)) fAny = true;
    if (yrMBusParser_Double(theParser.get(), &theReal)) fAny = true;
    if (yrMBusParser_Symbol(theParser.get(), &theText)) fAny = true;
    if (!fAny) break;
  }
}

void ReadServiceBus(const char* anArgs) {
  std::vector<std::string> theTokens;
  if (!yrSBusWire::Split(anArgs, theTokens)) return;
  for (const std::string& theToken : theTokens) {
    std::string theText;
    yrSBusWire::Unquote(theToken, theText);
    uint32_t theValue = 0;
    yrSBusWire::ParseUnsigned(theToken, 0xFFFFFFFFu, theValue);
    yrSBusWire::IsWord(theToken.c_str());
  }
  static const yrSBusTemplate* const kTemplates[] = {
      &kEventService_Template, &kEventService_Event_Template, &kEventService_Result_Template,
      &kMediaServerService_Template, &kMediaServer_LocalFileInformation_Template,
      &kMediaServer_SharedMediaCountInformation_Template, &kMediaServer_InactivityDuration_Template};
  for (const yrSBusTemplate* theTemplate : kTemplates)
    for (size_t theFirst = 0; theFirst < theTokens.size() && theFirst < 8; ++theFirst) {
      yrSBusRecord* theRecord = yrSBusWire::DecodeRecord(theTemplate, theTokens, theFirst);
      if (theRecord == nullptr) continue;
      // What was read travels again unchanged.
      const yrCString theEncoded = yrSBusRecord_Encode(theRecord);
      yrSBusRecord* theAgain = yrSBusRecord_Decode(theTemplate, theEncoded.c_str());
      if (theAgain == nullptr || yrSBusRecord_Encode(theAgain) != theEncoded) abort();
      yrSBusRecord_Delete(theAgain);
      yrSBusRecord_Delete(theRecord);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > kyrMBus_BufferSize) return 0;
  static char sKey[32];
  static const size_t sKeyLength = yrMBus_SetupHashKey(sKey, sizeof(sKey));
  std::string theDatagram(kyrMBusWire_AuthLength, ' ');
  theDatagram += '\n';
  theDatagram.append(reinterpret_cast<const char*>(aData), aSize);
  yrMBusWire_Sign(theDatagram, sKey, sKeyLength);
  if (yrMBusWire_Authenticate(theDatagram.data(), theDatagram.size(), sKey, sKeyLength) != kyrMBusWire_OK) return 0;
  // The receiver reads a NUL-terminated copy in place.
  std::vector<char> theBuffer(theDatagram.begin(), theDatagram.end());
  theBuffer.push_back('\0');
  char* theText = theBuffer.data() + kyrMBusWire_TextOffset;
  std::unique_ptr<yrMBusParser, void (*)(yrMBusParser*)> theParser(yrMBusParser_New(theText), yrMBusParser_Delete);
  yrMBusHeader theHeader{};
  if (yrMBusWire_ParseHeader(theParser.get(), &theHeader) != kyrMBusHeader_OK) return 0;
  yrMBusAddress_Match("dms app:server module:core", theHeader.mDest);
  yrMBusAddress_Match(theHeader.mSource, "(dms)");
  yrMBusAddress_Identical(theHeader.mSource, theHeader.mDest);
  ReadArguments(theHeader.mAck);
  char* theCommand = nullptr;
  char* theArgs = nullptr;
  for (int theCount = 0; theCount < 16 && yrMBusWire_NextCommand(theParser.get(), &theCommand, &theArgs); ++theCount) {
    ReadArguments(theArgs);
    if (strncmp(theCommand, "sbus.", 5) == 0) ReadServiceBus(theArgs);
  }
  return 0;
}
