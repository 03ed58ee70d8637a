// The worker between detector and display: takes each complete event from
// the detector's hand-over, has it described and classified (MEventStage),
// and hands its record on, in detection order: to the classified queue that
// the window takes it from, and to the sink (the outputs), if there is one.
#pragma once

#include "processing/event_sink.h"
#include "processing/event_stage.h"
#include "segmentation/event.h"
#include "segmentation/event_channel.h"
#include "segmentation/queue.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>

namespace classification {

class MEventManager : public QThread {
 public:
  // events: where the thread takes its events from (MDetector::events()).
  // sampleRate: the capture rate, for the records' times. Throws
  // ConfigError (see MEventStage).
  MEventManager(XmlNode* systemRoot, MEventChannel* events, int sampleRate);
  ~MEventManager() override;

  // Asks the loop to end and wakes it if it waits for an event. The owner
  // joins the thread (wait()) before destroying the manager.
  void stop();
  // wait() for the worker to end; true when it has.
  bool join(unsigned long milliseconds = ULONG_MAX);
  // The records of the classified events, in detection order.
  MQueue<ClassifiedRecord>* getClassifiedQueue() { return &classifiedQueue; }
  MEventStage& stage() { return eventStage; }
  // Every record also goes to the sink (not owned; set before start). The
  // time of listening starts now.
  void setSink(EventSink* sink);
  // A pipeline built again (a reload) goes on counting onsets from the
  // first one's start. Before start().
  void setListenStart(std::chrono::system_clock::time_point at) { listenStart = at; }
  std::chrono::system_clock::time_point listenStartTime() const { return listenStart; }
  // The capture's clock: blocks (as the detector counts them, the first
  // being 1) map to the wall clock by blocksDelivered, the number delivered
  // at the time at. Records then carry the time their audio was captured,
  // however late the worker gets to them. Any thread.
  void anchorAudioTime(uint64_t blocksDelivered, std::chrono::system_clock::time_point at);
  // Called now and then with the blocks delivered so far: re-anchors when
  // the block clock is off the wall clock by more than a few blocks (the
  // stream stopped and restarted, blocks lost, the clocks drifted apart).
  void syncAudioTime(uint64_t blocksDelivered, std::chrono::system_clock::time_point now);
  // Events taken from the hand-over after the thread ended (the device had
  // stopped): processed and handed on like the others, on the calling
  // thread. Only once the thread has been joined.
  void drain();

 protected:
  void run() override;
  // One event through the stage (a test may slow it down).
  virtual std::optional<ClassifiedRecord> process(MEvent& event);

 private:
  struct Arrival {
    std::unique_ptr<MEvent> event;
    std::chrono::system_clock::time_point read;
  };
  void hand(Arrival arrival);

  std::atomic<bool> stopRequested{false};
  MEventChannel* events;
  int sampleRate;
  MQueue<ClassifiedRecord> classifiedQueue;
  std::deque<Arrival> pendingQueue;
  MEventStage eventStage;
  EventSink* sink = nullptr;
  std::chrono::system_clock::time_point listenStart = std::chrono::system_clock::now();
  int nBlock;
  std::mutex clockMutex;
  bool anchored = false;
  uint64_t anchorBlocks = 0;
  std::chrono::system_clock::time_point anchorTime;
};

}  // namespace classification
