// What happens to a complete event, with or without a thread: its features,
// its class (with a model) and the record that leaves with both. The worker
// runs it for the live program, the offline driver on the calling thread.
#pragma once

#include "classifiers/classificator.h"
#include "features/feature.h"
#include "processing/event_sink.h"
#include "segmentation/event.h"

#include <memory>

namespace classification {

class MEventStage {
 public:
  // Features: events are described but not classified (no model needed).
  enum class Mode { Features, Classify };
  // Throws ConfigError, also when the model uses more features than the
  // extractor produces.
  explicit MEventStage(XmlNode* systemRoot, Mode mode = Mode::Classify);

  // Describes and, with a model, classifies the event in place; returns its
  // record (samples included), with the timing fields left to the caller.
  ClassifiedRecord process(MEvent& event, int sampleRate);

  MFeatureExtractor& features() { return extractor; }
  // Null in Features mode.
  MClassification* classification() { return classifier.get(); }
  int featureLength() const { return extractor.getFeatureVectorLength(); }
  int numClasses() const { return classifier ? classifier->getActive()->getNumClasses() : 0; }
  // Whether the model decides "none of these" (its events carry a margin).
  bool decidesOpenSet() const { return classifier && classifier->getOpenSet(); }

 private:
  MFeatureExtractor extractor;
  std::unique_ptr<MClassification> classifier;
};

}  // namespace classification
