#include "audio/callback_context.h"

#include <cmath>

namespace classification {

int64_t displayRingSize(double dispInterval, int fs, int decimation) {
  return ringSizeFor(std::floor((dispInterval + 1) * 2 * fs / decimation));
}

void writeDisplayBlock(CallbackContext* ctx, const float* block, int64_t count, int blockNumber,
                       uint64_t released) {
  DisplaySync& sync = ctx->display;
  const int state = sync.state.load(std::memory_order_acquire);
  if (state == DisplaySync::kOverflowed) return;  // the reader has not emptied the ring yet
  if (GetRingBufferWriteAvailable(&ctx->displayRing) < count) {
    if (state == DisplaySync::kWriting) {
      sync.overflows.fetch_add(1, std::memory_order_relaxed);
      sync.state.store(DisplaySync::kOverflowed, std::memory_order_release);
    }
    return;
  }
  WriteRingBuffer_gui(&ctx->displayRing, block, count, ctx->decimation);
  if (state == DisplaySync::kEmptied) {
    sync.resumeBlock.store(blockNumber, std::memory_order_relaxed);
    sync.releasedBefore.store(released, std::memory_order_relaxed);
    sync.state.store(DisplaySync::kWriting, std::memory_order_release);
  }
}

}  // namespace classification
