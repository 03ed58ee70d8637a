/*
 * Checks the classifiers against models written into small XML documents. The helper functions
 * assemble the Classifier section as strings. Each test builds an MClassification, or an MLinSVM
 * or MGMM, feeds one event with chosen features, and compares its discriminant values and label
 * with sums worked out by hand. Linear SVM values are weights times the normalised features minus
 * the bias, and GMM values are weighted sums of per-component log densities. The label is the
 * largest value, with ties going to the lower index. Documents that cannot give a usable model
 * must throw ConfigError already at construction.
 */
#include "classifiers/classificator.h"
#include "classifiers/gmm.h"
#include "classifiers/linsvm.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace classification;

namespace {

// A document with only the "Classifier" section.
struct Model : sctest::Document {
  // The classifier text is wrapped in a root S element, and root() hands that node to the code
  // under test.
  explicit Model(const std::string& classifier) : Document("<S><Classifier>" + classifier + "</Classifier></S>") {}
};

// Each feature is normalised as (x - mu) * invStd; feature 3 with mu 1 and invStd 0.5 gives 1.
std::string norm(const std::string& mu, const std::string& inv) {
  return "<Normalization><mu>" + mu + "</mu><invStd>" + inv + "</invStd></Normalization>";
}

std::string svm(int n, const std::string& classes, const std::string& normalization,
                const char* type = "MLinSVM") {
  return "<NumClasses Value=\"" + std::to_string(n) + "\"/><UseClassifier Type=\"" + type + "\"/>" +
         normalization + "<DiscriminantFunction>" + classes + "</DiscriminantFunction>";
}

// The Elements count is written apart from the weight text, so a test can claim a count that
// differs from the values listed.
std::string svmClass(int id, const std::string& b, const std::string& w, int elements) {
  return "<C ClassId=\"" + std::to_string(id) + "\"><b Value=\"" + b + "\"/><w Elements=\"" +
         std::to_string(elements) + "\">" + w + "</w></C>";
}

std::string gmmComponent(const std::string& weight, const std::string& mu, const std::string& cov,
                         int elements = -1) {
  // A negative count leaves the Elements attribute off the mu element entirely, as several GMM
  // components below are written.
  const std::string el = elements >= 0 ? " Elements=\"" + std::to_string(elements) + "\"" : "";
  return "<Gaussian Weight=\"" + weight + "\"><mu" + el + ">" + mu + "</mu><cov>" + cov + "</cov></Gaussian>";
}

std::string gmm(int n, const std::string& normalization, const std::string& classes) {
  return "<NumClasses Value=\"" + std::to_string(n) + "\"/><UseClassifier Type=\"MGMM\"/>" + normalization +
         "<Gaussians>" + classes + "</Gaussians>";
}

std::unique_ptr<MEvent> eventWith(std::vector<float> features) {
  const float sample = 0.0f;
  auto e = std::make_unique<MEvent>(1, 1, 0, &sample);
  // The array is one longer than the features, so even an empty feature list gives setFeatures a
  // non-empty allocation; the extra element is left unset.
  float* f = new float[features.size() + 1];
  std::copy(features.begin(), features.end(), f);
  e->setFeatures(f);
  return e;
}

// Copies the first n discriminant values, so at least n must exist after classification.
std::vector<float> values(const MEvent& e, int n) {
  return std::vector<float>(e.getDFVal(), e.getDFVal() + n);
}

// An event with these features, classified by the model.
std::unique_ptr<MEvent> classify(const Model& m, std::vector<float> features) {
  // A fresh MClassification on each call, so every classification reads its model anew from the
  // document.
  MClassification c(m.root());
  auto e = eventWith(std::move(features));
  c.processEvent(e.get());
  return e;
}

}  // namespace

TEST(LinSVM, DiscriminantIsWeightsTimesNormalisedInputMinusBias) {
  Model m(svm(3,
              svmClass(2, "0.5", "1 1", 2) + svmClass(0, "1", "2 -1", 2) + svmClass(1, "-1", "0 0 99", 2),
              norm("1 2", "0.5 2")));
  // Normalised: (3 - 1) * 0.5 = 1 and (1 - 2) * 2 = -2.
  auto e = classify(m, {3, 1});  // x = (1, -2)
  // Classes are written in the order 2, 0, 1 but land by ClassId. Class 0 is 2 + 2 - 1 = 3. Class
  // 1 uses only the two elements before 99, giving 0 + 1 = 1. Class 2 gives -1.5. The largest, 3,
  // makes the label 0.
  EXPECT_EQ(values(*e, 3), (std::vector<float>{2 * 1 + -1 * -2 - 1, 0 - (-1), 1 - 2 - 0.5f}));
  EXPECT_EQ(e->getLabel(), 0);
  EXPECT_EQ(MClassification(m.root()).getActive()->getNumFeatures(), 2);
}

