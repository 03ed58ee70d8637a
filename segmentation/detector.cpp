#include "segmentation/detector.h"

#include "parameters/event_classes.h"
#include "parameters/parameters.h"

namespace classification {

MDetector::MDetector(XmlNode* userRoot, XmlNode* systemRoot, Display mode)
    : seg(userRoot, systemRoot), channel(seg.getRingBuffer(), seg.getNEvent(), seg.getNBlock()) {
  ctx.segmentator = &seg;
  if (mode == Display::Ring) {
    const DisplayKeys shown = readDisplayKeys(userRoot, seg.getNBlock());
    ctx.decimation = shown.m;
    display.assign(static_cast<size_t>(displayRingSize(shown.dispInterval, seg.getSampleRate(), shown.m)), 0.0);
    ctx.displayStorage = display.data();
  }
  InitializeRingBuffer(&ctx.displayRing, 8, static_cast<int64_t>(display.size()), ctx.displayStorage);
}

int MDetector::recordCallback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                              void* userData) {
  MDetector* d = static_cast<MDetector*>(userData);
  MSegmentator::recordCallback(input, output, frameCount, timeInfo, statusFlags, &d->ctx);
  d->announceCompleted();
  return 0;
}

void MDetector::feed(const float* block) {
  recordCallback(block, nullptr, static_cast<unsigned long>(seg.getNBlock()), nullptr, 0, this);
}

void MDetector::restartNoiseEstimate() {
  seg.restartNoiseEstimate();
  announceCompleted();
}

// The segmentation counts the events it completes; each is announced once,
// after its last sample is in the ring.
void MDetector::announceCompleted() {
  const uint64_t completed = seg.getReleasedEvents();
  if (completed == announced) return;
  channel.announce(static_cast<int>(completed - announced));
  announced = completed;
}

}  // namespace classification
