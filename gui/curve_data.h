// The waveform as Qwt series data, read in place from the display ring, with
// the page turns and the block-number bookkeeping that places events on the
// time axis. Main thread only; the single reader of the display ring.
#pragma once

#include "parameters/parameters.h"
#include "audio/callback_context.h"
#include "audio/ringbuffer.h"

#include <qwt_series_data.h>

#include <vector>

namespace classification {

class MCurveData : public QwtSeriesData<QPointF> {
 public:
  MCurveData(const CaptureKeys& capture, const DisplayKeys& shown);

  size_t size() const override { return static_cast<size_t>(valueCount); }
  QPointF sample(size_t i) const override;
  QRectF boundingRect() const override { return bounds; }

  // Takes in what arrived; turns the page when the newest pair reaches xMax.
  bool checkValues(RingBuffer* ring, double xMax, double xMin);
  float getTimeShift() const;
  float getCoordinate(int blockNumber) const;
  void updateBlockNumInfo(int k);
  bool validateBlockNum(int blockNumber) const;

  // With the writer's side of the overflow hand-over, the display drops to
  // the present when the ring overflowed (a stall, a burst of blocks) and
  // starts a fresh page at the block the writer resumed with.
  void setSync(DisplaySync* s) { sync = s; }
  // True once after the ring was emptied for a resynchronisation.
  bool takeResyncStart();
  // While the display waits for the writer to resume after emptying.
  bool resyncPending() const { return pendingResync; }
  // Events announced before the display's first block after the last resync.
  uint64_t releasedBeforeResync() const { return releasedBefore; }
  // Largest magnitude of the values on display between times t0 and t1; -1
  // when the display holds no value there.
  double peakBetween(double t0, double t1) const;
  // Time of the newest pair on display.
  double newestTime() const { return valueCount >= 2 ? timeOf(valueCount - 2) : xOrigin; }

  // How the detector judged each block (see BlockJudgement), read for the
  // threshold line and the "too quiet" hint; null: neither.
  void setJudgements(const BlockJudgement* judged, int count) {
    judgements = judged;
    judgementSlots = count;
  }
  // The threshold line over the blocks on display, as a step: the start and
  // end time of every block with the level its peak had to reach, at most
  // `ceiling` (a block judged against nothing stands at the ceiling).
  void thresholdSteps(std::vector<QPointF>& out, double ceiling) const;
  // What arrived since the last call: its length in seconds, the largest
  // power over the background among its blocks, and whether any of them was
  // above the threshold.
  struct Arrivals {
    double seconds = 0;
    double loudest = 0;
    bool crossed = false;
  };
  Arrivals takeArrivals();

  int getHalfSpanValues() const { return halfSpanValues; }
  int getValuesPerBlock() const { return valuesPerBlock; }
  int getBlockRange() const { return blockRange; }
  int getBlocksShown() const { return blocksShown; }
  int getFirstBlock() const { return firstBlock; }
  int getBlockOffset() const { return blockOffset; }
  double getXOrigin() const { return xOrigin; }
  float getHalfSpan() const { return halfSpan; }

 private:
  double timeOf(int64_t i) const {
    return static_cast<double>(i - (i % 2)) * decimation * 0.5 / sampleRate + xOrigin;
  }

  QRectF bounds{1.0, 1.0, -2.0, -2.0};
  const double* region1 = nullptr;
  const double* region2 = nullptr;
  int64_t region1Size = 0;
  int64_t region2Size = 0;
  int valueCount = 0;
  int halfSpanValues = 0;
  float halfSpan = 0.0f;
  double xOrigin = 0.0;
  int decimation = 1;
  int sampleRate = 1;
  int blockRange = 1;
  int firstBlock = 1;
  int blockOffset = 0;
  int blocksShown = 0;
  int valuesPerBlock = 2;
  int lastShift = 0;
  DisplaySync* sync = nullptr;
  bool pendingResync = false;
  bool resyncStarted = false;
  uint64_t releasedBefore = 0;

  const BlockJudgement* judgements = nullptr;
  int judgementSlots = 0;
  Arrivals arrived;
  void noteArrivals(int64_t firstValue, int64_t count);

  // The overflow hand-over; true while the display has nothing to show.
  bool followSync(RingBuffer* ring);
  void showNothing();
};

// One side of the threshold line (sign +1 above the axis, -1 below), as a
// series the plot draws; refresh() after the waveform took its values.
class MThresholdLine : public QwtSeriesData<QPointF> {
 public:
  MThresholdLine(const MCurveData* wave, double sign) : wave(wave), sign(sign) {}
  void refresh(double ceiling);
  size_t size() const override { return points.size(); }
  QPointF sample(size_t i) const override { return points[i]; }
  QRectF boundingRect() const override;

 private:
  const MCurveData* wave;
  double sign;
  std::vector<QPointF> points;
};

}  // namespace classification
