// Embedded HTTP/1.1 server on the chain.
//
// Threads: the chain thread accepts, reads, parses and calls every sink; any thread may answer on a
// session, always under the session lock (ILibWebServerSession_Lock, re-entrant for its holder). No
// sink is called with the session lock held.
//
// Requests: when a request's header is complete the server calls the virtual directory whose name
// equals the first path segment, else the session's receive sink: once at once (done 1 when the
// whole request is there, else done 0 with the body bytes so far) and again as body bytes arrive,
// until done 1. The callee consumes bytes by moving *aBeginPointer; unconsumed bytes stay at the
// front of the buffer on the next call. After the done call the header and the body buffer stay
// untouched until the answer is complete; the next pipelined request is read only then.
//
// Answers: ILibWebServer_StreamHeader chooses the framing: the header's Content-Length if it has
// one; else chunked for an HTTP/1.1 request whose header is not marked doNotChunk; else the
// connection closes after the body. A HEAD request never gets body bytes: those handed over are dropped
// without a word, and its answer ends, as any other, with the header sent done or the last body call
// (an empty one will do); the next request on the connection is read only then. Results of the send
// functions: 0 written, 1 queued (the send-OK sink runs on the chain thread once the queue drained),
// negative when the connection is gone (what was handed over is freed as its ownership says, and
// the disconnect sink runs, once, on the chain thread).
//
// Sessions are reference counted: the server holds one while the connection lives; ILibWebServer_
// AddRef keeps the session's memory for a late answer after the peer has gone.
//
// Connections at the limit: while mMaxSessions sessions are open, a new connection is accepted in the
// place of the session that has waited longest with nothing in progress, once it has waited a second: first
// one kept alive between requests, then one whose request header is still incomplete (or not begun).
// Until a place is free, new connections wait in the listening socket's backlog (not accepted, not
// reset), and every answer begun meanwhile ends its connection ("Connection: close") so that they get
// their turn. Refusals and such closes are logged at most once a second, each line saying how many it
// stands for. Sockets are watched through epoll: their numbers are not bound by select's set.
//
// Media answers: an answer that holds a file and a pipe besides its connection first takes a media place
// (ILibWebServerSession_TakeMediaPlace), given back once it is sent or its connection ends. There are
// mMaxSessions places, fewer when the process's descriptors cannot hold that many (the soft descriptor
// limit is raised to the hard one at creation; the log says the bound). At the bound, the answer whose client
// has read nothing for longest (5 s at least) gives way: its connection is closed. While media answers are
// held, up to 32 connections beyond mMaxSessions are taken, so that the requests that hold no place
// (descriptions, Browse, events, pages) never wait behind them.
//
// Sinks and their user values: the chain thread reads a sink and its user value under the session
// lock and calls it after releasing the lock (so that the sink may take its own locks, then the
// session lock). A call may therefore be under way, or about to start, while another thread clears
// or replaces the sink: clearing stops later calls only. An owner that frees what a sink's user
// value points to from a thread other than the chain thread must, after clearing the sink:
//   1. release the session lock and every lock its sinks take,
//   2. call ILibWebServerSession_WaitForSinkCalls while still holding a session reference,
//   3. only then free the user value (and release its reference).
// On the chain thread (inside a sink) clearing is enough: no other call can be under way.
// The setters themselves cannot wait: they run under the session lock, which a running sink may be
// waiting for.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ILibChain.h"
#include "ILibPacket.h"

struct UPnPHook;
class UPnPPresentation;
class yrSocketPolicy;

struct ILibWebServer;
typedef struct ILibWebServer ILibWebServer;
struct ILibWebServer_Session;
typedef struct ILibWebServer_Session ILibWebServer_Session;

// Send results.
enum {
  ILibWebServer_SEND_OK = 0,
  ILibWebServer_SEND_QUEUED = 1,
  ILibWebServer_SEND_FAILED = -2,     // the connection broke during this send
  ILibWebServer_SEND_ON_CLOSED = -4,  // the connection was already gone
};

// Buffer ownership of the body send functions.
enum ILibWebServer_MemoryOwnership {
  ILibWebServer_MemoryOwnership_CHAIN = 0,   // the server frees the buffer with free(), also on failure
  ILibWebServer_MemoryOwnership_STATIC = 1,  // never freed; must stay valid until sent
  ILibWebServer_MemoryOwnership_USER = 2,    // lent for the call; the server copies what it keeps
};

