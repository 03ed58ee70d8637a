#include "segmentation/segmentator.h"

#include "segmentation/event.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace classification {

int computeBlockNumberRange(double dispInterval, int fs, int nBlock) {
  const double range = 2.0 * dispInterval * fs / nBlock;
  if (!(range >= 0.0)) return 0;  // negative or not a number: refused by the caller
  return range >= 2147483647.0 ? 2147483647 : static_cast<int>(range);
}

MSegmentator::MSegmentator(XmlNode* userRoot, XmlNode* systemRoot)
    : MSegmentator(readSegmentationSettings(userRoot, systemRoot)) {}

MSegmentator::MSegmentator(const SegmentationSettings& s) {
  SegmentationBlocks blocks;
  std::string key, problem;
  if (!segmentationBlocks(s, blocks, key, problem)) throw std::invalid_argument(key + ": " + problem);
  blockLength = s.capture.nBlock;
  sampleRate = s.capture.fs;
  eventBlocks = s.capture.nEvent;
  facAmplStartPointEvent = s.facAmplStartPointEvent;
  facMinEvent = s.facMinEvent;
  facPeakConsecutiveEvents = s.facPeakConsecutiveEvents;
  updateThresh = s.updateThresh;
  facVar = blocks.facVar;
  facVarHysterese = blocks.facVarHysterese;
  alpha = s.alpha;
  q = s.q;
  maxThresholdEnergy = s.maxThresholdEnergy;
  preEmphasis = s.preEmphasis;
  minGapBlocks = blocks.minGap;
  minThresholdEnergy = s.minThresholdEnergy;
  adaptionBlocks = blocks.adaption;
  initBlocks = blocks.init;
  onsetLength = blocks.onset;

  noise.init(std::max(initBlocks, adaptionBlocks), initBlocks, alpha, q, minThresholdEnergy);
  onsetPower.initBuffer(onsetLength, 1);
  onsetAudio.initBuffer(onsetLength, blockLength);
  soundCapBlocks = std::max(
      eventBlocks, static_cast<int>(std::min(kMaxSoundSeconds, s.dispInterval) * sampleRate / blockLength));
  const int64_t count = ringSizeFor(3.0 * (kEventHeaderFloats + static_cast<double>(eventBlocks) * blockLength));
  eventStorage = new float[static_cast<size_t>(count)];
  InitializeRingBuffer(&eventRing, 4, count, eventStorage);
}

MSegmentator::~MSegmentator() { delete[] eventStorage; }

// ---- The core segmentation ----------------------------------------------

void MSegmentator::push(const float* block) {
  ++totalBlocks;
  judged.threshold = isInitPhase() ? std::numeric_limits<float>::infinity() : threshold;
  segmentize(block);
  judged.background = noise.mean();
}

void MSegmentator::finishStream() {
  if (soundOpen) closeSoundEnd(totalBlocks);
}

float MSegmentator::testActivity(const float* block) {
  const bool wasActive = active;
  const float power = blockPower(block);
  noise.append(power);
  if (power == 0.0f) sinceZeros = true;
  liveBlocks = power == 0.0f ? 0 : liveBlocks + 1;

  if (noise.measurementDue()) {
    calculateNoiseParam();
    noise.endMeasurement();
    restartIfSilent();
    return power;
  }

  if (power > threshold || loudBeforeFirstEstimate()) {
    active = true;
    if (!wasActive) threshold = noise.mean() + static_cast<float>(facVarHysterese) * noise.spread();
  } else {
    active = false;
    sinceZeros = sinceZeros && power == 0.0f;
    if (wasActive) threshold = noise.mean() + static_cast<float>(facVar) * noise.spread();
  }
  clampThreshold();

  if (noise.historyWrapped() && !active && updateThresh) {
    calculateNoiseParam();
    noise.clearWrapped();
    restartIfSilent();
  }
  followSustainedActivity();
  return power;
}

void MSegmentator::calculateNoiseParam() {
  switch (noise.estimate()) {
    case MNoiseEstimate::Outcome::Unchanged: return;
    case MNoiseEstimate::Outcome::NoEstimate: break;
    case MNoiseEstimate::Outcome::Estimated: setThresholdFromEstimate(); break;
  }
  clampThreshold();
}

