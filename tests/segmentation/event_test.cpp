/*
 * Checks three segmentation pieces on their own: an MEvent built from a ring holding a first-block
 * header followed by its samples, MQueue handing back pointers in push order without deleting
 * them, and, in diagnostic builds, the line an event channel prints when an event is taken.
 */
#include "segmentation/event.h"
#include "segmentation/event_channel.h"
#include "segmentation/queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace classification;

TEST(MEvent, ReadsHeaderAndSamplesFromTheRing) {
  std::vector<float> storage(64);
  RingBuffer rb;
  InitializeRingBuffer(&rb, 4, 64, storage.data());
  // Block numbers beyond a float's whole numbers (2^24) stay exact.
  const int64_t far = (int64_t{1} << 40) + 12345;
  for (int64_t first : {int64_t{7}, far}) {
    writeFirstBlock(&rb, first);
    std::vector<float> samples;
    // Sample i of the event starting at block first is 100*(first%1000)+i, so for block 7 the
    // eighth sample is 700+7 = 707, the value checked below.
    for (int i = 0; i < 2 * 4; ++i) samples.push_back(static_cast<float>(first % 1000) * 100 + i);
    WriteRingBuffer_fe(&rb, samples.data(), static_cast<int64_t>(samples.size()));
  }
  // Constructed in this order, a takes the first header and samples written and b the second.
  MEvent a(2, 4, &rb), b(2, 4, &rb);
  EXPECT_EQ(a.getFirstBlock(), 7);
  EXPECT_EQ(b.getFirstBlock(), far);
  EXPECT_EQ(a.getSizeofAudio(), 8);
  EXPECT_EQ(a.getAudioData()[7], 707.0f);
  EXPECT_EQ(b.getAudioData()[0], static_cast<float>(far % 1000) * 100);
  // Each event took its header and all eight samples, leaving the ring empty.
  EXPECT_EQ(GetRingBufferReadAvailable(&rb), 0);
  // Without an open-set decision every event is known.
  EXPECT_TRUE(a.isKnown());
  EXPECT_TRUE(std::isnan(a.getMargin()));
  a.setFeatures(new float[3]);  // freed by the event (checked under ASan)
}

TEST(MQueue, KeepsOrderAndDoesNotOwn) {
  MQueue<MEvent*> queue;
  EXPECT_TRUE(queue.empty());
  std::vector<float> samples(4, 0.0f);
  std::vector<MEvent*> events;
  for (int i = 0; i < 5; ++i) {
    events.push_back(new MEvent(1, 4, i, samples.data()));
    queue.push(events.back());
  }
  MEvent* e = nullptr;
  // The queue owns nothing, so each popped event is deleted here.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(queue.tryPop(e));
    EXPECT_EQ(e->getFirstBlock(), i);
    delete e;
  }
  EXPECT_FALSE(queue.tryPop(e));
}

#ifdef SC_DIAGNOSTICS
TEST(MEventChannel, DiagnosticLineCarriesTheDisplaysStartBlock) {
  std::vector<float> storage(16);
  RingBuffer rb;
  InitializeRingBuffer(&rb, 4, 16, storage.data());
  MEventChannel channel(&rb, 1, 2, 100);
  writeFirstBlock(&rb, 212);
  const float samples[] = {1, 2};
  WriteRingBuffer_fe(&rb, samples, 2);
  channel.announce();
  testing::internal::CaptureStdout();
  EXPECT_NE(channel.next(0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "12\n");
}
#endif
