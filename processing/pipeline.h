// The whole live path built from one set of documents: the detector (fed by
// the device's callback) and the worker that classifies its events. A reload
// builds a new pipeline from the documents while the old one runs, then moves
// the device over and drops the old one:
//
//   auto fresh = std::make_unique<MPipeline>(std::make_shared<ConfigSet>(dir));  // may throw
//   audio.stopStream();
//   old->stop();
//   fresh->start();
//   audio.initCallback(&MDetector::recordCallback, &fresh->detector());
//
// A window shows fresh->classified() and fresh->displayRing().
#pragma once

#include "parameters/config.h"
#include "parameters/event_classes.h"
#include "processing/event_manager.h"
#include "segmentation/detector.h"

#include <memory>

namespace classification {

class MPipeline {
 public:
  // Checks the documents as the window does at start-up; throws ConfigError.
  explicit MPipeline(std::shared_ptr<const ConfigSet> config);
  // Stops the worker if it runs; the device must no longer call the detector.
  ~MPipeline();
  MPipeline(const MPipeline&) = delete;
  MPipeline& operator=(const MPipeline&) = delete;

  // Starts the worker thread; events the detector completes from then on
  // arrive classified in classified(). Call before the device starts.
  void start();
  // Ends and joins the worker (after the device has stopped calling the
  // detector); the events it completed until then are all classified and
  // handed on, into classified() (which stays readable) and the sink. Not
  // started again.
  void stop();

  const ConfigSet& config() const { return *documents; }
  // Its callback and user data go to the device: MDetector::recordCallback.
  MDetector& detector() { return detect; }
  MEventManager& eventManager() { return manager; }
  // The records of the classified events, each with its samples, features,
  // label and values.
  MQueue<ClassifiedRecord>* classified() { return manager.getClassifiedQueue(); }
  RingBuffer* displayRing() { return detect.displayRing(); }

 private:
  std::shared_ptr<const ConfigSet> documents;
  EventClasses classes;
  MDetector detect;
  MEventManager manager;
};

}  // namespace classification
