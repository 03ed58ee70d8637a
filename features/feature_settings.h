// The keys the features are configured from, read once through the parameter
// table: each feature receives them in init and checks there only what
// follows from its own computation (frames per event, the filter bank's top
// edge), so that a feature can be built from values a test writes down.
#pragma once

#include "parameters/config.h"
#include "parameters/parameters.h"

#include <string>
#include <vector>

namespace classification {

// "FeatureExtractor/MSTFT"; NFFT at most NBlock with Overlap on.
struct StftSettings {
  int nfft = 0;
  bool overlap = false;
};

// "FeatureExtractor/MFCC"; every index within 1 ... NumLog + 13.
struct MfccSettings {
  int numLog = 0;
  int elements = 0;          // coefficients taken, the first of indices
  std::vector<int> indices;  // 1-based, as written
};

// "FeatureExtractor/MCentroid", "MFlux", "MSR": the summaries taken.
struct DescriptorSettings {
  bool mean = false;
  bool var = false;
  bool poly = false;
};

struct FeatureSettings {
  // Names the document in the messages about relations a feature checks.
  std::string document = "<unknown document>";
  CaptureKeys capture{};
  std::vector<std::string> use;  // "FeatureExtractor/UseFeatures", in order
  // A section is read only when a feature in use needs it.
  StftSettings stft;
  MfccSettings mfcc;
  DescriptorSettings centroid, flux, rolloff;

  // The summaries of "MCentroid", "MFlux" or "MSR".
  const DescriptorSettings& descriptor(const std::string& feature) const;
  // A ConfigError at element (a path below the root, e.g. "FeatureExtractor/MSTFT/NFFT").
  [[noreturn]] void fail(const std::string& element, const std::string& problem) const;
};

// Reads and checks the keys of the features listed in UseFeatures (and of
// the features they are computed from). Throws ConfigError.
FeatureSettings readFeatureSettings(XmlNode* systemRoot);

}  // namespace classification
