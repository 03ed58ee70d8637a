/*
 * Gaussian-mixture classifier: readGmmModel turns the Classifier/Gaussians section into a GmmModel
 * and rejects short lists and non-positive variances. configure checks the model's shapes again
 * and copies it in. classify scores a z-scored event against each class's diagonal-covariance
 * components. The dimension comes from the first class's first Gaussian, and classes beyond
 * NumClasses are read but never checked or scored.
 */
#include "classifiers/gmm.h"

#include "parameters/parameters.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace classification {

GmmModel readGmmModel(XmlNode* root) {
  GmmModel m;
  XmlNode* classifier = cfg::element(root, "Classifier");
  XmlNode* gaussians = cfg::element(classifier, "Gaussians");
  XmlNode* first = gaussians->first_node();
  if (!first) cfg::fail(gaussians, "holds no class element");
  // The dimension d comes from "Elements" on the first component's mu. Its document and path are
  // kept so messages about d can point to it.
  XmlNode* dimensionNode = cfg::element(cfg::element(first, "Gaussian"), "mu");
  m.dimension = {cfg::documentOf(dimensionNode), cfg::pathOf(dimensionNode)};
  const char* component = "Classifier/Gaussians/*/Gaussian";
  m.numFeatures = param::intOf(dimensionNode, component, "mu", "Elements");
  m.numClasses = param::intIn(classifier, "Classifier", "NumClasses");
  const int numFeatures = m.numFeatures, numClasses = m.numClasses;
  auto& componentMu = m.mu;
  auto& componentCov = m.cov;
  auto& componentWeight = m.weight;
  for (XmlNode* cls = gaussians->first_node(); cls; cls = cls->next_sibling()) {
    // Class elements past NumClasses are still parsed, but their lengths and variances are not
    // validated.
    const bool scored = static_cast<int>(componentWeight.size()) < numClasses;
    std::vector<std::vector<float>> means, variances;
    std::vector<float> weights;
    for (XmlNode* comp = cls->first_node(); comp; comp = comp->next_sibling()) {
      weights.push_back(static_cast<float>(param::realOf(comp, "Classifier/Gaussians/*", "Gaussian", "Weight")));
      XmlNode* muNode = cfg::element(comp, "mu");
      XmlNode* covNode = cfg::element(comp, "cov");
      means.push_back(getArrayF(param::textOf(muNode, component, "mu", "").c_str()));
      variances.push_back(getArrayF(param::textOf(covNode, component, "cov", "").c_str()));
      if (!scored) continue;  // read, never scored
      for (auto [node, list] : {std::pair{muNode, &means.back()}, std::pair{covNode, &variances.back()}})
        if (static_cast<long>(list->size()) < numFeatures)
          cfg::fail(node, "holds " + std::to_string(list->size()) + " values, fewer than \"Elements\" (" +
                              std::to_string(numFeatures) + ")");
      // The negated comparison also rejects NaN. A zero or negative variance would make the log
      // and the division in classify meaningless.
      for (int j = 0; j < numFeatures; ++j)
        if (!(variances.back()[j] > 0.0f) || !std::isfinite(variances.back()[j]))
          cfg::fail(covNode, "variance " + std::to_string(j + 1) + " is not a positive number");
    }
    componentMu.push_back(std::move(means));
    componentCov.push_back(std::move(variances));
    componentWeight.push_back(std::move(weights));
  }
  if (static_cast<int>(componentWeight.size()) < numClasses)
    cfg::fail(gaussians, "holds " + std::to_string(componentWeight.size()) +
                             " class elements, fewer than NumClasses (" + std::to_string(numClasses) + ")");
  m.normalization = readNormalization(classifier, "Classifier", numFeatures);
  return m;
}

void MGMM::configure(const GmmModel& m) {
  // The reader refuses these; a model written down by hand may not.
  bool whole = m.numClasses >= 0 && m.numFeatures >= 0 && static_cast<int>(m.weight.size()) >= m.numClasses &&
               m.mu.size() == m.weight.size() && m.cov.size() == m.weight.size() &&
               static_cast<int>(m.normalization.mu.size()) >= m.numFeatures &&
               static_cast<int>(m.normalization.invStd.size()) >= m.numFeatures;
  for (size_t c = 0; whole && c < static_cast<size_t>(m.numClasses); ++c) {
    whole = m.mu[c].size() == m.weight[c].size() && m.cov[c].size() == m.weight[c].size();
    for (size_t k = 0; whole && k < m.weight[c].size(); ++k)
      whole = static_cast<int>(m.mu[c][k].size()) >= m.numFeatures && static_cast<int>(m.cov[c][k].size()) >= m.numFeatures;
  }
  // Thrown as invalid_argument rather than ConfigError, because a hand-built model has no document
  // to point at.
  if (!whole) throw std::invalid_argument("MGMM: the model's lists are shorter than its dimensions");
  componentMu = m.mu;
  componentCov = m.cov;
  componentWeight = m.weight;
  takeCommon(m.numClasses, m.numFeatures, m.normalization, m.dimension);
}

void MGMM::classify(MEvent* event) {
  // The buffer is handed to the event through setDFVal; each call allocates a fresh one.
  float* df = new float[static_cast<size_t>(numClasses)];
  for (int c = 0; c < numClasses; ++c) df[c] = 0.0f;
  std::unique_ptr<float[]> x(new float[static_cast<size_t>(numFeatures)]);
  normalize(event->getFeatures(), x.get());
  // ln(2π), which enters the Gaussian's normalising constant d/2 ln 2π.
  const double log2Pi = std::log(6.283185307179586);
  for (int c = 0; c < numClasses; ++c) {
    const auto& weights = componentWeight[c];
    for (size_t k = 0; k < weights.size(); ++k) {
      const float* m = componentMu[c][k].data();
      const float* v = componentCov[c][k].data();
      double s = 0.0, logDet = 0.0;
      for (int j = 0; j < numFeatures; ++j) {
        const double diff = x[j] - m[j];
        const double var = v[j];
        // ln of the product of variances as a sum of logs: the product
        // itself under- or overflows for realistic dimensions.
        logDet += std::log(var);
        s += diff * diff / var;
      }
      // Example with d = 2, x equal to the mean and unit variances: s = 0, logDet = 0, L = ln 2π ≈
      // 1.838, so t = -1.838 × weight.
      const double L = 0.5 * logDet + numFeatures * 0.5 * log2Pi;
      // The component's log-density is scaled by its weight and summed over components; it is not
      // added as a log weight. df[c] is therefore a weighted sum of log-densities, not a log
      // mixture likelihood.
      const double t = (-0.5 * s - L) * static_cast<double>(weights[k]);
      df[c] += static_cast<float>(t);
    }
  }
  event->setDFVal(df);
  event->setLabel(labelOf(df, numClasses));
}

}  // namespace classification
