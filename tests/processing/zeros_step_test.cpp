// The input coming alive: digital zeros, then a real noise floor (white,
// and low-passed as a room's rumble is, at levels from -70 to -40 dBFS), on
// the shipped configuration. The step is no sound; sounds in the zeros (a
// steady tone too), at the step and on the new floor still are.
#include "files/audiofile.h"
#include "processing/offline_driver.h"
#include "segmentation/detector.h"
#include "tests/segmentation/seg_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <random>

using namespace classification;

namespace {

const std::string kShipped = std::string(SC_SOURCE_DIR) + "/config";
constexpr int kFs = 44100;

// Gaussian noise at an RMS level in dBFS; lowpass > 0 passes it through a
// one-pole low-pass with that coefficient (rescaled to the same level).
std::vector<float> noise(size_t n, double dbfs, double lowpass, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> y(n);
  double state = 0, sum = 0;
  for (size_t i = 0; i < n; ++i) {
    state = lowpass * state + g(rng);
    y[i] = lowpass > 0 ? state : g(rng);
    sum += y[i] * y[i];
  }
  const double scale = std::pow(10.0, dbfs / 20) / std::sqrt(sum / static_cast<double>(n));
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(scale * y[i]);
  return x;
}

// A clap: 60 ms of decaying noise at half scale, added at a time in seconds.
void clap(std::vector<float>& x, double at) {
  std::mt19937 rng(static_cast<unsigned>(at * 1000));
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const size_t start = static_cast<size_t>(at * kFs);
  for (size_t i = 0; i < static_cast<size_t>(0.06 * kFs) && start + i < x.size(); ++i)
    x[start + i] += 0.5f * std::exp(-40.0f * i / kFs) * u(rng);
}

// 300 ms of an 800 Hz tone fading by 8 dB: steadier than 6 dB over an event.
void tone(std::vector<float>& x, double at) {
  const size_t start = static_cast<size_t>(at * kFs);
  for (size_t i = 0; i < static_cast<size_t>(0.3 * kFs) && start + i < x.size(); ++i)
    x[start + i] += static_cast<float>(0.5 * std::exp(-3.0 * i / kFs) * std::sin(2 * M_PI * 800 * i / kFs));
}

// Onsets in seconds of the events the shipped segmentation finds.
std::vector<double> onsets(const std::vector<float>& x) {
  ConfigSet config(kShipped);
  MOfflineDriver driver(config.userRoot(), config.systemRoot(), MOfflineDriver::Stage::Features);
  std::vector<ClassifiedRecord> events;
  driver.feedSamples(x.data(), x.size(), events);
  std::vector<double> out;
  for (const ClassifiedRecord& e : events)
    out.push_back(static_cast<double>(e.firstBlock - 1) * driver.nBlock() / kFs);
  return out;
}

}  // namespace

TEST(ZerosToNoise, TheStepIsNoEventButSoundsAroundItAre) {
  const double step = 2.5, end = 8.0;
  for (double lowpass : {0.0, 0.99})
    for (double level : {-70.0, -60.0, -50.0, -40.0}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " dBFS, low-pass " << lowpass);
      std::vector<float> x(static_cast<size_t>(end * kFs), 0.0f);
      const std::vector<float> floor = noise(x.size() - static_cast<size_t>(step * kFs), level, lowpass, 5);
      std::copy(floor.begin(), floor.end(), x.begin() + static_cast<std::ptrdiff_t>(step * kFs));
      // Nothing but the step.
      EXPECT_EQ(onsets(x).size(), 0u);
      // A clap and a slowly fading tone in the zeros, and two claps on the
      // new floor once it is measured.
      clap(x, 1.0);
      tone(x, 1.6);
      clap(x, 5.0);
      clap(x, 6.5);
      const std::vector<double> found = onsets(x);
      ASSERT_EQ(found.size(), 4u);
      EXPECT_NEAR(found[0], 1.0, 0.03);
      EXPECT_NEAR(found[1], 1.6, 0.03);
      EXPECT_NEAR(found[2], 5.0, 0.03);
      EXPECT_NEAR(found[3], 6.5, 0.03);
    }
}

TEST(ZerosToNoise, ARecordingThatStartsWithItsSoundKeepsIt) {
  // The clap comes with the floor: it rises far above it, so it is a sound.
  std::vector<float> x(static_cast<size_t>(6.0 * kFs), 0.0f);
  const std::vector<float> floor = noise(static_cast<size_t>(4.0 * kFs), -60.0, 0.0, 9);
  std::copy(floor.begin(), floor.end(), x.begin() + 2 * kFs);
  clap(x, 2.0);
  const std::vector<double> found = onsets(x);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0], 2.0, 0.03);
}

