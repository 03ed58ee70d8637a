// The noise estimate on its own: what each estimate does to mean and spread,
// and when the stages change.
#include "segmentation/noise_estimate.h"

#include <gtest/gtest.h>

#include <vector>

using namespace classification;
using Outcome = MNoiseEstimate::Outcome;
using Stage = MNoiseEstimate::Stage;

namespace {
// Initial measurement 10 blocks, alpha 0.5, q 3, no silence floor; the
// measurement's later half sorted is 1 2 3 4 10: median 3, spread
// (10 - 2) x 0.7413, tracking afterwards.
void measure(MNoiseEstimate& n, int history) {
  n.init(history, 10, 0.5f, 3.0f, 0.0f);
  for (float p : {9, 9, 9, 9, 9, 10, 3, 1, 4, 2}) n.append(p);
  ASSERT_TRUE(n.measurementDue());
  ASSERT_EQ(n.estimate(), Outcome::Estimated);
  n.endMeasurement();
}
}  // namespace

TEST(NoiseEstimateClass, MeasurementUpdateAndTheCasesThatChangeNothing) {
  // Too few powers: no estimate, still measuring.
  MNoiseEstimate few;
  few.init(20, 10, 0.5f, 3.0f, 0.0f);
  for (float p : {1, 2, 3, 4, 5, 6, 7}) few.append(p);
  EXPECT_FALSE(few.measurementDue());
  EXPECT_EQ(few.estimate(), Outcome::NoEstimate);
  EXPECT_EQ(few.stage(), Stage::Initial);

  MNoiseEstimate n;
  measure(n, 20);
  EXPECT_EQ(n.mean(), 3.0f);
  EXPECT_EQ(n.spread(), static_cast<float>(8.0 * 0.7413));
  EXPECT_EQ(n.stage(), Stage::Tracking);
  EXPECT_FALSE(n.restartIfSilent(3.0f + 3 * n.spread()));

  // 17 of 20 above the outlier limit, more than three quarters: estimated
  // afresh, without the old weight.
  for (int i = 0; i < 20; ++i) n.append(i < 3 ? 1.0f : 1000.0f + i);
  EXPECT_EQ(n.estimate(), Outcome::Estimated);
  EXPECT_EQ(n.freshEstimates(), 1u);
  EXPECT_EQ(n.mean(), 1009.0f);
  // A steady history with outliers: the plain smoothed update.
  const float m1 = n.mean(), s1 = n.spread();
  for (int i = 0; i < 20; ++i) n.append(i < 15 ? m1 : 1e9f);
  EXPECT_EQ(n.estimate(), Outcome::Estimated);
  EXPECT_EQ(n.freshEstimates(), 1u);
  EXPECT_EQ(n.mean(), m1);
  EXPECT_EQ(n.spread(), static_cast<float>(0.5 * s1));

  // History 12: three values under the limit are a quarter, not fewer, and
  // too few to estimate from: nothing changes.
  MNoiseEstimate short_;
  measure(short_, 12);
  for (int i = 0; i < 12; ++i) short_.append(i < 3 ? 2.0f : 1e6f);
  EXPECT_EQ(short_.estimate(), Outcome::Unchanged);
  EXPECT_EQ(short_.mean(), 3.0f);
  EXPECT_EQ(short_.freshEstimates(), 0u);
}

TEST(NoiseEstimateClass, SilenceRestartsTheMeasurementUntilABackgroundIsThere) {
  MNoiseEstimate n;
  n.init(20, 10, 0.5f, 3.0f, 1e-3f);
  for (int i = 0; i < 10; ++i) n.append(1e-4f);
  ASSERT_EQ(n.estimate(), Outcome::Estimated);
  n.endMeasurement();
  ASSERT_TRUE(n.restartIfSilent(1e-4f));
  EXPECT_EQ(n.stage(), Stage::Silent);
  EXPECT_EQ(n.mean(), 1e-3f);
  EXPECT_EQ(n.spread(), 0.0f);
  EXPECT_EQ(n.silentRestarts(), 1u);
  EXPECT_FALSE(n.restartIfSilent(0.0f));  // not while measuring again
  for (int i = 0; i < 10; ++i) n.append(0.5f + 0.01f * i);
  ASSERT_TRUE(n.measurementDue());
  EXPECT_EQ(n.estimate(), Outcome::Estimated);
  n.endMeasurement();
  EXPECT_FALSE(n.restartIfSilent(n.mean() + 3 * n.spread()));
  EXPECT_EQ(n.stage(), Stage::Tracking);
  EXPECT_EQ(n.mean(), 0.57f);  // the later half's lower median
}
