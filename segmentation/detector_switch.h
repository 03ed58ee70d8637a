// The capture callback's one target while detectors come and go: a reload
// builds a new detector and the running stream is handed over to it without
// being closed, so that no block goes unheard.
//
//   MDetectorSwitch target(&first);
//   audio.initCallback(&MDetectorSwitch::recordCallback, &target);
//   target.handTo(&next);  // later, from the main thread
//   while (!target.handedOver()) wait a little;  // then `first` may go
//
// The switch is made by the callback itself, between two blocks, at the
// first block boundary where the current detector has no sound under way
// (MDetector::atRest): an event it has begun it completes, one that starts
// later is the new one's, so nothing is lost and nothing counted twice. The
// new detector goes on from the old one's state of the room
// (MDetector::continueFrom). Once the callback has switched it never
// touches the old detector again. No allocation, lock or wait in the
// callback.
#pragma once

#include "segmentation/detector.h"

#include <portaudio.h>

#include <atomic>

namespace classification {

class MDetectorSwitch {
 public:
  explicit MDetectorSwitch(MDetector* first) : current_(first), requested(first) {}
  MDetectorSwitch(const MDetectorSwitch&) = delete;
  MDetectorSwitch& operator=(const MDetectorSwitch&) = delete;

  // PortAudio stream callback; its user data is the switch. Takes up a
  // detector handed over once the current one is at rest, then passes the
  // block to MDetector::recordCallback of the one it goes to.
  static int recordCallback(const void* input, void* output, unsigned long frameCount,
                            const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                            void* userData);

  // From one controlling thread, one hand-over at a time (the next once
  // handedOver() or after switchNow()). The blocks go to next from the
  // first block boundary at which the current detector is at rest; returns
  // at once.
  void handTo(MDetector* next) { requested.store(next, std::memory_order_release); }
  // The callback has switched to the detector last handed over and has left
  // the previous one for good: that one may be stopped and destroyed.
  bool handedOver() const {
    return current_.load(std::memory_order_acquire) == requested.load(std::memory_order_relaxed);
  }
  // Makes the switch on the calling thread, only while no callback can run
  // (no stream, or it was closed). A sound the old detector had under way
  // is cut: the new one then takes only its background.
  void switchNow();
  // The detector the blocks go to (the previous one until handedOver()).
  MDetector* current() const { return current_.load(std::memory_order_acquire); }

 private:
  std::atomic<MDetector*> current_;
  std::atomic<MDetector*> requested;
};

}  // namespace classification
