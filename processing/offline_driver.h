// The detection and classification path without a device and without a
// worker thread: blocks go through the detector as the device's callback
// would drive it, every event is taken as soon as it is complete and goes
// through the worker's own stage (features and classification), on the
// calling thread, and leaves as the worker's record. Nothing depends on
// timing; several drivers may run on different threads at once.
#pragma once

#include "parameters/config.h"
#include "processing/event_stage.h"
#include "segmentation/detector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace classification {

class MOfflineDriver {
 public:
  // Features: events are described but not classified (no model needed).
  using Stage = MEventStage::Mode;
  // Throws ConfigError.
  MOfflineDriver(XmlNode* userRoot, XmlNode* systemRoot, Stage stage = Stage::Classify);
  ~MOfflineDriver();
  MOfflineDriver(const MOfflineDriver&) = delete;
  MOfflineDriver& operator=(const MOfflineDriver&) = delete;

  int nBlock() const { return detector->nBlock(); }
  int nEvent() const { return detector->nEvent(); }
  int sampleRate() const { return detector->sampleRate(); }
  // The display's numbering of blocks (see MDetector::blockRange).
  int blockRange() const { return detector->blockRange(); }

  // One block of NBlock samples; the records of the events it completes are
  // appended to out.
  void feed(const float* block, std::vector<ClassifiedRecord>& out);
  // Any number of samples: whole blocks go through, the rest waits for the
  // next call (a partial block at the very end is never processed).
  void feedSamples(const float* samples, size_t count, std::vector<ClassifiedRecord>& out);
  // The stream has ended: the record of an event whose sound was still going
  // is appended to out. Call it after the last samples of every stream.
  void finish(std::vector<ClassifiedRecord>& out);
  // A new stream: a fresh segmentation (new noise estimate, block 1 next),
  // keeping features and classifier.
  void restart();

  const MSegmentator& segmentation() const { return detector->segmentation(); }
  MFeatureExtractor& features() { return stage.features(); }
  int featureLength() const { return stage.featureLength(); }
  int numClasses() const { return stage.numClasses(); }
  // Events dropped as silence (see MEventStage) and how they are told.
  uint64_t silentEvents() const { return stage.silentEvents(); }
  void setReportPrefix(std::string prefix) { stage.setReportPrefix(std::move(prefix)); }
  bool decidesOpenSet() const { return stage.decidesOpenSet(); }

 private:
  void take(std::vector<ClassifiedRecord>& out);

  XmlNode* userRoot;
  XmlNode* systemRoot;
  std::unique_ptr<MDetector> detector;
  MEventStage stage;
  std::vector<float> pending;  // samples of an incomplete block
};

}  // namespace classification
