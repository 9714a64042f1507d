/*
 * Runs one bus connection that the caller drives by calling the send, receive, retransmit and
 * heartbeat functions again and again. Queueing packs commands into the last open message; sending
 * takes messages from the front, composes each in mInternalBuffer, signs it and hands it to the
 * socket. A reliable message then moves to mWaitingAck and holds back the queue until its sequence
 * number comes back in an acknowledgement or yrMBus_Retransmit gives it up. Incoming datagrams are
 * authenticated before they are parsed, and the sender is noted as a peer before destination,
 * origin and duplicates are checked. Acknowledgements and administrative messages bypass the
 * queue.
 */
#include "yrMBus.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "yrClock.h"
#include "yrHost.h"
#include "yrLog.h"
#include "yrMBusAddress.h"
#include "yrMBusParser.h"
#include "yrMBusSocket.h"
#include "yrSocket.h"

namespace {

constexpr int kLogModule = 11;
constexpr int kMaxDatagramsPerReceive = 11;
constexpr uint64_t kReliableTimeoutMs = 10000;
// Counted from the first sending, not from the previous retransmission: a message sent at 0 falls
// due again after 250, 500 and 750 ms, and is then only waited for until kReliableTimeoutMs.
constexpr uint64_t kRetransmitAfterMs[] = {250, 500, 750};
constexpr size_t kMaxRetransmissions = sizeof(kRetransmitAfterMs) / sizeof(kRetransmitAfterMs[0]);
constexpr size_t kMaxMessageSize = 32266;
constexpr size_t kInitialPeerCapacity = 10;
// Every source that authenticates enters these tables; the bounds keep a flood of made-up sources from
// growing them without end.
constexpr size_t kMaxPeers = 1024;
constexpr size_t kMaxSeqNumbers = 1024;
constexpr uint32_t kFlushPauseMs = 100;

// A connection heard on the bus. mHeardMs decides who is forgotten when the table is full and who
// has been silent for too long in yrMBus_HeartBeat.
struct Peer {
  std::string mAddress;  // list content
  uint64_t mHeardMs;     // monotonic
};

uint64_t sRealNowMs(void*) { return yrClock_GetMonotonicMs(); }

// Splits the microseconds of the wall clock: 1500000 gives tv_sec 1 and tv_usec 500000.
struct timeval sWallNow()
{
  uint64_t theUs = yrClock_GetWallUs();
  struct timeval theTime;
  theTime.tv_sec = (time_t)(theUs / 1000000);
  theTime.tv_usec = (suseconds_t)(theUs % 1000000);
  return theTime;
}

}  // namespace

// Entry i of mCommandList, mArgList and mIndexList describes the same command, and only the first
// mCommandCount entries are in use.
struct yrMBusMessage {
  uint32_t mMagicNumber = kyrMBusMessage_MagicNumber;
  uint64_t mSendTimeMs = 0;  // monotonic: when queued, then when sent
  // Taken once, when the message is created, so a retransmission carries the same time stamp as
  // the first sending.
  struct timeval mComposedTime {};
  std::string mDestAddress;
  bool mfReliable = false;
  // Once set, no further command may be packed into the message, even if it would fit.
  bool mfComplete = false;
  uint32_t mSeqNum = 0;
  size_t mRetransmitCount = 0;
  // Estimate of the composed size, header included; yrMBus_QueueMessage keeps it at or below
  // kMaxMessageSize.
  size_t mMessageSize = 0;
  size_t mCommandCount = 0;
  std::string mCommandList[kyrMBus_MaxQueueLength];
  std::string mArgList[kyrMBus_MaxQueueLength];
  uint32_t mIndexList[kyrMBus_MaxQueueLength] = {};
};

// State of one connection. It owns its socket and its messages, while mUserData belongs to the
// caller and is only passed back to the handlers.
struct yrMBus {
  uint32_t mMagicNumber = kyrMBus_MagicNumber;
  yrMBusSocket* mMBusSocket = nullptr;
  void* mUserData = nullptr;
  std::string mAddress;     // own address words
  std::string mAddressPtr;  // "(...)"
  std::string mUniqueAddress;
  std::vector<Peer> mPeers;
  uint32_t mSeqNum = 0;
  // Sent from the front; only the message at the back can still take commands.
  std::deque<std::unique_ptr<yrMBusMessage>> mCommandQueue;
  // The one reliable message in flight. While it is set, yrMBus_Send leaves the queue alone.
  std::unique_ptr<yrMBusMessage> mWaitingAck;
  char mHashKey[23] = {};
  size_t mHashKeyLength = 0;
  uint64_t mLastHeartBeatMs = 0;
  bool mfReportAdminCommand = false;
  bool mfReceiveOwnMessages = false;
  yrMBus_CommandHandler mCommandHandler = nullptr;
  yrMBus_ErrorHandler mErrorHandler = nullptr;
  // Numbers the queued commands; mIndexSent follows it as they are first sent, which lets
  // sSendMessage assert that none is skipped or reordered.
  uint32_t mIndex = 0;
  uint32_t mIndexSent = 0;
  // Scratch space for the datagram being composed; sSendNow empties it, so one message must be
  // finished before the next is begun.
  std::string mInternalBuffer;
  // Last reliable sequence number of each source, as text, keyed by the source address in
  // parentheses.
  std::unordered_map<std::string, std::string> mSeqNumbers;
  uint64_t (*mNowMs)(void*) = sRealNowMs;
  void* mClockContext = nullptr;
  unsigned mLoseCount = 0;
  bool mfSocketInit = false;
};

