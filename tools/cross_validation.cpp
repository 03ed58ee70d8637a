/*
 * Splits recordings into cross-validation groups, runs held-out predictions over them, and scores
 * and compares the results. Recording names are parsed into families and packages. familyFolds
 * assigns every family to one fold, greedily, so each class's share of the folds stays even.
 * predictHeldOut trains through the caller's Fit on everything outside each group and decides that
 * group's tests. evaluate builds the confusion matrix whose accessors give the figures; meanSpread
 * summarises scores over repeated partitions, and chooseBySpread uses those summaries to pick a
 * candidate and explain each step.
 */
#include "tools/cross_validation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace classification {

std::string sourceFamily(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> fields;
  // Splits the file name at every "__"; a name without one gives a single field.
  for (size_t from = 0;;) {
    const size_t at = name.find("__", from);
    fields.push_back(name.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  // With fewer than four fields the whole file name is the family; otherwise fields 1 and 2:
  // "hit__pkgA__kit1__x.wav" gives "pkgA__kit1".
  if (fields.size() < 4) return name;
  return fields[1] + "__" + fields[2];
}

std::string sourcePackage(const std::string& path) {
  const std::string family = sourceFamily(path);
  const size_t at = family.find("__");
  // The text before the first "__" of the family: "pkgA__kit1" gives "pkgA".
  return at == std::string::npos ? family : family.substr(0, at);
}

std::vector<int> familyFolds(const std::vector<std::string>& families, const std::vector<int>& labels, int folds,
                             uint64_t shuffle) {
  // The class count is the largest label plus one, so labels must be non-negative; no labels gives
  // no classes and an empty result.
  const int classes = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
  // Recordings per class of every family, families in order of first appearance.
  std::vector<std::string> names;
  std::vector<std::vector<int>> counts;
  std::vector<int> familyOf(labels.size());
  for (size_t r = 0; r < labels.size(); ++r) {
    // Families are matched by exact string, and families must have an entry for every label.
    const auto it = std::find(names.begin(), names.end(), families[r]);
    const size_t f = static_cast<size_t>(it - names.begin());
    if (it == names.end()) {
      names.push_back(families[r]);
      counts.emplace_back(static_cast<size_t>(classes), 0);
    }
    ++counts[f][static_cast<size_t>(labels[r])];
    familyOf[r] = static_cast<int>(f);
  }
  std::vector<double> total(static_cast<size_t>(classes), 0.0);
  for (const auto& c : counts)
    for (int k = 0; k < classes; ++k) total[static_cast<size_t>(k)] += c[static_cast<size_t>(k)];
  // Largest families first (weighted by how rare their classes are), each to
  // the fold where it adds least to the largest share of any of its classes.
  std::vector<double> weight(names.size(), 0.0);
  // A family's weight sums its fraction of each class: 2 of 10 kicks and 1 of 4 snares give 0.2 +
  // 0.25 = 0.45.
  for (size_t f = 0; f < names.size(); ++f)
    for (int k = 0; k < classes; ++k) weight[f] += counts[f][static_cast<size_t>(k)] / total[static_cast<size_t>(k)];
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  // Heaviest first, with equal weights ordered by name, so the order depends only on the data.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return weight[a] != weight[b] ? weight[a] > weight[b] : names[a] < names[b];
  });
  // A non-zero shuffle replaces that order entirely with a permutation seeded by it.
  if (shuffle) {
    std::mt19937_64 rng(shuffle);
    std::shuffle(order.begin(), order.end(), rng);
  }
  // share[g][k] is the fraction of class k already placed in fold g.
  std::vector<std::vector<double>> share(static_cast<size_t>(folds), std::vector<double>(static_cast<size_t>(classes), 0.0));
  std::vector<int> foldOfFamily(names.size(), 0);
  for (size_t f : order) {
    int best = 0;
    double bestCost = 0;
    // A fold's cost is the largest share that any of this family's classes would reach there;
    // classes the family lacks are skipped.
    for (int g = 0; g < folds; ++g) {
      double cost = 0, size = 0;
      for (int k = 0; k < classes; ++k) {
        const size_t kk = static_cast<size_t>(k);
        if (!counts[f][kk]) continue;
        cost = std::max(cost, share[static_cast<size_t>(g)][kk] + counts[f][kk] / total[kk]);
      }
      for (int k = 0; k < classes; ++k) size += share[static_cast<size_t>(g)][static_cast<size_t>(k)];
      cost += 1e-6 * size;  // ties: the emptier fold
      // The first fold seeds the minimum, and a later fold wins only with a strictly lower cost,
      // so exact ties go to the lower index.
      if (g == 0 || cost < bestCost) {
        best = g;
        bestCost = cost;
      }
    }
    foldOfFamily[f] = best;
    // Adding the family's fractions after the choice makes later families see this fold as fuller.
    for (int k = 0; k < classes; ++k)
      share[static_cast<size_t>(best)][static_cast<size_t>(k)] += counts[f][static_cast<size_t>(k)] / total[static_cast<size_t>(k)];
  }
  std::vector<int> fold(labels.size());
  // Each recording takes its family's fold, so a family never spans two folds.
  for (size_t r = 0; r < labels.size(); ++r) fold[r] = foldOfFamily[static_cast<size_t>(familyOf[r])];
  return fold;
}

