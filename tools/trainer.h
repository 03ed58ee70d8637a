// The trainer as a library call: from recordings sorted into class folders
// to the model documents, with the cross-validated figures. Used by
// soundclassifier-train and by the window's teach panel (on a thread of its
// own: the call keeps no state outside the request and the result).
#pragma once

#include "parameters/class_numbers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace classification {

struct TrainRequest {
  std::string dataDir;          // one folder per class (classes.txt optional), as soundclassifier-train --data
  std::string configDir;        // documents to start from (ClassificationSystem.xml and the two it names)
  std::string modelOut, userOut, reportOut;  // targets; empty userOut/reportOut = not written
  std::string classifier = "svm";  // svm | gmm | both
  int augment = -1;             // -1: the trainer's default
  uint64_t seed = 1;

  // Settings of the command-line tool; the defaults suit a teach panel.
  int folds = 5;                // family-split folds
  int repetitions = -1;         // random partitions; -1: the default (1 when quick)
  int components = 0;           // Gaussians per class; 0: chosen from 1..4
  bool wholeFile = false;       // a recording without an event gives its loudest block
  bool roomAugmentation = true; // false: the earlier white-floor scheme (for comparison)
  bool noisyCheck = true;       // also test every held-out recording in a busy room
  // Recordings of the user's room (audio files in one folder, the last ten
  // by name; empty: none). Every other room copy sits in one of them
  // instead of generated noise. With backgroundClass, the loudest windows of
  // each recording are also examples of that class (added when the data has
  // no such class): what the room sets off on its own is no event to act on.
  std::string backgroundDir;
  std::string backgroundClass;
  // Everyday sounds the taught classes are set against (one folder per
  // class, as --data), for the open-set decision that says "none of
  // these". Empty: a quick training takes the shipped recordings
  // (defaultPoolDir), any other none. "none": no open-set decision.
  std::string poolDir;
  // The teach panel's classes with their numbers and colours: the user
  // document's entries take them ("Key", and the colour of a new entry).
  // Empty: entries keep their own; when the document numbers its entries,
  // new classes take the next free numbers.
  std::vector<NumberedClass> numbers;
  // A class of the data whose recordings are the everyday sounds instead
  // (the shipped "other"): the other classes are set against them. Its own
  // events stay that class; empty: none. Excludes poolDir.
  std::string poolClass;
  // Small personal data: fewer copies, one partition, no noisy check and no
  // leave-one-package-out pass, so that a few classes train in seconds.
  bool quick = false;
};

struct TrainResult {
  bool ok = false;
  std::string error;                         // one line when !ok; no target changed then
  bool configError = false;                  // error is a configuration fault (exit 2)
  std::vector<std::string> classes;          // in class-id order
  std::vector<int> recordings;               // per class
  std::vector<double> recall;                // cross-validated, per class
  double balancedAccuracy = 0;
  std::vector<std::string> warnings;         // e.g. "cough: 3 recordings; 8 or more would help"
  std::string report;                        // the report text
  // With an open-set decision: the estimated share of everyday sounds taken
  // for a class (-1 without one or without an estimate).
  double everydayTaken = -1;
};

// The shipped training recordings: installed, else the source tree's; "" when neither is there.
std::string defaultPoolDir();

// Progress: fraction done 0..1 and a short stage text; called from the calling thread.
// cancel may be null; when it becomes true the run stops with !ok and nothing written.
TrainResult runTraining(const TrainRequest&, const std::function<void(double, const std::string&)>& progress,
                        const std::atomic<bool>* cancel);

}  // namespace classification
