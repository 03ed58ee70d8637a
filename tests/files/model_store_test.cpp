// The kept trainings: a training once kept is listed and comes back byte for
// byte; anything less than a whole entry is listed as broken, with why, and
// never handed out for a restore.
#include "files/model_store.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace classification;
namespace fs = std::filesystem;

namespace {

const std::time_t kMorning = 1765620000;  // any fixed moment; ids are its local time

std::string keepOne(const ModelStore& store, const std::string& tag, std::time_t when) {
  std::string error;
  const std::string id = store.keep("<U>" + tag + "</U>", "<S>" + tag + "</S>",
                                    {{"clap", 8, 0.875}, {"whistle", 3, -1}}, when, error);
  EXPECT_FALSE(id.empty()) << error;
  return id;
}

}  // namespace

TEST(ModelStore, KeptTrainingsListedNewestFirstAndRestoredByteForByte) {
  sctest::TempDir dir;
  const ModelStore store(dir.path() + "/models");
  EXPECT_TRUE(store.list().empty());  // no folder yet: nothing, no error
  const std::string first = keepOne(store, "first", kMorning);
  const std::string later = keepOne(store, "later", kMorning + 3600);
  // Two in the same second are two entries.
  const std::string again = keepOne(store, "again", kMorning + 3600);
  EXPECT_NE(again, later);

  const std::vector<StoredTraining> list = store.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, again);
  EXPECT_EQ(list[1].id, later);
  EXPECT_EQ(list[2].id, first);
  const StoredTraining& t = list[2];
  EXPECT_TRUE(t.usable) << t.why;
  ASSERT_EQ(t.classes.size(), 2u);
  EXPECT_EQ(t.classes[0].name, "clap");
  EXPECT_EQ(t.classes[0].examples, 8);
  EXPECT_DOUBLE_EQ(t.classes[0].recall, 0.875);
  EXPECT_EQ(t.classes[1].recall, -1);  // not known stays not known
  EXPECT_EQ(t.time.size(), std::string("2026-12-13 11:42:42").size()) << t.time;

  std::string user, system, error;
  ASSERT_TRUE(store.load(later, user, system, error)) << error;
  EXPECT_EQ(user, "<U>later</U>");
  EXPECT_EQ(system, "<S>later</S>");
  EXPECT_EQ(store.find("<S>first</S>"), first);
  EXPECT_EQ(store.find("<S>never kept</S>"), "");
  // Nothing but the entries is left in the folder.
  int folders = 0;
  for (const auto& e : fs::directory_iterator(store.root())) folders += e.path().filename().string()[0] != '.';
  EXPECT_EQ(folders, 3);
}

TEST(ModelStore, BrokenOrPartialEntriesListedWithWhyAndNeverRestored) {
  sctest::TempDir dir;
  const ModelStore store(dir.path() + "/models");
  const std::string good = keepOne(store, "good", kMorning);
  auto broken = [&](const std::string& id, const std::function<void(const fs::path&)>& spoil) {
    const fs::path from = fs::path(store.root()) / good, to = fs::path(store.root()) / id;
    fs::copy(from, to);
    spoil(to);
  };
  broken("2000-01-01T00-00-01", [](const fs::path& p) { fs::remove(p / "summary.json"); });
  broken("2000-01-01T00-00-02", [](const fs::path& p) { std::ofstream(p / "summary.json") << "{\"time\": "; });
  broken("2000-01-01T00-00-03", [](const fs::path& p) { fs::remove(p / "SystemParameters.xml"); });
  broken("2000-01-01T00-00-04", [](const fs::path& p) { std::ofstream(p / "UserParameters.xml") << "<U>cut off"; });
  broken("2000-01-01T00-00-05", [](const fs::path& p) { std::ofstream(p / "summary.json") << "{\"classes\": [{}]}"; });
  // A save that never finished is not an entry at all.
  broken(".partial-abc123", [](const fs::path&) {});

  const std::vector<StoredTraining> list = store.list();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].id, good);
  EXPECT_TRUE(list[0].usable);
  const char* why[] = {"summary.json is missing", "summary.json is no JSON object", "SystemParameters.xml is missing",
                       "malformed XML", "a class without \"name\""};
  for (size_t i = 1; i < list.size(); ++i) {
    const StoredTraining& t = list[list.size() - i];  // oldest first
    EXPECT_FALSE(t.usable) << t.id;
    EXPECT_NE(t.why.find(why[i - 1]), std::string::npos) << t.id << ": " << t.why;
    EXPECT_EQ(t.why.find('\n'), std::string::npos) << t.why;
    std::string user = "untouched", system, error;
    EXPECT_FALSE(store.load(t.id, user, system, error)) << t.id;
    EXPECT_NE(error.find("cannot be restored: " + t.why), std::string::npos) << error;
    EXPECT_EQ(user, "untouched");
    EXPECT_EQ(store.find("<S>good</S>"), good);  // a broken copy is never "in use"
  }
  // Names that are no entry of this store.
  for (const std::string& id : std::vector<std::string>{"", ".partial-abc123", "../models/" + good, "..\\models\\" + good, "C:" + good, "2099-01-01T00-00-00"}) {
    std::string user, system, error;
    EXPECT_FALSE(store.load(id, user, system, error)) << id;
    EXPECT_NE(error.find("no kept training"), std::string::npos) << error;
  }
}

TEST(ModelStore, AStoreThatCannotBeWrittenSaysSoAndLeavesNothing) {
  sctest::TempDir dir;
  dir.file("models", "a file where the folder should be");
  const ModelStore store(dir.path() + "/models");
  std::string error;
  EXPECT_EQ(store.keep("<U/>", "<S/>", {{"clap", 1, 1.0}}, kMorning, error), "");
  EXPECT_NE(error.find(store.root()), std::string::npos) << error;
  EXPECT_EQ(sctest::readFile(store.root()), "a file where the folder should be");
  EXPECT_TRUE(store.list().empty());
}
