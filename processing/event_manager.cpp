#include "processing/event_manager.h"

#include "classifiers/openset.h"

#include "parameters/parameters.h"

#include <algorithm>
#include <cmath>

namespace classification {

MEventManager::MEventManager(XmlNode* systemRoot, MEventChannel* events_, int sampleRate_)
    : QThread(nullptr),
      events(events_),
      sampleRate(sampleRate_),
      eventStage(systemRoot),
      nBlock(readCaptureKeys(systemRoot).nBlock) {}

void MEventManager::anchorAudioTime(uint64_t blocksDelivered, std::chrono::system_clock::time_point at) {
  std::lock_guard<std::mutex> lock(clockMutex);
  anchored = true;
  anchorBlocks = blocksDelivered;
  anchorTime = at;
}

void MEventManager::syncAudioTime(uint64_t blocksDelivered, std::chrono::system_clock::time_point now) {
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    if (anchored) {
      const double blockSeconds = static_cast<double>(nBlock) / sampleRate;
      const double expected = static_cast<double>(blocksDelivered - anchorBlocks) * blockSeconds;
      const double passed = std::chrono::duration<double>(now - anchorTime).count();
      // Blocks arrive in bursts of the sound system's buffer: a few blocks'
      // lag is no gap.
      if (std::abs(passed - expected) <= std::max(0.05, 4 * blockSeconds)) return;
    }
  }
  anchorAudioTime(blocksDelivered, now);
}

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

std::optional<ClassifiedRecord> MEventManager::process(MEvent& event) { return eventStage.process(event, sampleRate); }

void MEventManager::setSink(EventSink* s) {
  sink = s;
  listenStart = std::chrono::system_clock::now();
}

void MEventManager::hand(Arrival arrival) {
  std::optional<ClassifiedRecord> classified = process(*arrival.event);
  if (!classified) return;  // silence, told and counted by the stage
  ClassifiedRecord& r = *classified;
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    if (anchored) {
      // The start of block k is the end of block k - 1.
      const double since = (static_cast<double>(r.firstBlock - 1) - static_cast<double>(anchorBlocks)) * nBlock /
                           sampleRate;
      r.onsetTime = anchorTime + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::duration<double>(since));
    } else {
      // Without a capture clock (no device): announced when both the event
      // and its sound were over, so its onset lies the longer of the two
      // before.
      const double over = std::max(r.duration, static_cast<double>(arrival.event->getSizeofAudio()) / sampleRate);
      r.onsetTime = arrival.read - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(over));
    }
  }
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
