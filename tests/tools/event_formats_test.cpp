// The offline runner's review formats and the score in every format: the
// lines themselves, and the runner writing them next to its inputs.
#include "tests/support/process.h"
#include "tests/support/sounds.h"
#include "tests/support/testconfig.h"
#include "tools/event_formats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

using namespace classification;

namespace {

EventFields fields() {
  static const float df[3] = {-1.5f, 2.25f, 0.5f};
  static const float features[2] = {7.f, 8.f};
  EventFields e;
  e.file = "dir/a,b.wav";
  e.index = 4;
  e.header = 37;
  e.firstBlock = 898;
  e.onset = 10.4185941;
  e.duration = 0.232199546;
  e.label = 1;
  e.name = "knock\tknock";
  e.df = df;
  e.numClasses = 3;
  e.features = features;
  e.featureLength = 2;
  e.score = 0.8125;
  e.sampleRate = 44100;
  return e;
}

using sctest::splitLines;

// Quiet noise with a loud noise burst every 1.5 s from 4 s on.
std::string bursts(const sctest::TempDir& dir, const std::string& name) {
  return sctest::writeWav(dir, name, sctest::burstSignal(9.0, 44100, {4.0, 5.5, 7.0}), 44100);
}

sctest::RunResult runner(const std::string& args) {
  return sctest::runCommand(std::string(OFFLINE_RUNNER) + " --config " + sctest::shippedConfig() + " " + args);
}

}  // namespace

TEST(EventFormats, JsonAndCsvKeepTheirFieldsAndAddTheScoreLast) {
  EventFields e = fields();
  EXPECT_EQ(formatEvent(EventFormat::Json, e),
            "{\"file\":\"dir/a,b.wav\",\"index\":4,\"header\":37,\"firstBlock\":898,\"onset\":10.4185941,"
            "\"duration\":0.232199546,\"label\":1,\"class\":\"knock\\tknock\",\"df\":[-1.5,2.25,0.5],\"features\":[7,8],\"score\":0.8125}\n");
  EXPECT_EQ(formatEvent(EventFormat::Csv, e),
            "\"dir/a,b.wav\",4,37,898,10.4185941,1,knock\tknock,-1.5,2.25,0.5,7,8,0.8125\n");
  EXPECT_EQ(formatHeader(EventFormat::Csv, 3, 2, true),
            "file,index,header,firstBlock,onset,label,class,df0,df1,df2,f0,f1,score\n");
  EXPECT_EQ(formatHeader(EventFormat::Csv, 2, 5, false), "file,index,header,firstBlock,onset,label,class,df0,df1,score\n");
  e.features = nullptr;
  EXPECT_EQ(formatEvent(EventFormat::Json, e).find("features"), std::string::npos);
  EXPECT_EQ(formatHeader(EventFormat::Json, 3, 2, true), "");
}

// An event whose features are not finite must still give a line that parses:
// JSON has null for it; CSV keeps the words pandas reads.
TEST(EventFormats, NonFiniteNumbersAreNullInJsonAndWordsInCsv) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  static const float df[3] = {nan, -inf, 0.5f};
  static const float features[2] = {inf, 8.f};
  EventFields e = fields();
  e.df = df;
  e.features = features;
  e.score = nan;
  const std::string json = formatEvent(EventFormat::Json, e);
  EXPECT_EQ(json.substr(json.find("\"df\"")), "\"df\":[null,null,0.5],\"features\":[null,8],\"score\":null}\n");
  EXPECT_EQ(formatEvent(EventFormat::Csv, e),
            "\"dir/a,b.wav\",4,37,898,10.4185941,1,knock\tknock,NaN,-Infinity,0.5,Infinity,8,NaN\n");
}

