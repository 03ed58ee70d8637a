/*
 * Reads a linear discriminant model from the configuration, checks it, installs it and scores
 * events with it. readLinSvmModel collects one weight row and one bias per ClassId, and fails with
 * ConfigError on a missing, out-of-range or short entry. configure repeats the size checks for
 * models built in code, copies w and b, and hands the counts, normalisation and dimension source
 * to takeCommon. classify normalises the event's features and computes one discriminant per class,
 * then hands the values and the label chosen from them to the event.
 */
#include "classifiers/linsvm.h"

#include "parameters/parameters.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace classification {

LinSvmModel readLinSvmModel(XmlNode* root) {
  LinSvmModel m;
  XmlNode* classifier = cfg::element(root, "Classifier");
  XmlNode* functions = cfg::element(classifier, "DiscriminantFunction");
  XmlNode* first = functions->first_node();
  if (!first) cfg::fail(functions, "holds no class element");
  // The feature count d comes from the "Elements" attribute of the first class element's w, and
  // every class's w is then held to it.
  XmlNode* dimensionNode = cfg::element(first, "w");
  m.dimension = {cfg::documentOf(dimensionNode), cfg::pathOf(dimensionNode)};
  const char* cls = "Classifier/DiscriminantFunction/*";
  m.numFeatures = param::intOf(dimensionNode, cls, "w", "Elements");
  m.numClasses = param::intIn(classifier, "Classifier", "NumClasses");
  const int numClasses = m.numClasses;
  m.b.assign(static_cast<size_t>(numClasses), 0.0f);
  // These rows are placeholders that the loop replaces. setBy records which element set each
  // class, so a ClassId that no element names is caught below.
  m.w.assign(static_cast<size_t>(numClasses), std::vector<float>(1, 0.0f));
  std::vector<XmlNode*> setBy(static_cast<size_t>(numClasses), nullptr);
  for (XmlNode* e = functions->first_node(); e; e = e->next_sibling()) {
    const long c = param::intOf(e, "Classifier/DiscriminantFunction", "*", "ClassId");
    if (c < 0 || c >= numClasses)
      cfg::fail(e, "\"ClassId\" " + std::to_string(c) + " outside 0 ... " + std::to_string(numClasses - 1));
    m.b[c] = static_cast<float>(param::realIn(e, cls, "b"));
    m.w[c] = getArrayF(param::textIn(e, cls, "w", "").c_str());
    setBy[c] = e;  // a later element with the same ClassId replaces an earlier one
  }
  for (int c = 0; c < numClasses; ++c) {
    if (!setBy[c]) cfg::fail(functions, "no class element sets ClassId " + std::to_string(c));
    if (static_cast<long>(m.w[c].size()) < m.numFeatures)
      cfg::fail(cfg::element(setBy[c], "w"),
                "holds " + std::to_string(m.w[c].size()) + " weights, fewer than \"Elements\" (" +
                    std::to_string(m.numFeatures) + ")");
  }
  m.normalization = readNormalization(classifier, "Classifier", m.numFeatures);
  return m;
}

void MLinSVM::configure(const LinSvmModel& m) {
  // The reader refuses these; a model written down by hand may not.
  bool whole = m.numClasses >= 0 && m.numFeatures >= 0 && static_cast<int>(m.w.size()) == m.numClasses &&
               static_cast<int>(m.b.size()) == m.numClasses &&
               static_cast<int>(m.normalization.mu.size()) >= m.numFeatures &&
               static_cast<int>(m.normalization.invStd.size()) >= m.numFeatures;
  for (const std::vector<float>& wc : m.w) whole = whole && static_cast<int>(wc.size()) >= m.numFeatures;
  if (!whole) throw std::invalid_argument("MLinSVM: the model's lists are shorter than its dimensions");
  w = m.w;
  b = m.b;
  takeCommon(m.numClasses, m.numFeatures, m.normalization, m.dimension);
}

void MLinSVM::classify(MEvent* event) {
  float* df = new float[static_cast<size_t>(numClasses)];
  std::unique_ptr<float[]> x(new float[static_cast<size_t>(numFeatures)]);
  normalize(event->getFeatures(), x.get());
  for (int c = 0; c < numClasses; ++c) {
    // With w = [1, 2], b = 0.5 and x = [1, 1], df = 1 + 2 - 0.5 = 2.5.
    float sum = -b[c];
    const float* wc = w[c].data();
    for (int j = 0; j < numFeatures; ++j) sum += x[j] * wc[j];
    df[c] = sum;
  }
  event->setDFVal(df);
  event->setLabel(labelOf(df, numClasses));
  writeDiagnosticValues(df);
}

}  // namespace classification