namespace {

bool sValid(const yrMBus* aBus)
{
  yrAssert(aBus != nullptr && aBus->mMagicNumber == kyrMBus_MagicNumber);
  return aBus != nullptr && aBus->mMagicNumber == kyrMBus_MagicNumber;
}

// Time-outs and peer ages must come from here and not from yrClock directly, or a test clock would
// not govern them.
uint64_t sNow(const yrMBus* aBus) { return aBus->mNowMs(aBus->mClockContext); }

// The next sequence number; after 2^32 - 1 it wraps to 1, as 0 tells a caller that nothing was queued.
uint32_t sNextSeq(yrMBus* aBus)
{
  if (++aBus->mSeqNum == 0)
    ++aBus->mSeqNum;
  return aBus->mSeqNum;
}

void sReportError(yrMBus* aBus, uint32_t aSeq, int anError)
{
  yrAssert(aBus->mErrorHandler != NULL);
  if (aBus->mErrorHandler != nullptr)
    aBus->mErrorHandler(aBus->mUserData, (int)aSeq, anError);
}

// Signs and sends the composed message, then drops it.
void sSendNow(yrMBus* aBus)
{
  // Signing comes last because the header and all commands must already be in the buffer; the size
  // is read afterwards so that it is that of the signed datagram.
  yrMBusWire_Sign(aBus->mInternalBuffer, aBus->mHashKey, aBus->mHashKeyLength);
  int theSize = (int)aBus->mInternalBuffer.size();
  if (aBus->mLoseCount > 0) {
    // The caller is not told of the loss, so a reliable message goes on to wait for its
    // acknowledgement just as if the network had dropped it.
    aBus->mLoseCount--;
    yrLogDebug(kLogModule, "Sending: datagram lost on purpose (test)\n");
  } else if (yrMBusSocket_Send(aBus->mMBusSocket, aBus->mInternalBuffer.data(), theSize) != theSize) {
    // A failure is only logged. A reliable message is tried again by yrMBus_Retransmit; an
    // unreliable one is gone.
    yrLogError(kLogModule, "Error sending a message\n");
  }
  aBus->mInternalBuffer.clear();
}

// A message with no commands that acknowledges aSeq, or a single administrative command.
void sSendSimple(yrMBus* aBus, const char* aDest, int64_t anAckSeq, const char* aCommand)
{
  // Even an acknowledgement uses up a sequence number of its own. The number being acknowledged
  // travels separately in anAckSeq, where -1 means none; it is 64 bits wide so that every 32-bit
  // number fits beside -1.
  yrMBusWire_SetupHeader(aBus->mInternalBuffer, sNextSeq(aBus), sWallNow(), 'U', aBus->mAddress.c_str(), aDest,
                         anAckSeq);
  if (aCommand != nullptr)
    yrMBusWire_AddCommand(aBus->mInternalBuffer, aCommand, "");
  sSendNow(aBus);
}

// Composes and sends a queued message (first sending and retransmissions alike).
void sSendMessage(yrMBus* aBus, const yrMBusMessage& aMessage, bool afCheckIndexes)
{
  // A retransmission repeats the stored sequence number, which is how the receiver recognises it
  // as a duplicate.
  yrMBusWire_SetupHeader(aBus->mInternalBuffer, aMessage.mSeqNum, aMessage.mComposedTime,
                         aMessage.mfReliable ? 'R' : 'U', aBus->mAddress.c_str(), aMessage.mDestAddress.c_str(), -1);
  for (size_t i = 0; i < aMessage.mCommandCount; i++) {
    // Only the first sending advances mIndexSent. A retransmission passes false, as its indexes
    // were counted already and the assertion would fail.
    if (afCheckIndexes) {
      yrAssert(aBus->mIndexSent == (aMessage.mIndexList[i] - 1));
      aBus->mIndexSent = aMessage.mIndexList[i];
      yrLogDebug(kLogModule, "%s: %s(%.40s...) %s '%s'\n", "Sending", aMessage.mCommandList[i].c_str(),
                 aMessage.mArgList[i].c_str(), "to", aMessage.mDestAddress.c_str());
    }
    yrMBusWire_AddCommand(aBus->mInternalBuffer, aMessage.mCommandList[i].c_str(), aMessage.mArgList[i].c_str());
  }
  sSendNow(aBus);
}

// Tells yrMBus_Send whether a reliable destination names exactly one known peer, since a single
// acknowledgement settles the message.
size_t sCountMatchingPeers(const yrMBus* aBus, const char* aDest)
{
  size_t theCount = 0;
  for (const Peer& thePeer : aBus->mPeers)
    if (yrMBusAddress_Match(thePeer.mAddress.c_str(), aDest))
      theCount++;
  return theCount;
}

// Refreshes the time of a known peer or adds a new one. A peer counts as known when its stored
// address holds all the words of anAddress.
void sStorePeer(yrMBus* aBus, const char* anAddress)
{
  uint64_t theNow = sNow(aBus);
  for (Peer& thePeer : aBus->mPeers) {
    if (yrMBusAddress_Match(thePeer.mAddress.c_str(), anAddress)) {
      thePeer.mHeardMs = theNow;
      return;
    }
  }
  // A full table gives up the peer heard longest ago; among equal times the one stored first goes.
  if (aBus->mPeers.size() >= kMaxPeers) {
    size_t theOldest = 0;
    for (size_t i = 1; i < aBus->mPeers.size(); i++)
      if (aBus->mPeers[i].mHeardMs < aBus->mPeers[theOldest].mHeardMs)
        theOldest = i;
    yrLogWarning(kLogModule, "Peer table full: forgetting (%s)\n", aBus->mPeers[theOldest].mAddress.c_str());
    aBus->mPeers.erase(aBus->mPeers.begin() + (long)theOldest);
  }
  aBus->mPeers.push_back(Peer{anAddress, theNow});
}

// Removes every peer whose address holds all the words of anAddress, which may be more than one.
void sRemovePeers(yrMBus* aBus, const char* anAddress)
{
  // The index stays put after an erase because the next peer has moved into that place.
  for (size_t i = 0; i < aBus->mPeers.size();) {
    if (yrMBusAddress_Match(aBus->mPeers[i].mAddress.c_str(), anAddress))
      aBus->mPeers.erase(aBus->mPeers.begin() + (long)i);
    else
      i++;
  }
}

bool sIsAdminCommand(const char* aCommand)
{
  static const char* const kAdmin[] = {"mbus.bye", "mbus.hello", "mbus.ping", "mbus.pim"};
  for (const char* theName : kAdmin)
    if (strcmp(theName, aCommand) == 0)
      return true;
  return false;
}

// Reads numbers until the list ends or something other than a number comes. Only the number of the
// message in flight releases it; late or repeated acknowledgements are logged and change nothing.
void sHandleAcks(yrMBus* aBus, char* anAckList)
{
  std::unique_ptr<yrMBusParser, void (*)(yrMBusParser*)> theParser(yrMBusParser_New(anAckList),
                                                                  yrMBusParser_Delete);
  uint32_t theAck = 0;
  while (yrMBusParser_Int(theParser.get(), &theAck)) {
    if (aBus->mWaitingAck == nullptr) {
      yrLogDebug(kLogModule, "Receiving: got ACK %u but wasn't expecting it\n", theAck);
    } else if (aBus->mWaitingAck->mSeqNum == theAck) {
      yrLogDebug(kLogModule, "Receiving: got ACK %u\n", theAck);
      aBus->mWaitingAck.reset();
    } else {
      yrLogDebug(kLogModule, "Receiving: got ACK %u but wanted %u\n", theAck, aBus->mWaitingAck->mSeqNum);
    }
  }
}

// One received datagram (aData holds aLength bytes and a NUL after them).
void sHandleDatagram(yrMBus* aBus, char* aData, size_t aLength, bool& afPing, bool& afPim)
{
  // Nothing in the datagram is parsed, and no peer is stored, until the digest has been accepted
  // with this connection's key.
  switch (yrMBusWire_Authenticate(aData, aLength, aBus->mHashKey, aBus->mHashKeyLength)) {
    case kyrMBusWire_OK:
      break;
    case kyrMBusWire_TooShort:
      yrLogDebug(kLogModule, "Receiving: Authenticate message too short\n");
      return;
    case kyrMBusWire_BadDigest:
      yrLogDebug(kLogModule, "Receiving: failed to authenticate message\n");
      return;
    case kyrMBusWire_NoPreamble:
      yrLogDebug(kLogModule, "Receiving: message doesn't start with preamble\n");
      return;
    case kyrMBusWire_BadText:
      yrLogDebug(kLogModule, "Receiving: malformed datagram (NUL byte or oversize)\n");
      return;
  }
  char* theText = aData + kyrMBusWire_TextOffset;
  std::unique_ptr<yrMBusParser, void (*)(yrMBusParser*)> theParser(yrMBusParser_New(theText), yrMBusParser_Delete);
  yrMBusHeader theHeader{};
  // Indexed by the result of yrMBusWire_ParseHeader, so the entries must stay in the order of the
  // yrMBusHeaderField values. The first one is a placeholder, as success never gets here.
  static const char* const kHeaderFailures[] = {
      "",
      "Receiving: parser failed version (1): %.64s\n",
      "Receiving: parser failed version (2): %.64s\n",
      "Receiving: parser failed seq\n",
      "Receiving: parser failed time stamp\n",
      "Receiving: parser failed reliable\n",
      "Receiving: parser failed src\n",
      "Receiving: parser failed dst\n",
      "Receiving: parser failed ack\n",
  };
  yrMBusHeaderField theField = yrMBusWire_ParseHeader(theParser.get(), &theHeader);
  if (theField != kyrMBusHeader_OK) {
    yrLogDebug(kLogModule, kHeaderFailures[theField], theText);
    return;
  }
  // Done before the destination check, so that traffic meant for others also keeps its sender
  // alive in the table.
  sStorePeer(aBus, theHeader.mSource);
  if (!yrMBusAddress_Match(aBus->mAddress.c_str(), theHeader.mDest))
    return;
  // The unique word is enough to recognise our own datagrams coming back, as yrMBus_New puts it
  // into every address it builds.
  if (!aBus->mfReceiveOwnMessages && yrMBusAddress_Match(theHeader.mSource, aBus->mUniqueAddress.c_str()))
    return;

  sHandleAcks(aBus, theHeader.mAck);

  std::string theSource = std::string("(") + theHeader.mSource + ")";
  if (strcmp(theHeader.mReliable, "R") == 0) {
    yrLogDebug(kLogModule, "Receiving: received reliable msg %u, sending ACK\n", theHeader.mSeq);
    // Acknowledged before the duplicate check: a repeat suggests that the earlier acknowledgement
    // was lost, and without a new one the sender would go on until it reports a failure.
    sSendSimple(aBus, theSource.c_str(), theHeader.mSeq, nullptr);
    char theSeqText[16];
    // Number 42 becomes "(    42)". The longest 32-bit number has 10 digits, which with
    // parentheses and terminator takes 13 of the 16 bytes.
    snprintf(theSeqText, sizeof(theSeqText), "(%6u)", theHeader.mSeq);
    auto theEntry = aBus->mSeqNumbers.find(theSource);
    // Only the latest number is compared. That suffices for a sender like this one, which has a
    // single reliable message in flight at a time.
    if (theEntry != aBus->mSeqNumbers.end() && theEntry->second == theSeqText) {
      yrLogDebug(kLogModule, "Receiving: duplicate reliable message received (ignored)\n");
      return;
    }
    // Clearing the whole table keeps it bounded at the price that a retransmission arriving just
    // afterwards is handled as new. A source already listed only has its entry replaced, so it
    // needs no room.
    if (theEntry == aBus->mSeqNumbers.end() && aBus->mSeqNumbers.size() >= kMaxSeqNumbers)
      aBus->mSeqNumbers.clear();
    aBus->mSeqNumbers[theSource] = theSeqText;
  } else if (strcmp(theHeader.mReliable, "U") != 0) {
    yrLogDebug(kLogModule, "Receiving: message with invalid reliability field '%.16s' (ignored)\n",
               theHeader.mReliable);
  }

  char* theCommand = nullptr;
  char* theArgs = nullptr;
  while (yrMBusWire_NextCommand(theParser.get(), &theCommand, &theArgs)) {
    bool fAdmin = sIsAdminCommand(theCommand);
    if (strcmp(theCommand, "mbus.bye") == 0) {
      // Undoes the sStorePeer above, which has just recorded the sender of this very message.
      sRemovePeers(aBus, theSource.c_str());
    } else if (strcmp(theCommand, "mbus.hello") == 0) {
      sStorePeer(aBus, theHeader.mSource);
    } else if (strcmp(theCommand, "mbus.ping") == 0) {
      sStorePeer(aBus, theHeader.mSource);
      // Only noted here; yrMBus_Receive answers after its loop, so several pings read in one call
      // get one reply.
      afPing = true;
    } else if (strcmp(theCommand, "mbus.pim") == 0) {
      afPim = true;
    }
    if (!fAdmin || aBus->mfReportAdminCommand) {
      yrLogDebug(kLogModule, "%s: %s(%.40s...) %s '%s'\n", "Receiving", theCommand, theArgs, "from",
                 theSource.c_str());
      yrAssert(aBus->mCommandHandler != NULL);
      if (aBus->mCommandHandler != nullptr)
        aBus->mCommandHandler(aBus->mUserData, theSource.c_str(), theCommand, theArgs, theHeader.mDest);
    } else {
      yrLogDebug(kLogModule, "Receiving: admin message not passed to upper layer %s\n", theCommand);
    }
  }
  if (theCommand != nullptr)
    yrLogDebug(kLogModule, "Receiving: unable to parse MBUS command (cmd='%.64s', arg='%s')\n", theCommand, "");
}

}  // namespace

