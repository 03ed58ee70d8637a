#pragma once

#include "classifiers/classificator.h"

namespace classification {

// The trained numbers, as "Classifier/DiscriminantFunction" holds them.
struct LinSvmModel {
  int numClasses = 0;
  int numFeatures = 0;                 // d
  std::vector<std::vector<float>> w;  // by ClassId, at least d each
  std::vector<float> b;
  Normalization normalization;
  ModelSource dimension;
};
// Throws ConfigError for a model that cannot be used.
LinSvmModel readLinSvmModel(XmlNode* systemRoot);

// One linear discriminant per class: df[c] = w[c] . x - b[c].
class MLinSVM : public MLinClassificator {
 public:
  MLinSVM() = default;
  explicit MLinSVM(const LinSvmModel& model) { configure(model); }
  void configure(const LinSvmModel& model);
  void init(XmlNode* root) override { configure(readLinSvmModel(root)); }
  void classify(MEvent* event) override;
  void reset() override {}
  const std::vector<std::vector<float>>& getWeights() const { return w; }
  const std::vector<float>& getBias() const { return b; }
};

}  // namespace classification