int MSegmentator::getMinPoint(const float* from, const float* table, int stop, int size,
                              bool useLimit) const {
  int pos = static_cast<int>(from - table);
  if (pos == stop) return stop;
  const float limit = facAmplStartPointEvent * table[pos];
  int best = pos;
  do {
    pos = (pos == 0) ? size - 1 : pos - 1;
    if (useLimit && table[pos] < limit) return pos;
    if (table[pos] < table[best]) best = pos;
  } while (pos != stop);
  return best;
}

void MSegmentator::segmentize(const float* block) {
  const float power = testActivity(block);
  judged.power = power;
  followSoundEnd();
  if (held) settleHeldEvent(power);

  if (isInEvent()) {
    if (phase == Phase::Event) WriteRingBuffer_fe(&eventRing, block, blockLength);
  } else if (active) {
    onsetPower.appendValues(&power);
    onsetAudio.appendValues(block);
  } else {
    if (isInitPhase()) return;
    if (blockCount > 0 || phase == Phase::AfterEvent) {
      blockCount = 0;
      onsetAudio.resetWriteIndex();
      onsetPower.resetWriteIndex();
      onsetPower.resetUpdateFlag();
      phase = Phase::Idle;
    }
    return;
  }

  ++blockCount;

  if (isInEvent()) {
    if (power > peakPower) peakPower = trough = power;
    if (power < floorPower) floorPower = trough = power;
    if (power < trough) trough = rebound = power;
    completionTest();
    return;
  }
  if (phase == Phase::AfterEvent) {
    if (power < trough) trough = rebound = power;
    else if (power > rebound) rebound = power;
  }
  if (!onsetPower.getUpdateFlag()) {
    completionTest();
    return;
  }
  if (phase == Phase::AfterEvent) {
    if ((rebound - trough) > (peakPower - floorPower) * facPeakConsecutiveEvents) {
      phase = Phase::Idle;
    } else {
      --blockCount;
      completionTest();
      return;
    }
  }
  if (withinEventGap()) {
    --blockCount;
    return;
  }
  startEvent();
}

void MSegmentator::completionTest() {
  if (!isInEvent() || blockCount != eventBlocks) return;
  if (phase == Phase::Event && stepFromZeros()) holdEvent();
  else if (phase == Phase::Event && soundOpen) releaseWaiting = true;
  else if (phase == Phase::Event) ++releasedEvents;  // announced by the detector after this block
  rebound = trough;
  blockCount = 0;
  phase = Phase::AfterEvent;
}

void MSegmentator::startEvent() {
  const int s = onsetLength;
  const float* pw = onsetPower.getStartPtr();
  const int w = onsetPower.getWriteIndex();

  int peak = 0;
  for (int i = 1; i < s; ++i)
    if (pw[i] > pw[peak]) peak = i;
  const int start = getMinPoint(pw + peak, pw, w, s, true);
  int n;
  if (w == 0) n = s - start;
  else if (start < w) n = w - start;
  else n = s - start + w;

  if (held) withdrawHeldEvent();  // a new sound on the floor that set in
  // Only start writing an event that fits as a whole; otherwise follow it
  // through without writing, so the layout of later events stays intact.
  const int64_t needed = kEventHeaderFloats + static_cast<int64_t>(eventBlocks) * blockLength;
  phase = GetRingBufferWriteAvailable(&eventRing) < needed ? Phase::Skipping : Phase::Event;
  previousEventFirstBlock = lastEventFirstBlock;
  lastEventFirstBlock = totalBlocks - n + 1;
  if (soundOpen) closeSoundEnd(lastEventFirstBlock - 1);  // one sound, two events: the first ends here
  eventFromZeros = sinceZeros;
  soundOpen = true;
  soundFirstBlock = lastEventFirstBlock;
  soundHeader = -1;
  if (phase == Phase::Skipping) {
    ++skippedEvents;
  } else {
    eventRingStart = GetRingBufferWriteIndex(&eventRing);
    writeFirstBlock(&eventRing, lastEventFirstBlock);
    soundHeader = eventRingStart;
    const float* audio = onsetAudio.getStartPtr();
    for (int i = 0, slot = start; i < n; ++i, slot = (slot + 1 == s) ? 0 : slot + 1)
      WriteRingBuffer_fe(&eventRing, audio + static_cast<size_t>(slot) * blockLength, blockLength);
  }

  blockCount = n;
  peakPower = pw[peak];
  floorPower = *std::min_element(pw, pw + s);
  if (w == 0) trough = *std::min_element(pw + peak, pw + s);
  else trough = pw[getMinPoint(pw + (w - 1), pw, peak, s, false)];

  onsetAudio.resetWriteIndex();
  onsetPower.resetWriteIndex();
  onsetPower.resetUpdateFlag();
  completionTest();
}

