#include "audio/sample_tap.h"

#include <cstddef>

namespace classification {

SampleTap::SampleTap(int64_t capacity) {
  const int64_t size = ringSizeFor(static_cast<double>(capacity > 1 ? capacity : 2));
  storage.assign(static_cast<std::size_t>(size), 0.0f);
  InitializeRingBuffer(&ring, sizeof(float), size, storage.data());
}

void SampleTap::arm() {
  // Only the read index moves here: a callback still finishing its last
  // block keeps its side of the ring to itself.
  AdvanceRingBufferReadIndex(&ring, GetRingBufferReadAvailable(&ring));
  droppedSamples.store(0, std::memory_order_relaxed);
  armed.store(true, std::memory_order_release);
}

void SampleTap::write(const float* samples, int64_t count) {
  if (!samples || !armed.load(std::memory_order_acquire)) return;
  const int64_t written = WriteRingBuffer_fe(&ring, samples, count);
  if (written < count) droppedSamples.fetch_add(count - written, std::memory_order_relaxed);
}

int64_t SampleTap::drain(std::vector<float>& out) {
  const int64_t n = GetRingBufferReadAvailable(&ring);
  if (n <= 0) return 0;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  ReadRingBuffer(&ring, out.data() + at, n);
  return n;
}

}  // namespace classification
