#include "processing/offline_driver.h"

#include <algorithm>

namespace classification {

MOfflineDriver::MOfflineDriver(XmlNode* user, XmlNode* system, Stage stage)
    : userRoot(user), systemRoot(system) {
  restart();
  if (stage == Stage::Classify)
    manager = std::make_unique<MEventManager>(systemRoot, nullptr);
  else
    extractorOnly = std::make_unique<MFeatureExtractor>(systemRoot);
  featureLength_ = features().getFeatureVectorLength();
}

MOfflineDriver::~MOfflineDriver() = default;

void MOfflineDriver::restart() {
  detector = std::make_unique<MDetector>(userRoot, systemRoot, MDetector::Display::None);
  pending.clear();
}

MFeatureExtractor& MOfflineDriver::features() {
  return manager ? manager->getFeatureExtractor() : *extractorOnly;
}

void MOfflineDriver::feed(const float* block, std::vector<ClassifiedEvent>& out) {
  detector->feed(block);
  // At most one event completes per block; taken before the next block,
  // while the segmentation still knows where it began.
  while (std::unique_ptr<MEvent> event = detector->next()) {
    if (manager) manager->processOne(event.get());
    else extractorOnly->processEvent(event.get());
    out.push_back({std::move(event), detector->segmentation().getLastEventFirstBlock()});
  }
}

void MOfflineDriver::feedSamples(const float* samples, size_t count, std::vector<ClassifiedEvent>& out) {
  const size_t n = static_cast<size_t>(nBlock());
  if (!pending.empty()) {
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
