#include "segmentation/noise_estimate.h"

#include <algorithm>
#include <cmath>

namespace classification {

namespace {

// Lower median, lower quartile and interquartile range of sorted v[0..n-1]
// (quartile positions rounded half up, counted from 1).
struct Quartiles {
  float median, lower, range;
};
Quartiles quartiles(const float* v, int n) {
  const int p1 = static_cast<int>((n + 1) * 0.25 + 0.5);
  const int p3 = static_cast<int>(3 * (n + 1) * 0.25 + 0.5);
  return {(n % 2) ? v[n / 2] : v[n / 2 - 1], v[p1 - 1], v[p3 - 1] - v[p1 - 1]};
}

}  // namespace

void MNoiseEstimate::init(int historyBlocks, int initBlocks_, float alpha_, float q_, float silenceFloor_) {
  history.initBuffer(historyBlocks, 1);
  initBlocks = initBlocks_;
  alpha = alpha_;
  q = q_;
  silenceFloor = silenceFloor_;
}

void MNoiseEstimate::restart() {
  stage_ = Stage::Initial;
  mean_ = spread_ = 0.0f;
  lowerQuartile = 3.4028235e38f;
  history.resetWriteIndex();
  history.resetUpdateFlag();
}

bool MNoiseEstimate::adopt(const MNoiseEstimate& other) {
  if (other.initBlocks != initBlocks || other.alpha != alpha || other.q != q || other.silenceFloor != silenceFloor ||
      !history.copyFrom(other.history))
    return false;
  stage_ = other.stage_;
  mean_ = other.mean_;
  spread_ = other.spread_;
  lowerQuartile = other.lowerQuartile;
  sortedFrom = other.sortedFrom;
  sortedTo = other.sortedTo;
  return true;
}

void MNoiseEstimate::endMeasurement() {
  stage_ = Stage::Tracking;
  history.resetWriteIndex();
  history.resetUpdateFlag();
}

void MNoiseEstimate::estimateFrom(const float* v, int n) {
  const Quartiles qs = quartiles(v, n);
  mean_ = qs.median;
  lowerQuartile = qs.lower;
  spread_ = static_cast<float>(static_cast<double>(qs.range) * 0.7413);
}

// ---- The core estimates ------------------------------------------------

MNoiseEstimate::Outcome MNoiseEstimate::estimate() {
  float* v = history.getStartPtr();
  if (stage_ != Stage::Tracking) {
    int w = history.getWriteIndex();
    if (w == 0 && history.getUpdateFlag()) w = history.getSizeBuffer();
    if (w <= 7) return Outcome::NoEstimate;
    // The later half of the initial powers.
    const int k = static_cast<int>(std::ceil(w * 0.5));
    history.sortBuffer(k, w - 1);
    sortedFrom = k;
    sortedTo = w;
    estimateFrom(v + k, w - k);
    return Outcome::Estimated;
  }
  const int size = history.getSizeBuffer();
  const float m0 = mean_, s0 = spread_;
  history.sortBuffer(0, size - 1);
  sortedFrom = 0;
  sortedTo = size;
  const float limit = m0 + q * s0;
  int n = size;
  if (size > 1) {
    // The smoothed update only ever moves towards values under the old
    // outlier limit, and by the weight (1 - alpha) per history. Where that
    // locks or crawls, the history is taken as the new background (see
    // adoptSortedHistory); on a steady background, even one busy with
    // sounds, that never happens.
    if (v[0] > limit) return adoptSortedHistory();
    for (int i = 1; i <= size - 2; ++i) {
      if (v[i] > limit) {
        n = i;
        if (4 * n < size) return adoptSortedHistory();
        if (n <= 3) return Outcome::Unchanged;
        break;
      }
    }
    if (v[size - 1] < m0) return adoptSortedHistory();
  }
  const Quartiles qs = quartiles(v, n);
  const float keep = 1 - alpha;
  mean_ = keep * qs.median + alpha * m0;
  lowerQuartile = qs.lower;
  const float oldPart = alpha * s0;
  spread_ = static_cast<float>(static_cast<double>(qs.range) * 0.7413 * static_cast<double>(keep) +
                               static_cast<double>(oldPart));
  return Outcome::Estimated;
}

// ---- The project's additions ------------------------------------------------

// A louder background (more than three quarters of the history above the
// outlier limit; the plain rule would change nothing at all once three or
// fewer values are below it) or a quieter one (all of it below the old
// median): the sorted history is estimated afresh.
MNoiseEstimate::Outcome MNoiseEstimate::adoptSortedHistory() {
  estimateFrom(history.getStartPtr(), history.getSizeBuffer());
  ++fresh;
  return Outcome::Estimated;
}

void MNoiseEstimate::estimateAfresh() {
  history.sortBuffer(0, history.getSizeBuffer() - 1);
  sortedFrom = 0;
  sortedTo = history.getSizeBuffer();
  adoptSortedHistory();
}

// A muted or unplugged input, digital zeros, sounds in between: any sound is
// an event in silence, so the threshold becomes the floor; but the noise is
// measured again as at start-up, every TimeInit, so that a background that
// sets in (the input unmuted) is taken within TimeInit instead of being one
// active run for a whole history. Without the 8 blocks an initial estimate
// needs there would be no way out, so short measurements never restart.
bool MNoiseEstimate::restartIfSilent(float threshold, int liveBlocks) {
  if (stage_ != Stage::Tracking || std::min(initBlocks, history.getSizeBuffer()) <= 7 ||
      (threshold > silenceFloor && lowerQuartile > silenceFloor))
    return false;
  stage_ = Stage::Silent;
  mean_ = silenceFloor;
  spread_ = 0.0f;
  history.resetWriteIndex();
  history.resetUpdateFlag();
  keepLiveTail(liveBlocks);
  ++restarts;
  return true;
}

// The input came alive after digital zeros within the window just refused:
// the measurement goes on from that block, as if listening began there.
// Started afresh instead, the next window could be taken mostly by the
// first sounds after the step, which would put the threshold over
// everything for seconds. The live blocks are the largest powers of the
// sorted range (the zeros sort first), so they move to the front.
void MNoiseEstimate::keepLiveTail(int liveBlocks) {
  if (liveBlocks <= 0 || liveBlocks >= sortedTo - sortedFrom) return;
  float* v = history.getStartPtr();
  std::copy(v + sortedTo - liveBlocks, v + sortedTo, v);
  history.setWriteIndex(liveBlocks);
}

}  // namespace classification