// Opens the socket, builds the own address and prepares the key. After the allocation each failure
// goes through yrMBus_Delete, which copes with a half-built bus.
yrMBus* yrMBus_New(yrMBus_CommandHandler aCommandHandler, yrMBus_ErrorHandler anErrorHandler, const char* aWords,
                   void* aUserData, const char* anIPAddress, const char* anIPGroup, uint16_t aPort)
{
  if (yrSocket_Init() != 0) {
    yrLogError(kLogModule, "Unable to initialize MBUS address\n");
    return nullptr;
  }
  yrMBus* theBus = new yrMBus();
  theBus->mfSocketInit = true;
  theBus->mUserData = aUserData;
  theBus->mCommandHandler = aCommandHandler;
  theBus->mErrorHandler = anErrorHandler;
  theBus->mMBusSocket = yrMBusSocket_New(anIPAddress, anIPGroup, aPort);
  if (!yrMBusSocket_IsValid(theBus->mMBusSocket)) {
    yrLogError(kLogModule, "Unable to initialize MBUS address\n");
    // mAddress is still empty here, so yrMBus_Delete sends no goodbye for a connection that never
    // joined.
    yrMBus_Delete(theBus);
    return nullptr;
  }

  char* theUnique = yrMBusAddress_NewUniqueWord(yrMBusSocket_GetIPAddress(theBus->mMBusSocket), yrHost_GetProcessID());
  theBus->mUniqueAddress = theUnique;
  free(theUnique);
  const char* theWords = aWords != nullptr ? aWords : "";
  // The unique word comes first, and a blank is added only when other words follow.
  theBus->mAddressPtr = "(" + theBus->mUniqueAddress + (*theWords != '\0' ? " " : "") + theWords + ")";
  // The parser writes terminators into its text, so it works on a copy and mAddressPtr stays
  // whole.
  std::string theCopy = theBus->mAddressPtr;
  std::unique_ptr<yrMBusParser, void (*)(yrMBusParser*)> theParser(yrMBusParser_New(&theCopy[0]),
                                                                  yrMBusParser_Delete);
  char* theList = nullptr;
  char* theRest = nullptr;
  // The words must form exactly one list. Given "a) (b", the list would end after "a" and the
  // symbol read next would find "(b)", so the address is refused.
  if (!yrMBusParser_List(theParser.get(), &theList) || yrMBusParser_Symbol(theParser.get(), &theRest)) {
    yrLogError(kLogModule, "Invalid MBUS address\n");
    yrMBus_Delete(theBus);
    return nullptr;
  }
  // theList points into theCopy, which dies with this function; the assignment copies the text.
  theBus->mAddress = theList;
  theBus->mPeers.reserve(kInitialPeerCapacity);
  yrMBus_SetupHashKey(theBus->mHashKey, sizeof(theBus->mHashKey));
  theBus->mHashKeyLength = strlen(theBus->mHashKey);
  theBus->mLastHeartBeatMs = sNow(theBus);
  return theBus;
}

