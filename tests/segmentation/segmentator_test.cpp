#include "seg_harness.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <tuple>

using namespace classification;
using sctest::SegHarness;

// Defaults of the test configuration: NBlock 4, Fs 100, NEvent 10, onset
// S = 5 blocks, TimeInit 25 blocks, history 50 blocks, FacVar 3,
// FacVarHysterese 2, no updates. 25 blocks of noise at power 0.01 give a
// threshold of 0.01, so any louder block is active.
namespace {
constexpr float kNoise = 0.1f;
void settle(SegHarness& h) {
  h.blocks(kNoise, 25);
  ASSERT_FALSE(h.seg.inspect().initial);
}
// A harness whose initial measurement (of kNoise) is over.
struct Settled : SegHarness {
  Settled(std::initializer_list<sctest::Overrides::value_type> overrides = {})
      : SegHarness(sctest::Overrides(overrides)) {
    settle(*this);
  }
};
// Background with a slight jitter, as block amplitudes (power = a^2).
void background(SegHarness& h, float a, int n) {
  for (int i = 0; i < n; ++i) h.block(a * (1.0f + 0.01f * (i % 5)));
}
// Bursts of six blocks at amplitude a, 20 blocks of background b after each;
// returns how many of them were announced as one event each.
int bursts(SegHarness& h, float a, float b, int count) {
  int found = 0;
  for (int k = 0; k < count; ++k) {
    h.blocks(a, 6);
    background(h, b, 20);
    int events = 0;
    while (h.take()) ++events;
    found += events == 1;
  }
  return found;
}
void drain(SegHarness& h) {
  while (h.take()) {
  }
}
// How many whole events of the test configuration the event ring holds.
int eventsThatFit(SegHarness& h) {
  return static_cast<int>(h.seg.getRingBuffer()->size / (kEventHeaderFloats + 40));
}
// n events of 10 blocks, the i-th at amplitude first + i, each ended by a quiet block.
void events(SegHarness& h, int n, float first = 2.0f, float step = 0.0f) {
  for (int i = 0; i < n; ++i) {
    h.blocks(first + step * static_cast<float>(i), 10);
    h.block(kNoise);
  }
}
}  // namespace

// The later half of the initial history, sorted 1 2 3 4 10: median 3, spread
// (10 - 2) x 0.7413 whatever the first half; the factors are truncated.
TEST(NoiseEstimate, InitialEstimateUsesTheLaterHalfAndWholeFactors) {
  const std::vector<std::tuple<sctest::Overrides, std::vector<float>, float>> cases = {
      {{{"Segmentation/FacVar", "3"}}, {100, 100, 0, 7, 5}, 3.0f},
      {{{"Segmentation/FacVar", "3.9"}}, {100, 100, 0, 7, 5}, 3.0f},
      {{{"Segmentation/FacVar", "2.9"}, {"Segmentation/FacVarHysterese", "1.5"}}, {0, 0, 0, 0, 0}, 2.0f}};
  for (const auto& [overrides, firstHalf, factor] : cases) {
    SCOPED_TRACE(overrides.at("Segmentation/FacVar"));
    SegHarness h(overrides);
    std::vector<float> history = firstHalf;
    for (float v : {10.0f, 3.0f, 1.0f, 4.0f, 2.0f}) history.push_back(v);
    for (float& v : history) h.seg.noiseHistoryForTests().appendValues(&v);
    h.seg.calculateNoiseParam();
    EXPECT_EQ(h.seg.inspect().noiseMean, 3.0f);
    EXPECT_EQ(h.seg.inspect().noiseSpread, static_cast<float>(8.0f * 0.7413));
    EXPECT_EQ(h.seg.inspect().threshold, 3.0f + factor * static_cast<float>(8.0f * 0.7413));
    EXPECT_NEAR(h.seg.inspect().threshold, 3.0 + factor * 5.9304, 1e-4);  // 20.7912 for 3
  }
}

