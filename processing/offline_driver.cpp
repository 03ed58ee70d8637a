/*
 * Runs detection and classification on the calling thread: blocks go to the detector, and take()
 * passes each completed event through the stage, keeping every record not dropped as silence.
 * feedSamples holds a partial block in pending between calls, and restart discards it with the old
 * detector.
 */
#include "processing/offline_driver.h"

#include <algorithm>

namespace classification {

namespace {
std::unique_ptr<MDetector> makeDetector(XmlNode* userRoot, XmlNode* systemRoot) {
  return std::make_unique<MDetector>(userRoot, systemRoot, MDetector::Display::None);
}
}  // namespace

MOfflineDriver::MOfflineDriver(XmlNode* user, XmlNode* system, Stage mode)
    : userRoot(user), systemRoot(system), detector(makeDetector(user, system)), stage(system, mode) {}

MOfflineDriver::~MOfflineDriver() = default;

void MOfflineDriver::restart() {
  detector = makeDetector(userRoot, systemRoot);
  pending.clear();
}

void MOfflineDriver::feed(const float* block, std::vector<ClassifiedRecord>& out) {
  detector->feed(block);
  take(out);
}

void MOfflineDriver::finish(std::vector<ClassifiedRecord>& out) {
  detector->finishStream();
  take(out);
}

void MOfflineDriver::take(std::vector<ClassifiedRecord>& out) {
  // next() without a wait returns null once no complete event is ready, so this loop never blocks.
  while (std::unique_ptr<MEvent> event = detector->next())
    if (std::optional<ClassifiedRecord> r = stage.process(*event, sampleRate())) out.push_back(std::move(*r));
}

void MOfflineDriver::feedSamples(const float* samples, size_t count, std::vector<ClassifiedRecord>& out) {
  const size_t n = static_cast<size_t>(nBlock());
  if (!pending.empty()) {
    // The partial block is completed first: with nBlock 256, 100 pending and 300 new samples, 156
    // complete it and the remaining 144 wait in pending.
    const size_t take = std::min(count, n - pending.size());
    pending.insert(pending.end(), samples, samples + take);
    samples += take;
    count -= take;
    if (pending.size() < n) return;
    feed(pending.data(), out);
    pending.clear();
  }
  for (; count >= n; samples += n, count -= n) feed(samples, out);
  pending.assign(samples, samples + count);
}

}  // namespace classification
