// The recorder's event file names: a burst of events in one millisecond (the
// backlog after a stall) and a file already there never share a name.
#include "tests/support/testconfig.h"
#include "files/event_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace classification;

TEST(EventNames, NeverCollideWithinAMillisecondOrWithFilesThere) {
  sctest::TempDir dir;
  const auto t = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(42);
  uint64_t number = 0;
  std::set<std::string> names;
  for (int i = 0; i < 23; ++i) EXPECT_TRUE(names.insert(nextEventFileName(dir.path(), t, number)).second) << i;
  EXPECT_EQ(number, 23u);
  const std::string first = *names.begin();
  EXPECT_EQ(first.size(), std::string("YYYYMMDD-HHMMSS-mmm-0001.wav").size()) << first;
  EXPECT_EQ(first.substr(15), "-042-0001.wav") << first;
  // Another run in the same millisecond left files: their numbers are skipped.
  uint64_t other = 0;
  const std::string taken1 = nextEventFileName(dir.path(), t, other);
  const std::string taken2 = nextEventFileName(dir.path(), t, other);
  std::ofstream(dir.path() + "/" + taken1) << "x";
  std::ofstream(dir.path() + "/" + taken2) << "x";
  uint64_t again = 0;
  const std::string next = nextEventFileName(dir.path(), t, again);
  EXPECT_EQ(again, 3u);
  EXPECT_NE(next, taken1);
  EXPECT_NE(next, taken2);
  // More than four digits when a run is long.
  uint64_t many = 12345;
  EXPECT_EQ(nextEventFileName(dir.path(), t, many).substr(19), "-12346.wav");
}