// ---- The project's additions -------------------------------------------------

bool MSegmentator::judgesAlike(const MSegmentator& from) const {
  return from.blockLength == blockLength && from.sampleRate == sampleRate && from.facVar == facVar &&
         from.facVarHysterese == facVarHysterese && from.preEmphasis == preEmphasis &&
         from.maxThresholdEnergy == maxThresholdEnergy && from.minThresholdEnergy == minThresholdEnergy &&
         from.updateThresh == updateThresh;
}

bool MSegmentator::adoptBackground(const MSegmentator& from) {
  if (!judgesAlike(from) || from.noise.stage() != MNoiseEstimate::Stage::Tracking || !noise.adopt(from.noise))
    return false;
  threshold = from.threshold;
  return true;
}

// Whatever stage the other's estimate is in: a measurement under way goes
// on where it stands instead of starting over.
bool MSegmentator::continueFrom(const MSegmentator& from) {
  if (!judgesAlike(from) || !noise.adopt(from.noise)) return false;
  threshold = from.threshold;
  lastSample = from.lastSample;
  liveBlocks = from.liveBlocks;
  sinceZeros = from.sinceZeros;
  if (from.minGapBlocks == minGapBlocks) gapCarried = from.gapLeft();
  return true;
}

void MSegmentator::restartNoiseEstimate() {
  // An event cut short by the gap is finished with silence, so that the
  // event ring keeps whole events and the reader's layout stays intact.
  if (isInEvent()) {
    const std::vector<float> zeros(static_cast<size_t>(blockLength), 0.0f);
    while (blockCount < eventBlocks) {
      if (phase == Phase::Event) WriteRingBuffer_fe(&eventRing, zeros.data(), blockLength);
      ++blockCount;
    }
    completionTest();
  }
  if (soundOpen) closeSoundEnd(totalBlocks);  // the sound ends with the stream
  // The gap is silence after a held event: it was a sound.
  if (held) {
    held = false;
    ++releasedEvents;
  }
  noise.restart();
  phase = Phase::Idle;
  active = sinceZeros = eventFromZeros = false;
  threshold = 3.4028235e38f;
  lastSample = rawPower = 0.0f;
  blockCount = activeRun = liveBlocks = 0;
  onsetAudio.resetWriteIndex();
  onsetPower.resetWriteIndex();
  onsetPower.resetUpdateFlag();
}

// Sum of squares in sample order, in single precision. With pre-emphasis the
// squares are those of y[n] = x[n] - a x[n-1], the last sample carried over
// from the previous block, so that low-frequency rumble weighs less; the
// plain power is kept for MaxThresholdEnergy (see clampThreshold).
float MSegmentator::blockPower(const float* block) {
  float power = 0.0f;
  if (preEmphasis == 0.0f) {
    for (int i = 0; i < blockLength; ++i) power += block[i] * block[i];
  } else {
    float previous = lastSample;
    for (int i = 0; i < blockLength; ++i) {
      const float y = block[i] - preEmphasis * previous;
      power += y * y;
      previous = block[i];
    }
    if (isInitPhase()) {  // the only time the plain power is compared
      float raw = 0.0f;
      for (int i = 0; i < blockLength; ++i) raw += block[i] * block[i];
      rawPower = raw;
    }
  }
  lastSample = block[blockLength - 1];
  return power;
}

// The threshold never exceeds MaxThresholdEnergy, so a block louder than that
// is always active. With pre-emphasis the two are in different units: while
// there is no estimate yet (the initial phase) the plain power is compared
// with it, so that a recording that starts with its sound still gives an
// event; afterwards the filtered estimate alone decides, so that a loud
// rumble does not make every block active.
bool MSegmentator::loudBeforeFirstEstimate() const {
  return preEmphasis != 0.0f && isInitPhase() && rawPower > maxThresholdEnergy;
}

