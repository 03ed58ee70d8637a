// Cuts the capture stream into events of NEvent blocks: block power against an
// adaptive noise estimate, onset search, and the event ring. Runs inside the
// audio callback; nothing here allocates, locks or blocks after construction.
//
// The rule as the system has it since its first version sits in the
// core entry points (recordCallback, segmentize, testActivity,
// calculateNoiseParam, getMinPoint); the project's own additions (optional
// keys, and the cases where the plain rule locks) are separate private
// functions, each called from one place, listed apart below.
#pragma once

#include "parameters/config.h"
#include "audio/callback_context.h"
#include "audio/ringbuffer.h"
#include "segmentation/noise_estimate.h"
#include "segmentation/ring_table.h"

#include <portaudio.h>

#include <cstdint>

namespace classification {

// Blocks in the block-number range: trunc(2 x DispInterval x Fs / NBlock).
int computeBlockNumberRange(double dispInterval, int fs, int nBlock);

class MSegmentator {
 public:
  // Throws ConfigError for missing keys or values outside their limits.
  MSegmentator(XmlNode* userRoot, XmlNode* systemRoot);
  ~MSegmentator();
  MSegmentator(const MSegmentator&) = delete;
  MSegmentator& operator=(const MSegmentator&) = delete;

  RingBuffer* getRingBuffer() { return &eventRing; }
  int getNEvent() const { return eventBlocks; }
  int getNBlock() const { return blockLength; }
  int getSampleRate() const { return sampleRate; }
  int getBlockNumberRange() const { return blockNumberRange; }
  int getOnsetLength() const { return onsetLength; }

  // PortAudio stream callback; userData is a CallbackContext (its display
  // ring is skipped when it has no storage). Returns 0. MDetector runs it.
  static int recordCallback(const void* input, void* output, unsigned long frameCount,
                            const PaStreamCallbackTimeInfo* timeInfo,
                            PaStreamCallbackFlags statusFlags, void* userData);

  // A new capture stream after a gap (the device came back): the noise is
  // measured afresh as at start-up; block numbers and counters go on. Not
  // concurrently with the callback (call it before the new stream starts).
  void restartNoiseEstimate();
  // A segmentation rebuilt on the same input (the documents read again)
  // takes over the background another one has settled on, so that it
  // detects from its first block instead of measuring for TimeInit. Only
  // when both measure the block power and judge it alike and the other has
  // an estimate; false otherwise (nothing changed). Not concurrently with
  // either callback.
  bool adoptBackground(const MSegmentator& from);

  void segmentize(const float* block);
  float testActivity(const float* block);
  void calculateNoiseParam();
  int getMinPoint(const float* from, const float* table, int stop, int size, bool useLimit) const;

  // Where the segmentation stands between blocks. Idle: no event (with
  // blockCount onset blocks collected); Event: one is being written to the
  // ring; Skipping: one is followed without writing, the ring had no room;
  // AfterEvent: one has just completed while the sound goes on.
  enum class Phase { Idle, Event, Skipping, AfterEvent };

