// Model fitting: normalisation, the linear SVM (LIBLINEAR) and the Gaussian
// mixtures (Armadillo), the "Classifier" section they are written as, and the
// softmax temperature that turns discriminant values into scores.
#pragma once

#include "classifiers/classificator.h"
#include "tools/xml_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace classification {

struct Example {
  int label;
  int recording;      // index into the recordings
  bool augmented;     // made from an altered copy; only ever trained on
  std::vector<float> features;
};

// Normalization (mu, invStd): the classifiers' own, written as they read it.
// Mean and reciprocal sample standard deviation per feature; a feature
// without spread gets 1 so that it stays finite.
Normalization computeNormalization(const std::vector<const Example*>& examples, int d);

struct LinearModel {
  std::vector<std::vector<float>> w;  // per class
  std::vector<float> b;               // the system computes w.x - b
};

struct GaussianComponent {
  float weight;
  std::vector<float> mu, var;
};
struct MixtureModel {
  std::vector<std::vector<GaussianComponent>> classes;
};

// One-vs-rest linear SVM on normalised examples (LIBLINEAR, L2-loss dual,
// bias feature 1, classes weighted by inverse frequency).
LinearModel trainSvm(const std::vector<const Example*>& examples, const Normalization& norm,
                     int numClasses, double C);
// LIBLINEAR's own labels for the same training, for checking the export.
std::vector<int> liblinearPredictions(const std::vector<const Example*>& train,
                                      const std::vector<const Example*>& test,
                                      const Normalization& norm, int numClasses, double C);

// Per class a diagonal Gaussian mixture by EM (Armadillo gmm_diag) on the
// normalised examples; variances floored so none is 0.
MixtureModel trainGmm(const std::vector<const Example*>& examples, const Normalization& norm,
                      int numClasses, int components, uint64_t seed);

// The "Classifier" element. Either model may be absent; a temperature of 0
// writes none (the classifier then uses 1).
XmlElement classifierElement(int numClasses, const Normalization& norm, const LinearModel* svm,
                             const MixtureModel* gmm, const std::string& use, double temperature = 0);
// Its inner text, as a section of a system document holds it.
std::string classifierSection(int numClasses, const Normalization& norm, const LinearModel* svm,
                              const MixtureModel* gmm, const std::string& use);

// Classifies feature vectors with the system's own classifier code built
// from a classifier section; returns the labels.
std::vector<int> classifyWith(const std::string& section, const std::vector<const Example*>& examples);
// The same, with every event's discriminant values.
struct Decisions {
  std::vector<int> labels;
  std::vector<std::vector<float>> values;
};
Decisions decideWith(const std::string& section, const std::vector<const Example*>& examples);

// The score of a label: softmax(values / temperature)[label], in double
// precision. Non-finite values count as -infinity; all of them: 0.
double softmaxScore(const std::vector<float>& values, int label, double temperature);
// The temperature that minimises the mean negative log-likelihood of the
// true classes' scores (golden-section search on log T, 1e-3 to 1e5).
// Events whose values are not all finite are left out; without any: 1.
double fitTemperature(const std::vector<std::vector<float>>& values, const std::vector<int>& truth);

}  // namespace classification
