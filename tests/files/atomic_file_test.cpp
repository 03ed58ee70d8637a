// Atomic writes, on Linux and (under wine) on Windows, where a rename does
// not replace its target by itself and files are opened as text unless
// told otherwise.
#include "files/atomic_file.h"
#include "tests/support/files.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace classification;
namespace fs = std::filesystem;

namespace {

// Sorted, so a listing compares equal whatever order the directory gives; the tests use it to see
// that no temporary file is left behind.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Holds a bare LF, a CRLF and a NUL appended as a char, so any newline translation or stop at the
// NUL would change what is read back.
const std::string kBytes = std::string("line\nwindows\r\nnul", 17) + '\0' + "end";

}  // namespace

TEST(AtomicFile, TheBytesAsTheyAreAndAnExistingTargetReplaced) {
  sctest::TempDir dir;
  const std::string path = dir.path() + "/model.xml";
  std::string error;
  // Writing "old" first makes the next write replace an existing target rather than create one.
  ASSERT_TRUE(writeFileAtomically(path, "old", error)) << error;
  ASSERT_TRUE(writeFileAtomically(path, kBytes, error)) << error;
  EXPECT_EQ(sctest::readFile(path), kBytes);
  // The writer gets a temporary path to fill; returning true lets it take the target's place.
  ASSERT_TRUE(replaceFileAtomically(
      path,
      [](const std::string& temp, std::string&) {
        std::ofstream(temp, std::ios::binary) << "by a writer\n";
        return true;
      },
      error))
      << error;
  EXPECT_EQ(sctest::readFile(path), "by a writer\n");
  ASSERT_TRUE(writeFilesAtomically({{path, "a\n"}, {dir.path() + "/classes.txt", "b\n"}}, error)) << error;
  EXPECT_EQ(sctest::readFile(path), "a\n");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"classes.txt", "model.xml"}));  // no temporary left
}

TEST(AtomicFile, AFailureLeavesEveryTargetAsItWasAndNoTemporaryFile) {
  sctest::TempDir dir;
  const std::string path = dir.path() + "/model.xml";
  std::string error;
  ASSERT_TRUE(writeFileAtomically(path, "old", error)) << error;
  // The writer leaves partial content and returns false; its reason must come back unchanged as
  // the error.
  EXPECT_FALSE(replaceFileAtomically(
      path,
      [](const std::string& temp, std::string& why) {
        std::ofstream(temp, std::ios::binary) << "half";
        why = "encoding failed";
        return false;
      },
      error));
  EXPECT_EQ(error, "encoding failed");
  // The second target's folder does not exist: the first is not touched either.
  error.clear();
  EXPECT_FALSE(writeFilesAtomically({{path, "new"}, {dir.path() + "/missing/classes.txt", "x"}}, error));
  EXPECT_NE(error.find("left as they were"), std::string::npos) << error;
  EXPECT_EQ(sctest::readFile(path), "old");
  // Neither failed attempt may leave a temporary beside the untouched target.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"model.xml"});
}
