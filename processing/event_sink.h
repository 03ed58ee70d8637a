// Where a classified event goes besides the window: a small copy that the
// worker hands on and forgets, so that nothing outside can hold it up.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace classification {

struct ClassifiedRecord {
  int classId = 0;
  std::string className;  // filled in by the outputs from the user document
  float score = 0;        // in [0, 1]; NaN for a model that gave none
  std::vector<float> df;
  std::chrono::system_clock::time_point onsetTime;  // wall clock
  double onset = 0;     // seconds since the program started listening
  double duration = 0;  // seconds
  int sampleRate = 0;
  std::vector<float> samples;  // only when the sink asks for them
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Called on the worker thread; must return at once.
  virtual void publish(ClassifiedRecord record) = 0;
  // Whether records should carry the event's samples.
  virtual bool wantsSamples() const = 0;
};

}  // namespace classification
