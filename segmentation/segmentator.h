// Cuts the capture stream into events of NEvent blocks: block power against an
// adaptive noise estimate, onset search, and the event ring. Computes only:
// blocks come in through push(), from the detector (segmentation/detector.h),
// which connects it to a device, the display and the reader of the events.
// Runs on the audio thread; nothing here allocates, locks or blocks after
// construction.
//
// Blocks are numbered from 1 for as long as the segmentator lives; an event's
// header in the ring is the absolute number of its first block (see
// writeFirstBlock in segmentation/event.h).
//
// The rule as the system has it since its first version sits in the
// core entry points (segmentize, testActivity, calculateNoiseParam,
// getMinPoint); the project's own additions (optional keys, and the cases
// where the plain rule locks) are separate private functions, each called
// from one place, listed apart below.
#pragma once

#include "parameters/config.h"
#include "audio/ringbuffer.h"
#include "segmentation/noise_estimate.h"
#include "segmentation/ring_table.h"
#include "segmentation/segmentation_settings.h"

#include <cstdint>

namespace classification {

// Blocks in the block-number range: trunc(2 x DispInterval x Fs / NBlock).
int computeBlockNumberRange(double dispInterval, int fs, int nBlock);

class MSegmentator {
 public:
  // Throws ConfigError for missing keys or values outside their limits.
  MSegmentator(XmlNode* userRoot, XmlNode* systemRoot);
  // Throws std::invalid_argument for values whose relations do not hold.
  explicit MSegmentator(const SegmentationSettings& settings);
  ~MSegmentator();
  MSegmentator(const MSegmentator&) = delete;
  MSegmentator& operator=(const MSegmentator&) = delete;

  RingBuffer* getRingBuffer() { return &eventRing; }
  int getNEvent() const { return eventBlocks; }
  int getNBlock() const { return blockLength; }
  int getSampleRate() const { return sampleRate; }

  // One block of NBlock samples: the next block of the stream.
  void push(const float* block);
  // The stream has ended: an event whose sound was still going ends with
  // the last block and is released.
  void finishStream();
  // The longest a sound is followed from its event's first block, in
  // blocks: kMaxSoundSeconds, at most the shown span, at least the event.
  static constexpr double kMaxSoundSeconds = 4.0;
  int maxSoundBlocks() const { return soundCapBlocks; }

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
  // No sound under way: no onset collected, no event open or held. A
  // segmentation that takes over the stream here (continueFrom) loses and
  // doubles nothing.
  bool atRest() const { return !active && !held && !isInEvent() && blockCount == 0 && !soundOpen; }
  // Takes over the stream the other one has segmented so far, from a block
  // where that one is at rest: its background (as adoptBackground, but in
  // any stage of the estimate) and what carries from block to block (the
  // pre-emphasis's last sample, the run since digital zeros, a least event
  // gap still running). Block numbers start afresh. No allocation: from the
  // audio thread too, but not concurrently with either's push(). False when
  // the two judge the power differently (nothing changed).
  bool continueFrom(const MSegmentator& from);

  // The core steps of push(), public for tests that drive them one by one.
  float testActivity(const float* block);
  void calculateNoiseParam();
  int getMinPoint(const float* from, const float* table, int stop, int size, bool useLimit) const;

  // Where the segmentation stands between blocks. Idle: no event (with
  // blockCount onset blocks collected); Event: one is being written to the
  // ring; Skipping: one is followed without writing, the ring had no room;
  // AfterEvent: one has just completed while the sound goes on.
  enum class Phase { Idle, Event, Skipping, AfterEvent };

