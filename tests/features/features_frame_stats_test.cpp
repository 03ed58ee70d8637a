// MFrameStats against a plain reference computed from the same STFT and
// filter bank, and on signals whose course is known.
#include "feature_fixture.h"

#include "features/frame_stats.h"
#include "features/mfcc.h"
#include "features/stft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace classification;
using sctest::FeatureSetup;

namespace {

// Layout of the 42 entries: means at 0..E−1, spreads at E..2E−1, delta spreads at 2E..3E−1, four
// envelope quarters from 3E, then the loudest-frame position and the level spread.
constexpr int E = 12;  // coefficients in the default set-up
enum { Envelope = 3 * E, LoudestAt = 3 * E + 4, LevelSpread = 3 * E + 5 };

sctest::Extractor stats(int nEvent = 10) {
  FeatureSetup setup("MFrameStats");
  setup.nEvent = nEvent;
  return sctest::Extractor(setup);
}

double populationSpread(const std::vector<double>& v) {
  // Population spread: divides by the count, not by count − 1.
  const double m = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / v.size());
}

// Straight from the definition: frame by frame, one vector per quantity.
std::vector<double> reference(const sctest::Extractor& e, const std::vector<float>& x) {
  // Runs the extractor first so the STFT and MFCC stages hold this event's magnitudes and filters.
  MEvent ev = e.event(x);
  e.fe->processEvent(&ev);
  auto* stft = static_cast<MSTFT*>(e.fe->getBase("MSTFT"));
  auto* mfcc = static_cast<MMFCC*>(e.fe->getBase("MMFCC"));
  const int bins = stft->getNFFT() / 2 + 1, T = stft->getNumFrames(), N = mfcc->getNumFilters();
  const float* mag = stft->getFeatures();
  std::vector<std::vector<double>> c(E);
  std::vector<double> level;
  for (int t = 0; t < T; ++t) {
    std::vector<double> power(bins);
    for (int k = 0; k < bins; ++k) power[k] = std::pow(static_cast<double>(mag[t * bins + k]), 2);
    // The frame level leaves out bin 0. The 1e−10 keeps silent frames finite.
    level.push_back(10 * std::log10(std::accumulate(power.begin() + 1, power.end(), 0.0) + 1e-10));
    std::vector<double> logBank;
    for (const auto* f : mfcc->getFilters()) {
      double sum = 0;
      for (int k = f->startBin; k <= f->endBin; ++k) sum += power[k] * f->weights[k - f->startBin];
      logBank.push_back(std::log10(sum + 1e-10));
    }
    for (int j = 0; j < E; ++j) {
      // DCT term n = j + 1, so j = 0..11 gives coefficients 2 to 13.
      const int n = j + 1;  // indices 2 ... 13
      double sum = 0;
      for (int i = 0; i < N; ++i) sum += 2 * logBank[i] * std::cos(M_PI * n * (i + 0.5) / N);
      c[j].push_back(sum);
    }
  }
  std::vector<double> out(3 * E + 6);
  for (int j = 0; j < E; ++j) {
    out[j] = std::accumulate(c[j].begin(), c[j].end(), 0.0) / T;
    out[E + j] = populationSpread(c[j]);
    std::vector<double> delta;
    for (int t = 1; t < T; ++t) delta.push_back(c[j][t] - c[j][t - 1]);
    // With one frame there are no deltas, and the spread is 0.
    out[2 * E + j] = delta.empty() ? 0 : populationSpread(delta);
  }
  const auto top = std::max_element(level.begin(), level.end());
  for (int q = 0; q < 4; ++q) {
    // Quarters may share frames. With T = 3 they are frames [0,1), [0,1), [1,2), [2,3), since to
    // is at least from + 1.
    const int from = q * T / 4, to = std::max(from + 1, (q + 1) * T / 4);
    // Each quarter's mean level is taken relative to the loudest frame, so it is at most 0.
    out[Envelope + q] = std::accumulate(level.begin() + from, level.begin() + to, 0.0) / (to - from) - *top;
  }
  // Index of the first loudest frame over T, in [0, 1).
  out[LoudestAt] = static_cast<double>(top - level.begin()) / T;
  out[LevelSpread] = populationSpread(level);
  stft->resetData();  // computed again above for this event; stale for the next
  return out;
}

}  // namespace

TEST(FrameStats, AgreesWithAPlainReference) {
  for (int nEvent : {1, 2, 10}) {  // 1, 3 and 19 frames: quarters without frames of their own
    const auto s = stats(nEvent);
    ASSERT_EQ(s.fe->getFeatureVectorLength(), 42);
    for (unsigned seed : {1u, 2u}) {
      // nEvent blocks of 512 samples each.
      const auto x = sctest::testEvent(nEvent * 512, 44100, 600 * seed, 3100, 8, seed);
      const auto v = s.run(x);
      const auto r = reference(s, x);
      for (size_t i = 0; i < r.size(); ++i)
        EXPECT_NEAR(v[i], r[i], 1e-4 * std::max(1.0, std::abs(r[i]))) << "NEvent " << nEvent << " entry " << i;
    }
  }
}

TEST(FrameStats, LevelChangesOnlyTheFloor) {
  const auto s = stats();
  const auto x = sctest::testEvent(5120, 44100, 900, 2500, 12, 3);
  std::vector<float> louder(x);
  // ×8 raises every frame level by about 18 dB.
  for (float& v : louder) v *= 8;
  const auto a = s.run(x), b = s.run(louder);
  // Coefficients 2 ... 13 leave out the level (index 1); so do the envelope
  // and its spread, which are relative to the event.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-3 * std::max(1.0f, std::abs(a[i]))) << i;
}

TEST(FrameStats, SteadyNoiseHasAFlatEnvelopeAndADecayFallsQuarterByQuarter) {
  const auto s = stats(40);
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<float> noise(40 * 512), decay(40 * 512);
  for (float& v : noise) v = g(rng);
  // Amplitude falls by e^(−5120/3000) per quarter of 5120 samples, i.e. about 14.8 dB in power,
  // well beyond the 5 dB asked for below.
  for (size_t i = 0; i < decay.size(); ++i) decay[i] = noise[i] * std::exp(-static_cast<float>(i) / 3000.0f);
  const auto flat = s.run(noise);
  for (int q = 0; q < 4; ++q) {
    EXPECT_LT(flat[Envelope + q], 0.0f);
    EXPECT_GT(flat[Envelope + q], -3.0f) << q;
  }
  EXPECT_LT(flat[LevelSpread], 1.5f);
  const auto d = s.run(decay);
  // The decay is loudest near its start.
  EXPECT_LT(d[LoudestAt], 0.1f);
  for (int q = 1; q < 4; ++q) EXPECT_LT(d[Envelope + q], d[Envelope + q - 1] - 5) << q;
  EXPECT_GT(d[LevelSpread], 5 * flat[LevelSpread]);
}

TEST(FrameStats, SilenceStaysFinite) {
  const auto s = stats();
  // Silence must stay finite through the level's 1e−10 floor.
  for (float v : s.run(std::vector<float>(5120, 0.0f))) EXPECT_TRUE(std::isfinite(v));
}