void yrMBus_Delete(yrMBus* aBus)
{
  if (aBus == nullptr || !sValid(aBus))
    return;
  if (aBus->mfSocketInit)
    yrSocket_Uninit();
  // The goodbye goes out even while an acknowledgement is awaited, so that peers forget us at once.
  if (!aBus->mAddress.empty() && yrMBusSocket_IsValid(aBus->mMBusSocket))
    sSendSimple(aBus, "()", -1, "mbus.bye");
  yrMBusSocket_Delete(aBus->mMBusSocket);
  // Cleared before the memory is released, matching the number that sValid tests.
  aBus->mMagicNumber = 0;
  delete aBus;
}

// The arguments go into the message as the content of one list: a text that does not read back as one
// list would end it early and take the commands packed with it down too.
bool yrMBus_IsArgumentList(const char* anArgs)
{
  if (anArgs == nullptr)
    return true;
  // Wraps the text as it will be sent and parses it back. "1 (2)" is accepted; "a) (b" leaves
  // "(b)" over and is refused; an unclosed quote hides the final parenthesis, so no list is found.
  std::string theList = std::string("(") + anArgs + ")";
  yrMBusParser* theParser = yrMBusParser_New(&theList[0]);
  char* theContent = nullptr;
  char* theRest = nullptr;
  const bool fList = yrMBusParser_List(theParser, &theContent);
  const bool fMore = fList && yrMBusParser_Symbol(theParser, &theRest);
  yrMBusParser_Delete(theParser);
  return fList && !fMore;
}

