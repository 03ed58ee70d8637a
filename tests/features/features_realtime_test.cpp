// Per event the extractor allocates the feature vector and nothing else.
#include "feature_fixture.h"
#include "tests/support/hooks.h"

#include <gtest/gtest.h>

using namespace classification;

namespace {

// Runs `events` events (the first as a warm-up) through an extractor of the
// listed features and expects one allocation for each of the others.
void expectOnlyTheVectorAllocated(const std::string& use, int events) {
  sctest::FeatureSetup s;
  s.use = use;
  const sctest::Extractor e(s);
  MFeatureExtractor& fe = *e.fe;
  const auto x = sctest::testEvent(5120, 44100, 800, 3000, 5, 2);
  std::vector<std::unique_ptr<MEvent>> list;
  for (int i = 0; i < events; ++i) list.push_back(std::make_unique<MEvent>(10, 512, i, x.data()));
  fe.processEvent(list[0].get());  // warm-up
  for (int i = 1; i < events; ++i) {
    sctest::HookProbe probe;
    fe.processEvent(list[i].get());
    EXPECT_EQ(probe.counts().allocations, 1) << use << " event " << i;
  }
}

}  // namespace

TEST(FeatureAllocations, OnlyTheFeatureVectorPerEvent) {
  expectOnlyTheVectorAllocated(sctest::FeatureSetup().use, 20);
}

TEST(FeatureAllocations, SpectralShapeAllocatesNothingPerEvent) {
  const std::string shape = R"(<F Name="MSpectralShape"/>)";
  expectOnlyTheVectorAllocated(shape, 5);
  expectOnlyTheVectorAllocated(sctest::FeatureSetup().use + shape, 5);
}

TEST(FeatureAllocations, FrameStatisticsAllocateNothingPerEvent) {
  const std::string stats = R"(<F Name="MFrameStats"/>)";
  expectOnlyTheVectorAllocated(stats, 5);
  expectOnlyTheVectorAllocated(sctest::FeatureSetup().use + R"(<F Name="MSpectralShape"/>)" + stats, 5);
}
