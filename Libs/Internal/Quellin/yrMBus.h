// One connection to the message bus: commands are queued for destinations, packed into messages of up to
// five commands and sent as multicast datagrams. Reliable messages wait for an acknowledgement and are
// retransmitted; received datagrams are authenticated and parsed, reliable ones acknowledged, duplicates
// dropped, the peers heard kept in a table, the administrative commands ("mbus.hello", "mbus.bye",
// "mbus.ping", "mbus.pim") answered and every other command handed to the command handler.
// No thread and no lock inside: the user makes every call from one thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "yrMBusWire.h"

#define kyrMBus_MagicNumber 0x87654321u
#define kyrMBusMessage_MagicNumber 0x12345678u

// Error codes given to the error handler.
#define kyrMBus_ErrorNoAck 1
#define kyrMBus_ErrorUnknownDest 2
#define kyrMBus_ErrorDestNotUnique 3

typedef void (*yrMBus_CommandHandler)(void* aUserData, const char* aSource, const char* aCommand, const char* anArgs,
                                      const char* aDest);
typedef void (*yrMBus_ErrorHandler)(void* aUserData, int aSeq, int anError);

struct yrMBus;

// Null when the socket cannot be opened or the address words do not form an address.
yrMBus* yrMBus_New(yrMBus_CommandHandler aCommandHandler, yrMBus_ErrorHandler anErrorHandler, const char* aWords,
                   void* aUserData, const char* anIPAddress, const char* anIPGroup, uint16_t aPort);
// Says "mbus.bye" and frees everything; null allowed.
void yrMBus_Delete(yrMBus* aBus);

// Queues a command; answers the sequence number of the message that carries it (0 when refused because
// it could never fit in a message).
uint32_t yrMBus_QueueMessage(yrMBus* aBus, const char* aDest, const char* aCommand, const char* anArgs,
                             bool afReliable);
uint32_t yrMBus_QueueMessagef(yrMBus* aBus, const char* aDest, bool afReliable, const char* aCommand,
                              const char* aFormat, ...) __attribute__((format(printf, 5, 6)));

// Whether anArgs reads back as the content of one list (parentheses balanced outside quoted strings,
// nothing that ends the list early): only such arguments are queued.
bool yrMBus_IsArgumentList(const char* anArgs);

// Sends the head message; true while more messages are queued. Nothing is sent while an acknowledgement
// is awaited.
bool yrMBus_Send(yrMBus* aBus);
// Reads and handles up to 11 waiting datagrams; true when at least one came.
bool yrMBus_Receive(yrMBus* aBus);
// Retransmits the awaited reliable message when due, or fails it after 10 s.
void yrMBus_Retransmit(yrMBus* aBus);
// Sends "mbus.hello" when anInterval seconds have passed and drops peers silent for more than five
// intervals; answers the seconds until the next beat.
uint32_t yrMBus_HeartBeat(yrMBus* aBus, uint32_t anIntervalSeconds);
// Sends and waits for acknowledgements until all is sent or aMs milliseconds have passed.
bool yrMBus_Flush(yrMBus* aBus, uint32_t aMs);

bool yrMBus_WaitingAck(const yrMBus* aBus);
bool yrMBus_IsAllSent(const yrMBus* aBus);
int yrMBus_GetSocket(const yrMBus* aBus);
// The own address words (without parentheses); the first word is the connection's unique word.
const char* yrMBus_GetAddress(const yrMBus* aBus);
void yrMBus_SetReportAdminCommand(yrMBus* aBus, bool afOn);
void yrMBus_SetReceiveOwnMessages(yrMBus* aBus, bool afOn);

// Peers heard (tests and diagnostics).
size_t yrMBus_GetPeerCount(const yrMBus* aBus);
const char* yrMBus_GetPeer(const yrMBus* aBus, size_t anIndex);

// Tests: the monotonic clock in milliseconds used for time-outs, retransmissions and peer liveness (null
// restores the real one; set it before anything is queued or heard), and a number of outgoing datagrams
// to lose.
void yrMBus_SetClockForTest(yrMBus* aBus, uint64_t (*aNowMs)(void* aContext), void* aContext);
void yrMBus_LoseDatagramsForTest(yrMBus* aBus, unsigned aCount);
