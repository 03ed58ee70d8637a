// The trainer's shuffles: glibc's generator, on Linux compared with glibc
// itself; in the Windows trainer it is rand() (LIBLINEAR's and libsvm's).
#include "tools/glibc_random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

using classification::GlibcRandom;

TEST(GlibcRandom, TheKnownSequenceAndRandAfterSrand) {
  // glibc's first numbers after srand(1).
  GlibcRandom g(1);
  for (int expected : {1804289383, 846930886, 1681692777, 1714636915, 1957747793}) EXPECT_EQ(g.next(), expected);
  // Seed 0 is taken as 1; seeds above 2^31 as glibc takes them (negative).
  for (unsigned seed : {0u, 1u, 2u, 12345u, 2147483655u, UINT_MAX}) {
    std::srand(seed);
    GlibcRandom mine(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(std::rand(), mine.next()) << "seed " << seed << ", number " << i;
  }
}
