// The worker between detector and display: takes each complete event from
// the detector's hand-over, has it described and classified, and hands it on
// through the classified queue, in detection order.
#pragma once

#include "classifiers/classificator.h"
#include "features/feature.h"
#include "segmentation/event.h"
#include "segmentation/event_channel.h"
#include "segmentation/queue.h"

#include <QThread>

#include <atomic>
#include <climits>
#include <deque>

namespace classification {

class MEventManager : public QThread {
 public:
  // events: where the thread takes its events from (MDetector::events());
  // null for a manager whose thread is never started (processOne only).
  // Throws ConfigError, also when the model uses more features than the
  // extractor produces.
  MEventManager(XmlNode* systemRoot, MEventChannel* events);
  ~MEventManager() override;

  // Asks the loop to end and wakes it if it waits for an event. The owner
  // joins the thread (wait()) before destroying the manager.
  void stop();
  // wait() for the worker to end; true when it has.
  bool join(unsigned long milliseconds = ULONG_MAX);
  MQueue<MEvent*>* getClassifiedQueue() { return &classifiedQueue; }
  MFeatureExtractor& getFeatureExtractor() { return featureExtractor; }
  MClassification& getClassification() { return eventClassifier; }
  // One event through features and classification, on the calling thread.
  virtual void processOne(MEvent* event);

 protected:
  void run() override;

 private:
  std::atomic<bool> stopRequested{false};
  MEventChannel* events;
  MQueue<MEvent*> classifiedQueue;
  std::deque<MEvent*> pendingQueue;
  MFeatureExtractor featureExtractor;
  MClassification eventClassifier;
};

}  // namespace classification
