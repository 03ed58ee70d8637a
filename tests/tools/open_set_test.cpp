// The open-set decision: trained on the user's examples against a pool, it
// takes what is like the examples and rejects what is far from them, with
// a threshold set by the training data alone; the classifier reads what the
// trainer writes and decides the same.
#include "classifiers/classificator.h"
#include "parameters/config.h"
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

// A system document holding only the open-set part (and the class count
// a pool class is checked against).
struct Document {
  explicit Document(const OpenSetModel& m, int numClasses = 0) {
    XmlElement root("S");
    XmlElement& classifier = root.add("Classifier");
    if (numClasses) classifier.add("NumClasses").set("Value", std::to_string(numClasses));
    classifier.add(openSetElement(m));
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

// A model whose everyday sounds are one of its classes (the shipped
// "other"): an event it labels so stays that class however unlike the
// taught ones it is; every other class is still rejected, and a vector that
// is not a sound is never known, whatever its label.
TEST(OpenSet, ThePoolClassKeepsItsEventsAndOnlyItsOwn) {
  const Data data = makeData(5);
  OpenSetModel m = trainOpenSet(data.view(), D, 0);
  m.poolClass = 3;
  Document doc(m, 4);
  MOpenSet open;
  open.init(doc.xml.first_node());
  EXPECT_EQ(open.getPoolClass(), 3);
  auto decide = [&](int label, float value) {
    MEvent e(1, 4, 0, std::vector<float>(4).data());
    e.setFeatures(new float[D]);
    std::fill(e.getFeatures(), e.getFeatures() + D, value);
    e.setLabel(label);
    open.classify(&e);
    EXPECT_FALSE(e.getMargin() >= 0.0f) << label << " " << value;  // far from the taught sounds
    return e.isKnown();
  };
  EXPECT_TRUE(decide(3, 15.0f));
  for (int label : {0, 2}) EXPECT_FALSE(decide(label, 15.0f)) << label;
  EXPECT_FALSE(decide(3, std::numeric_limits<float>::quiet_NaN()));

  // Without the key every class is judged, as before.
  m.poolClass = -1;
  Document plain(m, 4);
  MOpenSet judged;
  judged.init(plain.xml.first_node());
  EXPECT_EQ(judged.getPoolClass(), -1);

  // A class the model does not have is refused with the element named.
  for (int bad : {4, -1}) {
    m.poolClass = 0;
    Document wrong(m, 4);
    XmlNode* key = wrong.xml.first_node()->first_node("Classifier")->first_node("OpenSet")->first_node("PoolClass");
    key->first_attribute("Value")->value(bad == 4 ? "4" : "-1");
    MOpenSet refused;
    try {
      refused.init(wrong.xml.first_node());
      ADD_FAILURE() << bad;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("PoolClass"), std::string::npos) << e.what();
    }
  }
}