// Adds the command to the last message when that one is open, has the same destination and has
// room; otherwise starts a new message. Commands packed together share one sequence number, so an
// error reported for it concerns all of them.
uint32_t yrMBus_QueueMessage(yrMBus* aBus, const char* aDest, const char* aCommand, const char* anArgs,
                             bool afReliable)
{
  if (!sValid(aBus) || aDest == nullptr || aCommand == nullptr)
    return 0;
  if (anArgs == nullptr)
    anArgs = "";
  if (!yrMBus_IsArgumentList(anArgs)) {
    yrLogError(kLogModule, "Command %.64s refused: its arguments are not one list\n", aCommand);
    return 0;
  }
  // Counts 4 bytes beyond the two texts for each command: "a.b" with "1 2" counts as 3 + 3 + 4 =
  // 10.
  size_t theCommandSize = strlen(aCommand) + strlen(anArgs) + 4;
  if (!aBus->mCommandQueue.empty()) {
    yrMBusMessage* theLast = aBus->mCommandQueue.back().get();
    yrAssert(theLast->mMagicNumber == kyrMBusMessage_MagicNumber);
    if (!theLast->mfComplete) {
      // The addresses are compared as sets of words, so "(a b)" and "(b a)" share a message.
      if (yrMBusAddress_Identical(theLast->mDestAddress.c_str(), aDest) &&
          theLast->mCommandCount < kyrMBus_MaxQueueLength && theLast->mMessageSize + theCommandSize <= kMaxMessageSize) {
        size_t i = theLast->mCommandCount++;
        // One reliable command makes the whole message reliable, since acknowledgements are given
        // per message.
        theLast->mfReliable = theLast->mfReliable || afReliable;
        theLast->mCommandList[i] = aCommand;
        theLast->mArgList[i] = anArgs;
        theLast->mIndexList[i] = ++aBus->mIndex;
        theLast->mMessageSize += theCommandSize;
        return theLast->mSeqNum;
      }
      // Closed for good, so that later commands cannot slip into it ahead of the one now being
      // queued.
      theLast->mfComplete = true;
    }
  }
  // The addresses and 64 further bytes are counted once, by the command that opens the message;
  // commands packed later add only their own size.
  size_t theSize = theCommandSize + strlen(aDest) + aBus->mAddress.size() + 64;
  if (theSize > kMaxMessageSize) {
    // It could never be sent: refuse it here rather than fail while composing.
    yrLogError(kLogModule, "Command %.64s too large for a message (%zu bytes)\n", aCommand, theSize);
    return 0;
  }
  std::unique_ptr<yrMBusMessage> theMessage(new yrMBusMessage());
  theMessage->mDestAddress = aDest;
  theMessage->mSeqNum = sNextSeq(aBus);
  theMessage->mfReliable = afReliable;
  theMessage->mCommandCount = 1;
  theMessage->mCommandList[0] = aCommand;
  theMessage->mArgList[0] = anArgs;
  theMessage->mIndexList[0] = ++aBus->mIndex;
  theMessage->mMessageSize = theSize;
  theMessage->mSendTimeMs = sNow(aBus);
  theMessage->mComposedTime = sWallNow();
  uint32_t theSeq = theMessage->mSeqNum;
  aBus->mCommandQueue.push_back(std::move(theMessage));
  return theSeq;
}