// A new connection (chain thread). Set the receive sink and user data here, under the session lock.
typedef void (*ILibWebServer_OnSession)(ILibWebServer_Session* aSession, void* aUser);
// Request data for a session without virtual directory (see above). anInterrupted: the connection
// ended before the request was complete (done 0, the request is lost).
typedef void (*ILibWebServer_Session_OnReceive)(ILibWebServer_Session* aSession, int anInterrupted,
                                                struct packetheader* aHeader, char* aBody, int* aBeginPointer,
                                                int anEndPointer, int afDone, void* aUser);
// Request data for a virtual directory (same calls as above).
typedef void (*ILibWebServer_VirtualDirectory)(ILibWebServer_Session* aSession, struct packetheader* aHeader,
                                               char* aBody, int* aBeginPointer, int anEndPointer, int afDone,
                                               void* aUser1, void* aUser2);
// Send-OK and disconnect sinks (chain thread, no session lock held).
typedef void (*ILibWebServer_Session_OnEvent)(ILibWebServer_Session* aSession, void* aUser);
// Presentation requests: 0 when answered.
typedef int (*ILibWebServer_PresentationCallback)(ILibWebServer_Session* aSession, struct packetheader* aHeader,
                                                  const char* aDirective);
// Session life-time callback (chain thread).
typedef void (*ILibWebServer_Session_OnLifeTime)(ILibWebServer_Session* aSession);
// Whether the server answers requests for that host (ILibHTTP_ParseHost): non-zero when it does. Called on
// the chain thread with the session lock held, once a request's header is complete and before it is routed;
// it must take no other lock and not wait.
typedef int (*ILibWebServer_HostCheck)(ILibWebServer_Session* aSession, const struct ILibHTTPHost* aHost,
                                       void* aUser);

struct ILibWebServerConfig {
  char* mUserAgent;  // "Server" header text (owned by the configuration)
  yrSocketPolicy* mSocketPolicy;  // not used by the server itself; kept for the device
  struct UPnPHook* mUPnPHook;
  UPnPPresentation* mPresentationModule;
  ILibWebServer_PresentationCallback mPresentationCallback;
  uint16_t mPortNumber;       // 0: any free port
  uint32_t mListenAddress;    // network order; 0: all interfaces
  uint32_t mMaxSessions;      // connections served at once, and media answers; 0: 256 (see "Connections at the limit")
  uint32_t mIdleTimeoutSeconds;     // keep-alive connection without a request; 0: 30
  uint32_t mRequestTimeoutSeconds;  // a started request without progress, or a header still incomplete; 0: 30
  uint32_t mMaxHeaderSize;    // request line and fields; 0: 16384
  uint32_t mMaxBodyBuffer;    // unconsumed body bytes kept for a callee; 0: 4 MiB
};

ILibWebServer* ILibWebServer_Create(ILibBaseChain* aChain, const struct ILibWebServerConfig* aConfig,
                                    ILibWebServer_OnSession aSessionSink, void* aUser);
unsigned short ILibWebServer_GetPortNumber(ILibWebServer* aServer);
void ILibWebServer_SetTag(ILibWebServer* aServer, void* aTag);
void* ILibWebServer_GetTag(ILibWebServer* aServer);
// 0 when registered; the name may be given with or without a leading '/'.
int ILibWebServer_RegisterVirtualDirectory(ILibWebServer* aServer, const char* aName, int aNameLength,
                                           ILibWebServer_VirtualDirectory aCallback, void* aUser1, void* aUser2);
int ILibWebServer_UnRegisterVirtualDirectory(ILibWebServer* aServer, const char* aName, int aNameLength);
// With a host check, a request whose Host names a host the check refuses, or no host (a value that is
// none, two Host fields), is answered 400 before it is routed (virtual directories and the receive sink
// alike, before any body is read) and its connection closes; the log says so at most once a second. A
// request without a Host field, or with an empty one, names no host and is served. Set it before the chain
// runs; null serves every host.
void ILibWebServer_SetHostCheck(ILibWebServer* aServer, ILibWebServer_HostCheck aCheck, void* aUser);
int ILibWebServer_GetSessionCount(ILibWebServer* aServer);
// Media answers that may be under way at once (see "Media answers" above).
size_t ILibWebServer_GetMaxMediaAnswers(ILibWebServer* aServer);

// Session references (any thread).
void ILibWebServer_AddRef(ILibWebServer_Session* aSession);
void ILibWebServer_Release(ILibWebServer_Session* aSession);

