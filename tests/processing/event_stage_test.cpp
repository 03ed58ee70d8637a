// What leaves the stage for an event whose window holds digital silence (a
// muted stretch, a gate in the sound card): its features are not finite, and
// no class may be made of them. A sound in it is described from itself, the
// silence alone is dropped.
#include "parameters/config.h"
#include "processing/offline_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace classification;

namespace {

const std::string kShipped = std::string(SC_SOURCE_DIR) + "/config";
constexpr int kFs = 44100, kNBlock = 512, kNEvent = 20;

// One event's samples: a 60 ms clap at its start, then the rest at a level
// (0: digital zeros) of white noise.
std::vector<float> clapThen(double rest) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(kNEvent * kNBlock);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(rest) * u(rng);
  for (size_t i = 0; i < static_cast<size_t>(0.06 * kFs); ++i) x[i] += 0.5f * std::exp(-40.0f * i / kFs) * u(rng);
  return x;
}

}  // namespace

TEST(EventStage, DigitalSilenceIsNeverClassifiedASoundInItIsDescribedFromItself) {
  ConfigSet config(kShipped);
  MEventStage stage(config.systemRoot());
  stage.setReportPrefix("test: ");
  struct Case {
    const char* what;
    std::vector<float> samples;
    bool classified;
  };
  const std::vector<Case> cases = {{"clap in room noise", clapThen(1e-3), true},
                                   {"clap, then digital zeros", clapThen(0), true},
                                   {"digital zeros only", std::vector<float>(kNEvent * kNBlock, 0.0f), false}};
  uint64_t dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEvent event(kNEvent, kNBlock, 40, c.samples.data());
    testing::internal::CaptureStderr();
    const std::optional<ClassifiedRecord> r = stage.process(event, kFs);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.classified) {
      ASSERT_TRUE(r.has_value());
      for (float v : r->features) EXPECT_TRUE(std::isfinite(v));
      EXPECT_TRUE(std::isfinite(r->score));
      EXPECT_EQ(err, "");
      // The record keeps the event's own samples.
      EXPECT_EQ(r->samples, c.samples);
    } else {
      EXPECT_FALSE(r.has_value()) << "class " << r->classId << " score " << r->score;
      ++dropped;
      EXPECT_EQ(err.rfind("test: event at block 40 dropped as silence: ", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(stage.silentEvents(), dropped);
  }
}

// The runner's road: sounds apart by true silence are all there, each with
// finite features and scores.
TEST(EventStage, TheDriverHandsOnNoEventOfSilence) {
  ConfigSet config(kShipped);
  MOfflineDriver driver(config.userRoot(), config.systemRoot());
  std::vector<float> x(static_cast<size_t>(12 * kFs), 0.0f);
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 1e-3f);
  for (size_t i = 0; i < static_cast<size_t>(6 * kFs); ++i) x[i] = g(rng);  // room noise, then zeros
  for (double at : {2.0, 3.0, 4.0, 5.0, 8.0, 9.0, 10.0}) {
    const std::vector<float> c = clapThen(0);
    for (size_t i = 0; i < 3000; ++i) x[static_cast<size_t>(at * kFs) + i] += c[i];
  }
  std::vector<ClassifiedRecord> out;
  testing::internal::CaptureStderr();
  driver.feedSamples(x.data(), x.size(), out);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const ClassifiedRecord& r : out) {
    for (float v : r.features) EXPECT_TRUE(std::isfinite(v)) << "block " << r.firstBlock;
    for (float v : r.df) EXPECT_TRUE(std::isfinite(v)) << "block " << r.firstBlock;
    EXPECT_TRUE(std::isfinite(r.score)) << "block " << r.firstBlock;
  }
  EXPECT_EQ(out.size(), 7u);
  EXPECT_EQ(driver.silentEvents(), 0u);
  EXPECT_EQ(err, "");
}
