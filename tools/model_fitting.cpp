/*
 * Fits the classifier's models on labelled feature vectors and writes them as the configuration's
 * Classifier section. computeNormalization derives a mean and an inverse standard deviation for
 * each feature, and trainSvm and trainGmm both work on vectors normalised with them. trainSvm goes
 * through LIBLINEAR with a constant bias feature and inverse-frequency class weights; trainGmm
 * fits one diagonal Armadillo mixture per class. classifierElement and classifierSection write the
 * results, and decideWith parses such a section back and runs the system's own classification on
 * examples. softmaxScore and fitTemperature turn the resulting discriminant values into calibrated
 * scores.
 */
#include "tools/model_fitting.h"

#include "classifiers/classificator.h"
#include "segmentation/event.h"

#include <armadillo>
#include <linear.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace classification {

namespace {

// Computes x_j = (f_j - mu_j) * invStd_j, for example feature 5, mean 3 and invStd 0.5 give 1.
// Only the first norm.mu.size() features are read, so the example must have at least that many.
std::vector<double> normalised(const Example& e, const Normalization& norm) {
  std::vector<double> x(norm.mu.size());
  for (size_t j = 0; j < x.size(); ++j) x[j] = (e.features[j] - norm.mu[j]) * norm.invStd[j];
  return x;
}

// Passed to set_print_string_function so that LIBLINEAR's training messages are discarded.
void quiet(const char*) {}

// LIBLINEAR problem with the bias feature; owns its nodes.
struct LinearProblem {
  // Each row holds d features with indices 1 to d, a bias node with index d+1 and value 1, and a
  // terminating node with index -1, so there are d+2 nodes per row. For example, d = 3 gives
  // indices 1, 2, 3, 4, -1.
  LinearProblem(const std::vector<const Example*>& examples, const Normalization& norm) {
    const int d = static_cast<int>(norm.mu.size());
    // nodes is sized once, before any row pointer is taken. The pointers in rows stay valid only
    // because nodes is never resized afterwards.
    nodes.resize(examples.size() * static_cast<size_t>(d + 2));
    for (size_t i = 0; i < examples.size(); ++i) {
      feature_node* row = &nodes[i * static_cast<size_t>(d + 2)];
      const auto x = normalised(*examples[i], norm);
      int k = 0;
      for (int j = 0; j < d; ++j) row[k++] = {j + 1, x[static_cast<size_t>(j)]};
      row[k++] = {d + 1, 1.0};
      row[k] = {-1, 0.0};
      rows.push_back(row);
      labels.push_back(examples[i]->label);
    }
    // prob points into this object's own vectors, so it is usable only while this object lives in
    // place.
    prob.l = static_cast<int>(examples.size());
    prob.n = d + 1;
    prob.y = labels.data();
    prob.x = rows.data();
    prob.bias = 1.0;
  }
  std::vector<feature_node> nodes;
  std::vector<feature_node*> rows;
  std::vector<double> labels;
  problem prob{};
};

// The weight arrays are output parameters because param holds pointers to their data while train
// runs. Every label must lie in [0, numClasses). For example, 100 examples in 2 classes with
// counts 80 and 20 give weights 100/(2*80) = 0.625 and 100/(2*20) = 2.5.
model* trainLiblinear(const LinearProblem& p, const std::vector<const Example*>& examples,
                      int numClasses, double C, std::vector<int>& weightLabels,
                      std::vector<double>& weights) {
  set_print_string_function(quiet);
  std::vector<int> counts(static_cast<size_t>(numClasses), 0);
  for (const Example* e : examples) ++counts[static_cast<size_t>(e->label)];
  for (int c = 0; c < numClasses; ++c) {
    // A class without examples gets no weight entry at all.
    if (!counts[static_cast<size_t>(c)]) continue;
    weightLabels.push_back(c);
    weights.push_back(static_cast<double>(examples.size()) / (numClasses * counts[static_cast<size_t>(c)]));
  }
  parameter param{};
  param.solver_type = L2R_L2LOSS_SVC_DUAL;
  param.eps = 0.01;
  param.C = C;
  param.nr_weight = static_cast<int>(weightLabels.size());
  param.weight_label = weightLabels.data();
  param.weight = weights.data();
  param.p = 0.1;
  param.init_sol = nullptr;
  srand(1);  // LIBLINEAR shuffles with rand(): the same model on every run
  return train(&p.prob, &param);
}

}  // namespace