TEST(NoiseEstimate, ShortInitialPhaseMakesNoEstimate) {
  // 7 blocks of 4 samples at 100 Hz.
  SegHarness h({{"Segmentation/TimeInit", "0.27"}, {"Segmentation/MaxThresholdEnergy", "5"}});
  EXPECT_EQ(h.seg.inspect().threshold, FLT_MAX);
  h.blocks(kNoise, 6);
  EXPECT_TRUE(h.seg.inspect().initial);
  h.block(kNoise);
  EXPECT_FALSE(h.seg.inspect().initial);
  EXPECT_EQ(h.seg.inspect().noiseMean, 0.0f);
  EXPECT_EQ(h.seg.inspect().noiseSpread, 0.0f);
  EXPECT_EQ(h.seg.inspect().threshold, 5.0f);
}

TEST(NoiseEstimate, InitialPhaseEndsWhenAHistoryNoLongerThanItWraps) {
  // TimeInit 3 s gives 75 blocks, more than the 50 of AdaptionTime.
  SegHarness h({{"Segmentation/TimeInit", "3"}});
  h.blocks(kNoise, 74);
  EXPECT_TRUE(h.seg.inspect().initial);
  h.blocks(kNoise, 1);
  EXPECT_FALSE(h.seg.inspect().initial);
  EXPECT_EQ(h.seg.inspect().noiseMean, kNoise * kNoise);
  EXPECT_EQ(h.seg.noiseHistoryForTests().getWriteIndex(), 0);
  EXPECT_FALSE(h.seg.noiseHistoryForTests().getUpdateFlag());
}

TEST(NoiseEstimate, UpdatesFollowQuieterNoiseOnlyWhenEnabled) {
  for (const char* update : {"0", "1"}) {
    SegHarness h({{"Segmentation/UpdateThresh", update}});
    background(h, 0.1f, 25);
    const float m0 = h.seg.inspect().noiseMean;
    ASSERT_GT(h.seg.inspect().noiseSpread, 0.0f);
    background(h, 0.09f, 120);
    EXPECT_FALSE(h.seg.inspect().active);
    if (update[0] == '0') EXPECT_EQ(h.seg.inspect().noiseMean, m0);
    else EXPECT_LT(h.seg.inspect().noiseMean, 0.95f * m0);
  }
}

// Where the smoothed update would lock (most of the history above the old
// outlier limit) or crawl (all of it below the old median), the history is
// estimated afresh; otherwise the smoothed rule holds number for number.
TEST(NoiseEstimate, UpdateEstimatesAfreshOnlyWhereTheSmoothedRuleLocks) {
  SegHarness h({{"Segmentation/UpdateThresh", "1"}});
  background(h, 0.1f, 25);
  const float m0 = h.seg.inspect().noiseMean, s0 = h.seg.inspect().noiseSpread;
  MRingBuffer& history = h.seg.noiseHistoryForTests();
  const float limit = m0 + 3.0f * s0;
  auto fill = [&](int below, float low, float high) {
    for (int i = 0; i < 50; ++i) {
      const float v = i < below ? low : high;
      history.appendValues(&v);
    }
  };
  // 30 of 50 under the limit: smoothed, mean = 0.5 x lower median + 0.5 x m0.
  fill(30, 0.5f * m0, 2 * limit);
  h.seg.calculateNoiseParam();
  EXPECT_EQ(h.seg.inspect().noiseMean, 0.5f * (0.5f * m0) + 0.5f * m0);
  EXPECT_EQ(h.seg.inspect().noiseSpread, 0.5f * s0);  // the quartiles are equal
  EXPECT_EQ(h.seg.counts().freshEstimates, 0u);

  // None, three or ten of 50 under the limit (fewer than a quarter): the
  // louder level afresh, from the whole history.
  uint64_t fresh = 0;
  for (int below : {0, 3, 10}) {
    const float m1 = h.seg.inspect().noiseMean, s1 = h.seg.inspect().noiseSpread;
    const float high = 2 * (m1 + 3.0f * s1);
    fill(below, m1, high);
    h.seg.calculateNoiseParam();
    EXPECT_EQ(h.seg.inspect().noiseMean, high) << below;
    EXPECT_EQ(h.seg.inspect().noiseSpread, 0.0f) << below;
    EXPECT_EQ(h.seg.counts().freshEstimates, ++fresh);
  }
  // Twenty under it: sounds over most of the history, but enough background
  // left for the smoothed rule.
  const float m2 = h.seg.inspect().noiseMean;
  fill(20, 0.5f * m2, 4 * m2);
  h.seg.calculateNoiseParam();
  EXPECT_EQ(h.seg.counts().freshEstimates, fresh);
  EXPECT_EQ(h.seg.inspect().noiseMean, 0.5f * (0.5f * m2) + 0.5f * m2);

  // All below the old median: the quieter level afresh, median and spread of
  // 1..50 x 1e-4 (lower median 25, quartiles at positions 13 and 38).
  for (int i = 0; i < 50; ++i) {
    const float v = (i + 1) * 1e-4f;
    history.appendValues(&v);
  }
  h.seg.calculateNoiseParam();
  EXPECT_EQ(h.seg.counts().freshEstimates, ++fresh);
  EXPECT_EQ(h.seg.inspect().noiseMean, 25 * 1e-4f);
  EXPECT_EQ(h.seg.inspect().noiseSpread,
            static_cast<float>(static_cast<double>(38 * 1e-4f - 13 * 1e-4f) * 0.7413));
  EXPECT_EQ(h.seg.inspect().threshold, 25 * 1e-4f + 3.0f * h.seg.inspect().noiseSpread);
}

