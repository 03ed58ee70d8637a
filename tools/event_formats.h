// The offline runner's output formats: JSON lines and CSV (the fields that
// checks read, in their order, the score last), an Audacity label track and
// a Raven selection table, for reviewing the events in those programs.
#pragma once

#include <cmath>
#include <string>

namespace classification {

enum class EventFormat { Json, Csv, Audacity, Raven };

// "json", "csv", "audacity", "raven" in any case; false for anything else.
bool parseEventFormat(const std::string& name, EventFormat& format);
// Audacity and Raven write one file per input (or standard output for one).
bool perFileFormat(EventFormat format);
// The file written next to an input, e.g. a.wav -> a.labels.txt.
std::string formatFileFor(EventFormat format, const std::string& input);

struct EventFields {
  std::string file;
  long index = 0;  // within the file, from 0
  int header = 0;
  long long firstBlock = 0;
  double onset = 0;     // seconds
  double duration = 0;  // seconds
  int label = 0;
  std::string name;
  const float* df = nullptr;
  int numClasses = 0;
  const float* features = nullptr;  // null: without features
  int featureLength = 0;
  double score = 0;
  int sampleRate = 0;
  // A model with an open-set decision: every line says whether the event is
  // known and its margin, an unknown event is named "unknown". Without one
  // the lines are as they always were.
  bool openSet = false;
  bool known = true;
  double margin = NAN;
};

// The header line ("" for JSON and Audacity), with its line end; openSet
// adds the columns of EventFields::openSet.
std::string formatHeader(EventFormat format, int numClasses, int featureLength, bool withFeatures,
                         bool openSet = false);
// One event's line, with its line end.
std::string formatEvent(EventFormat format, const EventFields& e);

}  // namespace classification
