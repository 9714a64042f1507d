/*
 * Turns each posted record into an answer or a deletion, on a thread that looks for its stop
 * request between waits.
 */
#include "KuvaroRequestLoop.h"

#include "yrQuery.h"

KuvaroRequestLoop::KuvaroRequestLoop(KuvaroRequestSource& aSource)
    : yrStoppableThread("KuvaroRequests"), mSource(aSource) {}

KuvaroRequestLoop::~KuvaroRequestLoop() { Stop(); }

int KuvaroRequestLoop::Start() { return Go(); }

void KuvaroRequestLoop::Stop() {
  // Cancel comes first: joining a thread not told to end would block.
  ThreadCancel();
  ThreadWaitTerminate();
}

void KuvaroRequestLoop::OnRun() {
  while (!TestExit()) {
    yrQuery* theQuery = mSource.WaitRequest(kTurnMs);
    if (theQuery == nullptr) continue;
    if (mSource.IsRequest(theQuery)) {
      theQuery->Done();  // answers the server and deletes the record
      ++mAnswered;
    } else {
      delete theQuery;
      ++mDropped;
    }
  }
}