uint32_t yrMBus_QueueMessagef(yrMBus* aBus, const char* aDest, bool afReliable, const char* aCommand,
                              const char* aFormat, ...)
{
  // Holds kyrMBus_BufferSize characters and the terminator. vsnprintf answers the length the full
  // text would need, so a larger value reveals that the text was cut.
  std::vector<char> theArgs(kyrMBus_BufferSize + 1);
  va_list theList;
  va_start(theList, aFormat);
  int theLength = vsnprintf(theArgs.data(), theArgs.size(), aFormat, theList);
  va_end(theList);
  if (theLength < 0 || (size_t)theLength > kyrMBus_BufferSize) {
    // Cut arguments could break their quotes and lists: refuse them whole.
    yrLogError(kLogModule, "Arguments of %s too long (%d bytes)\n", aCommand != nullptr ? aCommand : "", theLength);
    return 0;
  }
  return yrMBus_QueueMessage(aBus, aDest, aCommand, theArgs.data(), afReliable);
}

// Takes at most one message off the queue. Call it again while it answers true; after false,
// either the queue is empty or an acknowledgement has to arrive first.
bool yrMBus_Send(yrMBus* aBus)
{
  if (!sValid(aBus) || aBus->mWaitingAck != nullptr || aBus->mCommandQueue.empty())
    return false;
  std::unique_ptr<yrMBusMessage> theMessage = std::move(aBus->mCommandQueue.front());
  aBus->mCommandQueue.pop_front();
  yrAssert(theMessage->mMagicNumber == kyrMBusMessage_MagicNumber);
  theMessage->mfComplete = true;
  if (theMessage->mfReliable) {
    // The peer table is only advisory: the errors are reported, but the message is sent and
    // awaited all the same.
    size_t theMatches = sCountMatchingPeers(aBus, theMessage->mDestAddress.c_str());
    if (theMatches == 0) {
      yrLogWarning(kLogModule, "Trying to send reliably to an unknown address\n");
      sReportError(aBus, theMessage->mSeqNum, kyrMBus_ErrorUnknownDest);
    }
    if (theMatches != 1) {
      yrLogWarning(kLogModule, "Trying to send reliably but address is not unique\n");
      sReportError(aBus, theMessage->mSeqNum, kyrMBus_ErrorDestNotUnique);
    }
  }
  sSendMessage(aBus, *theMessage, true);
  if (theMessage->mfReliable) {
    // Restarts the clock at the sending. Left at the time of queueing, the 10 s limit could run
    // out before the receiver had a chance to answer.
    theMessage->mSendTimeMs = sNow(aBus);
    aBus->mWaitingAck = std::move(theMessage);
    // False even with messages left in the queue, because none of them can go before the
    // acknowledgement.
    return false;
  }
  return !aBus->mCommandQueue.empty();
}

