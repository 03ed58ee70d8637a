#include "processing/event_manager.h"

#include <algorithm>

namespace classification {

MEventManager::MEventManager(XmlNode* systemRoot, RingBuffer* ring)
    : QThread(nullptr),
      nEvent(cfg::getIntAtLeast(systemRoot, "Event", "NEvent", 1)),
      nBlock(cfg::getIntAtLeast(systemRoot, "AudioCapturing", "NBlock", 1)),
      eventRing(ring),
      featureExtractor(systemRoot),
      eventClassifier(systemRoot) {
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
  // Permits left behind (the wake-up, or events of a closed stream) must not
  // reach the next reader of the global semaphore.
  while (newEvent.tryAcquire()) {
  }
  for (MEvent* e : pendingQueue) delete e;
  MEvent* e = nullptr;
  while (classifiedQueue.tryPop(e)) delete e;
}

void MEventManager::stop() {
  stopRequested.store(true);
  // The wake-up permit is recognised by the flag and never read as an event.
  releaseNewEvent();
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

void MEventManager::setSink(EventSink* s, int sampleRate) {
  sink = s;
  sinkRate = sampleRate;
  sinkStart = std::chrono::system_clock::now();
}

MEvent* MEventManager::readEvent() {
  if (sink) arrivals.push_back(std::chrono::system_clock::now());
  return new MEvent(nEvent, nBlock, eventRing);
}

// The event was complete when it was read: its onset lies one event length
// before that.
void MEventManager::hand(const MEvent& event) {
  ClassifiedRecord r;
  r.classId = event.getLabel();
  r.score = event.getScore();
  const int n = eventClassifier.getActive()->getNumClasses();
  if (const float* df = event.getDFVal()) r.df.assign(df, df + n);
  r.sampleRate = sinkRate;
  r.duration = static_cast<double>(event.getSizeofAudio()) / sinkRate;
  const auto read = arrivals.empty() ? std::chrono::system_clock::now() : arrivals.front();
  if (!arrivals.empty()) arrivals.pop_front();
  r.onsetTime = read - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(r.duration));
  r.onset = std::max(0.0, std::chrono::duration<double>(r.onsetTime - sinkStart).count());
  if (sink->wantsSamples()) r.samples.assign(event.getAudioData(), event.getAudioData() + event.getSizeofAudio());
  sink->publish(std::move(r));
}

void MEventManager::run() {
  while (!stopRequested.load()) {
    acquireNewEvent();
    if (stopRequested.load()) break;
    pendingQueue.push_back(readEvent());
    while (!pendingQueue.empty()) {
      MEvent* event = pendingQueue.front();
      pendingQueue.pop_front();
      processOne(event);
      if (sink) hand(*event);
      classifiedQueue.push(event);
      // Pull announced events out of the ring early to free its space.
      while (!stopRequested.load() && tryAcquireNewEvent()) {
        if (stopRequested.load()) break;
        pendingQueue.push_back(readEvent());
      }
    }
  }
  SC_TSAN_RELEASE(this);
}

}  // namespace classification
