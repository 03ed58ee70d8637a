// The detector as the front ends use it: events taken through next(),
// waiting or not, from one detector among several, with or without a
// display ring.
#include "seg_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace classification;
using sctest::SegHarness;

namespace {
// Test configuration: NBlock 4, TimeInit 25 blocks, onset 5 blocks, NEvent 10.
void settle(SegHarness& h) { h.blocks(0.1f, 25); }
// One sound: six loud blocks and enough quiet ones to complete the event.
void sound(SegHarness& h, float a) {
  h.blocks(a, 6);
  h.blocks(0.1f, 10);
}
}  // namespace

TEST(Detector, EachDetectorHandsOverOnlyItsOwnEvents) {
  SegHarness a, b;
  settle(a);
  settle(b);
  sound(a, 3.0f);
  sound(a, 4.0f);
  EXPECT_EQ(a.announced(), 2);
  EXPECT_EQ(b.announced(), 0);
  EXPECT_EQ(b.take(), nullptr);
  sound(b, 5.0f);
  // Each event carries its own detector's samples (it starts with the first
  // loud block), in detection order.
  auto first = a.take(), second = a.take(), other = b.take();
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(first->getAudioData()[0], 3.0f);
  EXPECT_EQ(second->getFirstBlock(), first->getFirstBlock() + 16);
  EXPECT_EQ(other->getFirstBlock(), first->getFirstBlock());
  EXPECT_EQ(a.take(), nullptr);
  EXPECT_EQ(b.take(), nullptr);
  EXPECT_EQ(GetRingBufferReadAvailable(a.seg.getRingBuffer()), 0);
}

