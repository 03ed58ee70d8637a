#include "classifiers/classificator.h"
#include "classifiers/openset.h"
#include "parameters/config.h"
#include "parameters/parameters.h"
#include "tests/support/comma_locale.h"
#include "tests/support/process.h"
#include "tests/support/sounds.h"
#include "tests/support/testconfig.h"
#include "files/atomic_file.h"
#include "files/audiofile.h"
#include "tools/trainer.h"
#include "tools/example_extractor.h"
#include "tools/training_report.h"
#include "tools/xml_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <map>
#include <set>
#include <thread>

using namespace classification;
namespace fs = std::filesystem;

namespace {

std::vector<Example> clusters(int classes, int perClass, int d, double spread, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, spread);
  std::vector<Example> out;
  for (int c = 0; c < classes; ++c)
    for (int i = 0; i < perClass; ++i) {
      Example e{c, c * perClass + i, false, {}};
      for (int j = 0; j < d; ++j) e.features.push_back(static_cast<float>((j % classes == c ? 3.0 : 0.0) + 10 * j + n(rng)));
      out.push_back(e);
    }
  return out;
}

std::vector<const Example*> pointers(const std::vector<Example>& v) {
  std::vector<const Example*> p;
  for (const auto& e : v) p.push_back(&e);
  return p;
}

// Checks that every family lies in one fold of 0 .. k-1; the folds each class
// reaches.
std::vector<std::set<int>> foldsPerClass(const std::vector<std::string>& families, const std::vector<int>& labels,
                                         const std::vector<int>& fold, int k) {
  std::map<std::string, std::set<int>> foldsOf;
  std::vector<std::set<int>> reached(static_cast<size_t>(*std::max_element(labels.begin(), labels.end()) + 1));
  for (size_t r = 0; r < fold.size(); ++r) {
    EXPECT_TRUE(fold[r] >= 0 && fold[r] < k) << r << ": " << fold[r];
    foldsOf[families[r]].insert(fold[r]);
    reached[static_cast<size_t>(labels[r])].insert(fold[r]);
  }
  for (const auto& [family, folds] : foldsOf) EXPECT_EQ(folds.size(), 1u) << family;
  return reached;
}

}  // namespace

TEST(Training, ExportedSvmMakesLiblinearsDecisions) {
  for (int classes : {2, 3, 4}) {
    const auto data = clusters(classes, 30, 5, 1.6, 7 + classes);  // overlapping
    const auto all = pointers(data);
    const Normalization norm = computeNormalization(all, 5);
    for (double C : {0.01, 1.0}) {
      const LinearModel m = trainSvm(all, norm, classes, C);
      const auto ours = classifyWith(classifierSection(classes, norm, &m, nullptr, "MLinSVM"), all);
      const auto theirs = liblinearPredictions(all, all, norm, classes, C);
      int differ = 0;
      for (size_t i = 0; i < ours.size(); ++i) differ += ours[i] != theirs[i];
      EXPECT_EQ(differ, 0) << classes << " classes, C " << C;
    }
  }
}

TEST(Training, BiasIsSubtractedByTheSystem) {
  // One feature; class 1 above 5, class 0 below: the boundary only sits at 5
  // if the exported b has the right sign.
  std::vector<Example> data;
  for (int i = 0; i < 40; ++i) data.push_back({i % 2, i, false, {static_cast<float>(i % 2 ? 6 + 0.1 * i : 4 - 0.1 * i)}});
  Normalization identity{{0.0f}, {1.0f}};
  const LinearModel m = trainSvm(pointers(data), identity, 2, 10.0);
  std::vector<Example> probes = {{0, 0, false, {4.5f}}, {1, 1, false, {5.5f}}, {0, 2, false, {-3.0f}}};
  const auto labels = classifyWith(classifierSection(2, identity, &m, nullptr, "MLinSVM"), pointers(probes));
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 0}));
  EXPECT_NEAR(m.b[1] / m.w[1][0], 5.0, 0.5);
}

TEST(Training, GmmSeparatesClustersThroughTheSystemsScore) {
  const auto data = clusters(3, 25, 4, 0.3, 3);
  const auto all = pointers(data);
  const Normalization norm = computeNormalization(all, 4);
  const MixtureModel m = trainGmm(all, norm, 3, 1, 1);
  ASSERT_EQ(m.classes[0].size(), 1u);
  EXPECT_FLOAT_EQ(m.classes[0][0].weight, 1.0f);
  const auto labels = classifyWith(classifierSection(3, norm, nullptr, &m, "MGMM"), all);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(labels[i], data[i].label);
  for (const auto& cls : trainGmm(all, norm, 3, 3, 1).classes)
    for (const auto& g : cls)
      for (float v : g.var) EXPECT_GT(v, 0.0f);
}

TEST(Training, ConstantFeatureKeepsAFiniteScale) {
  std::vector<Example> data = {{0, 0, false, {1, 7}}, {1, 1, false, {2, 7}}, {0, 2, false, {3, 7}}};
  const Normalization n = computeNormalization(pointers(data), 2);
  EXPECT_FLOAT_EQ(n.mu[0], 2.0f);
  EXPECT_FLOAT_EQ(n.invStd[0], 1.0f);
  EXPECT_FLOAT_EQ(n.mu[1], 7.0f);
  EXPECT_EQ(n.invStd[1], 1.0f);
}

TEST(Training, FamiliesStayInOneFoldAndClassesSpread) {
  EXPECT_EQ(sourceFamily("data/knock/wood_hit__lmms-common__drums__wood01.wav"), "lmms-common__drums");
  EXPECT_EQ(sourceFamily("a/b/clap_3.wav"), "clap_3.wav");  // a user's own recording: its own family
  // Class 0: families A (3), B, C, D, E; class 1: families A (1), F, G, H, I;
  // class 2: a single family J.
  const std::vector<std::string> families = {"A", "A", "A", "B", "C", "D", "E", "A", "F", "G", "H", "I", "J", "J"};
  const std::vector<int> labels = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2};
  const auto fold = familyFolds(families, labels, 5);
  const auto reached = foldsPerClass(families, labels, fold, 5);
  for (int c = 0; c < 2; ++c) EXPECT_EQ(reached[c].size(), 5u) << c;  // five families of the class: one per fold
  EXPECT_EQ(familyFolds(families, labels, 5), fold);
}

