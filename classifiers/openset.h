// The open-set decision: whether an event is one of the taught classes at
// all. A kernel machine trained on the user's examples against a pool of
// everyday sounds gives
//   f(x) = sum_i a_i exp(-gamma |z - s_i|^2) - rho,  z = (x - mu) invStd
// over the first D features (its own normalisation, fitted on the pool);
// the event is known when f(x) - threshold >= 0, and that difference is its
// margin. It decides nothing about which class: the label stays the
// classifier's. A model whose everyday sounds are one of its own classes
// (PoolClass, "other" in the shipped model) keeps that class's events as
// they are: the classifier already said they are none of the others.
#pragma once

#include "classifiers/classificator.h"

#include <vector>

namespace classification {

class MOpenSet : public MClassificator {
 public:
  MOpenSet() = default;
  // Reads Classifier/OpenSet below the system root (throws ConfigError).
  void init(XmlNode* root) override;
  // Sets the event's margin and whether it is known; label and values untouched.
  void classify(MEvent* event) override;
  void reset() override;

  // f(x) for a feature vector of at least D entries.
  double decision(const float* features) const;
  double getThreshold() const { return threshold; }
  void setThreshold(double t) { threshold = t; }
  double getTrainedThreshold() const { return trainedThreshold; }
  int getNumSupportVectors() const { return static_cast<int>(coef.size()); }
  // The class that is the everyday sounds, -1 for none.
  int getPoolClass() const { return poolClass; }

 private:
  double gamma = 0.0, rho = 0.0, threshold = 0.0, trainedThreshold = 0.0;
  int poolClass = -1;
  std::vector<double> coef;  // a_i
  std::vector<float> sv;     // support vectors, D each, normalised
  mutable std::vector<float> z;  // the normalised event, made once in init
};

}  // namespace classification