// History 50 blocks, FacVar 3: after a change of background the estimate
// must follow within one history (two when the change falls mid-history and
// the first update sees both levels), and events above the new background are
// found as on a steady one.
TEST(NoiseEstimate, SilenceIsNoBackground) {
  SegHarness h({{"Segmentation/UpdateThresh", "1"}});
  h.blocks(0.0f, 25);
  // In silence any sound is an event, but the measurement starts over so
  // that a background that sets in is measured within TimeInit.
  EXPECT_TRUE(h.seg.inspect().silent);
  EXPECT_EQ(h.seg.inspect().threshold, 0.0f);
  EXPECT_EQ(h.seg.counts().silentRestarts, 1u);
  EXPECT_EQ(bursts(h, 0.3f, 0.0f, 2), 2);
  EXPECT_GT(h.seg.counts().silentRestarts, 1u);
  background(h, 0.1f, 25);
  drain(h);
  EXPECT_FALSE(h.seg.inspect().silent);
  EXPECT_FALSE(h.seg.inspect().active);
  EXPECT_NEAR(h.seg.inspect().noiseMean, 0.0104f, 1e-5f);  // the background's median
  EXPECT_EQ(bursts(h, 0.3f, 0.1f, 5), 5);
  // Muted later on: once a quarter of the history is zeros, the measurement
  // starts over until the background is back.
  const uint64_t restarts = h.seg.counts().silentRestarts;
  h.blocks(0.0f, 50);
  EXPECT_TRUE(h.seg.inspect().silent);
  EXPECT_GT(h.seg.counts().silentRestarts, restarts);
  background(h, 0.1f, 25);
  drain(h);
  EXPECT_EQ(bursts(h, 0.3f, 0.1f, 5), 5);
  // Sounds in silence, more than half of every measurement: still silence,
  // and every sound an event (the silence between them ends each one, as
  // the background does: no rebound needed).
  SegHarness sparse({{"Segmentation/UpdateThresh", "1"}, {"Segmentation/FacPeakConsecutiveEvents", "100"}});
  sparse.blocks(0.0f, 25);  // nothing is active before the first measurement
  int found = 0;
  for (int k = 0; k < 8; ++k) {
    sparse.blocks(0.3f, 8);
    sparse.blocks(0.0f, 7);
    while (sparse.take()) ++found;
  }
  EXPECT_EQ(found, 8);
  EXPECT_EQ(sparse.seg.inspect().threshold, 0.0f);
}

// With MinThresholdEnergy a faint background counts as silence too, and the
// threshold stays at that floor; without it, only zeros do.
TEST(NoiseEstimate, MinThresholdEnergyMarksFaintBackgroundsAsSilence) {
  for (const char* min : {"", "0.001"}) {
    sctest::Overrides overrides{{"Segmentation/UpdateThresh", "1"}};
    if (min[0]) overrides["Segmentation/MinThresholdEnergy"] = min;
    SegHarness h(overrides);
    background(h, 0.01f, 25);  // power about 1e-4
    EXPECT_EQ(h.seg.inspect().silent, min[0] != 0) << min;
    if (min[0]) {
      EXPECT_EQ(h.seg.inspect().threshold, 0.001f);
      EXPECT_EQ(bursts(h, 0.3f, 0.01f, 3), 3);
    }
    background(h, 0.1f, 25);
    drain(h);
    EXPECT_FALSE(h.seg.inspect().silent) << min;
  }
}