TEST(LinSVM, TiesNaNAndDegenerateSizes) {
  {  // equal values: the lower index
    Model m(svm(3, svmClass(0, "1", "", 0) + svmClass(1, "-2", "", 0) + svmClass(2, "-2", "", 0), norm("", "")));
    auto e = classify(m, {});
    EXPECT_EQ(values(*e, 3), (std::vector<float>{-1, 2, 2}));
    // With no features each value is just -b, giving -1, 2, 2; the tie between classes 1 and 2
    // goes to the lower index.
    EXPECT_EQ(e->getLabel(), 1);  // d = 0: the smallest bias wins
  }
  for (const char* nanClass : {"0", "1"}) {  // NaN never wins
    const bool first = nanClass[0] == '0';
    Model m(svm(2, svmClass(0, first ? "nan" : "5", "", 0) + svmClass(1, first ? "5" : "nan", "", 0), norm("", "")));
    // One run has the values NaN and -5, the other -5 and NaN; label 0 is expected in both.
    EXPECT_EQ(classify(m, {})->getLabel(), 0) << "NaN in class " << nanClass;
  }
  {  // N = 0: an empty array and label 0
    // NumClasses 0 with a GMM section: the array must still be non-null, and the label preset to 5
    // must come back as 0.
    Model m(gmm(0, norm("", ""), "<K>" + gmmComponent("1", "", "", 0) + "</K>"));
    MClassification c(m.root());
    auto e = eventWith({});
    e->setLabel(5);
    c.processEvent(e.get());
    EXPECT_NE(e->getDFVal(), nullptr);
    EXPECT_EQ(e->getLabel(), 0);
  }
}

TEST(LinSVM, LaterDuplicateClassIdReplacesTheEarlier) {
  // The second entry for ClassId 1 takes over. With x = 1, class 1 scores 2 rather than 9 - 9 = 0,
  // beating class 0's 1.
  Model m(svm(2, svmClass(1, "9", "9", 1) + svmClass(0, "0", "1", 1) + svmClass(1, "0", "2", 1), norm("0", "1")));
  auto e = classify(m, {1});
  EXPECT_EQ(values(*e, 2), (std::vector<float>{1, 2}));
  EXPECT_EQ(e->getLabel(), 1);
}

TEST(Registry, TypeSelectsTheActiveClassifierOnly) {
  Model m(gmm(1, norm("0", "1"), "<K>" + gmmComponent("1", "0", "1", 1) + "</K>"));
  MClassification c(m.root());
  EXPECT_EQ(c.getActiveName(), "MGMM");
  EXPECT_TRUE(c.get("MGMM")->isInitialized());
  EXPECT_FALSE(c.get("MLinSVM")->isInitialized());
  c.initClassificator("Nope");  // changes nothing
  // A second init rebuilds the registry from the new node.
  Model s(svm(2, svmClass(0, "0", "", 0) + svmClass(1, "0", "", 0), norm("", "")));
  MClassificator* before = c.getActive();
  // Re-reading from a LinSVM document makes a new active object and leaves MGMM uninitialised,
  // since its section is gone.
  c.init(s.root());
  EXPECT_EQ(c.getActiveName(), "MLinSVM");
  EXPECT_NE(c.getActive(), before);
  EXPECT_FALSE(c.get("MGMM")->isInitialized());
}

TEST(GMM, ScoreIsTheWeightedSumOfComponentLogDensities) {
  // d = 2, x = (1, -1) after normalisation.
  const std::string c0 = "<K>" + gmmComponent("1", "0 0", "1 4", 2) + "</K>";
  // These components carry no Elements attribute and are still scored over both dimensions, as s1
  // below assumes.
  const std::string c1 = "<K>" + gmmComponent("0.5", "1 -1", "0.5 0.5") + gmmComponent("0.5", "3 3", "2 1") + "</K>";
  // A class element with no Gaussian children scores 0, which beats both negative log scores and
  // makes the label 2.
  const std::string c2 = "<Empty/>";
  auto e = classify(Model(gmm(3, norm("0 0", "1 1"), c0 + c1 + c2)), {1, -1});
  auto logN = [](std::vector<double> x, std::vector<double> mu, std::vector<double> var) {
    double r = 0;
    for (size_t j = 0; j < x.size(); ++j)
      r += -0.5 * std::log(2 * M_PI * var[j]) - 0.5 * (x[j] - mu[j]) * (x[j] - mu[j]) / var[j];
    return r;
  };
  const double s0 = logN({1, -1}, {0, 0}, {1, 4});
  const double s1 = 0.5 * logN({1, -1}, {1, -1}, {0.5, 0.5}) + 0.5 * logN({1, -1}, {3, 3}, {2, 1});
  EXPECT_NEAR(e->getDFVal()[0], s0, 1e-5);
  EXPECT_NEAR(e->getDFVal()[1], s1, 1e-5);
  EXPECT_EQ(e->getDFVal()[2], 0.0f);  // no components
  EXPECT_EQ(e->getLabel(), 2);
}

