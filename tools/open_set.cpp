#include "tools/open_set.h"

#include <libsvm/svm.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <map>
#include <set>

namespace classification {

namespace {

// Share of everyday sounds from unheard families the trained threshold takes
// for a class.
constexpr double kEverydayShare = 0.03;
// The steps a user can move the strictness to.
constexpr double kCurveShares[] = {0.005, 0.01, 0.02, 0.03, 0.05, 0.1, 0.2, 0.3};

// Share of the pool's families, those nearest the user's examples, left out.
constexpr double kNearestFamiliesLeftOut = 0.15;

void quiet(const char*) {}

// A taught kind is often in the pool too (the user's keyboard and the
// shipped keyboard clicks): the families nearest the examples (by the
// nearest pair, standardised) leave the pool, so that they do not pull the
// boundary into the user's own sound; and so does, for every example, the
// family of the pool sound nearest to it, which may be the very source the
// user recorded.
void dropNearestFamilies(OpenSetData& data, const OpenSetModel& m, int d) {
  if (data.poolGroup.size() != data.pool.size()) return;
  std::map<int, double> nearest;
  std::vector<std::pair<double, int>> nearestToExample(data.user.size(), {HUGE_VAL, -1});
  for (size_t i = 0; i < data.pool.size(); ++i) {
    double best = HUGE_VAL;
    for (size_t e = 0; e < data.user.size(); ++e) {
      const auto* u = data.user[e];
      double dist = 0;
      for (size_t j = 0; j < static_cast<size_t>(d); ++j) {
        const double z = (static_cast<double>((*data.pool[i])[j]) - (*u)[j]) * m.invStd[j];
        dist += z * z;
      }
      best = std::min(best, dist);
      if (dist < nearestToExample[e].first) nearestToExample[e] = {dist, data.poolGroup[i]};
    }
    const auto [at, fresh] = nearest.emplace(data.poolGroup[i], best);
    if (!fresh) at->second = std::min(at->second, best);
  }
  std::vector<std::pair<double, int>> order;
  for (const auto& [group, dist] : nearest) order.emplace_back(dist, group);
  std::sort(order.begin(), order.end());
  const size_t count = static_cast<size_t>(kNearestFamiliesLeftOut * static_cast<double>(order.size()));
  std::set<int> out;
  for (size_t k = 0; k < count; ++k) out.insert(order[k].second);
  for (const auto& [dist, group] : nearestToExample)
    if (group >= 0) out.insert(group);
  if (out.empty()) return;
  OpenSetData kept;
  kept.user = data.user;
  for (size_t i = 0; i < data.pool.size(); ++i)
    if (!out.count(data.poolGroup[i])) {
      kept.pool.push_back(data.pool[i]);
      kept.poolGroup.push_back(data.poolGroup[i]);
    }
  data = std::move(kept);
}

// libsvm's view of standardised vectors: dense nodes with a -1 terminator.
struct Problem {
  std::vector<std::vector<svm_node>> rows;
  std::vector<svm_node*> x;
  std::vector<double> y;
  svm_problem problem{};

