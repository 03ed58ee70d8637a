// The hand-over of complete events from the event ring's one writer (the
// audio thread) to its one reader: a counting signal of the events announced
// and not yet taken. Every event ring has its own, so that several detectors
// in one process (a batch on several threads, tests) never take each other's
// events.
#pragma once

#include "audio/ringbuffer.h"
#include "segmentation/event.h"

#include <QSemaphore>

#include <atomic>
#include <memory>

namespace classification {

class MEventChannel {
 public:
  static constexpr int kForever = -1;

  // ring: the event ring holding a header and nEvent x nBlock samples per
  // event (not owned). blockRange: the display's block numbering, in which
  // a diagnostics build writes every event's first block as it is taken.
  MEventChannel(RingBuffer* ring, int nEvent, int nBlock, int blockRange = 0);
  MEventChannel(const MEventChannel&) = delete;
  MEventChannel& operator=(const MEventChannel&) = delete;

  // Writer: n more complete events are in the ring. Neither allocates nor
  // takes a lock (QSemaphore's release is a futex on Linux).
  void announce(int n = 1);
  // Reader: the next complete event, waiting up to waitMs milliseconds for
  // one (0: not at all, kForever: until there is one). Null when none came
  // in that time, or when wake() was called.
  std::unique_ptr<MEvent> next(int waitMs);
  // Makes the reader's next() (a waiting one, or else the next call) return
  // null once, without touching the ring.
  void wake();
  // Events announced and not yet taken, and wake-ups not yet seen.
  int pending() const { return newEvent.available(); }
  // Forgets wake-ups nobody saw; only while no reader runs.
  void dropWakeups();

 private:
  RingBuffer* ring;
  int nEvent;
  int nBlock;
  [[maybe_unused]] int blockRange;  // read by the diagnostic line only
  QSemaphore newEvent;
  std::atomic<int> wakeups{0};
};

}  // namespace classification