TEST(Training, BalancedAccuracyIsTheMeanRecall) {
  // 8 of class 0 all right, 2 of class 1 both wrong: accuracy 0.8, balanced 0.5.
  const Evaluation e = evaluate({0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3);
  EXPECT_DOUBLE_EQ(e.accuracy(), 0.8);
  EXPECT_DOUBLE_EQ(e.balancedAccuracy(), 0.5);  // class 2 does not occur
}

TEST(Training, AugmentedCopiesSpanLevelsAndNoises) {
  std::vector<float> x(4410);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
  std::set<int> kinds;
  for (int k = 0; k < 30; ++k) {
    const Augmented a = augment(x, k, 512, 3);
    float peak = 0;
    for (float v : a.samples) peak = std::max(peak, std::fabs(v));
    const double peakDb = 20 * std::log10(peak);
    EXPECT_GE(peakDb, -36.01);
    EXPECT_LE(peakDb, -5.99);
    const double snr = 20 * std::log10(peak / std::sqrt(2.0) / a.background.rms);
    EXPECT_GE(snr, -0.01);
    EXPECT_LE(snr, 40.01);
    kinds.insert(a.background.kind);
    const auto noise = backgroundNoise(a.background, 44100, 44100);
    double sq = 0;
    for (float v : noise) sq += static_cast<double>(v) * v;
    EXPECT_NEAR(std::sqrt(sq / noise.size()), a.background.rms, 1e-3 * a.background.rms);
  }
  EXPECT_EQ(kinds.size(), 3u);
  // Brown noise has its power low, pink in between: compare the power of
  // the first differences (high frequencies) to the total.
  auto highShare = [](const std::vector<float>& n) {
    double d = 0, t = 0;
    for (size_t i = 1; i < n.size(); ++i) {
      d += (n[i] - n[i - 1]) * (n[i] - n[i - 1]);
      t += n[i] * n[i];
    }
    return d / t;
  };
  const double w = highShare(backgroundNoise({Background::White, 1, 1}, 44100, 44100));
  const double p = highShare(backgroundNoise({Background::Pink, 1, 1}, 44100, 44100));
  const double b = highShare(backgroundNoise({Background::Brown, 1, 1}, 44100, 44100));
  EXPECT_GT(w, p);
  EXPECT_GT(p, b);
}

namespace {
// Recordings of two classes: decaying tones of several pitches, and noise.
std::string toneAndNoiseData(const sctest::TempDir& dir, int perClass) {
  const std::string data = dir.path() + "/data";
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  for (const char* cls : {"tone", "noise"}) {
    fs::create_directories(data + "/" + cls);
    for (int k = 0; k < perClass; ++k) {
      std::vector<float> x(static_cast<size_t>(0.35 * 44100));
      for (size_t n = 0; n < x.size(); ++n) {
        const float env = 0.5f * std::exp(-3.0f * n / 44100.0f);
        x[n] = env * (cls[0] == 't' ? std::sin(2 * float(M_PI) * (500 + 150 * k) * n / 44100.0f) : u(rng));
      }
      sctest::writeWav(dir, "data/" + std::string(cls) + "/" + std::to_string(k) + ".wav", x, 44100);
    }
  }
  return data;
}

// Chirps of six families: sounds unlike the tones and the noise.
void writeChirps(const sctest::TempDir& dir, const std::string& folder) {
  fs::create_directories(dir.path() + "/" + folder);
  for (int f = 0; f < 6; ++f) {
    std::vector<float> x(static_cast<size_t>(0.3 * 44100));
    for (size_t n = 0; n < x.size(); ++n) {
      const float t = static_cast<float>(n) / 44100.0f;
      x[n] = 0.4f * std::exp(-8.0f * t) * std::sin(2 * float(M_PI) * (2000 + 400 * f) * t * (1 + 3 * t));
    }
    sctest::writeWav(dir, folder + "/chirp__pack__f" + std::to_string(f) + "__1.wav", x, 44100);
  }
}

// A pool of everyday sounds: six families of chirps, and a "tone" folder
// that must stay out, as taught in the data.
std::string everydayPool(const sctest::TempDir& dir, const std::string& data) {
  writeChirps(dir, "pool/other");
  fs::create_directories(dir.path() + "/pool/tone");
  fs::copy_file(data + "/tone/0.wav", dir.path() + "/pool/tone/x__y__z__0.wav");
  return dir.path() + "/pool";
}

// The strictest step of a written model's everyday curve.
std::string strictestStep(const std::string& model) {
  const size_t list = model.find("<Threshold>", model.find("<EverydayCurve>")) + 11;
  return model.substr(list, model.find(' ', list) - list);
}

// A quick two-fold training of the shipped configuration on three tone and
// three noise recordings, writing into dir.
TrainRequest quickRequest(const sctest::TempDir& dir) {
  TrainRequest rq;
  rq.dataDir = toneAndNoiseData(dir, 3);
  rq.configDir = sctest::shippedConfig();
  rq.modelOut = dir.path() + "/out-system.xml";
  rq.userOut = dir.path() + "/out-user.xml";
  rq.folds = 2;
  rq.quick = true;
  return rq;
}

// The trainer on the shipped configuration and these recordings.
std::string trainer(const std::string& data, const std::string& args) {
  return std::string(TRAINER) + " --config " + sctest::shippedConfig() + " --data " + data + " " + args;
}
}  // namespace

TEST(Trainer, WrittenDocumentsLoadAndClassify) {
  sctest::TempDir dir;
  const std::string data = toneAndNoiseData(dir, 4);
  const std::string cmd = trainer(data, "--classifier both --folds 2 --out " + dir.path() + "/system.xml --user-out " +
                                            dir.path() + "/user.xml --report " + dir.path() + "/report.json 2>" +
                                            dir.path() + "/err.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string json = sctest::readFile(dir.path() + "/report.json");
  EXPECT_NE(json.find("\"svm\""), std::string::npos);
  EXPECT_NE(json.find("\"gmm\""), std::string::npos);
  dir.index("user.xml", "system.xml");
  // Classes in sorted name order: noise 0, tone 1.
  const std::string run = std::string(OFFLINE_RUNNER) + " --config " + dir.path() + " " + data + "/tone/2.wav " +
                          data + "/noise/1.wav > " + dir.path() + "/out.txt 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);
  const std::string text = sctest::readFile(dir.path() + "/out.txt");
  EXPECT_NE(text.find("\"class\":\"tone\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"class\":\"noise\""), std::string::npos) << text;
}

// A write that fails (a file-size limit, a folder that does not exist) leaves
// the previous model byte for byte and no temporary file behind.
TEST(Trainer, FailedWritesLeaveThePreviousFiles) {
  sctest::TempDir dir;
  const std::string data = toneAndNoiseData(dir, 2);
  const std::string model = dir.file("model.xml", std::string(5000, 'x'));
  const std::string train = trainer(data, "--folds 2 --out ");
  // ulimit -f counts blocks of 1024 bytes: the model does not fit in 2. The
  // messages come through a pipe, which the limit does not cover.
  const sctest::RunResult run = sctest::runCommand("sh -c 'ulimit -f 2; exec " + train + model + " 2>&1'");
  const std::string& message = run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
  EXPECT_NE(message.find("left as it was"), std::string::npos) << message;
  EXPECT_EQ(sctest::readFile(model), std::string(5000, 'x'));
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename().string().rfind(".model.xml", 0) == 0;
  EXPECT_EQ(files, 0);  // no temporary file left

  EXPECT_EQ(sctest::runCommand(train + dir.path() + "/no/such/folder/model.xml").status, 1);
  // Without a limit the same run replaces the model.
  EXPECT_EQ(sctest::runCommand(train + model).status, 0);
  EXPECT_NE(sctest::readFile(model).find("<Classifier>"), std::string::npos);
}

// Scores: softmax of the discriminant values over a temperature fitted on
// held-out decisions.
TEST(Scores, SoftmaxMatchesTheFormulaAndSurvivesLargeOrMissingValues) {
  const std::vector<float> v = {1.0f, -0.5f, 2.0f};
  for (double t : {0.3, 1.0, 4.0}) {
    double z = 0;
    for (float x : v) z += std::exp(x / t);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(softmaxScore(v, c, t), std::exp(v[static_cast<size_t>(c)] / t) / z, 1e-12);
  }
  // Values of a mixture can be large: a shift must not overflow the exponent.
  EXPECT_NEAR(softmaxScore({1000.0f, 990.0f}, 0, 1.0), 1.0 / (1.0 + std::exp(-10.0)), 1e-12);
  EXPECT_NEAR(softmaxScore({-3000.0f, -3010.0f}, 1, 5.0), 1.0 / (1.0 + std::exp(2.0)), 1e-12);
  // A class whose value is not finite takes no share; its own score is 0.
  const float nan = std::nanf("");
  EXPECT_DOUBLE_EQ(softmaxScore({0.0f, nan}, 0, 1.0), 1.0);
  EXPECT_EQ(softmaxScore({0.0f, nan}, 1, 1.0), 0.0);
  EXPECT_EQ(softmaxScore({0.0f, -INFINITY}, 1, 1.0), 0.0);
  EXPECT_EQ(softmaxScore({0.0f}, 3, 1.0), 0.0);  // no such class
}

TEST(Scores, FittedTemperatureIsTheLikelihoodsMinimum) {
  // Labels drawn from softmax(values / 2.5): the fit finds about 2.5, and a
  // brute-force scan of the same likelihood in double precision agrees.
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0.0, 3.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<float>> values;
  std::vector<int> truth;
  for (int i = 0; i < 4000; ++i) {
    std::vector<float> v = {static_cast<float>(n(rng)), static_cast<float>(n(rng)), static_cast<float>(n(rng))};
    double z = 0;
    for (float x : v) z += std::exp(x / 2.5);
    double r = u(rng) * z;
    int label = 0;
    while (label < 2 && (r -= std::exp(v[static_cast<size_t>(label)] / 2.5)) > 0) ++label;
    values.push_back(v);
    truth.push_back(label);
  }
  const double t = fitTemperature(values, truth);
  EXPECT_NEAR(t, 2.5, 0.25);
  double best = 0, bestLoss = INFINITY;
  for (double s = 0.5; s <= 10.0; s += 0.001) {
    double loss = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      double z = 0;
      for (float x : values[i]) z += std::exp(x / s);
      loss += std::log(z) - values[i][static_cast<size_t>(truth[i])] / s;
    }
    if (loss < bestLoss) {
      bestLoss = loss;
      best = s;
    }
  }
  EXPECT_NEAR(t, best, 0.002);
  // Events with a non-finite value are left out; none left: 1.
  values.push_back({std::nanf(""), 0.0f, 0.0f});
  truth.push_back(1);
  EXPECT_NEAR(fitTemperature(values, truth), t, 1e-9);
  EXPECT_EQ(fitTemperature({{INFINITY, 0.0f}}, {0}), 1.0);
  // Perfectly separated values ask for a sharp score: T at the lower end.
  EXPECT_LT(fitTemperature({{5.0f, 0.0f}, {0.0f, 5.0f}}, {0, 1}), 0.01);
}

TEST(Scores, TemperatureIsWrittenOnlyWhenFitted) {
  std::vector<Example> data = {{0, 0, false, {1}}, {1, 1, false, {2}}};
  const Normalization n = computeNormalization(pointers(data), 1);
  const LinearModel m = trainSvm(pointers(data), n, 2, 1.0);
  EXPECT_EQ(classifierSection(2, n, &m, nullptr, "MLinSVM").find("Temperature"), std::string::npos);
  std::string text = printElement(classifierElement(2, n, &m, nullptr, "MLinSVM", 2.5), 0);
  text.push_back('\0');
  XmlDocument doc;
  doc.parse<rapidxml::parse_no_data_nodes>(text.data());
  XmlNode* t = doc.first_node("Classifier")->first_node("Temperature");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->first_attribute("Value")->value(), "2.5");
}

