#pragma once

#include "classifiers/classificator.h"

namespace classification {

// The trained numbers, as "Classifier/Gaussians" holds them: by class, by
// component. Classes beyond NumClasses are read, never scored.
struct GmmModel {
  int numClasses = 0;
  int numFeatures = 0;  // d
  std::vector<std::vector<std::vector<float>>> mu, cov;
  std::vector<std::vector<float>> weight;
  Normalization normalization;
  ModelSource dimension;
};
// Throws ConfigError for a model that cannot be used.
GmmModel readGmmModel(XmlNode* systemRoot);

// A diagonal Gaussian mixture per class; the class score is the weighted sum
// of the component log-densities.
class MGMM : public MClassificator {
 public:
  MGMM() = default;
  explicit MGMM(const GmmModel& model) { configure(model); }
  void configure(const GmmModel& model);
  void init(XmlNode* root) override { configure(readGmmModel(root)); }
  void classify(MEvent* event) override;
  void reset() override {}

 private:
  std::vector<std::vector<std::vector<float>>> componentMu;
  std::vector<std::vector<std::vector<float>>> componentCov;
  std::vector<std::vector<float>> componentWeight;
};

}  // namespace classification
