// What a training run found, gathered while it runs and written once at the
// end: as text for a person and as JSON for scripts.
#pragma once

#include "tools/cross_validation.h"

#include <string>
#include <vector>

namespace classification {

// One model setting, judged by the repeated family-split cross-validation
// (mean and spread over the partitions) and by leaving out each package.
struct CandidateFigures {
  std::string name;  // "linear SVM C=0.1"
  std::string kind;  // "svm" or "gmm"
  double setting = 0;  // C or the number of Gaussians
  MeanSpread balanced, noisyBalanced;
  std::vector<MeanSpread> recall, noisyRecall;  // per class
  bool hasNoisy = false, hasPackages = false;
  double packageBalanced = 0;
  std::vector<double> packageRecall;
  HeldOut pooled;  // every partition's held-out decisions on the quiet copies
};

struct ClassScore {
  double minScore = 0;     // the user document's threshold
  double precision = 0;    // of the events at or above it, on the folds
  int actedOn = 0, predicted = 0;
};

struct TrainingReport {
  std::string dataDir;
  std::vector<std::string> classes;
  std::vector<int> recordings, examples, augmented;
  int features = 0, families = 0, packages = 0, folds = 0, repetitions = 0, augment = 0;
  std::string augmentation;  // "room" or "white floor"
  std::vector<CandidateFigures> candidates;
  int chosenSvm = -1, chosenGmm = -1, chosen = -1;  // indices into candidates
  std::vector<std::string> reasons;  // the selection in plain words
  Evaluation chosenEvaluation;       // pooled over the partitions
  double temperature = 1, calibrationBefore = 0, calibrationAfter = 0;
  std::vector<ClassScore> scores;
  std::vector<std::string> warnings;

  std::string text() const;
  std::string json() const;
};

// Expected calibration error of the label scores: the mean over ten score
// bins of |accuracy - mean score|, weighted by the bins' shares.
double calibrationError(const HeldOut& h, double temperature);

}  // namespace classification