TEST(Training, RepeatedPartitionsKeepFamiliesTogetherAndDiffer) {
  std::vector<std::string> families;
  std::vector<int> labels;
  for (int f = 0; f < 24; ++f)
    for (int r = 0; r < 1 + f % 3; ++r) {
      families.push_back("family" + std::to_string(f));
      labels.push_back(f % 4);
    }
  std::set<std::vector<int>> seen;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const auto fold = familyFolds(families, labels, 5, seed);
    EXPECT_EQ(familyFolds(families, labels, 5, seed), fold);
    seen.insert(fold);
    for (const auto& f : foldsPerClass(families, labels, fold, 5))
      EXPECT_EQ(f.size(), 5u);  // six families per class: every fold has one
  }
  EXPECT_GE(seen.size(), 5u);
  EXPECT_EQ(sourcePackage("x/knock__hedgewars-data__Sounds__a.wav"), "hedgewars-data");
  EXPECT_EQ(sourcePackage("x/my knock.wav"), "my knock.wav");
}

TEST(Training, ASimplerModelStaysUnlessBeatenByMoreThanTheSpread) {
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  // B is better than A by less than the spread; C by more; D scores lower.
  const std::vector<MeanSpread> s = {{0.60, 0.05}, {0.63, 0.04}, {0.70, 0.03}, {0.50, 0.01}};
  std::vector<std::string> reasons;
  EXPECT_EQ(chooseBySpread(names, s, {0, 1, 2, 3}, reasons), 2);
  ASSERT_EQ(reasons.size(), 2u);  // nothing said about D
  EXPECT_NE(reasons[0].find("A stays"), std::string::npos) << reasons[0];
  EXPECT_NE(reasons[1].find("C replaces A"), std::string::npos) << reasons[1];
  // The larger spread counts: C's lead of 0.10 is within a spread of 0.12.
  reasons.clear();
  EXPECT_EQ(chooseBySpread(names, {{0.60, 0.12}, {0, 0}, {0.70, 0.03}, {0, 0}}, {0, 2}, reasons), 0);
  reasons.clear();
  EXPECT_EQ(chooseBySpread(names, s, {}, reasons), -1);
  // A lead beyond the spread that does not hold with a package left out.
  reasons.clear();
  EXPECT_EQ(chooseBySpread(names, s, {0, 2}, reasons, {0.55, 0.5, 0.45, 0.5}), 0);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("package left out"), std::string::npos) << reasons[0];
  EXPECT_EQ(chooseBySpread(names, s, {0, 2}, reasons, {0.55, 0.5, 0.55, 0.5}), 2);
  // Without spread (one partition) any lead wins.
  EXPECT_EQ(chooseBySpread(names, {{0.5, 0}, {0.5001, 0}, {0, 0}, {0, 0}}, {0, 1}, reasons), 1);
  const std::vector<MeanSpread> m = {meanSpread({0.5, 0.7}), meanSpread({0.4}), meanSpread({})};
  EXPECT_DOUBLE_EQ(m[0].mean, 0.6);
  EXPECT_NEAR(m[0].spread, std::sqrt(0.02), 1e-12);
  EXPECT_EQ(m[1].spread, 0.0);
  EXPECT_EQ(m[2].mean, 0.0);
}

