// The capture stream handed from detector to detector while it runs: the
// events are those of one detector that had the whole stream, whenever the
// hand-overs come, and the callback thread and the one that hands over
// share nothing but the switch.
#include "seg_harness.h"
#include "segmentation/detector_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace classification;

namespace {

// NBlock 4, Fs 100: 25 blocks a second. One block that begins with a (and
// ends with something for the pre-emphasis to carry over).
using Block = std::vector<float>;
Block blockOf(float a) { return {a, 0.0f, 0.0f, -0.5f * a}; }

// A stream that visits what the segmentation keeps from block to block:
// digital zeros and a floor stepping in after them, a background that steps
// up and down, sounds close together (within a least event gap) and apart,
// sounds longer than an event, and a sound during the first measurement.
std::vector<Block> eventfulStream() {
  std::vector<Block> s;
  auto add = [&s](float a, int n) {
    for (int i = 0; i < n; ++i) s.push_back(blockOf(a));
  };
  add(3.0f, 4);  // loud before any estimate
  add(0.1f, 40);
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 24);  // 0..255
  };
  for (int k = 0; k < 120; ++k) {
    const float floor = k < 40 ? 0.1f : k < 60 ? 0.3f : k < 70 ? 0.0f : 0.1f;
    add(2.0f + 0.01f * static_cast<float>(k), 2 + next() % 14);
    add(floor, 3 + next() % 30);
  }
  add(0.1f, 40);
  return s;
}

struct Found {
  int64_t firstBlock;  // in the whole stream, its first block being 1
  float firstSample;
  bool operator==(const Found& o) const { return firstBlock == o.firstBlock && firstSample == o.firstSample; }
};

void takeAll(MDetector& d, int64_t offset, std::vector<Found>& into) {
  while (auto e = d.next(0)) into.push_back({offset + e->getFirstBlock(), e->getAudioData()[0]});
}

const sctest::Overrides kSettings[] = {
    {},
    {{"Segmentation/UpdateThresh", "1"}, {"Segmentation/PreEmphasis", "0.97"}, {"Segmentation/MinEventGap", "0.8"},
     {"Segmentation/MinThresholdEnergy", "1e-6"}},
};

}  // namespace

// The same events, block for block, as without hand-overs, with a new
// detector asked for after every single block: each switch waits for a
// pause, and the new detector goes on from where the old one stood (the
// background, a gap still running, the step from zeros).
TEST(DetectorSwitch, HandOversAtEveryPauseChangeNoEvent) {
  const std::vector<Block> stream = eventfulStream();
  for (const sctest::Overrides& settings : kSettings) {
    sctest::TestConfig config(settings);
    std::vector<Found> alone, handed;
    {
      MDetector d(config.user(), config.system());
      for (const Block& b : stream) {
        d.feed(b.data());
        takeAll(d, 0, alone);
      }
    }
    std::vector<std::unique_ptr<MDetector>> detectors;
    detectors.push_back(std::make_unique<MDetector>(config.user(), config.system()));
    MDetectorSwitch target(detectors.back().get());
    int64_t offset = 0;  // blocks before the current detector's first
    int switches = 0, heldBack = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
      if (target.handedOver()) {
        detectors.push_back(std::make_unique<MDetector>(config.user(), config.system()));
        target.handTo(detectors.back().get());
      }
      MDetector* before = target.current();
      MDetectorSwitch::recordCallback(stream[i].data(), nullptr, 4, nullptr, 0, &target);
      if (target.current() != before) {
        takeAll(*before, offset, handed);  // announced before it was left
        offset = static_cast<int64_t>(i);
        ++switches;
      } else if (!target.handedOver()) {
        ++heldBack;
      }
      takeAll(*target.current(), offset, handed);
    }
    ASSERT_GT(alone.size(), 80u);
    EXPECT_EQ(handed, alone);
    EXPECT_GT(switches, 1000);
    EXPECT_GT(heldBack, 500);  // many requests came during a sound and waited
  }
}

