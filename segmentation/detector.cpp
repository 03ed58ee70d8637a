#include "segmentation/detector.h"

#include "parameters/event_classes.h"
#include "parameters/parameters.h"

#include <iostream>

namespace classification {

namespace {
int rangeOf(XmlNode* userRoot, const MSegmentator& seg) {
  // The segmentation refuses a range below 1 when it reads DispInterval.
  return computeBlockNumberRange(param::getReal(userRoot, "GraphicalUserInterface", "DispInterval"),
                                 seg.getSampleRate(), seg.getNBlock());
}
}  // namespace

MDetector::MDetector(XmlNode* userRoot, XmlNode* systemRoot, Display mode)
    : seg(userRoot, systemRoot),
      range(rangeOf(userRoot, seg)),
      channel(seg.getRingBuffer(), seg.getNEvent(), seg.getNBlock(), range) {
  if (mode == Display::Ring) {
    const DisplayKeys shown = readDisplayKeys(userRoot, seg.getNBlock());
    ctx.decimation = shown.m;
    displayValues = (2 * static_cast<int64_t>(seg.getNBlock())) / shown.m;
    display.assign(static_cast<size_t>(displayRingSize(shown.dispInterval, seg.getSampleRate(), shown.m)), 0.0);
    ctx.displayStorage = display.data();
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

// The display sees the block before the segmentation does, with the events
// announced before it, so that its reader can tell which events a
// resynchronisation left in the past.
void MDetector::process(const float* block) {
  const MSegmentator::Counts before = seg.counts();
  if (ctx.displayStorage)
    writeDisplayBlock(&ctx, block, displayValues, static_cast<int>((before.blocks + 1) % range), before.released);
  seg.push(block);
  ctx.skippedEvents.store(seg.counts().skipped, std::memory_order_relaxed);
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