bool yrMBus_Receive(yrMBus* aBus)
{
  if (!sValid(aBus))
    return false;
  bool fAny = false;
  bool fPing = false;
  bool fPim = false;
  // One byte more than a message may hold: a datagram that fills the buffer is too long and is dropped.
  std::vector<char> theBuffer(kyrMBus_BufferSize + 1);
  // The cap lets a busy bus return control to the caller; what is left is read by the next call.
  for (int i = 0; i < kMaxDatagramsPerReceive; i++) {
    memset(theBuffer.data(), 0, theBuffer.size());
    // Receives at most kyrMBus_BufferSize bytes into the cleared buffer, so the last byte stays
    // NUL and the parser finds an end.
    int theLength = yrMBusSocket_Recv(aBus->mMBusSocket, theBuffer.data(), kyrMBus_BufferSize);
    if (theLength <= 0)
      break;
    fAny = true;
    sHandleDatagram(aBus, theBuffer.data(), (size_t)theLength, fPing, fPim);
  }
  // An interval of 0 makes yrMBus_HeartBeat send its "mbus.hello" at once.
  if (fPing)
    yrMBus_HeartBeat(aBus, 0);
  if (fPim)
    sSendSimple(aBus, "()", -1, "mbus.pam");
  return fAny;
}

// To be called regularly while an acknowledgement is awaited, since neither resending nor giving
// up happens by itself.
void yrMBus_Retransmit(yrMBus* aBus)
{
  if (!sValid(aBus) || aBus->mWaitingAck == nullptr)
    return;
  yrMBusMessage* theMessage = aBus->mWaitingAck.get();
  uint64_t theNow = sNow(aBus);
  // A clock that reads earlier than the sending counts as no time passed; the unsigned difference
  // would otherwise wrap to a huge value and fail the message.
  uint64_t theElapsed = theNow > theMessage->mSendTimeMs ? theNow - theMessage->mSendTimeMs : 0;
  if (theElapsed > kReliableTimeoutMs) {
    yrLogWarning(kLogModule, "Reliable MBUS message failed\n");
    // The number is copied and the message released before the handler runs, so the handler finds
    // the bus ready to send again.
    uint32_t theSeq = theMessage->mSeqNum;
    aBus->mWaitingAck.reset();
    sReportError(aBus, theSeq, kyrMBus_ErrorNoAck);
    return;
  }
  // The count is tested first because it also indexes the table. Each call resends at most once:
  // at 800 ms with a count of 0, three calls are needed to catch up.
  if (theMessage->mRetransmitCount < kMaxRetransmissions &&
      theElapsed > kRetransmitAfterMs[theMessage->mRetransmitCount]) {
    sSendMessage(aBus, *theMessage, false);
    theMessage->mRetransmitCount++;
  }
}

