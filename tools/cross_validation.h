// Cross-validation by source family: folds that never split a family,
// repeated over random partitions, and the figures of the held-out
// predictions (balanced accuracy, per-class recall and precision).
#pragma once

#include "tools/model_fitting.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace classification {

// The source family of a recording named kind__package__kit__name.ext: the
// package and the kit, voice pack or folder ("package__kit"). Any other name
// is a family of its own (the file name).
std::string sourceFamily(const std::string& path);
// The package alone ("package"); any other name is its own package.
std::string sourcePackage(const std::string& path);

// Folds by source family: all recordings of a family (of every class) land
// in one fold, and each class's recordings are spread over the folds as
// evenly as whole families allow. With shuffle 0 the families are placed
// largest first (deterministic); any other value places them in a random
// order drawn from it, which gives another partition of equal balance.
std::vector<int> familyFolds(const std::vector<std::string>& families, const std::vector<int>& labels, int folds,
                             uint64_t shuffle = 0);

struct Evaluation {
  std::vector<std::vector<int>> confusion;  // [true][predicted]
  double accuracy() const;
  // Mean of the per-class recalls over the classes that occur.
  double balancedAccuracy() const;
  std::vector<double> precision() const, recall() const, f1() const;
};
Evaluation evaluate(const std::vector<int>& truth, const std::vector<int>& predicted, int numClasses);

// A model trained on some examples, as the text of a "Classifier" section.
using Fit = std::function<std::string(const std::vector<const Example*>& train, const Normalization& norm)>;

// Held-out decisions: per test example its truth, label and discriminant
// values.
struct HeldOut {
  std::vector<int> truth, predicted;
  std::vector<std::vector<float>> values;
  void append(const HeldOut& other);
};

// One partition: the group (fold or package) of every recording.
struct Partition {
  std::vector<int> groupOf;
  int groups = 0;
};

// Trains on the training examples outside each group and decides the test
// examples of that group. Stops early (returning what it has) when cancel
// becomes true.
HeldOut predictHeldOut(const std::vector<Example>& training, const std::vector<Example>& tests, const Partition& p,
                       int d, const Fit& fit, const std::atomic<bool>* cancel = nullptr);

// Mean and spread (sample standard deviation) of values; spread 0 for fewer
// than two.
struct MeanSpread {
  double mean = 0, spread = 0;
};
MeanSpread meanSpread(const std::vector<double>& values);

// The choice among candidates given in order from the simplest (most
// regularised): a later one replaces the current choice only when its mean
// is higher by more than the larger of the two spreads and, when leftOut
// gives the leave-one-package-out scores, it does not do worse there.
// Appends one sentence per candidate that scored higher, saying what was
// decided and why. -1 for an empty order.
int chooseBySpread(const std::vector<std::string>& names, const std::vector<MeanSpread>& scores,
                   const std::vector<int>& order, std::vector<std::string>& reasons,
                   const std::vector<double>& leftOut = {});

}  // namespace classification
