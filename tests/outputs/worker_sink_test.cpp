// The worker hands every classified event to the outputs as a copied record
// and is never held up by them.
#include "outputs/outputs.h"
#include "processing/event_manager.h"
#include "segmentation/event_channel.h"
#include "tests/support/events.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace classification;
using namespace std::chrono_literals;

namespace {

using sctest::EventRing;
using sctest::takeEvents;

struct Collect : EventSink {
  explicit Collect(bool samples) : samples(samples) {}
  void publish(ClassifiedRecord r) override {
    std::lock_guard<std::mutex> lock(m);
    records.push_back(std::move(r));
  }
  bool wantsSamples() const override { return samples; }
  bool samples;
  std::mutex m;
  std::vector<ClassifiedRecord> records;
};

// Holds the output thread until opened.
struct Stall : MOutput {
  std::atomic<bool> open{false};
  std::atomic<int> seen{0};
  void handle(const ClassifiedRecord&, bool) override {
    while (!open.load()) std::this_thread::sleep_for(1ms);
    ++seen;
  }
};

}  // namespace

TEST(WorkerSink, EveryEventGoesOutAsACopyWithLabelScoreValuesAndOnset) {
  for (bool samples : {false, true}) {
    sctest::TestConfig config;
    EventRing ring;
    MEventManager m(config.system(), &ring.channel, 100);
    Collect sink(samples);
    m.setSink(&sink);
    m.start();
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(ring.write(3));
    ASSERT_TRUE(ring.write(4));
    ring.channel.announce(2);
    auto events = takeEvents(m.getClassifiedQueue(), 2);
    m.stop();
    m.join();
    ASSERT_EQ(events.size(), 2u);
    // Handed on before the event reaches the display, in the same order.
    ASSERT_EQ(sink.records.size(), 2u);
    const size_t n = static_cast<size_t>(m.stage().numClasses());
    for (size_t i = 0; i < 2; ++i) {
      const ClassifiedRecord& r = sink.records[i];
      const ClassifiedRecord& e = events[i];
      EXPECT_EQ(r.classId, e.classId);
      EXPECT_EQ(r.score, e.score);
      EXPECT_EQ(r.firstBlock, static_cast<int64_t>(3 + i));
      EXPECT_GE(r.score, 0.f);
      EXPECT_LE(r.score, 1.f);
      EXPECT_EQ(r.df.size(), n);
      EXPECT_EQ(r.df, e.df);
      EXPECT_DOUBLE_EQ(r.duration, 0.4);
      EXPECT_EQ(r.sampleRate, 100);
      // Complete when read: the onset lies one event length before that.
      EXPECT_GE(r.onsetTime, before - 400ms - 5ms);
      EXPECT_LE(r.onsetTime, std::chrono::system_clock::now() - 400ms);
      EXPECT_GE(r.onset, 0.0);
      if (samples) {
        ASSERT_EQ(r.samples.size(), static_cast<size_t>(EventRing::kSamples));
        EXPECT_EQ(r.samples, e.samples);
      } else {
        EXPECT_TRUE(r.samples.empty());
      }
    }
  }
}

TEST(WorkerSink, AStalledOutputNeitherHoldsUpTheWorkerNorGrowsWithoutBound) {
  sctest::TestConfig config;
  EventRing ring;
  MEventManager m(config.system(), &ring.channel, 100);
  OutputSettings settings;
  MOutputs outputs(settings, 8);
  auto stall = std::make_unique<Stall>();
  Stall* s = stall.get();
  outputs.add(std::move(stall));
  outputs.start();
  m.setSink(&outputs);
  m.start();
  constexpr int kEvents = 200;
  std::thread producer([&] { ring.produce(kEvents); });
  auto events = takeEvents(m.getClassifiedQueue(), kEvents);
  producer.join();
  EXPECT_EQ(events.size(), static_cast<size_t>(kEvents));  // all reached the display
  // At most the queue's capacity waits, and one is held; the rest were counted.
  EXPECT_GE(outputs.droppedRecords(), static_cast<uint64_t>(kEvents - 9));
  s->open = true;
  m.stop();
  m.join();
  outputs.stop();
  EXPECT_EQ(static_cast<uint64_t>(s->seen.load()) + outputs.droppedRecords(), static_cast<uint64_t>(kEvents));
}