TEST(EventFormats, AudacityLabelsAndRavenSelectionsKeepTheirColumns) {
  const EventFields e = fields();
  // A tab inside a class name would split its column.
  EXPECT_EQ(formatEvent(EventFormat::Audacity, e), "10.418594\t10.650794\tknock knock\n");
  EXPECT_EQ(formatHeader(EventFormat::Audacity, 3, 2, true), "");
  const auto head = splitLines(formatHeader(EventFormat::Raven, 3, 0, false));
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0], "Selection\tView\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq (Hz)\t"
                     "Class\tConfidence");
  // Selections count from 1; the frequency band is the whole spectrum.
  EXPECT_EQ(formatEvent(EventFormat::Raven, e), "5\tSpectrogram 1\t1\t10.418594\t10.650794\t0\t22050\tknock knock\t0.8125\n");
}

// Only a model with an open-set decision adds its columns; the name of an
// unknown event is "unknown" whatever the nearest class was.
TEST(EventFormats, TheOpenSetDecisionComesAfterTheScoreInEveryFormat) {
  EventFields e = fields();
  e.features = nullptr;
  e.known = false;  // without openSet nothing of it shows
  e.margin = -0.3125;
  EXPECT_EQ(formatEvent(EventFormat::Csv, e), "\"dir/a,b.wav\",4,37,898,10.4185941,1,knock\tknock,-1.5,2.25,0.5,0.8125\n");
  e.openSet = true;
  const std::string json = formatEvent(EventFormat::Json, e);
  EXPECT_EQ(json.substr(json.find("\"label\"")),
            "\"label\":1,\"class\":\"unknown\",\"df\":[-1.5,2.25,0.5],\"score\":0.8125,\"known\":false,\"margin\":-0.3125}\n");
  EXPECT_EQ(formatEvent(EventFormat::Csv, e), "\"dir/a,b.wav\",4,37,898,10.4185941,1,unknown,-1.5,2.25,0.5,0.8125,0,-0.3125\n");
  EXPECT_EQ(formatHeader(EventFormat::Csv, 3, 0, false, true),
            "file,index,header,firstBlock,onset,label,class,df0,df1,df2,score,known,margin\n");
  EXPECT_EQ(formatEvent(EventFormat::Audacity, e), "10.418594\t10.650794\tunknown (margin -0.3125)\n");
  EXPECT_EQ(formatEvent(EventFormat::Raven, e), "5\tSpectrogram 1\t1\t10.418594\t10.650794\t0\t22050\tunknown\t0.8125\t-0.3125\n");
  EXPECT_EQ(splitLines(formatHeader(EventFormat::Raven, 3, 0, false, true))[0].substr(86), "Confidence\tMargin");
  // A known event keeps its name; a margin that is not a number still parses.
  e.known = true;
  e.margin = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(formatEvent(EventFormat::Json, e).find("\"class\":\"knock\\tknock\",\"df\":[-1.5,2.25,0.5],\"score\":0.8125,\"known\":true,\"margin\":null}"),
            std::string::npos);
  EXPECT_EQ(formatEvent(EventFormat::Audacity, e), "10.418594\t10.650794\tknock knock\n");
  EXPECT_EQ(formatEvent(EventFormat::Csv, e).substr(61), ",0.8125,1,NaN\n");
}

TEST(EventFormats, NamesAndFilesNextToTheInput) {
  EventFormat f = EventFormat::Json;
  // Names in any case, as people type them.
  for (const auto& [name, format] : std::vector<std::pair<std::string, EventFormat>>{
           {"raven", EventFormat::Raven}, {"audacity", EventFormat::Audacity}, {"Audacity", EventFormat::Audacity},
           {"CSV", EventFormat::Csv}, {"jSoN", EventFormat::Json}}) {
    EXPECT_TRUE(parseEventFormat(name, f)) << name;
    EXPECT_EQ(f, format) << name;
  }
  EXPECT_FALSE(parseEventFormat("", f));
  EXPECT_FALSE(parseEventFormat("csv ", f));
  EXPECT_TRUE(perFileFormat(EventFormat::Raven));
  EXPECT_FALSE(perFileFormat(EventFormat::Csv));
  EXPECT_EQ(formatFileFor(EventFormat::Audacity, "/r/night.flac"), "/r/night.labels.txt");
  EXPECT_EQ(formatFileFor(EventFormat::Raven, "rec.v2/night"), "rec.v2/night.Table.1.selections.txt");
  EXPECT_EQ(formatFileFor(EventFormat::Audacity, "/r/.hidden"), "/r/.hidden.labels.txt");
}

