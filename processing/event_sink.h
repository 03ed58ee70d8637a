// The one record of a classified event that leaves the classification: the
// worker hands it to the window and to the outputs, the runner formats it.
// A copy, so that nothing downstream holds up the worker or the detector.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace classification {

struct ClassifiedRecord {
  int classId = 0;
  std::string className;  // filled in by the outputs from the user document
  float score = 0;        // in [0, 1]; NaN for a model that gave none
  std::vector<float> df;
  // False when the model says the event is none of its classes; margin is
  // the open-set decision value (NaN without one).
  bool known = true;
  float margin = std::numeric_limits<float>::quiet_NaN();
  int64_t firstBlock = 0;  // absolute number of the event's first block, the stream's first being 1
  // Absolute number of the sound's last block above the threshold (it may
  // end before the event's fixed length or go on after it).
  int64_t endBlock = 0;
  std::chrono::system_clock::time_point onsetTime;  // wall clock (live only)
  double onset = 0;     // seconds since the program started listening (live only)
  double duration = 0;  // seconds, from the first block to the sound's end
  int sampleRate = 0;
  std::vector<float> features;  // empty without a feature vector
  std::vector<float> samples;   // for a sink only when it asks for them
};

// How many of the record's samples (the event's fixed length) belong to the
// sound: fewer when the sound ended before the event did.
inline size_t soundSampleCount(const ClassifiedRecord& r) {
  const double n = std::round(r.duration * r.sampleRate);
  return n > 0 && n < static_cast<double>(r.samples.size()) ? static_cast<size_t>(n) : r.samples.size();
}

// What every output calls an event the model said is none of its classes.
inline constexpr const char* kUnknownClassName = "unknown";

// Whether the event went through an open-set decision (its model has one):
// only then do the outputs add "known" and "margin", so that the output of a
// model without one stays as it was. A NaN margin is unknown.
inline bool hasOpenSetDecision(const ClassifiedRecord& r) { return !r.known || !std::isnan(r.margin); }

// The name an event goes by: its class's, or "unknown".
inline std::string eventClassName(const ClassifiedRecord& r, const std::string& className) {
  return r.known ? className : std::string(kUnknownClassName);
}

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Called on the worker thread; must return at once.
  virtual void publish(ClassifiedRecord record) = 0;
  // Whether records should carry the event's samples.
  virtual bool wantsSamples() const = 0;
};

}  // namespace classification