// Session lock (re-entrant).
void ILibWebServerSession_Lock(ILibWebServer_Session* aSession);
void ILibWebServerSession_Unlock(ILibWebServer_Session* aSession);

// Everything below: call with the session lock held (the functions take it too).
void ILibWebServerSession_SetReceiveSink(ILibWebServer_Session* aSession, ILibWebServer_Session_OnReceive aSink,
                                         void* aUser);
// Routes the rest of the current request (and no later one) to aCallback.
void ILibWebServerSession_SetVirtualDirectoryHandler(ILibWebServer_Session* aSession,
                                                     ILibWebServer_VirtualDirectory aCallback, void* aUser1,
                                                     void* aUser2);
void ILibWebServerSession_SetOnSendOKSink(ILibWebServer_Session* aSession, ILibWebServer_Session_OnEvent aSink,
                                          void* aUser);
void ILibWebServerSession_SetOnDisconnectSink(ILibWebServer_Session* aSession, ILibWebServer_Session_OnEvent aSink,
                                              void* aUser);
// User data slots 0..7.
#define ILibWebServer_UserDataSlots 8
void ILibWebServerSession_SetUserData(ILibWebServer_Session* aSession, int aSlot, void* aValue);
void* ILibWebServerSession_GetUserData(ILibWebServer_Session* aSession, int aSlot);

void* ILibWebServerSession_GetTag(ILibWebServer_Session* aSession);
struct UPnPHook* ILibWebServerSession_GetUPnPHook(ILibWebServer_Session* aSession);
ILibWebServer_PresentationCallback ILibWebServerSession_GetPresentationCallback(ILibWebServer_Session* aSession);
UPnPPresentation* ILibWebServerSession_GetPresentationModule(ILibWebServer_Session* aSession);
const char* ILibWebServerSession_GetServerUserAgent(ILibWebServer_Session* aSession);
// The current request's header (owned by the session; mutable, e.g. doNotChunk), or null.
struct packetheader* ILibWebServerSession_GetHeader(ILibWebServer_Session* aSession);
// A copy of the current request's header that the caller owns (ILibDestructPacket), or null.
struct packetheader* ILibWebServerSession_StealLastHeaders(ILibWebServer_Session* aSession);
// The current request's User-Agent value (owned by the session), or null.
const char* ILibWebServerSession_GetUserAgent(ILibWebServer_Session* aSession);
int ILibWebServerSession_GetSocket(ILibWebServer_Session* aSession);
uint32_t ILibWebServerSession_GetLocalInterface(ILibWebServer_Session* aSession);   // network order
uint32_t ILibWebServerSession_GetRemoteInterface(ILibWebServer_Session* aSession);  // network order
unsigned short ILibWebServerSession_GetLocalPort(ILibWebServer_Session* aSession);
unsigned short ILibWebServerSession_GetRemotePort(ILibWebServer_Session* aSession);
// 0 and six bytes in aMAC when the peer's hardware address is known; -1 otherwise (aMAC zeroed).
int ILibWebServerSession_GetPeerMAC(ILibWebServer_Session* aSession, unsigned char* aMAC, int aLength);
// Non-zero while the connection lives.
int ILibWebServerSession_IsConnected(ILibWebServer_Session* aSession);
// Runs aCallback(session) on the chain thread after aMilliseconds; the session is kept referenced
// until then (dropped entries just release it).
void ILibWebServerSession_AddLifeTime(ILibWebServer_Session* aSession, unsigned aMilliseconds,
                                      ILibWebServer_Session_OnLifeTime aCallback);