TEST(Augmentation, RoomCopiesSitInPinkOrBrownNoiseAtAbsoluteLevels) {
  std::vector<float> x(8820);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
  auto db = [](double v) { return 20 * std::log10(v); };
  auto peakDb = [&](const std::vector<float>& s) {
    float p = 0;
    for (float v : s) p = std::max(p, std::fabs(v));
    return db(p);
  };
  std::set<int> kinds;
  for (int k = 1; k <= 40; ++k) {
    const Augmented a = roomCopy(x, k, 512, 9);
    EXPECT_FALSE(a.background.floor);  // live input never has the synthetic white floor
    EXPECT_NE(a.background.kind, Background::White);
    kinds.insert(a.background.kind);
    EXPECT_GE(peakDb(a.samples), kRoomPeakDb[0] - 0.01);
    EXPECT_LE(peakDb(a.samples), kRoomPeakDb[1] + 0.01);
    EXPECT_GE(db(a.background.rms), kRoomBackgroundDb[0] - 0.01);
    EXPECT_LE(db(a.background.rms), kRoomBackgroundDb[1] + 0.01);
    EXPECT_LE(a.samples.size(), x.size() + 511);
  }
  EXPECT_EQ(kinds.size(), 2u);
  // Copy 0 keeps the recording as it is, in a quiet room.
  const Augmented quiet = roomCopy(x, 0, 512, 9);
  EXPECT_EQ(quiet.samples, x);
  EXPECT_FALSE(quiet.background.floor);
  EXPECT_GE(db(quiet.background.rms), kQuietRoomDb[0] - 0.01);
  EXPECT_LE(db(quiet.background.rms), kQuietRoomDb[1] + 0.01);
  const Augmented busy = noisyTestCopy(x, 9);
  EXPECT_GE(db(busy.background.rms), kNoisyBackgroundDb[0] - 0.01);
  EXPECT_LE(db(busy.background.rms), kNoisyBackgroundDb[1] + 0.01);
  EXPECT_LE(peakDb(busy.samples), kNoisyPeakDb[1] + 0.01);
  // The room test copy is drawn like copies 1.. but is none of them.
  const Augmented test = roomTestCopy(x, 512, 9);
  EXPECT_GE(db(test.background.rms), kRoomBackgroundDb[0] - 0.01);
  EXPECT_LE(db(test.background.rms), kRoomBackgroundDb[1] + 0.01);
  EXPECT_GE(peakDb(test.samples), kRoomPeakDb[0] - 0.01);
  for (int k = 1; k <= 40; ++k) EXPECT_NE(test.samples, roomCopy(x, k, 512, 9).samples);
  // The same seed, the same copy: the model is rebuilt bit for bit.
  EXPECT_EQ(roomCopy(x, 3, 512, 9).samples, roomCopy(x, 3, 512, 9).samples);
}

