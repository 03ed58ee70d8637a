#include "processing/event_manager.h"

namespace classification {

MEventManager::MEventManager(XmlNode* systemRoot, MEventChannel* events_)
    : QThread(nullptr), events(events_), featureExtractor(systemRoot), eventClassifier(systemRoot) {
  const MClassificator* active = eventClassifier.getActive();
  if (active->getNumFeatures() > featureExtractor.getFeatureVectorLength())
    cfg::fail(active->getDimensionNode(),
              "the model uses " + std::to_string(active->getNumFeatures()) +
                  " features but the feature extractor produces " +
                  std::to_string(featureExtractor.getFeatureVectorLength()));
}

MEventManager::~MEventManager() {
  if (isRunning()) {
    stop();
    join();
  }
  // A wake-up the thread never saw must not reach the channel's next reader.
  if (events) events->dropWakeups();
  for (MEvent* e : pendingQueue) delete e;
  MEvent* e = nullptr;
  while (classifiedQueue.tryPop(e)) delete e;
}

void MEventManager::stop() {
  stopRequested.store(true);
  if (events) events->wake();
}

bool MEventManager::join(unsigned long milliseconds) {
  if (!wait(milliseconds)) return false;
  SC_TSAN_ACQUIRE(this);  // QThread's own hand-over is invisible to the race detector
  return true;
}

void MEventManager::processOne(MEvent* event) {
  featureExtractor.processEvent(event);
  eventClassifier.processEvent(event);
}

void MEventManager::run() {
  while (!stopRequested.load()) {
    std::unique_ptr<MEvent> first = events->next(MEventChannel::kForever);
    if (!first) continue;  // woken by stop()
    pendingQueue.push_back(first.release());
    while (!pendingQueue.empty()) {
      MEvent* event = pendingQueue.front();
      pendingQueue.pop_front();
      processOne(event);
      classifiedQueue.push(event);
      // Pull announced events out of the ring early to free its space.
      while (!stopRequested.load()) {
        std::unique_ptr<MEvent> more = events->next(0);
        if (!more) break;
        pendingQueue.push_back(more.release());
      }
    }
  }
  SC_TSAN_RELEASE(this);
}

}  // namespace classification