// A sound under way when the stream has to be closed for the switch: the
// new detector takes the background only, the old one's event stays with it.
TEST(DetectorSwitch, SwitchingWithoutTheCallbackTakesTheBackgroundOnly) {
  sctest::SegHarness a, b;
  MDetectorSwitch target(&a.detector);
  auto feed = [&target](float v, int n) {
    const Block blk = blockOf(v);
    for (int i = 0; i < n; ++i) MDetectorSwitch::recordCallback(blk.data(), nullptr, 4, nullptr, 0, &target);
  };
  feed(0.1f, 30);
  feed(3.0f, 6);
  target.handTo(&b.detector);
  feed(3.0f, 1);
  EXPECT_FALSE(target.handedOver());  // still within the sound
  target.switchNow();
  ASSERT_TRUE(target.handedOver());
  EXPECT_FALSE(b.seg.inspect().initial);
  feed(0.1f, 15);
  EXPECT_EQ(a.seg.counts().blocks, 37);
  EXPECT_EQ(a.announced(), 0);  // cut: what the reload tells
  EXPECT_EQ(b.announced(), 0);  // the rest of a's sound is no new event
  feed(4.0f, 6);
  feed(0.1f, 12);
  EXPECT_EQ(b.announced(), 1);
}

// The audio thread feeds a stream of sounds through the callback while
// another thread hands it on to the next detector as soon as the last
// hand-over is done (a storm of reloads), and a third reads the events:
// every sound is found once.
TEST(DetectorSwitch, EverySoundOnceWhileAnotherThreadHandsOver) {
  constexpr int kSounds = 300;
  sctest::TestConfig config(sctest::Overrides{{"Segmentation/UpdateThresh", "1"}});
  std::vector<Block> stream;
  for (int i = 0; i < 30; ++i) stream.push_back(blockOf(0.1f));
  for (int k = 0; k < kSounds; ++k) {
    for (int i = 0; i < 5 + k % 7; ++i) stream.push_back(blockOf(2.0f + 0.01f * static_cast<float>(k)));
    for (int i = 0; i < 12 + k % 5; ++i) stream.push_back(blockOf(0.1f));
  }
  // Built beforehand, so that the reader can follow them in order.
  constexpr size_t kDetectors = 1500;
  std::vector<std::unique_ptr<MDetector>> detectors;
  for (size_t i = 0; i < kDetectors; ++i)
    detectors.push_back(std::make_unique<MDetector>(config.user(), config.system()));
  MDetectorSwitch target(detectors[0].get());
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (const Block& b : stream) {
      // A reader starved on a busy machine would fill the event ring: that
      // loss is told by its own counter and not what is tested here.
      while (target.current()->events().pending() >= 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
      MDetectorSwitch::recordCallback(b.data(), nullptr, 4, nullptr, 0, &target);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    done.store(true, std::memory_order_release);
  });
  // The reader (a worker) follows the switch: once a detector is left,
  // what it announced is all there.
  std::vector<int> seen(kSounds, 0);
  int strays = 0;
  std::thread reader([&] {
    auto collect = [&](MDetector& d) {
      while (auto e = d.next(0)) {
        const long k = std::lround((e->getAudioData()[0] - 2.0f) / 0.01f);
        if (k >= 0 && k < kSounds) ++seen[static_cast<size_t>(k)];
        else ++strays;
      }
    };
    size_t mine = 0;
    for (bool last = false; !last;) {
      last = done.load(std::memory_order_acquire);
      const MDetector* now = target.current();
      for (; detectors[mine].get() != now; ++mine) collect(*detectors[mine]);
      collect(*detectors[mine]);
      std::this_thread::yield();
    }
  });
  size_t handOvers = 0;
  while (!done.load(std::memory_order_acquire) && handOvers + 1 < kDetectors) {
    target.handTo(detectors[++handOvers].get());
    while (!target.handedOver() && !done.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  audio.join();
  target.switchNow();  // a last request the stream's end left open
  reader.join();
  uint64_t skipped = 0;
  for (const auto& d : detectors) skipped += d->segmentation().counts().skipped;
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(strays, 0);
  for (int k = 0; k < kSounds; ++k) EXPECT_EQ(seen[static_cast<size_t>(k)], 1) << "sound " << k;
  // How many hand-overs fit depends on the scheduler (a loaded machine, or
  // wine, gives far fewer than the ~300 pauses allow); enough to mean a storm.
  EXPECT_GT(handOvers, 10u);
}