// Outputs that belong together are replaced all at once or not at all.
TEST(AtomicWrites, AFailureAtAnyFileLeavesEveryTarget) {
  sctest::TempDir dir;
  const std::string a = dir.file("a.xml", "old a"), c = dir.path() + "/c.xml";
  auto leftovers = [&]() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().string()[0] == '.';
    return n;
  };
  std::string error;
  // The second file cannot be written: the first is not replaced.
  EXPECT_FALSE(writeFilesAtomically({{a, "new a"}, {dir.path() + "/no/such/b.xml", "b"}}, error));
  EXPECT_NE(error.find("left as they were"), std::string::npos) << error;
  EXPECT_EQ(sctest::readFile(a), "old a");
  // The second file is written but cannot be renamed (its target is a
  // folder): the first, already renamed, is put back, and the new third
  // one removed again.
  fs::create_directories(dir.path() + "/b.xml/inside");
  error.clear();
  EXPECT_FALSE(writeFilesAtomically({{a, "new a"}, {c, "new c"}, {dir.path() + "/b.xml", "b"}}, error));
  EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
  EXPECT_EQ(sctest::readFile(a), "old a");
  EXPECT_FALSE(fs::exists(c));
  EXPECT_EQ(leftovers(), 0);
  EXPECT_TRUE(writeFilesAtomically({{a, "new a"}, {c, "new c"}}, error)) << error;
  EXPECT_EQ(sctest::readFile(a), "new a");
  EXPECT_EQ(sctest::readFile(c), "new c");
  EXPECT_EQ(leftovers(), 0);
}

namespace {
// The shipped user document with the class entries of the tone/noise data;
// "tone" has its own colour and a threshold.
std::string toneAndNoiseConfig(const sctest::TempDir& dir) {
  dir.copyShipped();
  sctest::replaceInFile(dir.path() + "/UserParameters.xml",
                        "<Event Name=\"knock\" ClassId=\"1\"><Color Value=\"#3cb44b\"/></Event>",
                        "<Event Name=\"tone\" ClassId=\"1\"><Color Value=\"#123456\"/><MinScore Value=\"0.7\"/></Event>");
  return dir.path();
}
}  // namespace

TEST(Trainer, ALaterOutputThatFailsChangesNoTarget) {
  sctest::TempDir dir;
  const std::string data = toneAndNoiseData(dir, 2);
  const std::string model = dir.file("model.xml", "old model"), user = dir.file("user.xml", "old user");
  const std::string train = trainer(data, "--folds 2 --augment 0 --repeat 1 --out " + model + " --user-out " + user);
  // The report's folder does not exist: model and class list stay as they were.
  sctest::RunResult run = sctest::runCommand(train + " --report " + dir.path() + "/no/such/report.json 2>&1");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("left as they were"), std::string::npos) << run.out;
  EXPECT_EQ(sctest::readFile(model), "old model");
  EXPECT_EQ(sctest::readFile(user), "old user");
  // The same with the user document failing after the model was written.
  run = sctest::runCommand(trainer(data, "--folds 2 --augment 0 --repeat 1 --out " + model + " --user-out " +
                                             dir.path() + "/no/such/user.xml 2>&1"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(sctest::readFile(model), "old model");
  // Everything writable: all three replaced.
  EXPECT_EQ(sctest::runCommand(train + " --report " + dir.path() + "/report.json").status, 0);
  EXPECT_NE(sctest::readFile(model).find("<Temperature Value="), std::string::npos);
  EXPECT_NE(sctest::readFile(user).find("Number=\"2\""), std::string::npos);
}

TEST(Trainer, LibraryRunGivesFiguresProgressAndKeepsClassSettings) {
  sctest::TempDir dir;
  const std::string data = toneAndNoiseData(dir, 4);
  TrainRequest rq;
  rq.dataDir = data;
  rq.configDir = toneAndNoiseConfig(dir);
  sctest::replaceInFile(dir.path() + "/UserParameters.xml", "<Events", "<!-- a note of the user's -->\n    <Events");
  rq.modelOut = dir.path() + "/out-system.xml";
  rq.userOut = dir.path() + "/out-user.xml";
  rq.reportOut = dir.path() + "/report.json";
  // The panel's numbers: tone's own colour stays, noise takes the panel's.
  rq.numbers = {{7, "noise", "#abcdef"}, {3, "tone", "#000000"}, {1, "clap", "#e6194b"}};
  rq.classifier = "both";
  rq.folds = 2;
  rq.augment = 1;
  rq.repetitions = 3;
  std::vector<double> fractions;
  const TrainResult r = runTraining(rq, [&](double f, const std::string&) { fractions.push_back(f); }, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.classes, (std::vector<std::string>{"noise", "tone"}));
  EXPECT_EQ(r.recordings, (std::vector<int>{4, 4}));
  ASSERT_EQ(r.recall.size(), 2u);
  EXPECT_GE(r.balancedAccuracy, 0.75);  // tones and noise are easy to tell apart
  EXPECT_DOUBLE_EQ(r.balancedAccuracy, (r.recall[0] + r.recall[1]) / 2);
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0], "noise: 4 recordings; 8 or more would help");
  EXPECT_NE(r.report.find("spread"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("Chosen: "), std::string::npos) << r.report;
  ASSERT_GE(fractions.size(), 3u);
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  // The class that had an entry keeps its colour and threshold under its new id.
  const std::string user = sctest::readFile(rq.userOut);
  EXPECT_NE(user.find("<Event Name=\"tone\" ClassId=\"1\" Key=\"3\"><Color Value=\"#123456\"/>"
                      "<MinScore Value=\"0.7\"/>"),
            std::string::npos)
      << user;
  EXPECT_NE(user.find("<Event Name=\"noise\" ClassId=\"0\" Key=\"7\"><Color Value=\"#abcdef\"/>"), std::string::npos)
      << user;
  EXPECT_EQ(user.find("clap"), std::string::npos) << user;
  // The user's comments stay, also the one before the section rewritten.
  EXPECT_NE(user.find("<!-- a note of the user's -->"), std::string::npos) << user;
  EXPECT_NE(user.find("<!-- Block power measured after"), std::string::npos) << user;
  const std::string json = sctest::readFile(rq.reportOut);
  EXPECT_NE(json.find("{\"class\":\"tone\",\"minScore\":0.7,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"spread\""), std::string::npos);
  // The written documents load and classify through the system's own code.
  dir.index("out-user.xml", "out-system.xml");
  const sctest::RunResult run = sctest::runCommand(std::string(OFFLINE_RUNNER) + " --config " + dir.path() + " " +
                                                   data + "/tone/1.wav 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\"class\":\"tone\""), std::string::npos) << run.out;
}