  void add(const std::vector<float>& f, const OpenSetModel& m, int d, double label) {
    std::vector<svm_node> row(static_cast<size_t>(d) + 1);
    for (int j = 0; j < d; ++j)
      row[static_cast<size_t>(j)] = {j + 1, (static_cast<double>(f[static_cast<size_t>(j)]) - m.mu[j]) * m.invStd[j]};
    row[static_cast<size_t>(d)] = {-1, 0.0};
    rows.push_back(std::move(row));
    y.push_back(label);
  }
  svm_problem* finish() {
    x.clear();
    for (auto& r : rows) x.push_back(r.data());
    problem.l = static_cast<int>(rows.size());
    problem.y = y.data();
    problem.x = x.data();
    return &problem;
  }
};

// Fits the kernel machine on user (+1) against pool (-1) examples, each side
// weighing as much in total.
void fit(OpenSetModel& m, const std::vector<const std::vector<float>*>& user,
         const std::vector<const std::vector<float>*>& pool, int d) {
  Problem p;
  for (const auto* f : user) p.add(*f, m, d, +1);
  for (const auto* f : pool) p.add(*f, m, d, -1);
  svm_parameter param{};
  param.svm_type = C_SVC;
  param.kernel_type = RBF;
  param.gamma = m.gamma;
  param.C = 1;
  param.cache_size = 64;
  param.eps = 1e-3;
  param.shrinking = 1;
  int labels[2] = {+1, -1};
  double weights[2] = {1.0, pool.empty() ? 1.0 : static_cast<double>(user.size()) / static_cast<double>(pool.size())};
  param.nr_weight = 2;
  param.weight_label = labels;
  param.weight = weights;
  svm_set_print_string_function(&quiet);
  svm_problem* prob = p.finish();
  if (const char* error = svm_check_parameter(prob, &param)) throw std::runtime_error(std::string("open set: ") + error);
  svm_model* model = svm_train(prob, &param);
  // libsvm's first label is its positive side.
  const double sign = model->label[0] == +1 ? 1.0 : -1.0;
  m.rho = sign * model->rho[0];
  m.coef.clear();
  m.sv.clear();
  for (int i = 0; i < model->l; ++i) {
    m.coef.push_back(sign * model->sv_coef[0][i]);
    std::vector<float> v(static_cast<size_t>(d), 0.0f);
    for (const svm_node* n = model->SV[i]; n->index != -1; ++n) v[static_cast<size_t>(n->index - 1)] = static_cast<float>(n->value);
    m.sv.push_back(std::move(v));
  }
  svm_free_and_destroy_model(&model);
}

}  // namespace

double openSetDecision(const OpenSetModel& m, const std::vector<float>& f) {
  // As the classifier computes it: single-precision standardisation.
  const size_t d = m.mu.size();
  double sum = -m.rho;
  for (size_t i = 0; i < m.coef.size(); ++i) {
    double dist = 0;
    for (size_t j = 0; j < d; ++j) {
      const float z = (f[j] - m.mu[j]) * m.invStd[j];
      const double diff = static_cast<double>(z) - m.sv[i][j];
      dist += diff * diff;
    }
    sum += m.coef[i] * std::exp(-m.gamma * dist);
  }
  return sum;
}

OpenSetModel trainOpenSet(const OpenSetData& dataIn, int d, int folds) {
  OpenSetData data = dataIn;
  if (data.user.empty() || data.pool.empty()) throw std::runtime_error("open set: no examples on one side");
  OpenSetModel m;
  m.gamma = 1.0 / d;
  // Standardised by the pool: distances measured in the spread of everyday sounds.
  const double n = static_cast<double>(data.pool.size());
  m.mu.assign(static_cast<size_t>(d), 0.0f);
  m.invStd.assign(static_cast<size_t>(d), 1.0f);
  for (int j = 0; j < d; ++j) {
    double sum = 0, sq = 0;
    for (const auto* f : data.pool) sum += (*f)[static_cast<size_t>(j)];
    const double mean = sum / n;
    for (const auto* f : data.pool) sq += ((*f)[static_cast<size_t>(j)] - mean) * ((*f)[static_cast<size_t>(j)] - mean);
    const double sd = n > 1 ? std::sqrt(sq / (n - 1)) : 0.0;
    m.mu[static_cast<size_t>(j)] = static_cast<float>(mean);
    m.invStd[static_cast<size_t>(j)] = sd > 0 && std::isfinite(sd) ? static_cast<float>(1.0 / sd) : 1.0f;
  }
  dropNearestFamilies(data, m, d);
  // Held-out families: what share of everyday sounds it has never heard
  // would it take for a class?
  const int groups = data.poolGroup.empty() ? 0 : *std::max_element(data.poolGroup.begin(), data.poolGroup.end()) + 1;
  if (folds >= 2 && groups >= folds) {
    std::vector<double> heldOut;
    for (int k = 0; k < folds; ++k) {
      std::vector<const std::vector<float>*> train, test;
      for (size_t i = 0; i < data.pool.size(); ++i)
        (data.poolGroup[i] % folds == k ? test : train).push_back(data.pool[i]);
      if (train.empty() || test.empty()) continue;
      OpenSetModel part = m;
      fit(part, data.user, train, d);
      for (const auto* f : test) heldOut.push_back(openSetDecision(part, *f));
    }
    if (!heldOut.empty()) {
      // The threshold that takes kEverydayShare of the held-out everyday
      // sounds: set by the pool alone, not by how the user's sounds score.
      std::sort(heldOut.begin(), heldOut.end());
      auto at = [&](double share) {
        const size_t i = static_cast<size_t>(std::floor((1.0 - share) * static_cast<double>(heldOut.size())));
        return heldOut[std::min(i, heldOut.size() - 1)];
      };
      auto taken = [&](double threshold) {
        const auto from = std::lower_bound(heldOut.begin(), heldOut.end(), threshold);
        return static_cast<double>(heldOut.end() - from) / static_cast<double>(heldOut.size());
      };
      m.threshold = at(kEverydayShare);
      m.everydayTaken = taken(m.threshold);
      for (double share : kCurveShares) {
        const double t = at(share);
        // Ties make steps that take the same share: one is enough.
        if (m.curve.empty() || t < m.curve.back().second) m.curve.emplace_back(taken(t), t);
      }
    }
  }
  fit(m, data.user, data.pool, d);
  return m;
}

XmlElement openSetElement(const OpenSetModel& m) {
  XmlElement e("OpenSet");
  e.add("Gamma").set("Value", m.gamma);
  e.add("Rho").set("Value", m.rho);
  e.add("Threshold").set("Value", m.threshold);
  if (m.poolClass >= 0) e.add("PoolClass").set("Value", std::to_string(m.poolClass));
  if (m.everydayTaken >= 0) e.add("EverydayTaken").set("Value", m.everydayTaken);
  if (!m.curve.empty()) {
    std::vector<float> shares, thresholds;
    for (const auto& [share, threshold] : m.curve) {
      shares.push_back(static_cast<float>(share));
      thresholds.push_back(static_cast<float>(threshold));
    }
    XmlElement& curve = e.add("EverydayCurve");
    curve.add("Share").text = numberList(shares);
    curve.add("Threshold").text = numberList(thresholds);
  }
  XmlElement& norm = e.add("Normalization");
  norm.add("mu").text = numberList(m.mu);
  norm.add("invStd").text = numberList(m.invStd);
  XmlElement& vectors = e.add("SupportVectors");
  vectors.set("Elements", std::to_string(m.mu.size()));
  for (size_t i = 0; i < m.coef.size(); ++i) {
    XmlElement& v = vectors.add("v");
    v.set("Coef", m.coef[i]);
    v.text = numberList(m.sv[i]);
  }
  return e;
}

}  // namespace classification
