// Drives a detector block by block through the real callback (as the offline
// tools do) and collects the events it announces.
#pragma once

#include "segmentation/detector.h"
#include "tests/support/testconfig.h"

#include <memory>
#include <vector>

namespace sctest {

class SegHarness {
 public:
  SegHarness() : SegHarness(Overrides{}) {}
  SegHarness(std::initializer_list<Overrides::value_type> overrides)
      : SegHarness(Overrides(overrides)) {}
  explicit SegHarness(const Overrides& overrides)
      : config(overrides), detector(config.user(), config.system()), seg(detector.segmentation()),
        ctx(detector.callbackContext()) {}
  // One block whose power is a * a (first sample a, the rest 0).
  void block(float a) {
    std::vector<float> b(static_cast<size_t>(seg.getNBlock()), 0.0f);
    b[0] = a;
    raw(b.data());
  }
  void blocks(float a, int n) {
    for (int i = 0; i < n; ++i) block(a);
  }
  void raw(const float* b) { detector.feed(b); }
  int announced() const { return detector.events().pending(); }
  std::unique_ptr<classification::MEvent> take() { return detector.next(0); }

  TestConfig config;
  classification::MDetector detector;
  classification::MSegmentator& seg;
  classification::CallbackContext& ctx;
};

}  // namespace sctest