TEST(Detector, ManyDetectorsOnThreadsAtOnceEachCountTheirOwn) {
  // Detectors fed on four threads, each taking its events as they come,
  // while a fifth waits: nobody steals from anybody.
  constexpr int kThreads = 4, kSounds = 40;
  std::atomic<int> wrong{0};
  SegHarness idle;
  std::vector<std::unique_ptr<SegHarness>> harnesses;  // documents made here, fed there
  for (int t = 0; t < kThreads; ++t) harnesses.push_back(std::make_unique<SegHarness>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      SegHarness& h = *harnesses[static_cast<size_t>(t)];
      settle(h);
      int taken = 0;
      for (int k = 0; k < kSounds; ++k) {
        sound(h, 2.0f + t);
        while (auto e = h.take()) taken += e->getAudioData()[0] == 2.0f + t;
      }
      if (taken != kSounds) wrong.fetch_add(1);
    });
  EXPECT_EQ(idle.detector.next(200), nullptr);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Detector, NextWaitsForAnEventOrAWakeUp) {
  SegHarness h;
  settle(h);
  // A reader waiting without limit gets the event completed on another thread.
  std::unique_ptr<MEvent> got;
  std::thread reader([&] { got = h.detector.next(MDetector::kForever); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sound(h, 3.0f);
  reader.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->getSizeofAudio(), 10 * 4);

  // A wake-up ends a waiting next() without an event and without reading
  // the ring; the event announced afterwards is still whole.
  std::unique_ptr<MEvent> woken = std::make_unique<MEvent>(1, 1, 0, &got->getAudioData()[0]);
  std::thread sleeper([&] { woken = h.detector.next(MDetector::kForever); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  h.detector.wake();
  sleeper.join();
  EXPECT_EQ(woken, nullptr);
  sound(h, 4.0f);
  auto e = h.detector.next(1000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getAudioData()[0], 4.0f);
  EXPECT_EQ(h.announced(), 0);
  // A limited wait with nothing to come returns empty.
  EXPECT_EQ(h.detector.next(30), nullptr);
}

TEST(Detector, DisplayRingOnlyWhereSomethingDraws) {
  sctest::TestConfig config(sctest::Overrides{{"GraphicalUserInterface/M", "2"}});
  MDetector shown(config.user(), config.system());
  // Values written down instead of read: no decimation, no display.
  DetectorSettings noDisplay = readDetectorSettings(config.user(), config.system());
  EXPECT_EQ(noDisplay.displayDecimation, 2);
  noDisplay.displayDecimation = 0;
  MDetector files(noDisplay);
  EXPECT_EQ(files.displayRing(), nullptr);
  ASSERT_NE(shown.displayRing(), nullptr);
  const float block[4] = {0.5f, -0.25f, 0.0f, 1.0f};
  shown.feed(block);
  files.feed(block);
  // NBlock / M min/max pairs per block, in the order they occur.
  ASSERT_EQ(GetRingBufferReadAvailable(shown.displayRing()), 4);
  double pairs[4];
  ReadRingBuffer(shown.displayRing(), pairs, 4);
  EXPECT_EQ(pairs[0], 0.5);
  EXPECT_EQ(pairs[1], -0.25);
  EXPECT_EQ(pairs[2], 0.0);
  EXPECT_EQ(pairs[3], 1.0);
  // Both segmented the block alike.
  EXPECT_EQ(files.segmentation().counts().blocks, 1);
  EXPECT_EQ(shown.segmentation().counts().blocks, files.segmentation().counts().blocks);
}

TEST(Detector, DecimationThatDoesNotDivideTheBlockIsRefused) {
  sctest::TestConfig config(sctest::Overrides{{"GraphicalUserInterface/M", "3"}});
  EXPECT_THROW(MDetector(config.user(), config.system()), ConfigError);
  // Without a display the decimation is never used.
  EXPECT_NO_THROW(MDetector(config.user(), config.system(), MDetector::Display::None));
  // Written down without a document, the same value is a programming error.
  DetectorSettings s = readDetectorSettings(config.user(), config.system(), MDetector::Display::None);
  s.displayDecimation = 3;
  EXPECT_THROW(MDetector{s}, std::invalid_argument);
}

// A detector rebuilt on the same input takes over the settled background
// and detects from its first block; one that measures otherwise, or a
// source without an estimate yet, leaves it measuring as at start-up.
TEST(Detector, ARebuiltDetectorGoesOnFromTheSettledBackground) {
  SegHarness old;
  settle(old);
  sound(old, 3.0f);
  ASSERT_EQ(old.announced(), 1);

  SegHarness fresh, rebuilt;
  ASSERT_TRUE(rebuilt.detector.adoptBackground(old.detector));
  EXPECT_FALSE(rebuilt.seg.inspect().initial);
  sound(fresh, 3.0f);
  sound(rebuilt, 3.0f);
  EXPECT_EQ(fresh.announced(), 0);  // still measuring its background
  ASSERT_EQ(rebuilt.announced(), 1);
  // The same sound cut the same way as by the detector that never stopped.
  sound(old, 3.0f);
  ASSERT_EQ(old.announced(), 2);
  old.take();
  const auto a = old.take(), b = rebuilt.take();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::vector<float>(a->getAudioData(), a->getAudioData() + 40),
            std::vector<float>(b->getAudioData(), b->getAudioData() + 40));

  SegHarness other({{"Segmentation/FacVar", "5"}}), early;
  EXPECT_FALSE(other.detector.adoptBackground(old.detector));
  EXPECT_TRUE(other.seg.inspect().initial);
  EXPECT_FALSE(early.detector.adoptBackground(fresh.detector));  // fresh has no estimate yet
  EXPECT_TRUE(early.seg.inspect().initial);
}

// An event is cut at its fixed length, but it says where its sound fell back
// below the threshold, and it is handed over only once that is known.
TEST(Detector, AnEventEndsWhereItsSoundFallsBackBelowTheThreshold) {
  SegHarness h;
  settle(h);
  // Shorter than the event: handed over when the event is complete.
  h.blocks(3.0f, 6);
  h.blocks(0.1f, 3);
  EXPECT_EQ(h.announced(), 0);
  h.blocks(0.1f, 1);
  auto shortSound = h.take();
  ASSERT_NE(shortSound, nullptr);
  EXPECT_EQ(shortSound->getSoundBlocks(), 6);
  EXPECT_EQ(shortSound->getSizeofAudio(), 10 * 4);  // the features still see the whole event

  // Longer: held back past the event's length until the sound falls.
  h.blocks(0.1f, 20);
  h.blocks(3.0f, 30);
  EXPECT_EQ(h.announced(), 0);
  h.block(0.1f);
  auto longSound = h.take();
  ASSERT_NE(longSound, nullptr);
  EXPECT_EQ(longSound->getSoundBlocks(), 30);
  EXPECT_EQ(longSound->getAudioData()[0], 3.0f);
  EXPECT_EQ(longSound->getSizeofAudio(), 10 * 4);

  // A sound that does not end is followed at most so far (4 s of 25 blocks
  // a second here) and handed over then, while it goes on.
  h.blocks(0.1f, 20);
  const int cap = h.seg.maxSoundBlocks();
  EXPECT_EQ(cap, 100);
  h.blocks(3.0f, cap - 1);
  EXPECT_EQ(h.announced(), 0);
  h.block(3.0f);
  auto endless = h.take();
  ASSERT_NE(endless, nullptr);
  EXPECT_EQ(endless->getSoundBlocks(), cap);
  h.blocks(3.0f, 50);
  EXPECT_EQ(h.announced(), 0);  // the same sound gives no second event
}

TEST(Detector, ASoundStillGoingEndsWithTheStreamOrTheGap) {
  for (const bool gap : {false, true}) {
    SegHarness h;
    settle(h);
    h.blocks(3.0f, 20);
    EXPECT_EQ(h.announced(), 0);
    if (gap)
      h.detector.restartNoiseEstimate();
    else
      h.detector.finishStream();
    auto e = h.take();
    ASSERT_NE(e, nullptr) << gap;
    EXPECT_EQ(e->getSoundBlocks(), 20);
    // An event the stream cut short is not there to end.
    h.blocks(0.1f, 30);
    h.blocks(3.0f, 8);
    h.detector.finishStream();
    EXPECT_EQ(h.announced(), 0);
  }
}
