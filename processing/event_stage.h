// What happens to a complete event, with or without a thread: its features,
// its class (with a model) and the record that leaves with both. The worker
// runs it for the live program, the offline driver on the calling thread.
#pragma once

#include "classifiers/classificator.h"
#include "features/feature.h"
#include "processing/event_sink.h"
#include "segmentation/event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
  // An event whose feature vector is not finite (digital silence in its
  // window) is never classified as it is: it is described again from its
  // non-silent part (the zeros dithered far below any room's noise; the
  // record keeps the real samples), and where even that is not finite
  // (silence only) dropped: one line on standard error, counted, no record.
  std::optional<ClassifiedRecord> process(MEvent& event, int sampleRate);
  // Events dropped so far; read from any thread.
  uint64_t silentEvents() const { return silent.load(std::memory_order_relaxed); }
  // What the line on standard error starts with (the program, the file).
  void setReportPrefix(std::string prefix) { reportPrefix = std::move(prefix); }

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
  std::atomic<uint64_t> silent{0};
  std::string reportPrefix = "soundclassifier: ";
};

}  // namespace classification