// The diagonal over the total count; an empty matrix gives 0.
double Evaluation::accuracy() const {
  long right = 0, all = 0;
  for (size_t t = 0; t < confusion.size(); ++t)
    for (size_t p = 0; p < confusion[t].size(); ++p) {
      all += confusion[t][p];
      if (t == p) right += confusion[t][p];
    }
  return all ? static_cast<double>(right) / all : 0.0;
}

// Classes with no true examples are left out of the mean rather than counted as recall 0: recalls
// 0.8 and 0.6, with a third class absent, give 0.7.
double Evaluation::balancedAccuracy() const {
  const auto r = recall();
  double sum = 0;
  int present = 0;
  for (size_t c = 0; c < confusion.size(); ++c)
    if (std::accumulate(confusion[c].begin(), confusion[c].end(), 0L) > 0) {
      sum += r[c];
      ++present;
    }
  return present ? sum / present : 0.0;
}

// Class c's precision is the diagonal over column c's sum; a class never predicted gets 0.
std::vector<double> Evaluation::precision() const {
  std::vector<double> out;
  for (size_t c = 0; c < confusion.size(); ++c) {
    long predicted = 0;
    for (size_t t = 0; t < confusion.size(); ++t) predicted += confusion[t][c];
    out.push_back(predicted ? static_cast<double>(confusion[c][c]) / predicted : 0.0);
  }
  return out;
}

std::vector<double> Evaluation::recall() const {
  std::vector<double> out;
  for (size_t c = 0; c < confusion.size(); ++c) {
    // Class c's recall is the diagonal over row c's sum, its true examples; a class with none gets
    // 0.
    const long actual = std::accumulate(confusion[c].begin(), confusion[c].end(), 0L);
    out.push_back(actual ? static_cast<double>(confusion[c][c]) / actual : 0.0);
  }
  return out;
}

std::vector<double> Evaluation::f1() const {
  const auto p = precision(), r = recall();
  std::vector<double> out;
  // Harmonic mean of precision and recall: 0.5 and 1.0 give 0.667, and both zero give 0.
  for (size_t c = 0; c < p.size(); ++c) out.push_back(p[c] + r[c] > 0 ? 2 * p[c] * r[c] / (p[c] + r[c]) : 0.0);
  return out;
}

Evaluation evaluate(const std::vector<int>& truth, const std::vector<int>& predicted, int numClasses) {
  Evaluation e;
  // A numClasses by numClasses matrix, with rows for the truth and columns for the prediction.
  e.confusion.assign(static_cast<size_t>(numClasses), std::vector<int>(static_cast<size_t>(numClasses), 0));
  // Predictions outside 0 to numClasses - 1 are dropped from the matrix entirely. Truth values
  // must be in range, and predicted must be at least as long as truth.
  for (size_t i = 0; i < truth.size(); ++i)
    if (predicted[i] >= 0 && predicted[i] < numClasses) ++e.confusion[static_cast<size_t>(truth[i])][static_cast<size_t>(predicted[i])];
  return e;
}

void HeldOut::append(const HeldOut& o) {
  truth.insert(truth.end(), o.truth.begin(), o.truth.end());
  predicted.insert(predicted.end(), o.predicted.begin(), o.predicted.end());
  values.insert(values.end(), o.values.begin(), o.values.end());
}

