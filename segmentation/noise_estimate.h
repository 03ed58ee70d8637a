// The background noise of the block powers: a history of them, its median
// and robust spread (0.7413 x the interquartile range).
//
// The core estimates: the initial measurement (the later half of the
// first TimeInit of powers) and the smoothed update of the whole history.
// The project's additions, for where those would lock: a history that the
// update cannot follow is estimated afresh, and an estimate made on silence
// starts the measurement over (stage Silent) until a background is there.
#pragma once

#include "segmentation/ring_table.h"

#include <cstdint>

namespace classification {

class MNoiseEstimate {
 public:
  // Initial: the first measurement since start-up. Silent: measured again because the last
  // estimate was silence. Tracking: an estimate is there.
  enum class Stage { Initial, Silent, Tracking };
  // What an estimate did: nothing at all, no estimate for lack of powers, or
  // a new mean and spread.
  enum class Outcome { Unchanged, NoEstimate, Estimated };

  // silenceFloor: an estimate at or below it is silence (MinThresholdEnergy).
  void init(int historyBlocks, int initBlocks, float alpha, float q, float silenceFloor);

  void append(float power) { history.appendValues(&power); }
  Stage stage() const { return stage_; }
  // The initial (or repeated) measurement has its TimeInit of powers; a
  // history no longer than that ends it when it first wraps.
  bool measurementDue() const {
    return stage_ != Stage::Tracking && (history.getWriteIndex() >= initBlocks || history.getUpdateFlag());
  }
  // Back to the initial measurement with an empty history, as at start-up
  // (a new capture stream after a gap).
  void restart();
  // The history and estimate of another estimate made with the same
  // settings (a pipeline rebuilt on the same input); false, and nothing
  // changed, for other settings.
  bool adopt(const MNoiseEstimate& other);
  // After the measurement's estimate: tracking from the history's start.
  void endMeasurement();
  bool historyWrapped() const { return history.getUpdateFlag(); }
  void clearWrapped() { history.resetUpdateFlag(); }
  int historyLength() const { return history.getSizeBuffer(); }

  // The measurement's estimate, or (tracking) the smoothed update.
  Outcome estimate();
  // The whole history as the new background, without the old estimate's
  // weight.
  void estimateAfresh();
  // An estimate whose threshold or lower quartile is at or below the floor
  // was made on silence: the mean becomes the floor, the spread 0, and the
  // measurement starts over. True when it did. liveBlocks: the newest
  // blocks in a row that were not digital zeros; the measurement starts
  // with them.
  bool restartIfSilent(float threshold, int liveBlocks = 0);

  float mean() const { return mean_; }
  float spread() const { return spread_; }
  MRingBuffer& getHistory() { return history; }
  uint64_t freshEstimates() const { return fresh; }
  uint64_t silentRestarts() const { return restarts; }

 private:
  void estimateFrom(const float* sorted, int n);
  Outcome adoptSortedHistory();
  void keepLiveTail(int liveBlocks);

  MRingBuffer history;
  int initBlocks = 0;
  float alpha = 0.0f;
  float q = 0.0f;
  float silenceFloor = 0.0f;
  Stage stage_ = Stage::Initial;
  float mean_ = 0.0f;
  float spread_ = 0.0f;
  float lowerQuartile = 3.4028235e38f;  // of the values the last estimate was made from
  uint64_t fresh = 0;
  uint64_t restarts = 0;
  int sortedFrom = 0, sortedTo = 0;  // the range the last estimate sorted
};

}  // namespace classification