// Bursts 16 blocks (0.64 s) apart: each is an event, unless MinEventGap
// (1.24 s, 31 blocks) holds the next one back; the one after it starts again.
TEST(Events, MinEventGapMergesCloseBursts) {
  for (const char* gap : {"", "1.24"}) {
    sctest::Overrides overrides;
    if (gap[0]) overrides["Segmentation/MinEventGap"] = gap;
    SegHarness h(overrides);
    settle(h);
    std::vector<int64_t> starts;
    for (int k = 0; k < 4; ++k) {
      h.blocks(0.3f, 6);
      background(h, kNoise, 10);
      while (h.take()) starts.push_back(h.seg.inspect().lastEventFirstBlock);
    }
    if (!gap[0]) {
      EXPECT_EQ(starts.size(), 4u);
    } else {
      ASSERT_EQ(starts.size(), 2u);
      EXPECT_GT(starts[1] - starts[0], 16 + 6);  // the third burst, not the second
    }
  }
}

TEST(NoiseEstimate, FollowsAStepUpAndAStepDown) {
  const float quiet = 0.1f, loud = 0.1f * 5.62f;  // 15 dB apart
  {
    SegHarness h({{"Segmentation/UpdateThresh", "1"}});
    background(h, quiet, 25 + 20);  // the step comes mid-history
    background(h, loud, 50);
    drain(h);
    EXPECT_FALSE(h.seg.inspect().active);
    EXPECT_GT(h.seg.inspect().noiseMean, 0.9f * loud * loud);
    EXPECT_EQ(bursts(h, 3 * loud, loud, 5), 5);
  }
  {
    SegHarness h({{"Segmentation/UpdateThresh", "1"}});
    background(h, loud, 25 + 20);
    EXPECT_EQ(bursts(h, 3 * quiet, quiet, 1), 0);  // under the loud threshold
    background(h, quiet, 2 * 50);
    drain(h);
    EXPECT_LT(h.seg.inspect().threshold, 1.2f * quiet * quiet);
    EXPECT_EQ(bursts(h, 3 * quiet, quiet, 5), 5);
  }
}

TEST(NoiseEstimate, ASustainedSoundBecomesBackground) {
  Settled h({{"Segmentation/UpdateThresh", "1"}});
  h.blocks(1.0f, 120);  // a tone longer than two histories
  EXPECT_EQ(h.announced(), 1);
  EXPECT_FALSE(h.seg.inspect().active);
  EXPECT_FALSE(h.seg.inspect().afterEvent());
  EXPECT_EQ(h.seg.inspect().noiseMean, 1.0f);
  // With updates off the estimate stays, and so does the activity.
  Settled fixed;
  fixed.blocks(1.0f, 120);
  EXPECT_TRUE(fixed.seg.inspect().active);
  EXPECT_EQ(fixed.seg.counts().freshEstimates, 0u);
}

TEST(BlockPower, PreEmphasisFiltersAcrossBlocks) {
  const std::vector<float> x = {0.5f, -0.25f, 1.0f, 0.75f, -1.0f, 0.125f, 0.3f, -0.6f};
  SegHarness plain;
  EXPECT_EQ(plain.seg.testActivity(x.data()),
            ((0.5f * 0.5f + 0.25f * 0.25f) + 1.0f) + 0.75f * 0.75f);

  SegHarness h({{"Segmentation/PreEmphasis", "0.97"}});
  const float a = 0.97f;
  float previous = 0.0f;  // the stream starts from rest
  for (int b = 0; b < 2; ++b) {
    float expected = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const double y = static_cast<double>(x[b * 4 + i]) - static_cast<double>(a) * previous;
      expected += static_cast<float>(y * y);
      previous = x[b * 4 + i];
    }
    EXPECT_NEAR(h.seg.testActivity(x.data() + 4 * b), expected, 1e-6f) << b;
  }
  // A constant block after the stream has settled on it has no power left
  // but 3 % of it.
  const std::vector<float> dc(4, 1.0f);
  h.seg.testActivity(dc.data());
  EXPECT_NEAR(h.seg.testActivity(dc.data()), 4 * 0.03f * 0.03f, 1e-6f);

  // MaxThresholdEnergy is a level of the plain signal, and with the filter
  // it only counts before the first estimate: a constant (a low thump, as
  // far as the filter is concerned) is active then, and not after it.
  SegHarness loud({{"Segmentation/PreEmphasis", "0.97"}, {"Segmentation/MaxThresholdEnergy", "0.5"}});
  loud.blocks(0.0f, 3);
  loud.raw(dc.data());
  loud.raw(dc.data());
  EXPECT_TRUE(loud.seg.inspect().active);
  SegHarness settled({{"Segmentation/PreEmphasis", "0.97"}, {"Segmentation/MaxThresholdEnergy", "0.5"}});
  background(settled, 0.1f, 25);
  ASSERT_FALSE(settled.seg.inspect().initial);
  for (int i = 0; i < 3; ++i) settled.raw(dc.data());
  EXPECT_FALSE(settled.seg.inspect().active);
}

