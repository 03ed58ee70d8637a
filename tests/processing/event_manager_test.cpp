#include "processing/event_manager.h"
#include "tests/support/config_error.h"
#include "tests/support/events.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace classification;
using namespace std::chrono_literals;

namespace {

using sctest::EventRing;
using sctest::takeEvents;

// Records how much was left in the ring whenever an event is processed.
class RecordingManager : public MEventManager {
 public:
  using MEventManager::MEventManager;
  std::optional<ClassifiedRecord> process(MEvent& event) override {
    leftInRing.push_back(GetRingBufferReadAvailable(ring));
    std::this_thread::sleep_for(5ms);
    return MEventManager::process(event);
  }
  RingBuffer* ring = nullptr;
  std::vector<int64_t> leftInRing;
};

}  // namespace

TEST(EventManager, EventsAnnouncedTogetherAreReadBeforeTheSecondIsProcessed) {
  sctest::TestConfig config;
  EventRing ring(256);
  RecordingManager m(config.system(), &ring.channel, 100);
  m.ring = &ring.rb;
  m.start();
  ASSERT_TRUE(ring.write(11));
  ASSERT_TRUE(ring.write(12));
  ring.channel.announce(2);
  auto events = takeEvents(m.getClassifiedQueue(), 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].firstBlock, 11);
  EXPECT_EQ(events[1].firstBlock, 12);
  ASSERT_EQ(m.leftInRing.size(), 2u);
  EXPECT_EQ(m.leftInRing[1], 0);
  for (const auto& e : events) {
    EXPECT_FALSE(e.features.empty());
    EXPECT_FALSE(e.df.empty());
    EXPECT_EQ(e.samples.size(), static_cast<size_t>(EventRing::kSamples));
  }
  m.stop();
  m.join();
}

TEST(EventManager, BurstArrivesCompleteAndInOrder) {
  sctest::TestConfig config;
  EventRing ring(128);  // room for three events
  MEventManager m(config.system(), &ring.channel, 100);
  m.start();
  constexpr int kEvents = 600;
  std::thread producer([&] { ring.produce(kEvents); });
  auto events = takeEvents(m.getClassifiedQueue(), kEvents);
  producer.join();
  ASSERT_EQ(events.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(events[i].firstBlock, i);
    const int last = EventRing::kSamples - 1;
    EXPECT_EQ(events[i].samples[last], EventRing::sample(i, last));
  }
  m.stop();
  m.join();
}

TEST(EventManager, StopWakesAWaitingWorkerAndIdleCostsNothing) {
  sctest::TestConfig config;
  EventRing ring(128);
  for (int round = 0; round < 5; ++round) {
    MEventManager m(config.system(), &ring.channel, 100);
    m.start();
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    std::this_thread::sleep_for(round == 0 ? 300ms : 20ms);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    if (round == 0) {
      const double cpu = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9;
      EXPECT_LT(cpu, 0.1) << "the idle worker should block, not spin";
    }
    m.stop();
    EXPECT_TRUE(m.join(1000));
    EXPECT_EQ(GetRingBufferReadAvailable(&ring.rb), 0);
  }
  // No permit is left behind for the next reader.
  EXPECT_EQ(ring.channel.pending(), 0);
}

TEST(EventManager, EventsStillQueuedAreFreedWithTheManager) {
  sctest::TestConfig config;
  EventRing ring(256);
  {
    MEventManager m(config.system(), &ring.channel, 100);
    m.start();
    ring.write(1);
    ring.write(2);
    ring.channel.announce(2);
    while (m.getClassifiedQueue()->empty()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    m.stop();
    m.join();
  }  // the records left in the queue go with the manager
  EXPECT_EQ(ring.channel.pending(), 0);
}

TEST(EventManager, ModelLargerThanTheFeatureVectorIsRejected) {
  const std::string model =
      "<NumClasses Value=\"1\"/><UseClassifier Type=\"MLinSVM\"/><Normalization><mu>0 0 0 0 0</mu>"
      "<invStd>1 1 1 1 1</invStd></Normalization><DiscriminantFunction><C ClassId=\"0\"><b Value=\"0\"/>"
      "<w Elements=\"5\">1 1 1 1 1</w></C></DiscriminantFunction>";
  sctest::TestConfig config({}, "", model);
  EventRing ring(128);
  const ConfigError e = sctest::errorFrom([&] { MEventManager m(config.system(), &ring.channel, 100); });
  EXPECT_NE(std::string(e.what()).find("uses 5 features but the feature extractor produces 4"), std::string::npos)
      << e.what();
  EXPECT_EQ(e.element(), "Classifier/DiscriminantFunction/C/w");
}

namespace {
// Holds the first event up for a while, as a stalled worker would.
class StallingManager : public MEventManager {
 public:
  using MEventManager::MEventManager;
  std::optional<ClassifiedRecord> process(MEvent& event) override {
    if (first) std::this_thread::sleep_for(300ms);
    first = false;
    return MEventManager::process(event);
  }
  bool first = true;
};

double secondsBetween(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}
}  // namespace

// Records carry the time their audio was captured (block position on the
// capture clock), not the time the worker got to them; the clock is set
// again only when blocks and wall clock part.
TEST(EventManager, EventTimesComeFromTheirBlocksWhateverTheWorkerDelay) {
  sctest::TestConfig config;  // NBlock 4; at 100 Hz a block is 40 ms
  EventRing ring(256);
  StallingManager m(config.system(), &ring.channel, 100);
  const auto t0 = std::chrono::system_clock::now() - 10s;
  m.anchorAudioTime(0, t0);
  m.start();
  ASSERT_TRUE(ring.write(11));
  ring.channel.announce();
  ASSERT_TRUE(ring.write(36));
  ring.channel.announce();
  // The capture runs on in step: no new anchor.
  m.syncAudioTime(250, t0 + 10s + 5ms);
  auto events = takeEvents(m.getClassifiedQueue(), 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NEAR(secondsBetween(t0, events[0].onsetTime), 0.4, 1e-6);
  EXPECT_NEAR(secondsBetween(t0, events[1].onsetTime), 1.4, 1e-6);

  // Ten seconds without blocks (the stream stopped): the next block is timed
  // from now.
  m.syncAudioTime(250, t0 + 20s);
  ASSERT_TRUE(ring.write(251));
  ring.channel.announce();
  events = takeEvents(m.getClassifiedQueue(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NEAR(secondsBetween(t0, events[0].onsetTime), 20.0, 1e-6);
  m.stop();
  m.join();
}
