#include "processing/event_manager.h"

#include "classifiers/openset.h"

#include <algorithm>

namespace classification {

MEventManager::MEventManager(XmlNode* systemRoot, MEventChannel* events_, int sampleRate_)
    : QThread(nullptr), events(events_), sampleRate(sampleRate_), eventStage(systemRoot) {}

MEventManager::~MEventManager() {
  if (isRunning()) {
    stop();
    join();
  }
  // A wake-up the thread never saw must not reach the channel's next reader.
  events->dropWakeups();
}

void MEventManager::stop() {
  stopRequested.store(true);
  events->wake();
}

bool MEventManager::join(unsigned long milliseconds) {
  if (!wait(milliseconds)) return false;
  SC_TSAN_ACQUIRE(this);  // QThread's own hand-over is invisible to the race detector
  return true;
}

ClassifiedRecord MEventManager::process(MEvent& event) { return eventStage.process(event, sampleRate); }

void MEventManager::setSink(EventSink* s) {
  sink = s;
  listenStart = std::chrono::system_clock::now();
}

// The event was complete when it was read: its onset lies one event length
// before that.
void MEventManager::hand(Arrival arrival) {
  ClassifiedRecord r = process(*arrival.event);
  r.onsetTime = arrival.read - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(r.duration));
  r.onset = std::max(0.0, std::chrono::duration<double>(r.onsetTime - listenStart).count());
  if (sink) {
    ClassifiedRecord copy = r;
    if (!sink->wantsSamples()) copy.samples.clear();
    sink->publish(std::move(copy));
  }
  classifiedQueue.push(std::move(r));
}

void MEventManager::drain() {
  events->dropWakeups();
  while (std::unique_ptr<MEvent> event = events->next(0))
    hand({std::move(event), std::chrono::system_clock::now()});
}

void MEventManager::run() {
  while (!stopRequested.load()) {
    std::unique_ptr<MEvent> first = events->next(MEventChannel::kForever);
    if (!first) continue;  // woken by stop()
    pendingQueue.push_back({std::move(first), std::chrono::system_clock::now()});
    while (!pendingQueue.empty()) {
      Arrival next = std::move(pendingQueue.front());
      pendingQueue.pop_front();
      hand(std::move(next));
      // Pull announced events out of the ring early to free its space.
      while (!stopRequested.load()) {
        std::unique_ptr<MEvent> more = events->next(0);
        if (!more) break;
        pendingQueue.push_back({std::move(more), std::chrono::system_clock::now()});
      }
    }
  }
  SC_TSAN_RELEASE(this);
}

}  // namespace classification
