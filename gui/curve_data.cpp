/*
 * Shows the waveform as pages over the display ring, with two values per decimated step.
 * checkValues() takes what the ring holds and turns the page when the newest pair reaches the
 * right edge, by advancing the ring's read index. It also tracks the first shown block and the
 * offset into it, which getCoordinate() and validateBlockNum() use to place events. followSync()
 * runs first on each check: it drops the ring on an overflow and restarts at the writer's resume
 * block.
 */
#include "gui/curve_data.h"

#include "segmentation/segmentator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace classification {

MCurveData::MCurveData(const CaptureKeys& capture, const DisplayKeys& shown) {
  sampleRate = capture.fs;
  decimation = shown.m;
  const double dispInterval = shown.dispInterval;
  const float T = static_cast<float>(dispInterval);
  const int nBlock = capture.nBlock;
  const float fs = static_cast<float>(sampleRate), m = static_cast<float>(decimation);
  halfSpan = 0.5f * T;
  // Values in half the display span, rounded up to even so shifts keep pairs whole; e.g. a 2 s
  // span at 48000 Hz with m 100 gives floor(2*48000/100) = 960.
  halfSpanValues = static_cast<int>(std::floor(((halfSpan * fs) * 2.0f) / m));
  if (halfSpanValues % 2) ++halfSpanValues;
  valuesPerBlock = (nBlock / decimation) * 2;
  // The same range as the segmentation's counter, computed by the same code,
  // so that event block numbers and the display can never disagree.
  blockRange = computeBlockNumberRange(dispInterval, sampleRate, nBlock);
  const float shownValues = std::floor(((T * fs) * 2.0f) / m);
  // One block more than the shown values fill, since the first and last blocks may be partly
  // shown; e.g. 1920 values at 96 per block gives 21.
  blocksShown = static_cast<int>(static_cast<double>(std::ceil(shownValues / static_cast<float>(valuesPerBlock))) + 1.0);
}

QPointF MCurveData::sample(size_t i) const {
  const int64_t k = static_cast<int64_t>(i);
  const double y = k < region1Size ? region1[k] : region2[k - region1Size];
  return QPointF(timeOf(k), y);
}

void MCurveData::showNothing() {
  valueCount = 0;
  region1 = region2 = nullptr;
  region1Size = region2Size = 0;
  bounds = QRectF(1.0, 1.0, -2.0, -2.0);
}

bool MCurveData::followSync(RingBuffer* ring) {
  if (!sync) return false;
  const int state = sync->state.load(std::memory_order_acquire);
  if (state == DisplaySync::kOverflowed) {
    // The writer waits: everything in the ring is the past. Drop it all, as
    // a scope would, and let the writer go on.
    AdvanceRingBufferReadIndex(ring, GetRingBufferReadAvailable(ring));
    sync->state.store(DisplaySync::kEmptied, std::memory_order_release);
    // resyncStarted is reported once through takeResyncStart(); pendingResync keeps the display
    // empty until the writer leaves kEmptied.
    pendingResync = resyncStarted = true;
    showNothing();
    return true;
  }
  if (!pendingResync) return false;
  if (state == DisplaySync::kEmptied) {
    showNothing();
    return true;
  }
  // The writer resumed: the ring now begins with its resume block, on a
  // fresh page.
  pendingResync = false;
  // With no offset and no origin, the next page turn behaves as a first turn and sets the origin
  // to xMin again.
  firstBlock = sync->resumeBlock.load(std::memory_order_relaxed);
  releasedBefore = sync->releasedBefore.load(std::memory_order_relaxed);
  blockOffset = 0;
  xOrigin = 0.0;
  lastShift = 0;
  return false;
}

void MCurveData::noteArrivals(int64_t firstValue, int64_t count) {
  // Each value is half a decimated step, so count values last count*m/(2*fs) seconds; e.g. 960
  // values at m 100 and 48000 Hz is 1 s.
  arrived.seconds += static_cast<double>(count) * decimation / (2.0 * sampleRate);
  if (!judgements || judgementSlots <= 0) return;
  // Value index v lies in block firstBlock + (v + blockOffset) / valuesPerBlock.
  const int64_t from = (firstValue + blockOffset) / valuesPerBlock;
  const int64_t to = (firstValue + count - 1 + blockOffset) / valuesPerBlock;
  for (int64_t j = from; j <= to; ++j) {
    const int64_t b = (firstBlock + j) % judgementSlots;
    const double over = judgements[b].overBackground.load(std::memory_order_relaxed);
    arrived.loudest = std::max(arrived.loudest, over);
    arrived.crossed = arrived.crossed || judgements[b].crossed.load(std::memory_order_relaxed);
  }
}

MCurveData::Arrivals MCurveData::takeArrivals() { return std::exchange(arrived, Arrivals{}); }

void MCurveData::thresholdSteps(std::vector<QPointF>& out, double ceiling) const {
  out.clear();
  if (!judgements || judgementSlots <= 0 || valueCount < 2) return;
  // Counts every block any shown value touches, rounding up. The first block's start is clamped to
  // value 0 when blockOffset hides its beginning.
  const int64_t blocks = (valueCount + blockOffset + valuesPerBlock - 1) / valuesPerBlock;
  for (int64_t j = 0; j < blocks; ++j) {
    const int64_t b = (firstBlock + j) % judgementSlots;
    const double level = std::min<double>(ceiling, judgements[b].line.load(std::memory_order_relaxed));
    const int64_t startValue = std::max<int64_t>(0, j * valuesPerBlock - blockOffset);
    const int64_t endValue = (j + 1) * valuesPerBlock - blockOffset;
    out.emplace_back(timeOf(startValue), level);
    out.emplace_back(timeOf(endValue), level);
  }
}

