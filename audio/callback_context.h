// What the detector's capture callback keeps for the window: the display ring
// with its storage and the display decimation M, the ring's overflow
// hand-over, and the counters the window reads while the stream runs.
#pragma once

#include "audio/ringbuffer.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace classification {

// Hand-over between the audio thread (writer of the display ring) and the
// window (its reader) after the ring overflowed: the writer stops writing,
// the reader empties the ring, the writer starts again and tells which block
// the ring now begins with. Without this, what did not fit would be dropped
// in the middle of the stream and the display's block count would drift
// from the segmentation's for good.
struct DisplaySync {
  enum : int { kWriting = 0, kOverflowed = 1, kEmptied = 2 };
  std::atomic<int> state{kWriting};
  std::atomic<int> resumeBlock{0};           // block number of the first block after the gap
  std::atomic<uint64_t> releasedBefore{0};   // events announced before that block
  std::atomic<uint64_t> overflows{0};
};

// How the segmentation judged one block, for the window's threshold line and
// its "too quiet" hint. Written by the audio thread before the block's
// display values, so a reader that has the values sees these too.
struct BlockJudgement {
  // Where the block's largest magnitude had to reach for the block to count
  // as sound: the waveform pokes through the line exactly where the
  // segmentation's threshold was crossed. Infinite while nothing is compared.
  std::atomic<float> line{std::numeric_limits<float>::infinity()};
  // The block's power over the background estimate (0 without an estimate).
  std::atomic<float> overBackground{0.0f};
  // Whether its power was above the threshold.
  std::atomic<bool> crossed{false};
};
static_assert(std::atomic<float>::is_always_lock_free, "the audio thread must not lock");

struct CallbackContext {
  RingBuffer displayRing;
  double* displayStorage = nullptr;
  int decimation = 1;
  DisplaySync display;
  // One per display block number (modulo the display's range); null
  // without a display.
  BlockJudgement* judged = nullptr;
  int judgedSlots = 0;
  // Written by the audio thread with relaxed stores, read by the window.
  std::atomic<uint64_t> callbacks{0};       // blocks delivered to the segmentation
  std::atomic<uint64_t> inputOverflows{0};  // blocks PortAudio flagged as input overflow
  std::atomic<uint64_t> skippedEvents{0};   // events the full event ring had no room for
};

// Element count of the display ring for a display span and decimation.
int64_t displayRingSize(double dispInterval, int fs, int decimation);

// Writes one block's min/max reduction (count values) into the display ring,
// whole or not at all; on overflow starts the hand-over above. blockNumber
// and released describe this block, for the reader's resynchronisation.
// Audio thread; no allocation, lock or wait.
void writeDisplayBlock(CallbackContext* ctx, const float* block, int64_t count, int blockNumber,
                       uint64_t released);
// Publishes how the block with that display number was judged (power and
// threshold in the same units; n samples). Audio thread.
void writeJudgement(CallbackContext* ctx, const float* block, int n, int blockNumber, float power, float threshold,
                    float background);

}  // namespace classification
