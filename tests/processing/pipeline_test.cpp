// The whole live path from documents: built, started, fed, swapped for a
// new one as a reload does, and refused as a whole when a document is wrong.
#include "processing/pipeline.h"
#include "tests/support/config_error.h"
#include "tests/support/events.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

using namespace classification;

namespace {
// Test configuration: NBlock 4, TimeInit 25 blocks, onset 5, NEvent 10.
void sounds(MDetector& d, int count) {
  const float quiet[4] = {0.1f, 0, 0, 0}, loud[4] = {3.0f, 0, 0, 0};
  for (int i = 0; i < 25; ++i) d.feed(quiet);
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 6; ++i) d.feed(loud);
    for (int i = 0; i < 10; ++i) d.feed(quiet);
  }
}
std::vector<ClassifiedRecord> collect(MPipeline& p, size_t n) { return sctest::takeEvents(p.classified(), n); }
}  // namespace

TEST(Pipeline, EventsFedToTheDetectorArriveClassifiedAndASwapKeepsThemApart) {
  sctest::TestConfig config;
  auto documents = std::make_shared<const ConfigSet>(config.dir());
  auto old = std::make_unique<MPipeline>(documents);
  ASSERT_NE(old->displayRing(), nullptr);
  old->start();
  sounds(old->detector(), 3);
  auto first = collect(*old, 3);
  ASSERT_EQ(first.size(), 3u);
  for (const auto& e : first) {
    EXPECT_FALSE(e.features.empty());
    EXPECT_FALSE(e.df.empty());
  }
  EXPECT_LT(first[0].firstBlock, first[1].firstBlock);

  // A reload: the new pipeline is built from the documents while the old one
  // runs, then takes over; the old one's late events stay with it.
  auto fresh = std::make_unique<MPipeline>(std::make_shared<const ConfigSet>(config.dir()));
  sounds(old->detector(), 1);
  old->stop();
  fresh->start();
  sounds(fresh->detector(), 2);
  EXPECT_EQ(collect(*fresh, 2).size(), 2u);
  EXPECT_EQ(collect(*old, 1).size(), 1u);
  old.reset();  // stopping twice is fine
  fresh->stop();
  EXPECT_EQ(fresh->detector().events().pending(), 0);
}

TEST(Pipeline, ADocumentTheWindowWouldRefuseBuildsNothing) {
  sctest::TestConfig config(sctest::Overrides{{"GraphicalUserInterface/M", "3"}});
  EXPECT_EQ(sctest::errorFrom([&] { MPipeline p(std::make_shared<const ConfigSet>(config.dir())); }).element(),
            "GraphicalUserInterface/M");
}