TEST(Trainer, CancelOrBadInputWritesNothing) {
  sctest::TempDir dir;
  TrainRequest rq = quickRequest(dir);
  rq.quick = false;
  const std::string data = rq.dataDir;
  std::atomic<bool> cancel{false};
  // Cancelled while the features are extracted.
  TrainResult r = runTraining(rq, [&](double f, const std::string&) { if (f > 0.2) cancel = true; }, &cancel);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("cancelled"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(rq.modelOut));
  EXPECT_FALSE(fs::exists(rq.userOut));
  // One class folder only; a configuration that does not load.
  fs::remove_all(data + "/tone");
  cancel = false;
  r = runTraining(rq, nullptr, &cancel);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("need at least two class folders"), std::string::npos) << r.error;
  rq.configDir = dir.path() + "/nowhere";
  r = runTraining(rq, nullptr, nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.configError);
  EXPECT_EQ(r.error.find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(rq.modelOut));
}

// The teach panel trains on a thread of its own: runs on two threads at once
// write the same model as a run alone.
TEST(Trainer, RunsOnTwoThreadsAtOnceWriteTheSameModel) {
  sctest::TempDir dir;
  const TrainRequest base = quickRequest(dir);
  auto request = [&](const std::string& name) {
    TrainRequest rq = base;
    rq.modelOut = dir.path() + "/" + name + ".xml";
    rq.userOut.clear();
    rq.classifier = "both";
    return rq;
  };
  ASSERT_TRUE(runTraining(request("alone"), nullptr, nullptr).ok);
  TrainResult a, b;
  std::thread first([&] { a = runTraining(request("first"), nullptr, nullptr); });
  std::thread second([&] { b = runTraining(request("second"), nullptr, nullptr); });
  first.join();
  second.join();
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  const std::string alone = sctest::readFile(dir.path() + "/alone.xml");
  EXPECT_EQ(sctest::readFile(dir.path() + "/first.xml"), alone);
  EXPECT_EQ(sctest::readFile(dir.path() + "/second.xml"), alone);
}

// The documents the trainer writes go through the XML writer.
TEST(XmlWriter, BuiltAndCopiedElementsReadBackTheSame) {
  XmlElement root("Root");
  root.set("Name", "a \"quoted\" <name> & more");
  XmlElement& list = root.add("List");
  list.set("Elements", "3");
  list.text = numberList({0.5f, -300000.0f, 3.0f});
  root.add("Empty");
  root.add("Number").set("Value", 1.0 / 3.0);
  const std::string text = printElement(root, 0);
  EXPECT_NE(text.find("<Empty/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<List Elements=\"3\">0.5 -300000 3</List>"), std::string::npos) << text;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  XmlDocument doc;
  doc.parse<rapidxml::parse_no_data_nodes>(buffer.data());
  XmlNode* parsed = doc.first_node();
  EXPECT_STREQ(parsed->first_attribute("Name")->value(), "a \"quoted\" <name> & more");
  EXPECT_EQ(getArrayF(parsed->first_node("List")->value()), (std::vector<float>{0.5f, -300000.0f, 3.0f}));
  EXPECT_NEAR(std::strtod(parsed->first_node("Number")->first_attribute("Value")->value(), nullptr), 1.0 / 3.0, 1e-9);
  // A parsed element copied and written again is the same text.
  EXPECT_EQ(printElement(copyElement(parsed), 0), text);
  EXPECT_EQ(printElement(parsed, 0), text);
}

TEST(XmlWriter, NumbersDoNotFollowTheLocale) {
  // The window switches the C library to the user's locale, and the teach
  // panel trains inside it.
  sctest::CommaDecimalLocale de(LC_NUMERIC);
  if (!de.made()) GTEST_SKIP() << de.problem();
  ASSERT_TRUE(de.active());
  const std::string half = numberText(0.5), fixed = fixedText(2.25, 2);
  char printed[16];
  std::snprintf(printed, sizeof printed, "%g", 0.5);
  EXPECT_STREQ(printed, "0,5");  // the locale is in force
  EXPECT_EQ(half, "0.5");
  EXPECT_EQ(fixed, "2.25");
}

TEST(Scores, CalibrationErrorComparesScoresWithHowOftenTheyAreRight) {
  // Two classes; every decision has score 0.9 for its label.
  const float v = static_cast<float>(std::log(9.0));
  HeldOut h;
  for (int i = 0; i < 10; ++i) {
    h.predicted.push_back(0);
    h.values.push_back({v, 0.0f});
    h.truth.push_back(i < 9 ? 0 : 1);  // right 9 times in 10: calibrated
  }
  EXPECT_NEAR(calibrationError(h, 1.0), 0.0, 1e-6);
  for (int i = 0; i < 4; ++i) h.truth[static_cast<size_t>(i)] = 1;  // right 5 in 10
  EXPECT_NEAR(calibrationError(h, 1.0), 0.4, 1e-6);
  EXPECT_EQ(calibrationError(HeldOut{}, 1.0), 0.0);
}