  // What the segmentation has done since construction.
  struct Counts {
    int64_t blocks = 0;           // blocks pushed: the newest is block number `blocks`
    uint64_t released = 0;        // events completed in the ring (the detector announces each)
    uint64_t skipped = 0;         // events the ring had no room for
    uint64_t withdrawn = 0;       // events taken back: digital zeros, then a steady floor, is no sound
    uint64_t freshEstimates = 0;  // estimates made afresh because the adaptive update would have locked
    uint64_t silentRestarts = 0;  // estimates refused as silence: the measurement started over
  };
  Counts counts() const {
    return {totalBlocks, releasedEvents, skippedEvents, withdrawnEvents, noise.freshEstimates(),
            noise.silentRestarts()};
  }

  // Where it stands between two blocks, for tests and diagnosis (on the
  // thread that pushes).
  struct Inspection {
    Phase phase;
    int blockCount;  // blocks of the onset or of the event so far
    bool active, initial, silent, holding;  // holding: an event is written but not yet announced
    float noiseMean, noiseSpread, threshold;
    float peakPower, floorPower, trough;
    int64_t lastEventFirstBlock;
    bool inEvent() const { return phase == Phase::Event || phase == Phase::Skipping; }
    bool afterEvent() const { return phase == Phase::AfterEvent; }
  };
  Inspection inspect() const {
    return {phase, blockCount, active, isInitPhase(), noise.stage() == MNoiseEstimate::Stage::Silent, held,
            noise.mean(), noise.spread(), threshold, peakPower, floorPower, trough, lastEventFirstBlock};
  }
  // How the newest block was judged: its power, the threshold it was
  // compared with (infinite while there is no estimate yet, when nothing
  // is compared) and the background estimate, in the power's units.
  struct Judgement {
    float power, threshold, background;
  };
  Judgement lastJudgement() const { return judged; }

  // The noise history, for tests that set it up directly.
  MRingBuffer& noiseHistoryForTests() { return noise.getHistory(); }

 private:
  // The core segmentation.
  void segmentize(const float* block);
  void startEvent();
  bool judgesAlike(const MSegmentator& from) const;
  bool isInitPhase() const { return noise.stage() == MNoiseEstimate::Stage::Initial; }
  bool isInEvent() const { return phase == Phase::Event || phase == Phase::Skipping; }
  void completionTest();
  void setThresholdFromEstimate() { threshold = noise.mean() + static_cast<float>(facVar) * noise.spread(); }

  // The project's additions.
  float blockPower(const float* block);   // PreEmphasis
  bool loudBeforeFirstEstimate() const;   // PreEmphasis: the plain power against MaxThresholdEnergy
  void clampThreshold();                  // ... not with PreEmphasis once there is an estimate
  void restartIfSilent();                 // MinThresholdEnergy, digital zeros
  void followSustainedActivity();         // a whole history active is the new background
  bool withinEventGap() const;            // MinEventGap
  int64_t gapLeft() const;                // ... its blocks still to run after the newest block
  bool stepFromZeros() const;             // digital zeros, then a steady noise floor
  void holdEvent();
  void settleHeldEvent(float power);
  void withdrawHeldEvent();
  void followSoundEnd();
  void closeSoundEnd(int64_t lastBlock);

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
  Phase phase = Phase::Idle;
  int blockCount = 0;
  bool active = false;
  float rebound = 0.0f;
  float trough = 0.0f;
  float peakPower = 0.0f;
  float floorPower = 0.0f;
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
  // The latest event's sound until it falls back below the threshold: the
  // event is announced only then, with the sound's length in its header.
  int soundCapBlocks = 0;
  bool soundOpen = false;
  bool releaseWaiting = false;       // complete, announced when the sound ends
  int64_t soundFirstBlock = 0;
  int64_t soundHeader = -1;          // ring index of its header; -1: not written
  int64_t totalBlocks = 0;
  int64_t lastEventFirstBlock = 0;
  int64_t gapCarried = 0;  // blocks of a least event gap that ran on in the segmentation this one took over
  uint64_t releasedEvents = 0;
  uint64_t skippedEvents = 0;
  uint64_t withdrawnEvents = 0;
  Judgement judged{0.0f, 0.0f, 0.0f};
};

}  // namespace classification