uint32_t yrMBus_HeartBeat(yrMBus* aBus, uint32_t anIntervalSeconds)
{
  if (!sValid(aBus))
    return anIntervalSeconds;
  uint64_t theNow = sNow(aBus);
  // Whole seconds: with an interval of 10 and 3400 ms elapsed this is 3, and the answer is 7.
  uint64_t theElapsedS = theNow > aBus->mLastHeartBeatMs ? (theNow - aBus->mLastHeartBeatMs) / 1000 : 0;
  if (theElapsedS < anIntervalSeconds)
    return (uint32_t)(anIntervalSeconds - theElapsedS);
  sSendSimple(aBus, "()", -1, "mbus.hello");
  aBus->mLastHeartBeatMs = theNow;
  uint64_t theLimitS = (uint64_t)anIntervalSeconds * 5;
  // Walking from the end lets an erase shift only peers already examined.
  for (size_t i = aBus->mPeers.size(); i-- > 0;) {
    const Peer& thePeer = aBus->mPeers[i];
    uint64_t theSilentS = theNow > thePeer.mHeardMs ? (theNow - thePeer.mHeardMs) / 1000 : 0;
    // With an interval of 10 the limit is 50: a peer silent for 50.9 s counts as 50 and stays, one
    // silent for 51 s goes.
    if (theSilentS > theLimitS) {
      yrLogDebug(kLogModule, "Remove dead entity (%s)\n", thePeer.mAddress.c_str());
      aBus->mPeers.erase(aBus->mPeers.begin() + (long)i);
    }
  }
  return anIntervalSeconds;
}

bool yrMBus_Flush(yrMBus* aBus, uint32_t aMs)
{
  if (!sValid(aBus))
    return false;
  yrLogDebug(kLogModule, "Flush: starting for %lu milliseconds\n", (unsigned long)aMs);
  // Bounded by the real clock and by a count, so that a stopped test clock cannot hold it forever.
  uint64_t theDeadline = yrClock_GetMonotonicMs() + aMs;
  // For 250 ms this is 3, so the loop makes at most four passes with three pauses between them.
  uint64_t theRounds = aMs / kFlushPauseMs + 1;
  for (uint64_t theRound = 0;; theRound++) {
    if (aBus->mWaitingAck != nullptr) {
      yrLogDebug(kLogModule, "Flush: waiting for an ack\n");
      if (yrMBus_Receive(aBus))
        yrLogDebug(kLogModule, "Flush: received an ack\n");
    }
    if (!yrMBus_IsAllSent(aBus)) {
      yrLogDebug(kLogModule, "Flush: sending a command\n");
      yrMBus_Send(aBus);
    }
    // Tested after sending and before sleeping, so an unreliable last message ends the flush
    // without a pause, and even aMs = 0 gets one pass.
    if (yrMBus_IsAllSent(aBus) || yrClock_GetMonotonicMs() >= theDeadline || theRound >= theRounds)
      break;
    yrClock_SleepMs(kFlushPauseMs);
  }
  bool fAllSent = yrMBus_IsAllSent(aBus);
  yrLogDebug(kLogModule, "Flush: finished: %sall sent\n", fAllSent ? "" : "not ");
  return fAllSent;
}

bool yrMBus_WaitingAck(const yrMBus* aBus) { return sValid(aBus) && aBus->mWaitingAck != nullptr; }

bool yrMBus_IsAllSent(const yrMBus* aBus)
{
  return sValid(aBus) && aBus->mWaitingAck == nullptr && aBus->mCommandQueue.empty();
}

int yrMBus_GetSocket(const yrMBus* aBus)
{
  return sValid(aBus) ? yrMBusSocket_GetSocket(aBus->mMBusSocket) : -1;
}

// The text belongs to the bus and lasts until yrMBus_Delete.
const char* yrMBus_GetAddress(const yrMBus* aBus) { return sValid(aBus) ? aBus->mAddress.c_str() : ""; }

void yrMBus_SetReportAdminCommand(yrMBus* aBus, bool afOn)
{
  if (sValid(aBus))
    aBus->mfReportAdminCommand = afOn;
}

void yrMBus_SetReceiveOwnMessages(yrMBus* aBus, bool afOn)
{
  if (sValid(aBus))
    aBus->mfReceiveOwnMessages = afOn;
}

size_t yrMBus_GetPeerCount(const yrMBus* aBus) { return sValid(aBus) ? aBus->mPeers.size() : 0; }

// The pointer leads into the peer table and must not be kept across calls that can change it, such
// as yrMBus_Receive or yrMBus_HeartBeat. Null past the end.
const char* yrMBus_GetPeer(const yrMBus* aBus, size_t anIndex)
{
  return sValid(aBus) && anIndex < aBus->mPeers.size() ? aBus->mPeers[anIndex].mAddress.c_str() : nullptr;
}

void yrMBus_SetClockForTest(yrMBus* aBus, uint64_t (*aNowMs)(void* aContext), void* aContext)
{
  if (!sValid(aBus))
    return;
  aBus->mNowMs = aNowMs != nullptr ? aNowMs : sRealNowMs;
  aBus->mClockContext = aContext;
  // Times already taken belong to the old clock.
  aBus->mLastHeartBeatMs = sNow(aBus);
}

// Replaces any count still left. Acknowledgements and heartbeats use it up as well, since they too
// go through sSendNow.
void yrMBus_LoseDatagramsForTest(yrMBus* aBus, unsigned aCount)
{
  if (sValid(aBus))
    aBus->mLoseCount = aCount;
}
