/*
 * Lets the audio thread hand display values and per-block judgements to the window without
 * locking. writeDisplayBlock fills the display ring and plays the writer's side of the overflow
 * hand-over. writeJudgement stores, for one display block number, the threshold line, the level
 * over the background and whether the block crossed.
 */
#include "audio/callback_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace classification {

int64_t displayRingSize(double dispInterval, int fs, int decimation) {
  // Counts twice the samples of one second more than the display span, decimated, then rounds up
  // to a power of two in ringSizeFor. For example, 4 s, 48000 Hz and M 100 give
  // floor(5*2*48000/100) = 4800, which becomes 8192.
  return ringSizeFor(std::floor((dispInterval + 1) * 2 * fs / decimation));
}

void writeDisplayBlock(CallbackContext* ctx, const float* block, int64_t count, int blockNumber,
                       uint64_t released) {
  DisplaySync& sync = ctx->display;
  const int state = sync.state.load(std::memory_order_acquire);
  // Every block is dropped until the reader stores kEmptied.
  if (state == DisplaySync::kOverflowed) return;  // the reader has not emptied the ring yet
  if (GetRingBufferWriteAvailable(&ctx->displayRing) < count) {
    // Only the first block that fails to fit while writing counts an overflow. A block that fails
    // while the state is kEmptied is dropped without being counted.
    if (state == DisplaySync::kWriting) {
      sync.overflows.fetch_add(1, std::memory_order_relaxed);
      sync.state.store(DisplaySync::kOverflowed, std::memory_order_release);
    }
    return;
  }
  WriteRingBuffer_gui(&ctx->displayRing, block, count, ctx->decimation);
  // The first block to fit after the ring was emptied records its own number and the events
  // announced before it. The release store of kWriting comes last, so a reader that sees kWriting
  // also sees both values.
  if (state == DisplaySync::kEmptied) {
    sync.resumeBlock.store(blockNumber, std::memory_order_relaxed);
    sync.releasedBefore.store(released, std::memory_order_relaxed);
    sync.state.store(DisplaySync::kWriting, std::memory_order_release);
  }
}

void writeJudgement(CallbackContext* ctx, const float* block, int n, int blockNumber, float power, float threshold,
                    float background) {
  if (!ctx->judged || ctx->judgedSlots <= 0) return;
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(block[i]));
  float line = std::numeric_limits<float>::infinity();
  if (std::isfinite(threshold)) {
    // The block's peak scaled as its power would have to be scaled to reach
    // the threshold; a silent block has no shape, its RMS level stands in.
    line = power > 0.0f && peak > 0.0f ? peak * std::sqrt(threshold / power)
                                       : std::sqrt(std::max(0.0f, threshold) / static_cast<float>(n));
  }
  // The remainder is made non-negative so that negative block numbers still land in range; for
  // example, -1 with 8 slots maps to 7.
  BlockJudgement& slot = ctx->judged[((blockNumber % ctx->judgedSlots) + ctx->judgedSlots) % ctx->judgedSlots];
  slot.line.store(line, std::memory_order_relaxed);
  slot.overBackground.store(background > 0.0f ? power / background : 0.0f, std::memory_order_relaxed);
  slot.crossed.store(power > threshold, std::memory_order_relaxed);
}

}  // namespace classification
