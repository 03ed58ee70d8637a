// A second, optional reader of the captured samples: the callback copies each
// block into a lock-free ring while the tap is armed, and the main thread
// drains it (for example to keep some seconds of the room's background).
// The display ring holds only min/max pairs and events only the loud parts,
// so neither can serve for that.
#pragma once

#include "audio/ringbuffer.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace classification {

class SampleTap {
 public:
  // Room for at least capacity samples (rounded up to a power of two).
  explicit SampleTap(int64_t capacity);
  SampleTap(const SampleTap&) = delete;
  SampleTap& operator=(const SampleTap&) = delete;

  // Reader side: arming drops what an earlier recording left behind.
  void arm();
  void disarm() { armed.store(false, std::memory_order_release); }
  bool isArmed() const { return armed.load(std::memory_order_acquire); }
  // Moves what has arrived to the end of out; returns the count.
  int64_t drain(std::vector<float>& out);
  // Samples the callback could not place because the reader fell behind.
  int64_t dropped() const { return droppedSamples.load(std::memory_order_relaxed); }

  // Writer side, inside the audio callback: no allocation, no lock.
  void write(const float* samples, int64_t count);

 private:
  std::vector<float> storage;
  RingBuffer ring{};
  std::atomic<bool> armed{false};
  std::atomic<int64_t> droppedSamples{0};
};

}  // namespace classification
