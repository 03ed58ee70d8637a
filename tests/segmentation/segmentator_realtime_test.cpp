// The callback path must not allocate or lock: count both while many blocks,
// with onsets, events, noise updates and changes of background (estimates
// made afresh, silence measured again), with and without the pre-emphasis
// and the least gap between events, the step from digital zeros to a
// background taken back, go through the detector's callback (the display
// reduction, the segmentation and the announcement of events), and through
// the switch that hands the stream from detector to detector.
#include "seg_harness.h"
#include "segmentation/detector_switch.h"
#include "tests/support/hooks.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using sctest::HookProbe;

TEST(RealTime, CallbackNeitherAllocatesNorLocks) {
  std::vector<std::vector<float>> blocks;
  for (int i = 0; i < 3000; ++i) {
    std::vector<float> b(4);
    const bool loud = (i % 97) > 80;
    // Silence first, then a background that steps up and down again.
    const float background = i < 100 ? 0.0f : (i >= 1500 && i < 2200 ? 0.6f : 0.1f);
    for (int k = 0; k < 4; ++k)
      b[k] = (loud ? 2.0f : background) * static_cast<float>(std::sin(0.37 * (4 * i + k)) + 1.1);
    blocks.push_back(b);
  }
  // Muted, then a steady background: the step's event is held back and
  // taken back (on a detector of its own, whose event ring has room).
  std::vector<std::vector<float>> step;
  for (int i = 0; i < 300; ++i) {
    const float a = i < 150 ? 0.0f : 0.2f;
    step.push_back({a, -a, a, -a});
  }
  for (const char* preEmphasis : {"0", "0.97"}) {
    sctest::SegHarness h({{"Segmentation/UpdateThresh", "1"},
                          {"Segmentation/PreEmphasis", preEmphasis},
                          {"Segmentation/MinEventGap", preEmphasis[1] ? "0.3" : "0"}});
    sctest::SegHarness s({{"Segmentation/UpdateThresh", "1"}, {"Segmentation/PreEmphasis", preEmphasis}});
    sctest::HookCounts counts;
    {
      HookProbe probe;
      for (const auto& b : blocks)
        classification::MDetector::recordCallback(b.data(), nullptr, 4, nullptr, 0, &h.detector);
      for (const auto& b : step)
        classification::MDetector::recordCallback(b.data(), nullptr, 4, nullptr, 0, &s.detector);
      counts = probe.counts();
    }
    EXPECT_GT(h.seg.counts().released + h.seg.counts().skipped, 20u) << preEmphasis;
    EXPECT_EQ(static_cast<uint64_t>(h.announced()), h.seg.counts().released) << preEmphasis;
    EXPECT_GT(GetRingBufferReadAvailable(h.detector.displayRing()), 0) << preEmphasis;
    EXPECT_GT(h.seg.counts().freshEstimates, 0u) << preEmphasis;
    EXPECT_GT(h.seg.counts().silentRestarts, 0u) << preEmphasis;
    EXPECT_GT(s.seg.counts().withdrawn, 0u) << preEmphasis;  // the step out of the zeros
    EXPECT_EQ(counts.allocations, 0) << preEmphasis;
    EXPECT_EQ(counts.locks, 0) << preEmphasis;
  }
  // The same through the switch that hands the stream from detector to
  // detector, with a hand-over asked for whenever the last is done.
  {
    sctest::SegHarness x({{"Segmentation/UpdateThresh", "1"}}), y({{"Segmentation/UpdateThresh", "1"}});
    classification::MDetectorSwitch target(&x.detector);
    int switches = 0;
    sctest::HookCounts counts;
    {
      HookProbe probe;
      for (const auto& b : blocks) {
        if (target.handedOver()) {
          target.handTo(target.current() == &x.detector ? &y.detector : &x.detector);
          ++switches;
        }
        classification::MDetectorSwitch::recordCallback(b.data(), nullptr, 4, nullptr, 0, &target);
      }
      counts = probe.counts();
    }
    EXPECT_GT(switches, 100);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
  }
  // The probe itself works: an allocation while armed is seen.
  {
    HookProbe probe;
    auto* p = new std::vector<int>(10);
    delete p;
    EXPECT_GE(probe.counts().allocations, 1);
  }
  if (sctest::libcHooksActive()) {
    HookProbe probe;
    QMutex m;
    m.lock();
    m.unlock();
    std::mutex sm;
    sm.lock();
    sm.unlock();
    EXPECT_GE(probe.counts().locks, 1);
  }
}