// Recordings of the user's room: every odd room copy sits in one of them at
// its own level give or take kRecordedRoomDb, the generated copies stay as
// they were without any.
TEST(Augmentation, RecordedRoomsTakeEveryOtherCopy) {
  std::vector<float> x(4410);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
  std::vector<float> hum(3000);
  for (size_t i = 0; i < hum.size(); ++i) hum[i] = 0.01f * std::sin(0.3f * static_cast<float>(i));
  const std::vector<std::vector<float>> rooms = {hum};
  double sq = 0;
  for (float v : hum) sq += double(v) * v;
  const double humRms = std::sqrt(sq / hum.size());
  for (int k = 0; k <= 8; ++k) {
    SCOPED_TRACE(k);
    const Augmented a = roomCopy(x, k, 512, 9, rooms);
    if (k % 2 == 0) {
      EXPECT_EQ(a.samples, roomCopy(x, k, 512, 9).samples);
      EXPECT_EQ(a.background.rms, roomCopy(x, k, 512, 9).background.rms);
      continue;
    }
    ASSERT_EQ(a.background.kind, Background::Recorded);
    EXPECT_EQ(a.background.recording, &rooms[0]);
    EXPECT_LT(a.background.offset, hum.size());
    EXPECT_LE(std::fabs(20 * std::log10(a.background.gain)), kRecordedRoomDb + 1e-9);
    EXPECT_NEAR(a.background.rms, a.background.gain * humRms, 1e-9);
    // The noise is the recording from the offset on, looped, times the gain.
    const std::vector<float> noise = backgroundNoise(a.background, 7000, 44100);
    for (size_t i : {size_t{0}, size_t{2999}, size_t{6999}})
      EXPECT_FLOAT_EQ(noise[i], static_cast<float>(hum[(a.background.offset + i) % hum.size()] * a.background.gain));
  }
}

namespace {
// Two recordings of a room: a steady hum with one louder knock-like burst.
std::string roomRecordings(const sctest::TempDir& dir) {
  const std::string rooms = dir.path() + "/rooms";
  fs::create_directories(rooms);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int r = 0; r < 2; ++r) {
    std::vector<float> x(static_cast<size_t>(5 * 44100));
    for (size_t n = 0; n < x.size(); ++n) x[n] = 0.003f * u(rng);
    for (size_t n = 0; n < 4000; ++n) x[44100 * (1 + r) + n] += 0.2f * std::exp(-n / 800.0f) * u(rng);
    sctest::writeWav(dir, "rooms/room" + std::to_string(r) + ".wav", x, 44100);
  }
  return rooms;
}
}  // namespace