// Makes two passes per feature and skips non-finite values in both. The spread uses the n-1
// divisor: values 1, 2 and 3 give mean 2, squared deviations 2, sd 1 and invStd 1. With no
// examples, or only one finite value, a feature keeps mean 0 or its single value, and invStd 1.
Normalization computeNormalization(const std::vector<const Example*>& examples, int d) {
  Normalization n;
  n.mu.assign(static_cast<size_t>(d), 0.0f);
  n.invStd.assign(static_cast<size_t>(d), 1.0f);
  if (examples.empty()) return n;
  for (int j = 0; j < d; ++j) {
    double sum = 0, sq = 0;
    size_t count = 0;
    for (const Example* e : examples) {
      const double v = e->features[static_cast<size_t>(j)];
      if (!std::isfinite(v)) continue;
      sum += v;
      ++count;
    }
    const double mean = count ? sum / count : 0.0;
    for (const Example* e : examples) {
      const double v = e->features[static_cast<size_t>(j)];
      if (std::isfinite(v)) sq += (v - mean) * (v - mean);
    }
    const double sd = count > 1 ? std::sqrt(sq / (count - 1)) : 0.0;
    n.mu[static_cast<size_t>(j)] = static_cast<float>(mean);
    const float inv = sd > 0 ? static_cast<float>(1.0 / sd) : 1.0f;
    // A tiny but positive sd, such as 1e-40, makes 1/sd overflow the float range to infinity; such
    // a feature also falls back to 1.
    n.invStd[static_cast<size_t>(j)] = std::isfinite(inv) && inv > 0 ? inv : 1.0f;
  }
  return n;
}

LinearModel trainSvm(const std::vector<const Example*>& examples, const Normalization& norm,
                     int numClasses, double C) {
  const int d = static_cast<int>(norm.mu.size());
  LinearProblem p(examples, norm);
  std::vector<int> wl;
  std::vector<double> wv;
  model* m = trainLiblinear(p, examples, numClasses, C, wl, wv);
  LinearModel out;
  out.w.assign(static_cast<size_t>(numClasses), std::vector<float>(static_cast<size_t>(d), 0.0f));
  // A class that LIBLINEAR never saw can never win.
  out.b.assign(static_cast<size_t>(numClasses), 1e30f);
  // These are only the labels LIBLINEAR saw in training, and position k in its coefficient tables
  // refers to labels[k].
  const int classes = get_nr_class(m);
  std::vector<int> labels(static_cast<size_t>(classes));
  get_labels(m, labels.data());
  for (int k = 0; k < classes; ++k) {
    // Copies the coefficients of features 1 to d. The bias feature's coefficient (index d+1) comes
    // out through get_decfun_bias and becomes b instead.
    const int c = labels[static_cast<size_t>(k)];
    for (int j = 0; j < d; ++j)
      out.w[static_cast<size_t>(c)][static_cast<size_t>(j)] = static_cast<float>(get_decfun_coef(m, j + 1, k));
    // LIBLINEAR adds its bias term; the system subtracts its b.
    out.b[static_cast<size_t>(c)] = static_cast<float>(-get_decfun_bias(m, k));
  }
  // With b at -1e30, w.x - b lies far above the value of every other class, whose b stays at 1e30.
  if (classes == 1) {  // one class only: it always wins
    const int c = labels[0];
    out.b[static_cast<size_t>(c)] = -1e30f;
  }
  // The model is freed here; out holds its own copies of the values.
  free_and_destroy_model(&m);
  return out;
}

// Trains exactly as trainSvm does, with the same weights and seed. It then predicts with LIBLINEAR
// on test rows built with the same normalisation and bias node, so the result can be compared with
// the exported model's labels.
std::vector<int> liblinearPredictions(const std::vector<const Example*>& train,
                                      const std::vector<const Example*>& test,
                                      const Normalization& norm, int numClasses, double C) {
  LinearProblem p(train, norm);
  std::vector<int> wl;
  std::vector<double> wv;
  model* m = trainLiblinear(p, train, numClasses, C, wl, wv);
  LinearProblem q(test, norm);
  std::vector<int> out;
  for (feature_node* row : q.rows) out.push_back(static_cast<int>(predict(m, row)));
  free_and_destroy_model(&m);
  return out;
}

