// MSpectralShape on signals whose statistics are known: a pure tone, white
// noise, power laws, silence; its level independence and its limits.
#include "feature_fixture.h"
#include "tests/support/config_error.h"

#include <gtest/gtest.h>

#include <random>

using namespace classification;
using sctest::FeatureSetup;

namespace {

enum Entry { FlatMean, FlatMin, Bandwidth, Slope, Peak, Tonality, Share0, Share1, Share2, Share3, Centroid, RollOff };

const double kBinHz = 44100.0 / 512;

// An extractor of the spectral shape alone.
sctest::Extractor shape(int nEvent = 10) {
  FeatureSetup setup("MSpectralShape");
  setup.nEvent = nEvent;
  return sctest::Extractor(setup);
}

// Sinusoids on every bin centre 1 ... 256 with power k^-order and random
// phases: a spectrum falling by 10 x order dB per decade.
std::vector<float> powerLaw(int n, double order, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  std::vector<double> x(static_cast<size_t>(n), 0.0);
  for (int k = 1; k <= 256; ++k) {
    const double a = 0.05 * std::pow(k, -order / 2), ph = phase(rng);
    for (int i = 0; i < n; ++i) x[i] += a * std::sin(2 * M_PI * k * i / 512.0 + ph);
  }
  return std::vector<float>(x.begin(), x.end());
}

}  // namespace

TEST(SpectralShape, PureToneGivesItsFrequencyAndAHighTonality) {
  const auto s = shape();
  ASSERT_EQ(s.fe->getFeatureVectorLength(), 12);
  std::vector<float> x(5120);
  for (int i = 0; i < 5120; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 40 * i / 512.0));
  const auto v = s.run(x);
  EXPECT_FLOAT_EQ(v[Peak], 40 * kBinHz);
  // The Hamming main lobe holds the tone: bin 40 and a fifth of its power
  // on either side, against a mean over 256 bins.
  EXPECT_NEAR(v[Tonality], 10 * std::log10(256 / 1.36), 0.3);
  EXPECT_LT(v[FlatMean], 0.01);
  EXPECT_LE(v[FlatMin], v[FlatMean]);
  EXPECT_NEAR(v[Centroid], 40 * kBinHz, 5);
  EXPECT_LT(v[Bandwidth], 500);
  EXPECT_FLOAT_EQ(v[RollOff], 40 * kBinHz);
  EXPECT_GT(v[Share2], -1e-3);  // 2-8 kHz holds it all
  for (Entry e : {Share0, Share1, Share3}) EXPECT_LT(v[e], -3) << e;
}

TEST(SpectralShape, WhiteNoiseIsFlatWithSharesByBandwidth) {
  const auto s = shape(40);  // 159 frames
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<float> x(40 * 512);
  for (float& v : x) v = g(rng);
  const auto v = s.run(x);
  // Each bin's power scatters exponentially: geometric over arithmetic mean
  // is exp(-Euler's gamma) per frame.
  EXPECT_NEAR(v[FlatMean], std::exp(-0.5772), 0.04);
  EXPECT_LT(v[FlatMin], v[FlatMean]);
  EXPECT_GT(v[FlatMin], 0.4);
  EXPECT_NEAR(v[Slope], 0, 0.5);
  EXPECT_LT(v[Tonality], 12);
  // Bins 1-5, 6-23, 24-92 and 93-256 of 256.
  const double bins[4] = {5, 18, 69, 164};
  for (int b = 0; b < 4; ++b) EXPECT_NEAR(v[Share0 + b], std::log10(bins[b] / 256), 0.1) << "band " << b;
  EXPECT_NEAR(v[Centroid], 128.5 * kBinHz, 0.02 * 128.5 * kBinHz);
  EXPECT_NEAR(v[Bandwidth], kBinHz * std::sqrt((256.0 * 256 - 1) / 12), 0.03 * 6365);
  EXPECT_NEAR(v[RollOff], 218 * kBinHz, 3 * kBinHz);
}

TEST(SpectralShape, PowerLawsGiveTheirSlope) {
  const auto s = shape();
  for (double order : {0.0, 1.0, 2.0}) {
    const auto v = s.run(powerLaw(5120, order, 3));
    EXPECT_NEAR(v[Slope], -10 * order, 1.0) << "order " << order;
  }
}

TEST(SpectralShape, SilenceGivesTheDocumentedFiniteValues) {
  const auto s = shape();
  const auto v = s.run(std::vector<float>(5120, 0.0f));
  EXPECT_FLOAT_EQ(v[FlatMean], 1);
  EXPECT_FLOAT_EQ(v[FlatMin], 1);
  EXPECT_NEAR(v[Slope], 0, 1e-9);
  EXPECT_EQ(v[Tonality], 0);
  for (Entry e : {Bandwidth, Peak, Centroid, RollOff}) EXPECT_EQ(v[e], 0) << e;
  for (Entry e : {Share0, Share1, Share2, Share3}) EXPECT_FLOAT_EQ(v[e], -10) << e;
  // Nothing left over for the next event.
  const auto x = sctest::testEvent(5120, 44100, 1000, 3000, 8, 1);
  const auto a = s.run(x);
  const auto fresh = shape();
  EXPECT_EQ(a, fresh.run(x));
}

TEST(SpectralShape, LevelDoesNotChangeTheShape) {
  const auto s = shape();
  const auto x = sctest::testEvent(5120, 44100, 600, 4000, 10, 5);
  const auto a = s.run(x);
  for (float gain : {4.0f, 0.01f}) {
    std::vector<float> y(x);
    for (float& v : y) v *= gain;
    const auto b = s.run(y);
    for (int i = 0; i < 12; ++i)
      EXPECT_NEAR(b[i], a[i], 1e-4 * std::max(1.0f, std::fabs(a[i]))) << "gain " << gain << " entry " << i;
  }
}

TEST(SpectralShape, ConfigurationLimits) {
  // No section of its own: a document that lists it needs nothing more.
  FeatureSetup s("MSpectralShape");
  for (auto [nfft, overlap] : {std::pair{2, 0}, std::pair{1024, 0}}) {
    s.nfft = nfft, s.overlap = overlap;
    const ConfigError e = sctest::errorFrom([&] { sctest::Extractor{s}; });
    EXPECT_EQ(e.element(), "FeatureExtractor/MSTFT/NFFT") << "NFFT " << nfft;
    EXPECT_NE(e.problem().find("MSpectralShape"), std::string::npos) << e.problem();
  }
  // The smallest frame it takes: one bin below Nyquist besides bin 0.
  s.nfft = 4, s.overlap = 1;
  auto config = s.config();
  MFeatureExtractor fe(config->system());
  std::vector<float> x = sctest::testEvent(5120, 44100, 6000, 15000, 1, 3);
  MEvent ev(10, 512, 1, x.data());
  fe.processEvent(&ev);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::isfinite(ev.getFeatures()[i])) << i;
}