TEST(NoiseEstimate, ThresholdNeverExceedsTheClamp) {
  SegHarness h({{"Segmentation/MaxThresholdEnergy", "0.5"}});
  EXPECT_EQ(h.seg.inspect().threshold, FLT_MAX);
  h.block(1.0f);  // lowers the threshold to the clamp
  EXPECT_FALSE(h.seg.inspect().active);
  h.block(1.0f);  // above the clamp: active already in the initial phase
  EXPECT_TRUE(h.seg.inspect().active);
  EXPECT_LE(h.seg.inspect().threshold, 0.5f);
  h.blocks(kNoise, 30);
  h.blocks(10.0f, 3);
  EXPECT_LE(h.seg.inspect().threshold, 0.5f);
  EXPECT_TRUE(h.seg.inspect().active);
}

TEST(Onset, ShortBurstMakesNoEvent) {
  Settled h;
  h.blocks(1.0f, 4);  // S - 1 active blocks
  EXPECT_EQ(h.seg.inspect().blockCount, 4);
  h.block(kNoise);
  EXPECT_EQ(h.seg.inspect().blockCount, 0);
  EXPECT_FALSE(h.seg.inspect().inEvent());
  h.blocks(kNoise, 20);
  EXPECT_EQ(h.announced(), 0);
}

TEST(Onset, StartSearchFindsTheLastQuietBlockBeforeThePeak) {
  Settled h;
  for (float a : {1.0f, 1.5f, 3.0f, 7.0f, 5.5f}) h.block(a);  // powers 1, 2.25, 9, 49, 30.25
  EXPECT_TRUE(h.seg.inspect().inEvent());
  EXPECT_EQ(h.seg.inspect().blockCount, 4);
  EXPECT_EQ(h.seg.inspect().peakPower, 49.0f);
  EXPECT_EQ(h.seg.inspect().floorPower, 1.0f);
  EXPECT_EQ(h.seg.inspect().trough, 30.25f);
  h.blocks(5.5f, 5);
  h.block(5.5f);  // the 10th block of the event
  EXPECT_TRUE(h.seg.inspect().afterEvent());
  EXPECT_EQ(h.seg.inspect().lastEventFirstBlock, 27);  // block 30 was the fifth onset block
  EXPECT_EQ(h.announced(), 0);  // complete, but its sound goes on

  // The sound goes on at the same level: no second event until it rises by
  // more than 0.5 x (49 - 1) = 24 above the trough of 30.25.
  h.blocks(5.5f, 30);
  EXPECT_EQ(h.announced(), 0);
  EXPECT_EQ(h.seg.inspect().blockCount, 4);
  h.block(7.0f);  // 49 - 30.25 = 18.75: not enough
  EXPECT_EQ(h.seg.inspect().blockCount, 4);
  h.block(7.5f);  // 56.25 - 30.25 = 26 > 24: a new event starts
  EXPECT_TRUE(h.seg.inspect().inEvent());
  EXPECT_FALSE(h.seg.inspect().afterEvent());
  // ... and the first one's sound ends where the second's begins.
  ASSERT_EQ(h.announced(), 1);
  auto e = h.take();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getFirstBlock(), 27);
  EXPECT_EQ(e->getSoundBlocks(), h.seg.inspect().lastEventFirstBlock - 27);
  const float* s = e->getAudioData();
  EXPECT_EQ(s[0], 1.5f);
  EXPECT_EQ(s[4], 3.0f);
  EXPECT_EQ(s[8], 7.0f);
  EXPECT_EQ(s[12], 5.5f);
  EXPECT_EQ(s[36], 5.5f);
}