  // Read-outs for tools and tests (same thread as the callback).
  int getBlockNumber() const { return blockNumber; }
  Phase getPhase() const { return phase; }
  bool isInitPhase() const { return noise.stage() == MNoiseEstimate::Stage::Initial; }
  bool isSilent() const { return noise.stage() == MNoiseEstimate::Stage::Silent; }
  bool isActive() const { return active; }
  bool isInEvent() const { return phase == Phase::Event || phase == Phase::Skipping; }
  bool isAfterEvent() const { return phase == Phase::AfterEvent; }
  int getBlockCount() const { return blockCount; }
  float getNoiseMean() const { return noise.mean(); }
  float getNoiseSpread() const { return noise.spread(); }
  float getThreshold() const { return threshold; }
  float getPeakPower() const { return peakPower; }
  float getFloorPower() const { return floorPower; }
  float getTrough() const { return trough; }
  float getRebound() const { return rebound; }
  MRingBuffer& getNoiseHistory() { return noise.getHistory(); }
  float getPreEmphasis() const { return preEmphasis; }
  // Estimates made afresh because the adaptive update would have locked.
  uint64_t getFreshEstimates() const { return noise.freshEstimates(); }
  // Estimates refused as silence: the initial measurement started over.
  uint64_t getSilentRestarts() const { return noise.silentRestarts(); }
  // Blocks seen since construction, without the modulo (first block is 1).
  int64_t getTotalBlocks() const { return totalBlocks; }
  // Absolute number of the first block of the event written last.
  int64_t getLastEventFirstBlock() const { return lastEventFirstBlock; }
  // Events completed in the event ring (the detector announces each), and
  // events skipped because the ring had no room for a whole event.
  uint64_t getReleasedEvents() const { return releasedEvents; }
  uint64_t getSkippedEvents() const { return skippedEvents; }
  // Events taken back from the ring: the input went from digital zeros to a
  // steady noise floor, which is no sound. Such an event is held back until
  // that is clear.
  uint64_t getWithdrawnEvents() const { return withdrawnEvents; }
  bool isHoldingEvent() const { return held; }

 private:
  // The core segmentation.
  void startEvent();
  void completionTest();
  void setThresholdFromEstimate() { threshold = noise.mean() + static_cast<float>(facVar) * noise.spread(); }

  // The project's additions.
  float blockPower(const float* block);   // PreEmphasis
  bool loudBeforeFirstEstimate() const;   // PreEmphasis: the plain power against MaxThresholdEnergy
  void clampThreshold();                  // ... not with PreEmphasis once there is an estimate
  void restartIfSilent();                 // MinThresholdEnergy, digital zeros
  void followSustainedActivity();         // a whole history active is the new background
  bool withinEventGap() const;            // MinEventGap
  bool stepFromZeros() const;             // digital zeros, then a steady noise floor
  void holdEvent();
  void settleHeldEvent(float power);
  void withdrawHeldEvent();

  int blockLength;
  int sampleRate;
  int eventBlocks;
  int adaptionBlocks;
  int initBlocks;
  int facVar;
  int facVarHysterese;
  MNoiseEstimate noise;
  MRingBuffer onsetPower;
  MRingBuffer onsetAudio;
  RingBuffer eventRing;
  float threshold = 3.4028235e38f;
  float alpha;
  float q;
  float* eventStorage = nullptr;
  int blockNumber = 0;
  Phase phase = Phase::Idle;
  int blockCount = 0;
  bool active = false;
  float rebound = 0.0f;
  float trough = 0.0f;
  float peakPower = 0.0f;
  float floorPower = 0.0f;
  int blockNumberRange;
  float facAmplStartPointEvent;
  float facMinEvent;
  float facPeakConsecutiveEvents;
  bool updateThresh;
  float maxThresholdEnergy;
  int onsetLength;  // S

  // State of the additions.
  float minThresholdEnergy = 0.0f;  // optional "MinThresholdEnergy"
  int64_t minGapBlocks = 0;          // optional "MinEventGap", in blocks
  float preEmphasis = 0.0f;          // optional "PreEmphasis"; 0 measures the plain block power
  float lastSample = 0.0f;           // pre-emphasis state across blocks
  float rawPower = 0.0f;             // the newest block's power without the filter (initial phase)
  int activeRun = 0;                 // blocks active in a row since the last estimate
  int liveBlocks = 0;                // blocks in a row that were not digital zeros
  bool sinceZeros = false;           // no quiet block since the last block of digital zeros
  bool eventFromZeros = false;       // the current event began right after digital zeros
  int64_t eventRingStart = 0;        // write index of the current event's header
  int64_t previousEventFirstBlock = 0;
  bool held = false;                 // the last event is written but not yet announced
  int64_t heldRingStart = 0;
  int64_t heldPreviousFirstBlock = 0;
  int64_t totalBlocks = 0;
  int64_t lastEventFirstBlock = 0;
  uint64_t releasedEvents = 0;
  uint64_t skippedEvents = 0;
  uint64_t withdrawnEvents = 0;
};

}  // namespace classification
