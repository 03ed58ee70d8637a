// Examples from recordings through the system's own segmentation and feature
// extraction. The trainer's other parts have headers of their own, included
// here for the trainer and its tests.
#pragma once

#include "parameters/config.h"
#include "tools/augmentation.h"
#include "tools/cross_validation.h"
#include "tools/model_fitting.h"

#include <string>
#include <vector>

namespace classification {

// Recordings to examples through segmentation and features of a
// configuration. Quiet lead-in and tail are added so that the noise estimate
// settles and the last event completes.
class ExampleExtractor {
 public:
  ExampleExtractor(XmlNode* userRoot, XmlNode* systemRoot);
  ~ExampleExtractor();
  // Feature vectors of every event found in the samples. With wholeFile, a
  // recording without events gives one event from its loudest block on.
  // background: noise over the whole padded signal (augmentation); a faint
  // fixed floor is there unless the background says otherwise.
  std::vector<std::vector<float>> extract(const std::vector<float>& samples, bool wholeFile,
                                          const struct Background* background = nullptr);
  // Feature vectors of the `count` loudest event-long windows of a
  // recording, none overlapping another (fewer when it is too short): what
  // a room gives the detector when nothing else sounds.
  std::vector<std::vector<float>> loudestWindows(const std::vector<float>& samples, int count);
  int dimension() const;
  // Entries of the vector before the first feature of that name (all of
  // them when it is not used).
  int dimensionBefore(const std::string& feature) const;
  int sampleRate() const { return fs; }

 private:
  // Starting blocks of the loudest blocks of x, none closer to another than
  // an event's length, each with a whole event before `available` samples.
  std::vector<size_t> loudestBlocks(const std::vector<float>& x, size_t available, int count) const;
  std::vector<float> windowFeatures(const std::vector<float>& x, size_t block);
  struct Impl;
  Impl* impl;
  int fs, nBlock, nEvent;
  double timeInit;
};

}  // namespace classification
