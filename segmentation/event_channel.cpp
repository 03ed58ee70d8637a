#include "segmentation/event_channel.h"

#include "segmentation/sync.h"

namespace classification {

MEventChannel::MEventChannel(RingBuffer* ring_, int nEvent_, int nBlock_, int blockRange_)
    : ring(ring_), nEvent(nEvent_), nBlock(nBlock_), blockRange(blockRange_), newEvent(0) {}

void MEventChannel::announce(int n) {
  SC_TSAN_RELEASE(&newEvent);
  newEvent.release(n);
}

std::unique_ptr<MEvent> MEventChannel::next(int waitMs) {
  if (waitMs < 0) newEvent.acquire();
  else if (!newEvent.tryAcquire(1, waitMs)) return nullptr;
  SC_TSAN_ACQUIRE(&newEvent);
  // A permit is a permit: the one taken here may be the wake-up's while the
  // event's stays for the next call; the counts agree either way.
  for (int w = wakeups.load(); w > 0;)
    if (wakeups.compare_exchange_weak(w, w - 1)) return nullptr;
  auto event = std::make_unique<MEvent>(nEvent, nBlock, ring);
#ifdef SC_DIAGNOSTICS
  const int64_t first = event->getFirstBlock();
  writeLine(diagnosticStream(), std::to_string(blockRange > 0 ? first % blockRange : first));
#endif
  return event;
}

void MEventChannel::wake() {
  wakeups.fetch_add(1);
  announce();
}

void MEventChannel::dropWakeups() {
  const int w = wakeups.exchange(0);
  if (w > 0) newEvent.acquire(w);
}

}  // namespace classification