HeldOut predictHeldOut(const std::vector<Example>& training, const std::vector<Example>& tests, const Partition& p,
                       int d, const Fit& fit, const std::atomic<bool>* cancel) {
  HeldOut out;
  // Each group in turn is the test fold. Examples are routed by their recording's group, so
  // groupOf must cover every recording index.
  for (int g = 0; g < p.groups; ++g) {
    // Cancellation is checked once per group, so a group already started runs to the end.
    if (cancel && cancel->load()) break;
    std::vector<const Example*> train, test;
    for (const Example& e : training)
      if (p.groupOf[static_cast<size_t>(e.recording)] != g) train.push_back(&e);
    for (const Example& e : tests)
      if (p.groupOf[static_cast<size_t>(e.recording)] == g) test.push_back(&e);
    // A group with no tests or no training examples contributes nothing.
    if (test.empty() || train.empty()) continue;
    // The normalisation comes from this group's training examples only, so the test examples do
    // not shape it.
    const Decisions decided = decideWith(fit(train, computeNormalization(train, d)), test);
    // Results are appended group by group, so their order follows the groups rather than the
    // input.
    for (size_t i = 0; i < test.size(); ++i) {
      out.truth.push_back(test[i]->label);
      out.predicted.push_back(decided.labels[i]);
      out.values.push_back(decided.values[i]);
    }
  }
  return out;
}

MeanSpread meanSpread(const std::vector<double>& values) {
  MeanSpread m;
  if (values.empty()) return m;
  for (double v : values) m.mean += v;
  m.mean /= static_cast<double>(values.size());
  if (values.size() < 2) return m;
  double sq = 0;
  for (double v : values) sq += (v - m.mean) * (v - m.mean);
  // Sample standard deviation, dividing by n - 1: the values 1, 2 and 3 give mean 2 and spread 1.
  m.spread = std::sqrt(sq / static_cast<double>(values.size() - 1));
  return m;
}

int chooseBySpread(const std::vector<std::string>& names, const std::vector<MeanSpread>& scores,
                   const std::vector<int>& order, std::vector<std::string>& reasons,
                   const std::vector<double>& leftOut) {
  if (order.empty()) return -1;
  // The first candidate in order is the simplest and the starting choice. Each later one is
  // compared with the current choice, not with its predecessor.
  int current = order[0];
  for (size_t i = 1; i < order.size(); ++i) {
    const size_t now = static_cast<size_t>(current), next = static_cast<size_t>(order[i]);
    const double gain = scores[next].mean - scores[now].mean;
    const double spread = std::max(scores[now].spread, scores[next].spread);
    // A candidate that does not beat the current mean is skipped, and no reason is added.
    if (gain <= 0) continue;
    // Within the larger spread the simpler model stays: means 0.80 and 0.83 with spreads 0.02 and
    // 0.04 keep the current choice, since 0.03 ≤ 0.04.
    if (gain <= spread) {
      reasons.push_back(names[now] + " stays although " + names[next] + " scores " + fixedText(gain, 3) +
                        " higher: that is within the spread between partitions (" + fixedText(spread, 3) +
                        "), so the difference may be chance, and the simpler model is kept.");
    } else if (!leftOut.empty() && leftOut[next] < leftOut[now]) {
      reasons.push_back(names[now] + " stays although " + names[next] + " scores " + fixedText(gain, 3) +
                        " higher (more than the spread, " + fixedText(spread, 3) + "): with a whole package left "
                        "out it does worse (" + fixedText(leftOut[next], 3) + " against " +
                        fixedText(leftOut[now], 3) + "), so it may have learnt how the packages were recorded "
                        "rather than the sounds.");
    } else {
      reasons.push_back(names[next] + " replaces " + names[now] + ": its mean balanced accuracy " +
                        fixedText(scores[next].mean, 3) + " is higher by " + fixedText(gain, 3) +
                        ", more than the spread between partitions (" + fixedText(spread, 3) + ")" +
                        (leftOut.empty() ? "" : ", and it holds up with a whole package left out") + ".");
      // Only here does the choice move, so later candidates must beat the new one.
      current = order[i];
    }
  }
  return current;
}

}  // namespace classification
