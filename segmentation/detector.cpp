#include "segmentation/detector.h"

#include "parameters/parameters.h"

#include <iostream>
#include <stdexcept>

namespace classification {

DetectorSettings readDetectorSettings(XmlNode* userRoot, XmlNode* systemRoot, MDetector::Display display) {
  DetectorSettings s;
  s.segmentation = readSegmentationSettings(userRoot, systemRoot);
  if (display == MDetector::Display::Ring)
    s.displayDecimation = readDisplayKeys(userRoot, s.segmentation.capture.nBlock).m;
  return s;
}

namespace {
// The segmentation refuses (in its constructor) a range below 1.
int rangeOf(const SegmentationSettings& s) {
  return computeBlockNumberRange(s.dispInterval, s.capture.fs, s.capture.nBlock);
}
}  // namespace

MDetector::MDetector(XmlNode* userRoot, XmlNode* systemRoot, Display mode)
    : MDetector(readDetectorSettings(userRoot, systemRoot, mode)) {}

MDetector::MDetector(const DetectorSettings& s)
    : seg(s.segmentation),
      range(rangeOf(s.segmentation)),
      channel(seg.getRingBuffer(), seg.getNEvent(), seg.getNBlock(), range) {
  if (const int m = s.displayDecimation) {
    if (m < 0 || seg.getNBlock() % m != 0) throw std::invalid_argument("GraphicalUserInterface/M: must divide NBlock");
    ctx.decimation = m;
    displayValues = (2 * static_cast<int64_t>(seg.getNBlock())) / m;
    display.assign(static_cast<size_t>(displayRingSize(s.segmentation.dispInterval, seg.getSampleRate(), m)), 0.0);
    ctx.displayStorage = display.data();
    judgements = std::make_unique<BlockJudgement[]>(static_cast<size_t>(range));
    ctx.judged = judgements.get();
    ctx.judgedSlots = range;
  }
  InitializeRingBuffer(&ctx.displayRing, 8, static_cast<int64_t>(display.size()), ctx.displayStorage);
}

int MDetector::recordCallback(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                              PaStreamCallbackFlags statusFlags, void* userData) {
  MDetector* d = static_cast<MDetector*>(userData);
  d->ctx.callbacks.fetch_add(1, std::memory_order_relaxed);
  if (statusFlags & paInputOverflow) d->ctx.inputOverflows.fetch_add(1, std::memory_order_relaxed);
  if (!input) {
    std::cout << "error capturing sound\n" << std::flush;  // one write: standard output is shared
    return 0;
  }
  const float* block = static_cast<const float*>(input);
  if (d->tap) d->tap->write(block, static_cast<int64_t>(frameCount));
  d->process(block);
  return 0;
}

void MDetector::feed(const float* block) {
  recordCallback(block, nullptr, static_cast<unsigned long>(seg.getNBlock()), nullptr, 0, this);
}

// The display gets the block with the events announced before it (the
// segmentation's count before the block), so that its reader can tell which
// events a resynchronisation left in the past.
void MDetector::process(const float* block) {
  const MSegmentator::Counts before = seg.counts();
  const int displayNumber = static_cast<int>((before.blocks + 1) % range);
  seg.push(block);
  if (ctx.displayStorage) {
    // The judgement first: whoever reads the block's values finds it.
    const MSegmentator::Judgement j = seg.lastJudgement();
    writeJudgement(&ctx, block, seg.getNBlock(), displayNumber, j.power, j.threshold, j.background);
    writeDisplayBlock(&ctx, block, displayValues, displayNumber, before.released);
  }
  ctx.skippedEvents.store(seg.counts().skipped, std::memory_order_relaxed);
  announceCompleted();
}

void MDetector::finishStream() {
  seg.finishStream();
  announceCompleted();
}

void MDetector::restartNoiseEstimate() {
  seg.restartNoiseEstimate();
  announceCompleted();
}

// The segmentation counts the events it completes; each is announced once,
// after its last sample is in the ring.
void MDetector::announceCompleted() {
  const uint64_t completed = seg.counts().released;
  if (completed == announced) return;
  channel.announce(static_cast<int>(completed - announced));
  announced = completed;
}

}  // namespace classification