void ILibWebServer_SetSendBufferSize(ILibWebServer_Session* aSession, int aSize);
// For the current answer, bytes written to the session that the connection has not sent yet are held
// to about aSize: a send takes no more once that many wait, and the session is writable again below
// half of it. What the send buffer holds beyond it is what is on its way. 0 or less: the system's
// default (no limit), which the next request also starts with.
void ILibWebServer_SetUnsentLimit(ILibWebServer_Session* aSession, int aSize);
void ILibWebServer_SetQOSPriority(ILibWebServer_Session* aSession, int aPriority);
// Pause holds the session both ways until Resume: queued answer bytes are not written (sends go on
// queuing and return 1; the send-OK sink waits), the socket is not read (no body bytes are delivered)
// and no request time-out runs. Any thread; the lock is taken inside.
void ILibWebServer_Pause(ILibWebServer_Session* aSession);
void ILibWebServer_Resume(ILibWebServer_Session* aSession);
// Cork holds what is written to the session (header included) in its queue, without a send, until
// Uncork or the answer's last bytes (afDone): a header and the first block of an answer leave in one
// send instead of one each. Uncork writes what was held and answers like ILibWebServer_StreamBody.
// Any thread; the lock is taken inside.
void ILibWebServer_Cork(ILibWebServer_Session* aSession);
int ILibWebServer_Uncork(ILibWebServer_Session* aSession);
// Chain thread (a virtual directory's call), before a media answer opens anything: 0 when the session holds
// a media place for its answer (made, at the bound, by closing the answer stalled longest); -1 when none
// can be made now, and then the request has been answered "503 Service Unavailable" with Retry-After (the
// seconds until one may be made) and its connection closes.
int ILibWebServerSession_TakeMediaPlace(ILibWebServer_Session* aSession);
// Ends the connection now, from any thread (the lock is taken inside), also from a sink: what is
// still queued is dropped (and freed as its ownership says), later sends return
// ILibWebServer_SEND_ON_CLOSED, and the chain closes the socket on its next turn and runs the
// disconnect sink, once, as for a lost connection. The session's memory stays as long as it is
// referenced. A second call, or a call after the connection is gone, does nothing.
void ILibWebServerSession_Close(ILibWebServer_Session* aSession);
// Returns once no sink call of this session is under way (see the rule at the top). Call it without
// the session lock and without any lock a sink takes, holding a session reference. Inside a sink it
// returns at once.
void ILibWebServerSession_WaitForSinkCalls(ILibWebServer_Session* aSession);

// A response header with "Server", "Date", a content type when a body follows, and "Content-Length"
// for aContentLength >= 0 (-1: no length, the body will be chunked or close-delimited; with aNoBody
// set, "Content-Length: 0").
struct packetheader* ILibHTTP_CreateResponsePacketHeader(ILibWebServer_Session* aSession, int aStatusCode,
                                                         const char* aReason, int64_t aContentLength, int aNoBody);
// Takes aHeader in every case. afDone: the answer has no body.
int ILibWebServer_StreamHeader(ILibWebServer_Session* aSession, struct packetheader* aHeader, int afDone = 0);
int ILibWebServer_StreamBody(ILibWebServer_Session* aSession, char* aBuffer, int aLength, int anOwnership,
                             int afDone);
// The answer's pipe: its read end is the session's from this call on, whatever the result, and the server
// closes it, once: when the answer has been sent, else (the connection ended first) when the session's last
// reference goes, so that the caller, who keeps the write end and a reference while it fills the pipe,
// is through with it. One pipe an answer. 0, or a negative result (the read end closed already).
int ILibWebServer_SetAnswerPipe(ILibWebServer_Session* aSession, int aPipe);
// Body bytes waiting in the answer's pipe: the next aLength bytes, framed as ILibWebServer_StreamBody
// frames them. The bytes must be in the pipe already (moved there from their file by the caller's
// thread), so that sending them never waits on a disk: what the socket takes goes from the pipe without a
// copy (splice), now or later. Same results.
int ILibWebServer_StreamPipe(ILibWebServer_Session* aSession, int aLength, int afDone);
// Raw bytes without framing; afDone ends the answer.
int ILibWebServer_Send_Raw(ILibWebServer_Session* aSession, char* aBuffer, int aLength, int anOwnership,
                           int afDone);
// Error answers. Before the header: a complete answer, afClose closing the connection afterwards. Once
// a header has gone out, nothing more is written: the answer under way is cut short (what was handed
// over still goes out, then the connection closes, leaving the body short of its length or without its
// last chunk) and the result is ILibWebServer_SEND_OK.
// A header-only answer ("Content-Length: 0").
int ILibWebServerSession_HeaderResponse(ILibWebServer_Session* aSession, int aStatusCode, const char* aText,
                                        int afClose);
// An answer with a short HTML body naming the error.
int ILibWebServer_ReturnHTTPError(ILibWebServer_Session* aSession, int aStatusCode, const char* aText,
                                  int afClose = 0);
// "HTTP/1.1 100 Continue", only when the request asked for it ("Expect: 100-continue"), at most once
// per request and before the answer. Returns 0 or a negative send result.
int ILibWebServer_SendContinue(ILibWebServer_Session* aSession);
