#include "processing/event_manager.h"

#include "classifiers/openset.h"

#include <algorithm>

namespace classification {

MEventManager::MEventManager(XmlNode* systemRoot, MEventChannel* events_)
    : QThread(nullptr), events(events_), featureExtractor(systemRoot), eventClassifier(systemRoot) {
  for (const MClassificator* model :
       std::initializer_list<const MClassificator*>{eventClassifier.getActive(), eventClassifier.getOpenSet()})
    if (model && model->getNumFeatures() > featureExtractor.getFeatureVectorLength())
      cfg::fail(model->getDimensionNode(),
                "the model uses " + std::to_string(model->getNumFeatures()) +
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

void MEventManager::setSink(EventSink* s, int sampleRate) {
  sink = s;
  sinkRate = sampleRate;
  sinkStart = std::chrono::system_clock::now();
}

void MEventManager::enqueue(std::unique_ptr<MEvent> event) {
  if (sink) arrivals.push_back(std::chrono::system_clock::now());
  pendingQueue.push_back(event.release());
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
    std::unique_ptr<MEvent> first = events->next(MEventChannel::kForever);
    if (!first) continue;  // woken by stop()
    enqueue(std::move(first));
    while (!pendingQueue.empty()) {
      MEvent* event = pendingQueue.front();
      pendingQueue.pop_front();
      processOne(event);
      if (sink) hand(*event);
      classifiedQueue.push(event);
      // Pull announced events out of the ring early to free its space.
      while (!stopRequested.load()) {
        std::unique_ptr<MEvent> more = events->next(0);
        if (!more) break;
        enqueue(std::move(more));
      }
    }
  }
  SC_TSAN_RELEASE(this);
}

}  // namespace classification