TEST(EventFormats, TheRunnerWritesOneFilePerInputOrStandardOutputForOne) {
  sctest::TempDir dir;
  const std::string a = bursts(dir, "a.wav");
  const std::string b = bursts(dir, "b.wav");
  const sctest::RunResult json = runner(a);
  ASSERT_EQ(json.status, 0) << json.err;
  const auto events = splitLines(json.out);
  ASSERT_EQ(events.size(), 3u) << json.out;

  const sctest::RunResult one = runner("--format audacity " + a);
  ASSERT_EQ(one.status, 0) << one.err;
  const auto labels = splitLines(one.out);
  ASSERT_EQ(labels.size(), 3u) << one.out;
  for (size_t i = 0; i < labels.size(); ++i) {
    // start<TAB>end<TAB>label, start = the JSON line's onset.
    double start = 0, end = 0;
    char label[64] = {};
    ASSERT_EQ(std::sscanf(labels[i].c_str(), "%lf\t%lf\t%63s", &start, &end, label), 3) << labels[i];
    const size_t at = events[i].find("\"onset\":") + 8;
    EXPECT_NEAR(start, std::stod(events[i].substr(at)), 1e-6);
    // The bursts fade within 0.1 s: the label ends before the fixed event
    // length would, where the JSON's duration says.
    EXPECT_GT(end - start, 0.03);
    EXPECT_LT(end - start, 20 * 512 / 44100.0);
    const size_t d = events[i].find("\"duration\":") + 11;
    EXPECT_NEAR(end - start, std::stod(events[i].substr(d)), 1e-6);
    EXPECT_NE(events[i].find(std::string("\"class\":\"") + label + "\""), std::string::npos);
  }
  EXPECT_FALSE(std::ifstream(dir.path() + "/a.labels.txt").good());  // one input: standard output only

  EXPECT_EQ(one.err.find("wrote"), std::string::npos) << one.err;

  const sctest::RunResult two = runner("--format Raven " + a + " " + b);
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, "");
  // Each file written is named once, in whatever order the files finished
  // (other lines, such as a diagnostics build's, may come between).
  for (const char* name : {"/a.Table.1.selections.txt", "/b.Table.1.selections.txt"}) {
    const std::string line = "soundclassifier-offline: wrote " + dir.path() + name + "\n";
    const size_t at = two.err.find(line);
    EXPECT_NE(at, std::string::npos) << two.err;
    EXPECT_EQ(two.err.find(line, at + 1), std::string::npos) << two.err;
  }
  for (const char* name : {"/a.Table.1.selections.txt", "/b.Table.1.selections.txt"}) {
    const auto table = splitLines(sctest::readFile(dir.path() + name));
    ASSERT_EQ(table.size(), 4u) << name;
    EXPECT_EQ(table[0].rfind("Selection\t", 0), 0u);
    EXPECT_EQ(table[1].rfind("1\tSpectrogram 1\t1\t", 0), 0u);
    // The column by its name: a model with an open-set decision adds a Margin after it.
    auto column = [](const std::string& row, size_t n) {
      size_t from = 0;
      for (size_t k = 0; k < n; ++k) from = row.find('\t', from) + 1;
      return row.substr(from, row.find('\t', from) - from);
    };
    size_t at = 0;
    while (column(table[0], at) != "Confidence" && at < 20) ++at;
    ASSERT_LT(at, 20u) << table[0];
    const double confidence = std::stod(column(table[3], at));
    EXPECT_GE(confidence, 0.0);
    EXPECT_LE(confidence, 1.0);
  }
  const sctest::RunResult badFormat = runner("--format wav " + a);
  EXPECT_EQ(badFormat.status, 2);
  EXPECT_NE(badFormat.err.find("--format must be json, csv, audacity or raven"), std::string::npos);
}