TEST(ZerosToNoise, TheWithdrawnEventLeavesTheRingAndTheCountsAsTheyWere) {
  // Test configuration (NBlock 4, NEvent 10, onset 5, TimeInit 25 blocks):
  // zeros, a steady floor that outlasts an event, then the floor measured and
  // a burst on it.
  sctest::SegHarness h({{"Segmentation/UpdateThresh", "1"}});
  h.blocks(0.0f, 25);
  ASSERT_TRUE(h.seg.inspect().silent);
  for (int i = 0; i < 12; ++i) h.block(0.1f * (1.0f + 0.01f * (i % 5)));
  EXPECT_TRUE(h.seg.inspect().holding);  // complete, not announced
  EXPECT_EQ(h.announced(), 0);
  for (int i = 12; i < 70; ++i) h.block(0.1f * (1.0f + 0.01f * (i % 5)));
  ASSERT_FALSE(h.seg.inspect().silent);
  EXPECT_FALSE(h.seg.inspect().holding);
  EXPECT_GE(h.seg.counts().withdrawn, 1u);
  EXPECT_EQ(h.announced(), 0);
  EXPECT_EQ(h.seg.counts().released, 0u);
  EXPECT_EQ(GetRingBufferReadAvailable(h.seg.getRingBuffer()), 0);
  h.blocks(0.3f, 6);
  h.blocks(0.1f, 10);
  auto e = h.take();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getFirstBlock(), 25 + 30 + 40 + 1);
  EXPECT_EQ(e->getAudioData()[0], 0.3f);
  // A steady sound in the zeros, longer than an event: held while it lasts,
  // announced when the silence is back, with its own first block.
  sctest::SegHarness z({{"Segmentation/UpdateThresh", "1"}});
  z.blocks(0.0f, 25);
  z.blocks(0.1f, 14);
  EXPECT_EQ(z.announced(), 0);
  EXPECT_TRUE(z.seg.inspect().holding);
  z.blocks(0.0f, 1);
  EXPECT_EQ(z.announced(), 1);
  EXPECT_EQ(z.seg.counts().withdrawn, 0u);
  EXPECT_EQ(z.seg.inspect().lastEventFirstBlock, 26);
  auto sound = z.take();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->getFirstBlock(), 26);
}

// A stream in the manner of the development streams: training recordings
// at known times over a room's noise, each at its own level; the first
// sound comes within the first two seconds, where the measurement of the
// noise after a lead of zeros falls.
struct Stream {
  std::vector<float> samples;
  std::vector<double> onsets;
};

Stream stream(unsigned seed, double dbfs, double lowpass, double first, double seconds) {
  std::vector<std::string> files;
  for (const char* kind : {"clap", "knock", "cough", "other"})
    for (const auto& f : std::filesystem::directory_iterator(std::string(SC_SOURCE_DIR) + "/data/train/" + kind))
      if (f.path().extension() == ".wav") files.push_back(f.path().string());
  std::sort(files.begin(), files.end());
  std::mt19937 rng(seed);
  std::shuffle(files.begin(), files.end(), rng);
  Stream s{noise(static_cast<size_t>(seconds * kFs), dbfs, lowpass, seed), {}};
  std::uniform_real_distribution<double> gap(0.8, 1.6), level(0.1, 0.7);
  double t = first;
  for (const std::string& f : files) {
    AudioFile sound;
    std::string error;
    if (!readAudioFile(f, kFs, sound, error) || sound.samples.empty()) continue;
    const size_t at = static_cast<size_t>(t * kFs);
    if (at + sound.samples.size() >= s.samples.size()) break;
    float peak = 0;
    for (float v : sound.samples) peak = std::max(peak, std::fabs(v));
    const float gain = peak > 0 ? static_cast<float>(level(rng)) / peak : 0.0f;
    for (size_t i = 0; i < sound.samples.size(); ++i) s.samples[at + i] += gain * sound.samples[i];
    s.onsets.push_back(t);
    t += static_cast<double>(sound.samples.size()) / kFs + gap(rng);
  }
  return s;
}

// The input coming alive after digital zeros (a muted microphone, a sound
// server idle before playback) must hear what it would have heard without
// them, wherever the first sounds fall within the noise measurement: for
// every lead of zeros from 0.5 to 6 s, the sounds of the first 20 s of each
// development stream that are found without the lead are found with it.
TEST(ZerosToNoise, SoundsAfterALeadOfZerosAreFoundWhateverItsLength) {
  const struct {
    unsigned seed;
    double dbfs, lowpass, first;
  } rooms[] = {{1, -50, 0.99, 0.8}, {2, -45, 0.0, 1.0}, {3, -38, 0.95, 1.3}};
  for (const auto& room : rooms) {
    const Stream s = stream(room.seed, room.dbfs, room.lowpass, room.first, 20.0);
    ASSERT_GE(s.onsets.size(), 6u);
    auto found = [&s](const std::vector<double>& events, double shift) {
      std::vector<bool> hit(s.onsets.size(), false);
      for (size_t i = 0; i < s.onsets.size(); ++i)
        for (double e : events) hit[i] = hit[i] || (e - shift - s.onsets[i] >= -0.1 && e - shift - s.onsets[i] <= 0.3);
      return hit;
    };
    const std::vector<bool> plain = found(onsets(s.samples), 0.0);
    const size_t heard = static_cast<size_t>(std::count(plain.begin(), plain.end(), true));
    ASSERT_GE(heard, s.onsets.size() * 8 / 10) << "room " << room.seed;
    for (double lead = 0.5; lead <= 6.0; lead += 0.25) {
      std::vector<float> x(static_cast<size_t>(lead * kFs), 0.0f);
      x.insert(x.end(), s.samples.begin(), s.samples.end());
      const std::vector<bool> led = found(onsets(x), lead);
      size_t kept = 0;
      for (size_t i = 0; i < s.onsets.size(); ++i) kept += plain[i] && led[i];
      EXPECT_GE(static_cast<double>(kept), 0.9 * static_cast<double>(heard))
          << "room " << room.seed << " after " << lead << " s of zeros: " << kept << " of " << heard;
    }
  }
}