void MSegmentator::clampThreshold() {
  if (preEmphasis == 0.0f && threshold > maxThresholdEnergy) threshold = maxThresholdEnergy;
}

// An estimate at or below MinThresholdEnergy (0 without the key) is silence:
// the threshold becomes that floor while the noise is measured again.
void MSegmentator::restartIfSilent() {
  if (noise.restartIfSilent(threshold, liveBlocks)) threshold = noise.mean();
}

// A whole history of uninterrupted activity is the new background (a louder
// room, a fan, an estimate made on silence): the adaptive update waits for an
// inactive block that would never come. The block that ends it counts as
// quiet, so the segmentation returns to idle.
void MSegmentator::followSustainedActivity() {
  activeRun = active ? activeRun + 1 : 0;
  if (!updateThresh || noise.stage() != MNoiseEstimate::Stage::Tracking || activeRun < noise.historyLength())
    return;
  noise.estimateAfresh();
  setThresholdFromEstimate();
  clampThreshold();
  noise.clearWrapped();
  activeRun = 0;
  active = false;
  restartIfSilent();
}

// Bursts of one sound (a fit of coughs, a laugh, two words) closer than
// MinEventGap to the last event's start belong to it: the onset table rolls
// on, and a sound still going when the gap has passed starts then.
bool MSegmentator::withinEventGap() const { return gapLeft() > 0; }

int64_t MSegmentator::gapLeft() const {
  if (lastEventFirstBlock > 0) return std::max<int64_t>(0, minGapBlocks - (totalBlocks - lastEventFirstBlock));
  return std::max<int64_t>(0, gapCarried - totalBlocks);
}

// In digital silence any sound is an event; but when the input comes alive
// (playback starts, a recording begins after its silent lead-in) its noise
// floor sets in as one long active run. An event that began right after
// digital zeros, never went back to silence and stayed within 6 dB may be
// that step: it is held back (written, not announced) until what follows
// tells. A sound ends in silence; a floor stays and becomes the background
// once the silence's measurement has taken it. A sound that rises well
// above its start (one that comes with the floor) is no step at all.
bool MSegmentator::stepFromZeros() const {
  return eventFromZeros && floorPower > minThresholdEnergy && peakPower <= 4.0f * floorPower;
}

void MSegmentator::holdEvent() {
  held = true;
  heldRingStart = eventRingStart;
  heldPreviousFirstBlock = previousEventFirstBlock;
}

void MSegmentator::settleHeldEvent(float power) {
  if (power <= minThresholdEnergy) {  // silence again: it was a sound
    if (soundOpen) closeSoundEnd(totalBlocks - 1);
    held = false;
    ++releasedEvents;
  } else if (!active && noise.stage() == MNoiseEstimate::Stage::Tracking) {
    withdrawHeldEvent();  // the floor is the background now
  }
}

// The held event is taken back from the ring (the reader never reads past
// the events announced to it, and nothing was written after it) and leaves
// no least event gap behind.
void MSegmentator::withdrawHeldEvent() {
  RewindRingBufferWriteIndex(&eventRing, heldRingStart);
  lastEventFirstBlock = heldPreviousFirstBlock;
  held = false;
  soundOpen = releaseWaiting = false;  // the held event is the latest one
  ++withdrawnEvents;
}

}  // namespace classification

namespace classification {

// An event's sound ends at the last block above the threshold (the one
// that holds while a sound lasts), or after the longest a sound is
// followed: a sound that sets in for good becomes the background anyway.
void MSegmentator::followSoundEnd() {
  if (!soundOpen) return;
  if (!active) closeSoundEnd(totalBlocks - 1);
  else if (totalBlocks - soundFirstBlock + 1 >= soundCapBlocks) closeSoundEnd(totalBlocks);
}

void MSegmentator::closeSoundEnd(int64_t lastBlock) {
  soundOpen = false;
  const int64_t blocks = std::min<int64_t>(std::max<int64_t>(lastBlock - soundFirstBlock + 1, 1), soundCapBlocks);
  if (soundHeader >= 0) writeSoundBlocks(&eventRing, soundHeader, blocks);
  if (releaseWaiting) {
    releaseWaiting = false;
    ++releasedEvents;
  }
}

}  // namespace classification