TEST(Onset, PeakAtTheOldestBlockStartsThere) {
  Settled h;
  for (float a : {9.0f, 2.0f, 2.0f, 2.0f, 2.0f}) h.block(a);
  EXPECT_TRUE(h.seg.inspect().inEvent());
  EXPECT_EQ(h.seg.inspect().blockCount, 5);
  EXPECT_EQ(h.seg.inspect().lastEventFirstBlock, 26);
}

TEST(Onset, QuietBlockAfterAnEventReturnsToIdle) {
  Settled h;
  h.blocks(2.0f, 10);
  EXPECT_TRUE(h.seg.inspect().afterEvent());
  h.block(kNoise);
  EXPECT_FALSE(h.seg.inspect().afterEvent());
  EXPECT_EQ(h.announced(), 1);  // once its sound has ended
  h.blocks(2.0f, 10);
  h.block(kNoise);
  ASSERT_EQ(h.announced(), 2);
  auto a = h.take(), b = h.take();
  EXPECT_EQ(a->getFirstBlock(), 26);
  EXPECT_EQ(b->getFirstBlock(), 37);
}

TEST(Onset, FullOnsetEventIsCompleteAtOnce) {
  Settled h({{"Segmentation/FacMinEvent", "1"}});
  h.blocks(2.0f, 9);
  EXPECT_EQ(h.announced(), 0);
  h.block(2.0f);
  EXPECT_FALSE(h.seg.inspect().inEvent());
  h.block(kNoise);  // the sound's end
  EXPECT_EQ(h.announced(), 1);
}

TEST(BlockNumbers, AbsoluteInTheEventTheDisplaysRangeBeside) {
  // Range = trunc(2 x 0.2 x 100 / 4) = 10: the display counts modulo 10,
  // the events carry the absolute number.
  SegHarness h({{"GraphicalUserInterface/DispInterval", "0.2"}});
  EXPECT_EQ(h.detector.blockRange(), 10);
  h.blocks(kNoise, 31);
  EXPECT_EQ(h.seg.counts().blocks, 31);
  for (float a : {1.0f, 1.5f, 3.0f, 7.0f, 5.5f}) h.block(a);  // blocks 32..36 -> onset at 33
  h.blocks(5.5f, 6);
  auto e = h.take();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getFirstBlock(), 33);
  SegHarness g({{"GraphicalUserInterface/DispInterval", "0.2"}});
  g.blocks(kNoise, 28);
  for (float a : {1.0f, 1.5f, 3.0f, 7.0f, 5.5f}) g.block(a);  // 29..33: the display's 9, 0, 1, 2, 3
  g.blocks(5.5f, 6);
  e = g.take();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getFirstBlock(), 30);  // the display's block 0, past its wrap
  EXPECT_EQ(g.seg.inspect().lastEventFirstBlock, 30);
}

TEST(EventRing, OverflowSkipsWholeEventsAndKeepsTheLayout) {
  Settled h;
  // The ring (256 floats) holds five events of 43 floats; nobody reads.
  const int64_t size = h.seg.getRingBuffer()->size;
  const int fit = static_cast<int>(size / (kEventHeaderFloats + 40));
  events(h, fit + 3, 2.0f, 1.0f);
  EXPECT_EQ(h.announced(), fit);
  EXPECT_EQ(h.seg.counts().skipped, 3u);
  for (int i = 0; i < fit; ++i) {
    auto e = h.take();
    EXPECT_EQ(e->getAudioData()[0], 2.0f + i);
    EXPECT_EQ(e->getAudioData()[39 - 3], 2.0f + i);
  }
  // Room again: the next event is written whole and reads back intact.
  events(h, 1, 50.0f);
  auto e = h.take();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getFirstBlock(), h.seg.counts().blocks - 10);
  EXPECT_EQ(e->getAudioData()[0], 50.0f);
  EXPECT_EQ(e->getAudioData()[36], 50.0f);
}

