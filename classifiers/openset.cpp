/*
 * Loads the open-set kernel model from Classifier/OpenSet and applies it to events that the main
 * classifier has already labelled. init clears earlier state, then reads gamma, rho, the
 * threshold, the optional PoolClass, the support vectors with their coefficients and the section's
 * own normalisation. decision evaluates the kernel sum on the normalised features in the shared
 * buffer z. classify turns that sum into the event's margin and known flag, and reads the label
 * the classifier set.
 */
#include "classifiers/openset.h"

#include "parameters/parameters.h"

#include <cmath>
#include <limits>
#include <utility>

namespace classification {

void MOpenSet::init(XmlNode* root) {
  // coef and sv are cleared first because the loop below appends to them; otherwise a second init
  // would score with the vectors of both models.
  reset();
  XmlNode* section = cfg::element(cfg::element(root, "Classifier"), "OpenSet");
  const char* name = "Classifier/OpenSet";
  gamma = param::realIn(section, name, "Gamma");
  rho = param::realIn(section, name, "Rho");
  // trainedThreshold keeps the value as read, while setThreshold may move threshold.
  trainedThreshold = threshold = param::realIn(section, name, "Threshold");
  if (param::present(section, name, "PoolClass")) {
    poolClass = param::intIn(section, name, "PoolClass");
    const int classes = param::getInt(root, "Classifier", "NumClasses");
    if (poolClass < 0 || poolClass >= classes)
      cfg::fail(cfg::element(section, "PoolClass"), "\"Value\" " + std::to_string(poolClass) +
                                                        " is no class of the model (0 ... NumClasses - 1 = " +
                                                        std::to_string(classes - 1) + ")");
  }
  XmlNode* vectors = cfg::element(section, "SupportVectors");
  dimensionSource = {cfg::documentOf(vectors), cfg::pathOf(vectors)};
  numFeatures = param::intOf(vectors, name, "SupportVectors", "Elements");
  const size_t d = static_cast<size_t>(numFeatures);
  for (XmlNode* v = vectors->first_node(); v; v = v->next_sibling()) {
    if (v->type() != rapidxml::node_element) continue;
    coef.push_back(param::realOf(v, "Classifier/OpenSet/SupportVectors", "*", "Coef"));
    const std::vector<float> values = getArrayF(cfg::text(v));
    if (values.size() < d)
      cfg::fail(v, "holds " + std::to_string(values.size()) + " values, fewer than \"Elements\" (" +
                       std::to_string(numFeatures) + ")");
    // Only the first d values are kept, so sv is flat with stride d: vector i starts at i * d,
    // which is where decision reads it.
    sv.insert(sv.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(d));
  }
  if (coef.empty()) cfg::fail(vectors, "holds no support vector");
  Normalization normalization = readNormalization(section, name, numFeatures);
  mu = std::move(normalization.mu);
  invStd = std::move(normalization.invStd);
  z.assign(d, 0.0f);
  initialized = true;
}

double MOpenSet::decision(const float* features) const {
  normalize(features, z.data());
  const size_t d = static_cast<size_t>(numFeatures);
  double f = -rho;
  for (size_t i = 0; i < coef.size(); ++i) {
    const float* s = sv.data() + i * d;
    double dist = 0.0;
    for (size_t j = 0; j < d; ++j) {
      const double diff = static_cast<double>(z[j]) - s[j];
      dist += diff * diff;
    }
    // With one vector, a = 2, gamma = 0.5 and dist = 2, this adds 2 e^-1, about 0.74, to -rho.
    f += coef[i] * std::exp(-gamma * dist);
  }
  return f;
}

void MOpenSet::classify(MEvent* event) {
  const double margin = decision(event->getFeatures()) - threshold;
  event->setMargin(static_cast<float>(margin));
  // NaN compares false: a vector that is not a sound is not known, not
  // even as the everyday class.
  event->setKnown(margin >= 0.0 || (event->getLabel() == poolClass && !std::isnan(margin)));
}

void MOpenSet::reset() {
  coef.clear();
  sv.clear();
  z.clear();
  numFeatures = 0;
  poolClass = -1;
  initialized = false;
}

}  // namespace classification