// Fits each class on its own. The Armadillo seed is set to seed + c before each class, so a
// class's mixture depends only on the seed, its index and its own examples.
MixtureModel trainGmm(const std::vector<const Example*>& examples, const Normalization& norm,
                      int numClasses, int components, uint64_t seed) {
  const int d = static_cast<int>(norm.mu.size());
  MixtureModel out;
  out.classes.resize(static_cast<size_t>(numClasses));
  for (int c = 0; c < numClasses; ++c) {
    std::vector<std::vector<double>> rows;
    for (const Example* e : examples)
      if (e->label == c) rows.push_back(normalised(*e, norm));
    auto& comps = out.classes[static_cast<size_t>(c)];
    if (rows.empty()) {
      // No data: a single broad component far away, so the class never wins.
      comps.push_back({1.0f, std::vector<float>(static_cast<size_t>(d), 1e3f),
                       std::vector<float>(static_cast<size_t>(d), 1.0f)});
      continue;
    }
    // One column per example, as gmm_diag expects. A non-finite normalised value becomes 0, which
    // is the feature's mean.
    arma::mat data(static_cast<arma::uword>(d), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
      for (int j = 0; j < d; ++j) data(static_cast<arma::uword>(j), i) = std::isfinite(rows[i][static_cast<size_t>(j)]) ? rows[i][static_cast<size_t>(j)] : 0.0;
    // At most half as many components as the class has examples, and at least one. For example, 8
    // requested components with 5 examples give 2, and 1 example gives 1.
    const int k = std::max(1, std::min(components, static_cast<int>(rows.size()) / 2));
    arma::gmm_diag g;
    arma::arma_rng::set_seed(seed + static_cast<uint64_t>(c));
    bool ok = false;
    // Uses 10 k-means iterations, 20 EM iterations, a variance floor of 1e-2 and no printing. With
    // a single component, or a failed fit, the code falls through to the sample estimate below.
    if (k > 1) ok = g.learn(data, static_cast<arma::uword>(k), arma::maha_dist, arma::static_spread, 10, 20, 1e-2, false);
    if (!ok) {
      // One component: the sample mean and variance.
      arma::vec mean = arma::mean(data, 1);
      // Variance of each feature across the examples with the n-1 divisor. A single example gets
      // variance 1 in every feature.
      arma::vec var = rows.size() > 1 ? arma::vec(arma::var(data, 0, 1)) : arma::vec(arma::ones<arma::vec>(static_cast<arma::uword>(d)));
      GaussianComponent gc{1.0f, {}, {}};
      for (int j = 0; j < d; ++j) {
        gc.mu.push_back(static_cast<float>(mean(static_cast<arma::uword>(j))));
        // Floors each variance at 1e-2, the same floor learn uses.
        gc.var.push_back(static_cast<float>(std::max(1e-2, var(static_cast<arma::uword>(j)))));
      }
      comps.push_back(gc);
      continue;
    }
    for (arma::uword m = 0; m < g.n_gaus(); ++m) {
      // Armadillo's hefts become the component weights.
      GaussianComponent gc{static_cast<float>(g.hefts(m)), {}, {}};
      for (int j = 0; j < d; ++j) {
        gc.mu.push_back(static_cast<float>(g.means(static_cast<arma::uword>(j), m)));
        gc.var.push_back(static_cast<float>(std::max(1e-2, g.dcovs(static_cast<arma::uword>(j), m))));
      }
      comps.push_back(gc);
    }
  }
  return out;
}

// Writes the element in this order: NumClasses, UseClassifier, the optional Temperature,
// Normalization, then a Class entry per class with b and w, and a Class entry per class with its
// Gaussians. svm and gmm must hold numClasses classes each, and Elements carries d.
XmlElement classifierElement(int numClasses, const Normalization& norm, const LinearModel* svm,
                             const MixtureModel* gmm, const std::string& use, double temperature) {
  const std::string d = std::to_string(norm.mu.size());
  XmlElement c("Classifier");
  c.add("NumClasses").set("Value", std::to_string(numClasses));
  c.add("UseClassifier").set("Type", use);
  if (temperature > 0) c.add("Temperature").set("Value", temperature);
  XmlElement& n = c.add("Normalization");
  n.add("mu").text = numberList(norm.mu);
  n.add("invStd").text = numberList(norm.invStd);
  if (svm) {
    XmlElement& df = c.add("DiscriminantFunction");
    for (int k = 0; k < numClasses; ++k) {
      XmlElement& cls = df.add("Class");
      cls.set("ClassId", std::to_string(k));
      cls.add("b").set("Value", svm->b[static_cast<size_t>(k)]);
      XmlElement& w = cls.add("w");
      w.set("Elements", d);
      w.text = numberList(svm->w[static_cast<size_t>(k)]);
    }
  }
  if (gmm) {
    XmlElement& gs = c.add("Gaussians");
    for (int k = 0; k < numClasses; ++k) {
      XmlElement& cls = gs.add("Class");
      cls.set("Id", std::to_string(k));
      for (const auto& g : gmm->classes[static_cast<size_t>(k)]) {
        XmlElement& e = cls.add("Gaussian");
        e.set("Weight", g.weight);
        XmlElement& mu = e.add("mu");
        mu.set("Elements", d);
        mu.text = numberList(g.mu);
        e.add("cov").text = numberList(g.var);
      }
    }
  }
  return c;
}

std::string classifierSection(int numClasses, const Normalization& norm, const LinearModel* svm,
                              const MixtureModel* gmm, const std::string& use) {
  // Writes only the element's children, each at indent 4, after a leading newline and before two
  // trailing spaces. The temperature is left at its default of 0, so no Temperature element is
  // written.
  std::string s = "\n";
  for (const XmlElement& child : classifierElement(numClasses, norm, svm, gmm, use).children)
    s += printElement(child, 4);
  return s + "  ";
}

Decisions decideWith(const std::string& section, const std::vector<const Example*>& examples) {
  // Wraps the section in a Classifier element under an outer root, and the classifier is built
  // from that root. rapidxml parses in place, so it needs the writable, null-terminated copy in
  // text, which lives until the function returns.
  std::string doc = "<S><Classifier>" + section + "</Classifier></S>";
  std::vector<char> text(doc.begin(), doc.end());
  text.push_back('\0');
  XmlDocument xml;
  xml.parse<rapidxml::parse_no_data_nodes>(text.data());
  MClassification classification(xml.first_node());
  const int classes = classification.getActive()->getNumClasses();
  Decisions out;
  const float sample = 0.0f;
  for (const Example* e : examples) {
    // The event is one block of one sample pointing at a zero; only the features set below feed
    // the classification.
    MEvent event(1, 1, 0, &sample);
    float* f = new float[e->features.size() + 1];
    std::copy(e->features.begin(), e->features.end(), f);
    event.setFeatures(f);
    classification.processEvent(&event);
    out.labels.push_back(event.getLabel());
    const float* v = event.getDFVal();
    // Copies one discriminant value per class of the active classifier.
    out.values.emplace_back(v, v + classes);
  }
  return out;
}

std::vector<int> classifyWith(const std::string& section, const std::vector<const Example*>& examples) {
  return decideWith(section, examples).labels;
}

// Subtracts the largest finite value before exponentiating, so exp cannot overflow. For example,
// values {2, 0} with temperature 1 and label 0 give 1/(1 + e^-2) ≈ 0.881. The temperature must be
// above 0.
double softmaxScore(const std::vector<float>& values, int label, double temperature) {
  if (label < 0 || static_cast<size_t>(label) >= values.size() || !std::isfinite(values[static_cast<size_t>(label)]))
    return 0.0;
  double top = -std::numeric_limits<double>::infinity();
  for (float v : values)
    if (std::isfinite(v)) top = std::max(top, static_cast<double>(v));
  double sum = 0;
  for (float v : values)
    if (std::isfinite(v)) sum += std::exp((v - top) / temperature);
  return std::exp((values[static_cast<size_t>(label)] - top) / temperature) / sum;
}

// truth needs one entry per row of values. A row counts only if its true label is in range and all
// its values are finite.
double fitTemperature(const std::vector<std::vector<float>>& values, const std::vector<int>& truth) {
  std::vector<size_t> usable;
  for (size_t i = 0; i < values.size(); ++i) {
    bool finite = truth[i] >= 0 && static_cast<size_t>(truth[i]) < values[i].size();
    for (float v : values[i]) finite = finite && std::isfinite(v);
    if (finite) usable.push_back(i);
  }
  if (usable.empty()) return 1.0;
  // Mean negative log-likelihood; it is convex in 1/T, so one minimum on log T.
  auto loss = [&](double logT) {
    const double t = std::exp(logT);
    double sum = 0;
    for (size_t i : usable) {
      const auto& v = values[i];
      const double top = *std::max_element(v.begin(), v.end());
      double z = 0;
      for (float x : v) z += std::exp((x - top) / t);
      // Per event this is -log softmax: log of the sum of exp((x-top)/t), minus (v_true-top)/t.
      sum += std::log(z) - (v[static_cast<size_t>(truth[i])] - top) / t;
    }
    return sum / static_cast<double>(usable.size());
  };
  // Golden-section search with g ≈ 0.618 over log T, on an interval about 20.7 wide. Each step
  // shrinks the interval by g, so after 80 steps it is about 4e-16 wide.
  const double g = (std::sqrt(5.0) - 1) / 2;
  double a = std::log(1e-3), b = std::log(1e5);
  double x1 = b - g * (b - a), x2 = a + g * (b - a);
  double f1 = loss(x1), f2 = loss(x2);
  for (int i = 0; i < 80; ++i) {
    // The minimum lies on the side of the smaller loss, so the search keeps that side and reuses
    // the surviving evaluation, computing only one new loss per step.
    if (f1 <= f2) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - g * (b - a);
      f1 = loss(x1);
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + g * (b - a);
      f2 = loss(x2);
    }
  }
  // Returns the midpoint of the final interval, taken back from log T to T.
  return std::exp((a + b) / 2);
}

}  // namespace classification