TEST(GMM, NormalisingTermStaysFiniteInHighDimensions) {
  for (const char* variance : {"0.001", "1000"}) {
    std::string mu, cov;
    // Two hundred variances of 0.001 or 1000 multiply to about 1e-600 or 1e600, outside the range
    // of a double. x equals mu, so only the normalising half-logs remain: 200 times -0.5 * log(2
    // pi v).
    for (int j = 0; j < 200; ++j) {
      mu += "0 ";
      cov += std::string(variance) + " ";
    }
    Model m(gmm(2, norm(mu, cov),
                "<K>" + gmmComponent("1", mu, cov, 200) + "</K><K>" + gmmComponent("1", mu, "1 " + cov) + "</K>"));
    auto e = classify(m, std::vector<float>(200, 0.0f));
    EXPECT_TRUE(std::isfinite(e->getDFVal()[0])) << variance;
    const double v = std::atof(variance);
    EXPECT_NEAR(e->getDFVal()[0], -100 * std::log(2 * M_PI * v), 1e-2);
  }
}

TEST(GMM, ExtraClassesAreReadButNotScoredAndDZeroScoresZero) {
  // NumClasses 1 but two K elements: one value is produced. A zero-dimensional component with
  // weight 1 scores 0.
  auto e = classify(Model(gmm(1, norm("", ""),
                               "<K>" + gmmComponent("1", "", "", 0) + "</K><K>" + gmmComponent("1", "", "") + "</K>")),
                   {});
  EXPECT_EQ(values(*e, 1), (std::vector<float>{0.0f}));
  EXPECT_EQ(e->getLabel(), 0);
}

TEST(Configuration, UnusableModelsAreRejected) {
  const std::string ok2 = svmClass(0, "0", "1 2", 2) + svmClass(1, "0", "1 2", 2);
  // Each entry must be refused with ConfigError. "class not set" gives ClassId 0 twice, so class 1
  // has no entry. "GMM with too few classes" lists one K for NumClasses 2.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"no UseClassifier", "<NumClasses Value=\"2\"/>" + norm("0 0", "1 1") + "<DiscriminantFunction>" + ok2 + "</DiscriminantFunction>"},
      {"unknown Type", svm(2, ok2, norm("0 0", "1 1"), "SVM")},
      {"short mu", svm(2, ok2, norm("0", "1 1"))},
      {"short invStd", svm(2, ok2, norm("0 0", ""))},
      {"ClassId out of range", svm(2, svmClass(0, "0", "1 2", 2) + svmClass(2, "0", "1 2", 2), norm("0 0", "1 1"))},
      {"class not set", svm(2, svmClass(0, "0", "1 2", 2) + svmClass(0, "0", "1 2", 2), norm("0 0", "1 1"))},
      {"short weights", svm(2, svmClass(0, "0", "1 2", 2) + svmClass(1, "0", "1", 2), norm("0 0", "1 1"))},
      {"missing b", svm(1, "<C ClassId=\"0\"><w Elements=\"0\"/></C>", norm("", ""))},
      {"GMM with too few classes", gmm(2, norm("0", "1"), "<K>" + gmmComponent("1", "0", "1", 1) + "</K>")},
      {"GMM short cov", gmm(1, norm("0 0", "1 1"), "<K>" + gmmComponent("1", "0 0", "1", 2) + "</K>")},
      {"GMM zero variance", gmm(1, norm("0", "1"), "<K>" + gmmComponent("1", "0", "0", 1) + "</K>")},
      {"GMM negative variance", gmm(1, norm("0", "1"), "<K>" + gmmComponent("1", "0", "-1", 1) + "</K>")},
      {"no Classifier", ""},
  };
  for (const auto& [what, model] : bad) {
    // The no Classifier case drops the section entirely, leaving only the empty root.
    const sctest::Document doc(std::string(what) == "no Classifier" ? "<S/>" : "<S><Classifier>" + model + "</Classifier></S>");
    EXPECT_THROW(MClassification c(doc.root()), ConfigError) << what;
  }
}