// The recorded room in the training: as the backgrounds of the copies, and,
// when asked, its loudest windows as examples of a class of its own (added
// after the data's classes).
TEST(Trainer, RecordingsOfTheRoomBackTheCopiesAndMakeAClass) {
  sctest::TempDir dir;
  TrainRequest rq = quickRequest(dir);
  fs::create_directories(rq.dataDir + "/_background");  // no class, whatever it holds
  rq.backgroundDir = roomRecordings(dir);
  TrainResult r = runTraining(rq, nullptr, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.classes, (std::vector<std::string>{"noise", "tone"}));
  EXPECT_NE(r.report.find("2 recordings of the room"), std::string::npos) << r.report;

  rq.backgroundClass = "room";
  r = runTraining(rq, nullptr, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.classes, (std::vector<std::string>{"noise", "tone", "room"}));
  EXPECT_EQ(r.recordings, (std::vector<int>{3, 3, 2}));
  EXPECT_NE(sctest::readFile(rq.userOut).find("<Event Name=\"room\" ClassId=\"2\">"), std::string::npos);

  // Many recordings of the room: the last ten by name.
  const std::string many = dir.path() + "/many";
  fs::create_directories(many);
  for (int i = 0; i < 12; ++i)
    sctest::writeWav(dir, "many/" + std::to_string(10 + i) + ".wav", std::vector<float>(44100, 0.001f), 44100);
  rq.backgroundDir = many;
  r = runTraining(rq, nullptr, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.recordings, (std::vector<int>{3, 3, 10}));
  EXPECT_NE(r.report.find("10 recordings of the room"), std::string::npos);

  // What cannot be: a folder of rooms that is not there, a room class
  // without rooms. Nothing is written then.
  fs::remove(rq.modelOut);
  rq.backgroundDir = dir.path() + "/no/rooms";
  r = runTraining(rq, nullptr, nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no/rooms: not a directory"), std::string::npos) << r.error;
  rq.backgroundDir.clear();
  r = runTraining(rq, nullptr, nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("need recordings of the room"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(rq.modelOut));
}

// The loudest windows of a recording: the loud moments first, none
// overlapping, fewer when the recording is short.
TEST(Training, LoudestWindowsAreTheRoomsLoudMoments) {
  const ConfigSet config(sctest::shippedConfig());
  ExampleExtractor extractor(config.userRoot(), config.systemRoot());
  const CaptureKeys keys = readCaptureKeys(config.systemRoot());
  const size_t window = static_cast<size_t>(keys.nEvent) * keys.nBlock;
  std::vector<float> x(10 * window, 0.001f);
  std::vector<float> burst(x);
  for (size_t n = 0; n < window; ++n) burst[3 * window + n] = 0.5f * std::sin(0.2f * static_cast<float>(n));
  const auto quiet = extractor.loudestWindows(x, 3);
  const auto loud = extractor.loudestWindows(burst, 3);
  ASSERT_EQ(loud.size(), 3u);
  ASSERT_EQ(quiet.size(), 3u);
  EXPECT_NE(loud[0], quiet[0]);  // the burst comes first
  EXPECT_EQ(extractor.loudestWindows(std::vector<float>(window - 1, 0.1f), 3).size(), 0u);
  EXPECT_EQ(extractor.loudestWindows(std::vector<float>(2 * window, 0.1f), 5).size(), 2u);
}

// A quick training against a small pool of everyday sounds writes the
// open-set decision with its estimate, the documents load, and a pool
// folder named as a taught class is left out.
TEST(Trainer, ASmallPoolGivesTheOpenSetSection) {
  sctest::TempDir dir;
  TrainRequest rq = quickRequest(dir);
  rq.poolDir = everydayPool(dir, rq.dataDir);
  const TrainResult r = runTraining(rq, nullptr, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.report.find("left out, as taught here: tone"), std::string::npos) << r.report;
  const std::string model = sctest::readFile(rq.modelOut);
  for (const char* part : {"<OpenSet>", "<Threshold Value=", "<EverydayTaken Value=", "<EverydayCurve>",
                           "<Feature Name=\"MFrameStats\"/>"})
    EXPECT_NE(model.find(part), std::string::npos) << part;
  EXPECT_GE(r.everydayTaken, 0.0);
  dir.index("out-user.xml", "out-system.xml");
  const sctest::RunResult run = sctest::runCommand(std::string(OFFLINE_RUNNER) + " --config " + dir.path() + " " +
                                                   rq.dataDir + "/tone/1.wav 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;

  // The user document's OpenSet/Threshold moves the trained one; without
  // it the trained one holds, and the shipped documents have no open set.
  {
    ConfigSet config(dir.path());
    MClassification c(config.systemRoot());
    ASSERT_NE(c.getOpenSet(), nullptr);
    c.applyUserSettings(readOpenSetSettings(config.userRoot()));
    EXPECT_EQ(c.getOpenSet()->getThreshold(), c.getOpenSet()->getTrainedThreshold());
  }
  std::string user = sctest::readFile(rq.userOut);
  user.insert(user.rfind("</"), "<OpenSet><Threshold Value=\"123.5\"/></OpenSet>\n");
  std::ofstream(rq.userOut) << user;
  {
    ConfigSet config(dir.path());
    MClassification c(config.systemRoot());
    c.applyUserSettings(readOpenSetSettings(config.userRoot()));
    EXPECT_EQ(c.getOpenSet()->getThreshold(), 123.5);
  }
  // Trained again from these documents: a threshold off the old model's
  // steps is dropped, one on a step becomes the new step of the same share.
  TrainRequest again = rq;
  again.configDir = dir.path();
  again.modelOut = dir.path() + "/again-system.xml";
  again.userOut = dir.path() + "/again-user.xml";
  ASSERT_TRUE(runTraining(again, nullptr, nullptr).ok);
  EXPECT_EQ(sctest::readFile(again.userOut).find("<OpenSet"), std::string::npos);
  const std::string step = strictestStep(sctest::readFile(rq.modelOut));
  user = sctest::readFile(rq.userOut);
  user.replace(user.find("123.5"), 5, step);
  std::ofstream(rq.userOut) << user;
  ASSERT_TRUE(runTraining(again, nullptr, nullptr).ok);
  const std::string carried = strictestStep(sctest::readFile(again.modelOut));
  EXPECT_NE(sctest::readFile(again.userOut).find("<Threshold Value=\"" + carried), std::string::npos)
      << carried << "\n" << sctest::readFile(again.userOut);
}

// A class of the data as the everyday sounds (the shipped model's "other"):
// the other classes are set against its recordings, and its own events
// stay that class even where the decision would reject them. The
// everyday sounds come from one place only.
TEST(Trainer, AClassOfTheDataCanBeTheEverydaySounds) {
  sctest::TempDir dir;
  TrainRequest rq = quickRequest(dir);
  writeChirps(dir, "data/other");
  rq.poolClass = "other";
  const TrainResult r = runTraining(rq, nullptr, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.classes, (std::vector<std::string>{"noise", "other", "tone"}));
  EXPECT_NE(r.report.find("recordings of other (its events stay other)"), std::string::npos) << r.report;
  const std::string model = sctest::readFile(rq.modelOut);
  for (const char* part : {"<OpenSet>", "<PoolClass Value=\"1\"/>", "<Feature Name=\"MFrameStats\"/>"})
    EXPECT_NE(model.find(part), std::string::npos) << part;
  dir.index("out-user.xml", "out-system.xml");
  const sctest::RunResult run = sctest::runCommand(std::string(OFFLINE_RUNNER) + " --config " + dir.path() + " " +
                                                   rq.dataDir + "/other/*.wav");
  ASSERT_EQ(run.status, 0) << run.out;
  int events = 0, other = 0, rejectedAsTaught = 0;
  for (size_t at = run.out.find("{"); at != std::string::npos; at = run.out.find("{", at + 1)) {
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    ++events;
    other += line.find("\"class\":\"other\"") != std::string::npos;
    rejectedAsTaught += line.find("\"known\":true,\"margin\":-") != std::string::npos;
  }
  EXPECT_GE(events, 6);
  EXPECT_EQ(other, events) << run.out;
  EXPECT_GT(rejectedAsTaught, 0) << run.out;  // the case the pool class decides

  TrainRequest unknownClass = rq;
  unknownClass.poolClass = "bird";
  TrainResult bad = runTraining(unknownClass, nullptr, nullptr);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("no class bird"), std::string::npos) << bad.error;
  TrainRequest both = rq;
  both.poolDir = rq.dataDir;
  bad = runTraining(both, nullptr, nullptr);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("not both"), std::string::npos) << bad.error;
  const sctest::RunResult usage =
      sctest::runCommand(trainer(rq.dataDir, "--pool-class other --pool none --out " + dir.path() + "/x.xml 2>&1"));
  EXPECT_EQ(usage.status, 2) << usage.out;

  // The shipped classes taught again: every pool folder is a taught class
  // and no room was recorded. The taught "other" is the everyday sounds;
  // without such a class the model has no open set, and says so.
  TrainRequest again = rq;
  again.poolClass.clear();
  again.poolDir = everydayPool(dir, rq.dataDir);
  const TrainResult taughtAgain = runTraining(again, nullptr, nullptr);
  ASSERT_TRUE(taughtAgain.ok) << taughtAgain.error;
  EXPECT_NE(taughtAgain.report.find("recordings of other (its events stay other)"), std::string::npos)
      << taughtAgain.report;
  EXPECT_NE(sctest::readFile(again.modelOut).find("<PoolClass Value=\"1\"/>"), std::string::npos);
  fs::remove_all(rq.dataDir + "/other");
  fs::remove_all(again.poolDir + "/other");
  const TrainResult noEveryday = runTraining(again, nullptr, nullptr);
  ASSERT_TRUE(noEveryday.ok) << noEveryday.error;
  EXPECT_NE(noEveryday.report.find("Open set: none"), std::string::npos) << noEveryday.report;
  EXPECT_EQ(sctest::readFile(again.modelOut).find("<OpenSet>"), std::string::npos);
}
