// The event hand-over as the detector leaves it (an event ring and its
// channel, written by the test) and the classified events a worker hands on.
#pragma once

#include "processing/event_sink.h"
#include "segmentation/event_channel.h"
#include "segmentation/queue.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace sctest {

// Events of the test configuration: NEvent 10 blocks of NBlock 4.
class EventRing {
 public:
  static constexpr int kNEvent = 10, kNBlock = 4, kSamples = kNEvent * kNBlock;

  explicit EventRing(int64_t floats = 256) : storage(static_cast<size_t>(floats)) {
    classification::InitializeRingBuffer(&rb, 4, floats, storage.data());
  }
  // One event whose header and samples carry its number; false when full.
  bool write(int number) {
    if (classification::GetRingBufferWriteAvailable(&rb) < classification::kEventHeaderFloats + kSamples)
      return false;
    std::vector<float> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) samples[i] = sample(number, i);
    classification::writeFirstBlock(&rb, number);
    classification::WriteRingBuffer_fe(&rb, samples.data(), kSamples);
    return true;
  }
  // Writes and announces events 0 .. count-1 as room comes free.
  void produce(int count) {
    for (int i = 0; i < count;) {
      if (write(i)) {
        channel.announce();
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  }
  static float sample(int number, int i) { return std::sin(0.1f * (number + i)) + number * 1e-3f; }

  classification::RingBuffer rb;
  std::vector<float> storage;
  classification::MEventChannel channel{&rb, kNEvent, kNBlock};
};

// Up to n records from a classified queue, waiting at most limit for them.
inline std::vector<classification::ClassifiedRecord> takeEvents(
    classification::MQueue<classification::ClassifiedRecord>* queue, size_t n,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::vector<classification::ClassifiedRecord> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  classification::ClassifiedRecord e;
  while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
    if (queue->tryPop(e)) out.push_back(std::move(e));
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

}  // namespace sctest
