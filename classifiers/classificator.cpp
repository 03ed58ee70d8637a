/*
 * Classification of one event: MClassification reads the settings, keeps a registry of one
 * classifier per known type and lets the chosen one fill in the event's per-class values and
 * label. The label is then turned into a softmax score, and an optional open-set decision may mark
 * the event unknown. readNormalization and takeCommon give every classifier its z-scoring and
 * sizes. The registry owns its classifiers and frees them in reset, which every init runs first.
 */
#include "classifiers/classificator.h"

#include "parameters/parameters.h"
#include "classifiers/gmm.h"
#include "classifiers/linsvm.h"
#include "classifiers/openset.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

namespace classification {

void MClassificator::normalize(const float* f, float* x) const {
  // Only the first numFeatures entries are read; readNormalization ensures mu and invStd hold at
  // least that many.
  for (int j = 0; j < numFeatures; ++j) x[j] = (f[j] - mu[j]) * invStd[j];
}

int MClassificator::labelOf(const float* df, int n) {
  // A NaN on either side makes the comparison false, so the current label stays and ties keep the
  // lower index.
  int label = 0;
  for (int i = 1; i < n; ++i)
    if (df[i] > df[label]) label = i;
  return label;
}

Normalization readNormalization(XmlNode* section, const char* declared, int numFeatures) {
  XmlNode* norm = cfg::element(section, "Normalization");
  const std::string normSection = std::string(declared) + "/Normalization";
  Normalization n;
  n.mu = getArrayF(param::textIn(norm, normSection.c_str(), "mu", "").c_str());
  n.invStd = getArrayF(param::textIn(norm, normSection.c_str(), "invStd", "").c_str());
  // Lists longer than the model's dimension pass; their extra values are never used.
  for (auto [name, list] : {std::pair{"mu", &n.mu}, std::pair{"invStd", &n.invStd}})
    if (static_cast<long>(list->size()) < numFeatures)
      cfg::fail(cfg::element(norm, name), "holds " + std::to_string(list->size()) + " values, fewer than the model's " +
                                              std::to_string(numFeatures) + " features");
  return n;
}

ClassifierSettings readClassifierSettings(XmlNode* root) {
  ClassifierSettings s;
  s.type = param::getText(root, "Classifier", "UseClassifier", "Type");
  // Checking here, before MClassification::init calls classificatorMap.at, keeps an unknown type a
  // ConfigError instead of an out_of_range.
  if (s.type != "MLinSVM" && s.type != "MGMM")
    cfg::fail(cfg::element(cfg::element(root, "Classifier"), "UseClassifier"),
              "unknown \"Type\" \"" + s.type + "\" (known: MLinSVM, MGMM)");
  s.temperature = param::getReal(root, "Classifier", "Temperature");
  s.openSet = cfg::findElement(cfg::element(root, "Classifier"), "OpenSet") != nullptr;
  return s;
}

OpenSetSettings readOpenSetSettings(XmlNode* userRoot) {
  OpenSetSettings s;
  XmlNode* section = param::optionalSection(userRoot, "OpenSet");
  // With no user threshold, hasThreshold stays false and applyUserSettings leaves the model's
  // trained threshold in place.
  if (section && param::present(section, "OpenSet", "Threshold")) {
    s.hasThreshold = true;
    s.threshold = param::realIn(section, "OpenSet", "Threshold");
  }
  return s;
}

void MClassificator::takeCommon(int classes, int features, const Normalization& n, const ModelSource& dimension) {
  numClasses = classes;
  numFeatures = features;
  mu = n.mu;
  invStd = n.invStd;
  dimensionSource = dimension;
  initialized = true;
}

void MClassificator::writeDiagnosticValues([[maybe_unused]] const float* df) const {
#ifdef SC_DIAGNOSTICS
  for (int c = 0; c < numClasses && c < 3; ++c) {
    std::ostringstream value;
    value << df[c];
    writeLine(diagnosticStream(), value.str());
  }
#endif
}

MClassification::MClassification(XmlNode* root) {
  try {
    init(root);
  } catch (...) {
    // The registry's classifiers are already allocated by then, so without this they would leak.
    reset();  // the destructor does not run for a failed constructor
    throw;
  }
  initialized = true;
}

MClassification::~MClassification() { reset(); }

void MClassification::createClassificatorMap() {
  classificatorMap["MLinSVM"] = new MLinSVM();
  classificatorMap["MGMM"] = new MGMM();
}

void MClassification::init(XmlNode* root) {
  configNode = root;
  // Re-initialising frees the previous classifiers first. Only the active one is initialised here;
  // initClassificator initialises others on demand from the same configNode.
  reset();
  createClassificatorMap();
  initialized = true;
  const ClassifierSettings settings = readClassifierSettings(root);
  activeClassificator = classificatorMap.at(settings.type);
  activeName = settings.type;
  activeClassificator->init(configNode);
  temperature = settings.temperature;
  if (settings.openSet) {
    openSet = std::make_unique<MOpenSet>();
    openSet->init(root);
  }
}

void MClassification::applyUserSettings(const OpenSetSettings& user) {
  if (openSet && user.hasThreshold) openSet->setThreshold(user.threshold);
}

void MClassification::initClassificator(const std::string& name) {
  auto it = classificatorMap.find(name);
  // Already-initialised or unknown names are left alone, so repeated calls are harmless.
  if (it != classificatorMap.end() && it->second && !it->second->isInitialized())
    it->second->init(configNode);
}

void MClassification::processEvent(MEvent* event) {
  currentEvent = event;
  // Events may be reused: a decision left by an earlier model (before an
  // undo to one without it) must not make this one unknown.
  event->setKnown(true);
  event->setMargin(std::numeric_limits<float>::quiet_NaN());
  activeClassificator->classify(event);
  // Classifiers that leave no per-class values also leave the score untouched.
  if (const float* df = event->getDFVal())
    event->setScore(static_cast<float>(labelScore(df, activeClassificator->getNumClasses(), event->getLabel(),
                                                  temperature)));
  // Runs last so it can override the known flag set above.
  if (openSet) openSet->classify(event);
#ifdef SC_DIAGNOSTICS
  // After the open-set decision, so that the line names what the event is.
  const int label = event->getLabel();
  if (!event->isKnown())
    writeLine(diagnosticStream(), "unknown");
  else if (label >= 0 && label < static_cast<int>(labelNames.size()) && !labelNames[static_cast<size_t>(label)].empty())
    writeLine(diagnosticStream(), labelNames[static_cast<size_t>(label)]);
#endif
}

double labelScore(const float* df, int n, int label, double temperature) {
  // Example with df = {2, 0}, temperature 1 and label 0: top is 2, sum is 1 + e^-2 ≈ 1.135, and
  // the score is ≈ 0.881.
  if (label < 0 || label >= n || std::isnan(df[label])) return 0.0;
  double top = -std::numeric_limits<double>::infinity();
  int tops = 0;  // entries equal to an infinite maximum
  for (int c = 0; c < n; ++c)
    if (!std::isnan(df[c]) && df[c] > top) top = df[c];
  // For df = {+inf, +inf, 3}, tops is 2, so each infinite class scores 0.5 and class 2 scores 0.
  // NaN entries never equal top and are not counted.
  if (std::isinf(top)) {
    // All -inf: no class is preferred; +inf: the infinite ones share it.
    for (int c = 0; c < n; ++c) tops += df[c] == top;
    return df[label] == top ? 1.0 / tops : 0.0;
  }
  double sum = 0;
  for (int c = 0; c < n; ++c)
    if (!std::isnan(df[c])) sum += std::exp((df[c] - top) / temperature);
  return std::exp((df[label] - top) / temperature) / sum;
}

void MClassification::reset() {
  // The map holds owning raw pointers; activeClassificator only borrows one of them, so it is
  // cleared as well.
  for (auto& [name, c] : classificatorMap) delete c;
  classificatorMap.clear();
  activeClassificator = nullptr;
  openSet.reset();
}

MClassificator* MClassification::get(const std::string& name) const {
  auto it = classificatorMap.find(name);
  return it == classificatorMap.end() ? nullptr : it->second;
}

}  // namespace classification