QRectF MThresholdLine::boundingRect() const {
  if (points.empty()) return QRectF(1.0, 1.0, -2.0, -2.0);
  return qwtBoundingRect(*this);
}

void MThresholdLine::refresh(double ceiling) {
  wave->thresholdSteps(points, ceiling);
  for (QPointF& p : points) p.setY(sign * p.y());
}

bool MCurveData::takeResyncStart() {
  const bool started = resyncStarted;
  resyncStarted = false;
  return started;
}

double MCurveData::peakBetween(double t0, double t1) const {
  double peak = -1.0;
  for (int64_t i = 0; i < valueCount; ++i) {
    const double t = timeOf(i);
    if (t < t0 || t > t1) continue;
    const double y = i < region1Size ? region1[i] : region2[i - region1Size];
    peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

bool MCurveData::checkValues(RingBuffer* ring, double xMax, double xMin) {
  if (followSync(ring)) return false;
  int64_t n = GetRingBufferReadAvailable(ring);
  // Whole blocks come in; those after the ones on display are new.
  if (n > valueCount) noteArrivals(valueCount, n - valueCount);
  valueCount = static_cast<int>(n);
  const double tLast = static_cast<double>(n - 2) * decimation / (2.0 * sampleRate) + xOrigin;
  bool turned = false;
  // The first turn keeps all values and only moves the origin to xMin. Later turns drop about half
  // a span of the oldest values, rounded to even and clamped to what the ring holds. They then set
  // the origin so that the kept values move left by halfSpan on the axis.
  if (n >= 2 && tLast >= xMax) {
    turned = true;
    if (xOrigin == 0.0) {
      lastShift = halfSpanValues;
      xOrigin = xMin;
    } else {
      const double span = halfSpan;
      int shift = static_cast<int>(std::floor(2.0 * (span - (xOrigin - xMin)) * sampleRate / decimation + 2.0));
      if (shift % 2) --shift;
      if (shift > n) shift = static_cast<int>(n - n % 2);
      if (shift < 0) shift = 0;
      lastShift = shift;
      xOrigin = static_cast<double>(lastShift) * decimation / (2.0 * sampleRate) + xOrigin - span;
      AdvanceRingBufferReadIndex(ring, lastShift);
      n -= lastShift;
      valueCount = static_cast<int>(n);
      // The dropped values move the first block on; e.g. offset 50 plus shift 960 at 96 values per
      // block moves 10 blocks and leaves offset 50.
      updateBlockNumInfo(lastShift);
    }
  }
  void *d1 = nullptr, *d2 = nullptr;
  // The ring may wrap, giving two regions; sample() and peakBetween() index across them by
  // region1Size.
  GetRingBufferReadRegions(ring, n, &d1, &region1Size, &d2, &region2Size);
  region1 = static_cast<const double*>(d1);
  region2 = static_cast<const double*>(d2);

  if (n > 0) {
    double top = region1Size > 0 ? region1[0] : region2[0], bottom = top;
    auto scan = [&](const double* r, int64_t count) {
      for (int64_t i = 0; i < count; ++i) {
        if (r[i] > top) top = r[i];
        if (r[i] < bottom) bottom = r[i];
      }
    };
    scan(region1, region1Size);
    scan(region2, region2Size);
    const double right = timeOf(n - 2);
    bounds = QRectF(xOrigin, top, right - xOrigin, bottom - top);
  } else {
    bounds = QRectF(1.0, 1.0, -2.0, -2.0);
  }
  return turned;
}

float MCurveData::getTimeShift() const {
  return static_cast<float>(decimation) * static_cast<float>(lastShift) / static_cast<float>(2 * sampleRate);
}

void MCurveData::updateBlockNumInfo(int k) {
  const int t = blockOffset + k;
  firstBlock = (firstBlock + t / valuesPerBlock) % blockRange;
  blockOffset = t % valuesPerBlock;
}

float MCurveData::getCoordinate(int b) const {
  // d counts blocks forward from the first shown one, wrapped at blockRange. A first block partly
  // scrolled off is placed where the next block starts; e.g. offset 50 at 96 per block puts d 0 at
  // value 46.
  int d = b - firstBlock;
  if (b < firstBlock) d += blockRange;
  int v;
  if (blockOffset == 0) v = d * valuesPerBlock;
  else v = d > 0 ? d * valuesPerBlock - blockOffset : valuesPerBlock - blockOffset;
  const float t = static_cast<float>(v) * static_cast<float>(decimation) / static_cast<float>(2 * sampleRate);
  return static_cast<float>(static_cast<double>(t) + xOrigin);
}

bool MCurveData::validateBlockNum(int b) const {
  // True when b lies in firstBlock..firstBlock+blocksShown, counted modulo blockRange with both
  // ends included. e is the wrapped end, and firstBlock > e means the range wraps past blockRange.
  const int e = (firstBlock + blocksShown) % blockRange;
  if (e > b) return firstBlock > b ? (firstBlock > e) : (firstBlock + blocksShown >= b);
  return firstBlock <= b && firstBlock + blocksShown >= b;
}

}  // namespace classification