TEST(Callback, MissingInputSkipsTheBlock) {
  SegHarness h;
  testing::internal::CaptureStdout();
  EXPECT_EQ(MDetector::recordCallback(nullptr, nullptr, 4, nullptr, 0, &h.detector), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error capturing sound\n");
  EXPECT_EQ(h.seg.counts().blocks, 0);
  EXPECT_EQ(GetRingBufferReadAvailable(h.detector.displayRing()), 0);
  h.block(0.5f);
  EXPECT_EQ(h.seg.counts().blocks, 1);
}

TEST(Limits, ConfigurationsOutsideTheLimitsAreRejected) {
  const std::vector<sctest::Overrides> bad = {
      {{"Segmentation/FacMinEvent", "0.05"}},                                  // S = 0
      {{"Segmentation/FacMinEvent", "1.2"}},                                   // S > NEvent
      {{"Segmentation/AdaptionTime", "0.03"}, {"Segmentation/TimeInit", "0.03"}},  // 1 block
      {{"GraphicalUserInterface/DispInterval", "0.01"}},                       // range 0
      {{"AudioCapturing/NBlock", "0"}},
      // Values that do not fit an int (found by fuzzing: converting them was undefined).
      {{"Segmentation/FacVar", "2e91"}},
      {{"Segmentation/FacVarHysterese", "-1e10"}},
      {{"Segmentation/AdaptionTime", "1e300"}},
      {{"Segmentation/TimeInit", "nan"}},
      {{"Segmentation/FacMinEvent", "1e30"}},
      {{"GraphicalUserInterface/DispInterval", "nan"}},
  };
  for (const auto& o : bad) {
    sctest::TestConfig c(o);
    EXPECT_THROW(MSegmentator(c.user(), c.system()), ConfigError) << o.begin()->first;
  }
  // The optional keys, through the detector that reads them.
  for (const auto& [key, values] : std::vector<std::pair<std::string, std::vector<const char*>>>{
           {"Segmentation/MinThresholdEnergy", {"-1", "2e30", "nan"}},
           {"Segmentation/MinEventGap", {"-1", "61", "nan"}},
           {"Segmentation/PreEmphasis", {"1", "-0.1", "nan"}}})
    for (const char* bad : values) EXPECT_THROW(SegHarness({{key, bad}}), ConfigError) << key << " " << bad;
  sctest::TestConfig c(sctest::Overrides{{"Segmentation/AdaptionTime", "0.06"}, {"Segmentation/TimeInit", "0.03"}});
  EXPECT_NO_THROW(MSegmentator(c.user(), c.system()));
}

// Built from written-down values, the segmentation matches the one read from
// the documents; values whose relations break are refused without XML too.
TEST(Limits, SettingsWithoutDocumentsGiveTheSameSegmentation) {
  sctest::TestConfig c;
  const SegmentationSettings read = readSegmentationSettings(c.user(), c.system());
  SegmentationSettings s = read;
  MSegmentator fromXml(c.user(), c.system()), fromValues(s);
  ASSERT_EQ(fromValues.getNBlock(), fromXml.getNBlock());
  // The same blocks give the same thresholds and events.
  std::vector<float> block(static_cast<size_t>(fromXml.getNBlock()));
  for (int i = 0; i < 200; ++i) {
    std::fill(block.begin(), block.end(), (i % 50 > 40 ? 0.5f : 0.01f) * (1.0f + 0.01f * static_cast<float>(i % 7)));
    fromXml.push(block.data());
    fromValues.push(block.data());
    ASSERT_EQ(fromValues.inspect().threshold, fromXml.inspect().threshold) << "block " << i;
  }
  EXPECT_EQ(fromValues.counts().released, fromXml.counts().released);
  EXPECT_GT(fromXml.counts().released, 0u);
  s.facMinEvent = 0.0f;  // an onset of no blocks
  EXPECT_THROW(MSegmentator{s}, std::invalid_argument);
  s = read;
  s.facVar = 1e12;  // beyond int
  EXPECT_THROW(MSegmentator{s}, std::invalid_argument);
  s = read;
  s.dispInterval = 0;
  EXPECT_THROW(MSegmentator{s}, std::invalid_argument);
}

// The device came back after a gap: an event cut short is finished with
// silence (one event, whole, so the ring's layout holds), the noise is
// measured afresh as at start-up, and block numbers go on.
TEST(Restart, FreshNoiseEstimateAfterAGapKeepsEventsWhole) {
  Settled h;
  h.blocks(3.0f, 7);  // an event of 10 blocks under way: 7 written
  ASSERT_TRUE(h.seg.inspect().inEvent());
  const int64_t number = h.seg.counts().blocks;
  h.detector.restartNoiseEstimate();
  auto cut = h.take();
  ASSERT_TRUE(cut);
  const int n = h.seg.getNBlock();
  EXPECT_EQ(cut->getAudioData()[0], 3.0f);
  EXPECT_EQ(cut->getAudioData()[6 * n], 3.0f);
  for (int i = 7 * n; i < 10 * n; ++i) ASSERT_EQ(cut->getAudioData()[i], 0.0f) << i;
  EXPECT_FALSE(h.take());
  EXPECT_TRUE(h.seg.inspect().initial);
  EXPECT_FALSE(h.seg.inspect().inEvent());
  EXPECT_EQ(h.seg.counts().blocks, number);
  // The new microphone's background is a hundred times louder than the old
  // threshold: measured afresh, so only the bursts above it are events.
  background(h, 1.0f, 25);
  EXPECT_FALSE(h.seg.inspect().initial);
  EXPECT_GT(h.seg.inspect().threshold, 1.0f);
  drain(h);
  EXPECT_EQ(bursts(h, 10.0f, 1.0f, 3), 3);
  EXPECT_EQ(h.seg.counts().blocks, number + 25 + 3 * 26);
}

// A restart outside an event writes nothing; one in an event that did not
// fit the ring (skipped) announces nothing either.
TEST(Restart, NothingWrittenOutsideAnEventOrForASkippedOne) {
  Settled h;
  h.detector.restartNoiseEstimate();
  EXPECT_EQ(h.announced(), 0);
  EXPECT_EQ(GetRingBufferReadAvailable(h.seg.getRingBuffer()), 0);
  settle(h);
  const int fit = eventsThatFit(h);
  events(h, fit);
  h.blocks(3.0f, 7);  // no room: followed through without writing
  ASSERT_TRUE(h.seg.inspect().inEvent());
  const int64_t held = GetRingBufferReadAvailable(h.seg.getRingBuffer());
  h.detector.restartNoiseEstimate();
  EXPECT_EQ(h.announced(), fit);
  EXPECT_EQ(GetRingBufferReadAvailable(h.seg.getRingBuffer()), held);
}

// A steady sound in digital zeros is held until silence tells it from a
// noise floor; a gap in the input is that silence.
TEST(Restart, AHeldEventIsAnnouncedByTheGap) {
  SegHarness h({{"Segmentation/UpdateThresh", "1"}});
  h.blocks(0.0f, 25);
  h.blocks(0.1f, 14);
  ASSERT_TRUE(h.seg.inspect().holding);
  ASSERT_EQ(h.announced(), 0);
  h.detector.restartNoiseEstimate();
  EXPECT_FALSE(h.seg.inspect().holding);
  EXPECT_EQ(h.announced(), 1);
  auto sound = h.take();
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->getFirstBlock(), 26);
  EXPECT_EQ(h.seg.counts().withdrawn, 0u);
}

// What the window's status line reads while the stream runs: blocks
// delivered, blocks the sound system flagged as overflowed, events the full
// event ring had no room for.
TEST(Callback, CountsWhatTheWindowTells) {
  SegHarness h;
  std::vector<float> b(static_cast<size_t>(h.seg.getNBlock()), 0.0f);
  b[0] = kNoise;
  for (int i = 0; i < 25; ++i)
    MDetector::recordCallback(b.data(), nullptr, 4, nullptr, i % 10 == 3 ? paInputOverflow : 0, &h.detector);
  EXPECT_EQ(h.ctx.callbacks.load(), 25u);
  EXPECT_EQ(h.ctx.inputOverflows.load(), 3u);
  events(h, eventsThatFit(h) + 2);
  EXPECT_EQ(h.ctx.skippedEvents.load(), 2u);
  EXPECT_EQ(h.ctx.skippedEvents.load(), h.seg.counts().skipped);
}