#ifdef SC_DIAGNOSTICS
TEST(Diagnostics, LinesOfTheWindowsProgram) {
  Model m(svm(4, svmClass(0, "0.5", "1", 1) + svmClass(1, "0", "0.25", 1) + svmClass(2, "0", "0", 1) +
                     svmClass(3, "0", "0", 1),
              norm("0", "1")));
  MClassification c(m.root());
  c.setLabelNames({"clap", "knock", "cough", "other"});
  auto e = eventWith({1.0f / 3});
  testing::internal::CaptureStdout();
  c.processEvent(e.get());
  // x = 1/3 with mu 0 and invStd 1. Class 0 gives 1/3 - 0.5 = -0.166667, class 1 gives 0.25/3 =
  // 0.0833333, and classes 2 and 3 give 0. Class 1 is largest, so its name follows the value
  // lines.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-0.166667\n0.0833333\n0\nknock\n");
  // A label without a name (none given, or an empty one) writes only the values.
  for (const std::vector<std::string>& names : {std::vector<std::string>{}, {"clap", ""}}) {
    c.setLabelNames(names);
    testing::internal::CaptureStdout();
    c.processEvent(e.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "-0.166667\n0.0833333\n0\n");
  }
  Model g(gmm(4, norm("", ""),
              "<K>" + gmmComponent("1", "", "", 0) + "</K><K/><K/><K>" + gmmComponent("-1", "", "") + "</K>"));
  MClassification cg(g.root());
  cg.setLabelNames({"Klatschen"});
  testing::internal::CaptureStdout();
  cg.processEvent(e.get());
  // All four scores are zero here: weight times a zero-dimensional log density, or an empty K. The
  // tie gives label 0, and its name is the only line expected.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Klatschen\n");
}
#endif

// Models written down without a document classify as the ones read; lists
// shorter than the dimensions they claim are refused before any event.
TEST(Models, WrittenDownModelsNeedNoDocument) {
  LinSvmModel lin;
  lin.numClasses = 2;
  lin.numFeatures = 2;
  lin.w = {{2, -1}, {0, 0}};
  lin.b = {1, -1};
  lin.normalization = {{1, 2}, {0.5f, 2}};
  MLinSVM svmModel(lin);
  auto e = eventWith({3, 1});  // x = (1, -2)
  svmModel.classify(e.get());
  // Class 0 is 2 * 1 + (-1) * (-2) - 1 = 3, and class 1 is 0 - (-1) = 1, the same as the document
  // case.
  EXPECT_EQ(values(*e, 2), (std::vector<float>{3, 1}));
  lin.w[1].pop_back();
  // With one weight dropped, class 1 is shorter than numFeatures; here the refusal is
  // std::invalid_argument, not ConfigError.
  EXPECT_THROW(MLinSVM{lin}, std::invalid_argument);

  GmmModel g;
  g.numClasses = 1;
  g.numFeatures = 1;
  g.mu = {{{0}}};
  g.cov = {{{1}}};
  g.weight = {{1}};
  g.normalization = {{0}, {1}};
  MGMM gmmModel(g);
  auto z = eventWith({0});
  gmmModel.classify(z.get());
  // One dimension, x equal to mu, variance 1: the score is -0.5 * log(2 pi).
  EXPECT_NEAR(values(*z, 1)[0], -0.5 * std::log(6.283185307179586), 1e-6);
  g.cov[0][0].clear();
  EXPECT_THROW(MGMM{g}, std::invalid_argument);
}

TEST(Models, SettingsAreReadOnceWithTheirDefaults) {
  Model m(svm(1, svmClass(0, "0", "", 0), norm("", "")));
  const ClassifierSettings s = readClassifierSettings(m.root());
  EXPECT_EQ(s.type, "MLinSVM");
  EXPECT_EQ(s.temperature, 1.0);  // absent
  EXPECT_FALSE(s.openSet);
  Model unknown(svm(1, svmClass(0, "0", "", 0), norm("", ""), "MKNN"));
  // An unknown Type is refused already while the settings are read.
  EXPECT_THROW(readClassifierSettings(unknown.root()), ConfigError);
  sctest::Document none("<U/>"), threshold("<U><OpenSet><Threshold Value=\"-0.25\"/></OpenSet></U>");
  // Without an OpenSet element no threshold is set; with one, its Value is read as given.
  EXPECT_FALSE(readOpenSetSettings(none.root()).hasThreshold);
  EXPECT_TRUE(readOpenSetSettings(threshold.root()).hasThreshold);
  EXPECT_EQ(readOpenSetSettings(threshold.root()).threshold, -0.25);
}
