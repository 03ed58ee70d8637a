#include "segmentation/detector_switch.h"

namespace classification {

int MDetectorSwitch::recordCallback(const void* input, void* output, unsigned long frameCount,
                                    const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                    void* userData) {
  MDetectorSwitch* s = static_cast<MDetectorSwitch*>(userData);
  // Only this thread moves current_ while a stream runs.
  MDetector* d = s->current_.load(std::memory_order_relaxed);
  MDetector* next = s->requested.load(std::memory_order_acquire);
  if (next != d && d->atRest()) {
    next->continueFrom(*d);
    // Release: every use of the old detector comes before this store.
    s->current_.store(next, std::memory_order_release);
    d = next;
  }
  return MDetector::recordCallback(input, output, frameCount, timeInfo, statusFlags, d);
}

void MDetectorSwitch::switchNow() {
  MDetector* d = current_.load(std::memory_order_relaxed);
  MDetector* next = requested.load(std::memory_order_acquire);
  if (next == d) return;
  if (d->atRest()) next->continueFrom(*d);
  else next->adoptBackground(*d);
  current_.store(next, std::memory_order_release);
}

}  // namespace classification
