// The open-set decision: trained on the user's examples against a pool, it
// takes what is like the examples and rejects what is far from them, with
// a threshold set by the training data alone; the classifier reads what the
// trainer writes and decides the same.
#include "classifiers/classificator.h"
#include "classifiers/openset.h"
#include "tools/open_set.h"

#include <gtest/gtest.h>

#include <random>

using namespace classification;

namespace {

constexpr int D = 6;

struct Data {
  std::vector<std::vector<float>> user, pool;
  std::vector<int> groups;
  OpenSetData view() const {
    OpenSetData d;
    for (const auto& f : user) d.user.push_back(&f);
    for (const auto& f : pool) d.pool.push_back(&f);
    d.poolGroup = groups;
    return d;
  }
};

// Three tight taught classes and a broad pool of twenty families around them.
Data makeData(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g;
  Data data;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 15; ++i) {
      std::vector<float> f(D);
      for (int j = 0; j < D; ++j) f[j] = (j == c ? 4.0f : 0.0f) + 0.3f * g(rng);
      data.user.push_back(f);
    }
  for (int fam = 0; fam < 20; ++fam) {
    std::vector<float> centre(D);
    for (float& v : centre) v = 3 * g(rng);
    for (int i = 0; i < 12; ++i) {
      std::vector<float> f(D);
      for (int j = 0; j < D; ++j) f[j] = centre[j] + 0.5f * g(rng);
      data.pool.push_back(f);
      data.groups.push_back(fam);
    }
  }
  return data;
}

// A system document holding only the open-set part.
struct Document {
  explicit Document(const OpenSetModel& m) {
    XmlElement root("S");
    root.add("Classifier").add(openSetElement(m));
    text = printElement(root, 0);
    buffer.assign(text.begin(), text.end());
    buffer.push_back('\0');
    xml.parse<rapidxml::parse_no_data_nodes>(buffer.data());
  }
  std::string text;
  std::vector<char> buffer;
  XmlDocument xml;
};

}  // namespace

TEST(OpenSet, TakesTheTaughtSoundsAndRejectsAFarOne) {
  const Data data = makeData(1);
  const OpenSetModel m = trainOpenSet(data.view(), D, 5);
  Document doc(m);
  MOpenSet open;
  open.init(doc.xml.first_node());
  std::mt19937 rng(9);
  std::normal_distribution<float> g;
  int taken = 0;
  for (int i = 0; i < 30; ++i) {
    std::vector<float> f(D);
    for (int j = 0; j < D; ++j) f[j] = (j == i % 3 ? 4.0f : 0.0f) + 0.3f * g(rng);
    MEvent e(1, 4, 0, std::vector<float>(4).data());
    e.setFeatures(new float[D]);
    std::copy(f.begin(), f.end(), e.getFeatures());
    open.classify(&e);
    taken += e.isKnown();
    // What the trainer computes is what the classifier decides.
    EXPECT_NEAR(e.getMargin(), openSetDecision(m, f) - m.threshold, 1e-4);
  }
  EXPECT_GE(taken, 27);
  for (float far : {-12.0f, 15.0f}) {
    MEvent e(1, 4, 0, std::vector<float>(4).data());
    e.setFeatures(new float[D]);
    std::fill(e.getFeatures(), e.getFeatures() + D, far);
    open.classify(&e);
    EXPECT_FALSE(e.isKnown()) << far;
    EXPECT_LT(e.getMargin(), 0.0f);
  }
  // The estimate is of held-out pool families, near the share aimed at.
  EXPECT_GE(m.everydayTaken, 0.0);
  EXPECT_LE(m.everydayTaken, 0.1);
  // The strictness steps: shares rising as thresholds fall, the trained
  // threshold among them with its own estimate.
  ASSERT_GE(m.curve.size(), 2u);
  for (size_t i = 1; i < m.curve.size(); ++i) {
    EXPECT_GT(m.curve[i].first, m.curve[i - 1].first);
    EXPECT_LT(m.curve[i].second, m.curve[i - 1].second);
  }
  bool trained = false;
  for (const auto& [share, threshold] : m.curve) trained |= threshold == m.threshold && share == m.everydayTaken;
  EXPECT_TRUE(trained);
}

TEST(OpenSet, ThresholdComesFromTheTrainingDataAlone) {
  const Data data = makeData(2);
  const OpenSetModel a = trainOpenSet(data.view(), D, 5), b = trainOpenSet(data.view(), D, 5);
  EXPECT_EQ(a.threshold, b.threshold);
  EXPECT_EQ(a.rho, b.rho);
  // Without folds to estimate it there is no estimate and the threshold is the machine's own 0.
  EXPECT_EQ(a.curve, b.curve);
  const OpenSetModel plain = trainOpenSet(data.view(), D, 0);
  EXPECT_EQ(plain.threshold, 0.0);
  EXPECT_LT(plain.everydayTaken, 0.0);
  EXPECT_TRUE(plain.curve.empty());
  OpenSetData empty = data.view();
  empty.pool.clear();
  EXPECT_THROW(trainOpenSet(empty, D, 5), std::runtime_error);
}

TEST(OpenSet, NonFiniteFeaturesAreNeverKnown) {
  const Data data = makeData(3);
  Document doc(trainOpenSet(data.view(), D, 0));
  MOpenSet open;
  open.init(doc.xml.first_node());
  MEvent e(1, 4, 0, std::vector<float>(4).data());
  EXPECT_TRUE(e.isKnown());
  EXPECT_TRUE(std::isnan(e.getMargin()));
  e.setFeatures(new float[D]);
  std::fill(e.getFeatures(), e.getFeatures() + D, std::numeric_limits<float>::quiet_NaN());
  open.classify(&e);
  EXPECT_FALSE(e.isKnown());
}

// A pool family of the very kind taught (the shipped keyboard against the
// user's keyboard) leaves the pool: the taught sound is still taken.
TEST(OpenSet, APoolFamilyOfTheTaughtKindDoesNotHideIt) {
  Data data = makeData(4);
  std::mt19937 rng(11);
  std::normal_distribution<float> g;
  for (int i = 0; i < 12; ++i) {
    std::vector<float> f(D);
    for (int j = 0; j < D; ++j) f[j] = (j == 0 ? 4.0f : 0.0f) + 0.3f * g(rng);
    data.pool.push_back(f);
    data.groups.push_back(20);
  }
  const OpenSetModel m = trainOpenSet(data.view(), D, 5);
  int taken = 0;
  for (int i = 0; i < 20; ++i) {
    std::vector<float> f(D);
    for (int j = 0; j < D; ++j) f[j] = (j == 0 ? 4.0f : 0.0f) + 0.3f * g(rng);
    taken += openSetDecision(m, f) >= m.threshold;
  }
  EXPECT_GE(taken, 12);  // with that family in the pool: 6 of 20
}
