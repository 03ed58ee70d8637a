// The confidence of each event: softmax of the discriminant values over the
// model's temperature, at the label.
#include "classifiers/classificator.h"
#include "tests/support/config_error.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace classification;

namespace {

// Independent: 1 / sum_c exp((df_c - df_label) / T) in long double.
double reference(const std::vector<float>& df, int label, double t) {
  long double sum = 0;
  for (float v : df) sum += std::exp((static_cast<long double>(v) - df[label]) / t);
  return static_cast<double>(1.0L / sum);
}

sctest::Document model(const std::string& temperature) {
  const std::string classifier =
      "<NumClasses Value=\"2\"/><UseClassifier Type=\"MLinSVM\"/>" + temperature +
      "<Normalization><mu>0</mu><invStd>1</invStd></Normalization><DiscriminantFunction>"
      "<C ClassId=\"0\"><b Value=\"0\"/><w Elements=\"1\">1</w></C>"
      "<C ClassId=\"1\"><b Value=\"0\"/><w Elements=\"1\">-1</w></C></DiscriminantFunction>";
  return sctest::Document("<S><Classifier>" + classifier + "</Classifier></S>");
}

float scoreOf(const ConfigDocument& doc, float feature) {
  MClassification c(doc.root());
  const float sample = 0;
  MEvent e(1, 1, 0, &sample);
  e.setFeatures(new float[1]{feature});
  c.processEvent(&e);
  return e.getScore();
}

}  // namespace

TEST(Score, MatchesAnIndependentSoftmaxOverTheTemperature) {
  const std::vector<std::vector<float>> cases = {
      {1.5f, -0.25f, 0.75f}, {-120.f, -95.5f, -300.f, -96.f}, {0.f, 0.f}, {3e4f, 2.99e4f, -1e4f}, {7.f}};
  for (const auto& df : cases)
    for (double t : {0.05, 1.0, 3.7, 250.0})
      for (int label = 0; label < static_cast<int>(df.size()); ++label)
        EXPECT_NEAR(labelScore(df.data(), static_cast<int>(df.size()), label, t), reference(df, label, t), 1e-12)
            << "label " << label << " T " << t;
}

TEST(Score, StaysInTheUnitIntervalForExtremeAndMissingValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Huge values would overflow exp without the largest subtracted first.
  const std::vector<float> huge = {3e38f, -3e38f};
  EXPECT_DOUBLE_EQ(labelScore(huge.data(), 2, 0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(labelScore(huge.data(), 2, 1, 1.0), 0.0);
  // The mixture's log-likelihoods may be -inf everywhere or +inf somewhere.
  const std::vector<float> allMinus = {-inf, -inf, -inf, -inf};
  EXPECT_DOUBLE_EQ(labelScore(allMinus.data(), 4, 2, 1.0), 0.25);
  const std::vector<float> twoPlus = {inf, 1.f, inf};
  EXPECT_DOUBLE_EQ(labelScore(twoPlus.data(), 3, 0, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(labelScore(twoPlus.data(), 3, 1, 1.0), 0.0);
  // NaN entries count as absent; a NaN label has no confidence.
  const std::vector<float> withNan = {nan, 2.f, 2.f};
  EXPECT_DOUBLE_EQ(labelScore(withNan.data(), 3, 1, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(labelScore(withNan.data(), 3, 0, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(labelScore(withNan.data(), 3, 7, 1.0), 0.0);  // a label outside the values
}

TEST(Score, TheModelsTemperatureSharpensOrFlattensTheClassifiedEventsScore) {
  // df = (x, -x) for feature x: score = 1 / (1 + exp(-2x / T)).
  const double x = 0.8;
  EXPECT_NEAR(scoreOf(model(""), static_cast<float>(x)), 1 / (1 + std::exp(-2 * x)), 1e-7);
  EXPECT_NEAR(scoreOf(model("<Temperature Value=\"4\"/>"), static_cast<float>(x)), 1 / (1 + std::exp(-2 * x / 4)), 1e-7);
  EXPECT_NEAR(scoreOf(model("<Temperature Value=\"0.1\"/>"), static_cast<float>(-x)), 1 / (1 + std::exp(-2 * x / 0.1)),
              1e-7);
  for (const char* bad : {"0", "-1", "abc", "inf"}) {
    const auto doc = model(std::string("<Temperature Value=\"") + bad + "\"/>");
    EXPECT_EQ(sctest::errorFrom([&] { MClassification c(doc.root()); }).element(), "Classifier/Temperature") << bad;
  }
}
