// The offline runner end to end on generated recordings.
#include "tests/support/process.h"
#include "tests/support/sounds.h"
#include "tests/support/testconfig.h"
#include "files/audiofile.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace classification;

namespace {

using sctest::RunResult;

RunResult runner(const std::string& args) {
  return sctest::runCommand(std::string(OFFLINE_RUNNER) + " " + args);
}

struct Line {
  long firstBlock;
  double onset;
  int label;
  std::string cls;
};

std::vector<Line> parse(const std::string& out) {
  std::vector<Line> lines;
  auto field = [](const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size() + 3;
    if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
    return line.substr(from, line.find_first_of(",}", from) - from);
  };
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.rfind("{\"file\":", 0), 0u) << line;
    lines.push_back({std::stol(field(line, "firstBlock")), std::stod(field(line, "onset")),
                     std::stoi(field(line, "label")), field(line, "class")});
  }
  return lines;
}

using sctest::burstSignal;
using sctest::writeSound;
using sctest::writeWav;

const std::string kShipped = sctest::shippedConfig();

// The runner on the shipped configuration.
RunResult shippedRunner(const std::string& args) { return runner("--config " + kShipped + " " + args); }

// Burst times from `from` up to `to` every `step` seconds.
std::vector<double> every(double from, double to, double step) {
  std::vector<double> times;
  for (double t = from; t < to; t += step) times.push_back(t);
  return times;
}

// A whole stream read `chunk` frames at a time; fails the test on a read error.
std::vector<float> readAll(AudioStream& stream, long frames, long chunk) {
  std::vector<float> out(static_cast<size_t>(frames + chunk));
  std::string error;
  long total = 0;
  for (long n; (n = stream.read(out.data() + total, std::min(chunk, frames + chunk - total), error)) > 0;) total += n;
  EXPECT_TRUE(error.empty()) << error;
  out.resize(static_cast<size_t>(total));
  return out;
}

}  // namespace

TEST(OfflineRunner, EveryBurstGivesOneEventAtItsOnset) {
  sctest::TempDir dir;
  const std::vector<double> times = every(2.0, 19.0, 1.37);
  const std::string file = writeWav(dir, "bursts.wav", burstSignal(20.0, 44100, times), 44100);
  const RunResult r = shippedRunner(file);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = parse(r.out);
  ASSERT_EQ(lines.size(), times.size()) << r.out;
  const double block = 512.0 / 44100;
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_LE(std::fabs(lines[i].onset - times[i]), block) << "burst " << i;
    EXPECT_NEAR(lines[i].onset, (lines[i].firstBlock - 1) * block, 1e-6);
  }
  // The same recording again (a fresh segmentator per file) gives the same.
  const RunResult twice = shippedRunner(file + " " + file);
  const auto both = parse(twice.out);
  ASSERT_EQ(both.size(), 2 * times.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(both[i].firstBlock, both[i + times.size()].firstBlock);
}

TEST(OfflineRunner, StereoAndOtherRatesAreMixedAndResampled) {
  sctest::TempDir dir;
  const std::vector<double> times = {1.5, 2.5, 3.5};
  const auto mono = burstSignal(5.0, 22050, times);
  // Stereo: the burst in the left channel only (the mean halves it).
  std::vector<float> stereo(mono.size() * 2, 0.0f);
  for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = 2 * mono[i];
  const std::string path = writeSound(dir, "stereo.flac", stereo, 2, 22050, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  const RunResult r = shippedRunner("--features " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("resampled from 22050 Hz to 44100 Hz"), std::string::npos) << r.err;
  const auto lines = parse(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (size_t i = 0; i < 3; ++i) EXPECT_LE(std::fabs(lines[i].onset - times[i]), 0.02);
  EXPECT_NE(r.out.find("\"features\":["), std::string::npos);
}

// Many channels are read a few frames at a time (a header may claim a
// thousand): every frame still comes out as the mean of its channels.
TEST(AudioStream, ManyChannelsAreMixedAcrossReads) {
  sctest::TempDir dir;
  const int channels = 200, frames = 3000;
  std::vector<float> data(static_cast<size_t>(channels) * frames);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      data[static_cast<size_t>(i) * channels + c] = c == i % channels ? 0.5f : 0.0f;
  const std::string path = writeSound(dir, "many.wav", data, channels, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  AudioStream stream;
  std::string error;
  ASSERT_TRUE(stream.open(path, 44100, error)) << error;
  const std::vector<float> out = readAll(stream, frames, 700);
  ASSERT_EQ(out.size(), size_t{frames});
  for (int i = 0; i < frames; ++i) ASSERT_EQ(out[i], 0.5f / channels) << i;
}

// FLAC is decoded without libsndfile where the samples come out the same:
// every sample size and channel count gives what libsndfile's own reading
// and the mean of the channels give, to the bit.
TEST(AudioStream, FlacSamplesMatchLibsndfile) {
  sctest::TempDir dir;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  const int frames = 100000;
  for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_S8})
    for (int channels : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(subtype) + " " + std::to_string(channels));
      std::vector<float> data(static_cast<size_t>(frames) * channels);
      for (float& v : data) v = u(rng);
      const std::string path = writeSound(dir, "t.flac", data, channels, 44100, SF_FORMAT_FLAC | subtype);
      std::vector<float> expected(data.size());
      SF_INFO readInfo{};
      SNDFILE* f = sf_open(path.c_str(), SFM_READ, &readInfo);
      ASSERT_TRUE(f);
      ASSERT_EQ(sf_readf_float(f, expected.data(), frames), frames);
      sf_close(f);
      AudioStream stream;
      std::string error;
      ASSERT_TRUE(stream.open(path, 44100, error)) << error;
      EXPECT_EQ(stream.channels(), channels);
      const std::vector<float> out = readAll(stream, frames, 4000);
      ASSERT_EQ(out.size(), size_t{frames});
      for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += expected[static_cast<size_t>(i) * channels + c];
        ASSERT_EQ(out[i], sum / static_cast<float>(channels)) << i;
      }
    }
}

// A FLAC file damaged in the middle stops with a message, never a crash.
TEST(AudioStream, DamagedFlacIsAnError) {
  sctest::TempDir dir;
  const auto x = burstSignal(3.0, 44100, {1.0});
  const std::string path = writeSound(dir, "bad.flac", x, 1, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::string bytes = sctest::readFile(path);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(0xff);
  std::ofstream(path, std::ios::binary) << bytes;
  AudioStream stream;
  std::string error;
  ASSERT_TRUE(stream.open(path, 44100, error)) << error;
  std::vector<float> out(4096);
  long n;
  while ((n = stream.read(out.data(), 4096, error)) > 0) {}
  EXPECT_EQ(n, -1);
  EXPECT_NE(error.find("FLAC"), std::string::npos) << error;
  const RunResult r = shippedRunner(path);
  EXPECT_EQ(r.status, 1) << r.err;
}

// The shipped user document cut down to its first two classes, for two-class
// models.
static std::string twoClassUserDocument() {
  std::string user = sctest::readFile(kShipped + "/UserParameters.xml");
  const size_t from = user.find("<Event Name=\"cough\"");
  const size_t to = user.find("</Events>");
  user.erase(from, to - from);
  user.replace(user.find("<Events Number=\"4\">"), 19, "<Events Number=\"2\">");
  return user;
}

// A two-class model on the centroid mean alone: low for an 800 Hz tone
// (class 0), near 0.5 for white noise (class 1); its classes listed out of
// order.
static void centroidModel(const sctest::TempDir& dir, const std::string& user, const std::string& openSet = "") {
  const std::string features =
      R"(<UseFeatures><F Name="MCentroid"/></UseFeatures><MSTFT><NFFT Value="512"/><Overlap Value="1"/></MSTFT>
      <MCentroid><Mean Value="1"/><Var Value="0"/><Poly Value="0"/></MCentroid>)";
  const std::string model =
      R"(<NumClasses Value="2"/><UseClassifier Type="MLinSVM"/>
      <Normalization><mu>0.25</mu><invStd>10</invStd></Normalization>
      <DiscriminantFunction>
        <Class ClassId="1"><b Value="0"/><w Elements="1">1</w></Class>
        <Class ClassId="0"><b Value="0"/><w Elements="1">-1</w></Class>
      </DiscriminantFunction>)" + openSet;
  dir.file("user.xml", user);
  dir.file("system.xml", sctest::systemDocument({{"AudioCapturing/NBlock", "512"}, {"AudioCapturing/Fs", "44100"},
                                                 {"Event/NEvent", "20"}},
                                                features, model));
  dir.index("user.xml", "system.xml");
}

TEST(OfflineRunner, HandMadeModelSeparatesTonesFromNoise) {
  sctest::TempDir dir;
  centroidModel(dir, twoClassUserDocument());
  std::vector<double> times;
  std::vector<bool> tonal;
  for (int i = 0; i < 12; ++i) {
    times.push_back(2.0 + 0.9 * i);
    tonal.push_back(i % 3 != 1);
  }
  const std::string file = writeWav(dir, "mixed.wav", burstSignal(14.0, 44100, times, tonal, 0.3, 3.0), 44100);
  const RunResult r = runner("--config " + dir.path() + " --summary " + file);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = parse(r.out);
  ASSERT_EQ(lines.size(), times.size()) << r.out;
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(lines[i].label, tonal[i] ? 0 : 1) << "burst " << i;
    EXPECT_EQ(lines[i].cls, tonal[i] ? "clap" : "knock");
  }
  EXPECT_NE(r.err.find("0 clap: 8"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 knock: 4"), std::string::npos) << r.err;
}

// With a decision that knows only the tone's centroid (normalised -2.3 or
// so; noise lies near +2.5): noise bursts are none of the classes.
TEST(OfflineRunner, AModelThatSaysNoneOfTheseListsUnknownInEveryFormat) {
  sctest::TempDir dir;
  centroidModel(dir, twoClassUserDocument(), R"(<OpenSet><Gamma Value="0.1"/><Rho Value="0.5"/>
      <Threshold Value="0"/><SupportVectors Elements="1"><V Coef="1">-2.3</V></SupportVectors>
      <Normalization><mu>0.25</mu><invStd>10</invStd></Normalization></OpenSet>)");
  std::vector<double> times;
  for (int i = 0; i < 6; ++i) times.push_back(2.0 + 0.9 * i);
  const std::vector<bool> tonal = {true, false, true, true, false, true};
  const std::string file = writeWav(dir, "mixed.wav", burstSignal(8.0, 44100, times, tonal, 0.3, 3.0), 44100);
  const std::string config = "--config " + dir.path() + " ";
  const RunResult json = runner(config + "--summary " + file);
  ASSERT_EQ(json.status, 0) << json.err;
  const auto lines = parse(json.out);
  const auto raw = sctest::splitLines(json.out);
  ASSERT_EQ(lines.size(), times.size()) << json.out;
  for (size_t i = 0; i < times.size(); ++i) {
    // The label stays the model's nearest class; the name says unknown.
    EXPECT_EQ(lines[i].label, tonal[i] ? 0 : 1) << raw[i];
    EXPECT_EQ(lines[i].cls, tonal[i] ? "clap" : "unknown") << raw[i];
    const size_t at = raw[i].find(tonal[i] ? ",\"known\":true,\"margin\":" : ",\"known\":false,\"margin\":-");
    ASSERT_NE(at, std::string::npos) << raw[i];
    EXPECT_GT(raw[i].find("\"score\":"), raw[i].find("\"df\":"));
    EXPECT_EQ(raw[i].back(), '}');
  }
  EXPECT_NE(json.err.find("0 clap: 4"), std::string::npos) << json.err;
  EXPECT_EQ(json.err.find("knock"), std::string::npos) << json.err;
  EXPECT_NE(json.err.find("unknown (none of the classes): 2"), std::string::npos) << json.err;

  const RunResult csv = runner(config + "--format csv " + file);
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = sctest::splitLines(csv.out);
  ASSERT_EQ(rows.size(), times.size() + 1) << csv.out;
  EXPECT_EQ(rows[0], "file,index,header,firstBlock,onset,label,class,df0,df1,score,known,margin");
  EXPECT_NE(rows[2].find(",1,unknown,"), std::string::npos) << rows[2];
  EXPECT_NE(rows[2].find(",0,-"), std::string::npos) << rows[2];
  EXPECT_NE(rows[1].find(",0,clap,"), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find(",1,0."), std::string::npos) << rows[1];

  const RunResult labels = runner(config + "--format audacity " + file);
  ASSERT_EQ(labels.status, 0) << labels.err;
  const auto track = sctest::splitLines(labels.out);
  ASSERT_EQ(track.size(), times.size());
  EXPECT_EQ(track[0].substr(track[0].rfind('\t')), "\tclap");
  EXPECT_EQ(track[1].substr(track[1].rfind('\t'), 18), "\tunknown (margin -") << track[1];

  const RunResult raven = runner(config + "--format raven " + file);
  ASSERT_EQ(raven.status, 0) << raven.err;
  const auto table = sctest::splitLines(raven.out);
  ASSERT_EQ(table.size(), times.size() + 1);
  EXPECT_EQ(table[0].substr(table[0].rfind('\t')), "\tMargin");
  EXPECT_NE(table[2].find("\tunknown\t"), std::string::npos) << table[2];
  EXPECT_EQ(table[2].substr(table[2].rfind('\t'), 2), "\t-") << table[2];
}

TEST(OfflineRunner, ExitStatusAndMessages) {
  sctest::TempDir dir;
  RunResult r = runner("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: soundclassifier-offline"), std::string::npos);
  r = shippedRunner(dir.path() + "/missing.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.wav: cannot read"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  dir.index("nope.xml", "s.xml");
  r = runner("--config " + dir.path() + " x.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nope.xml: cannot open file"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// Without --config and without documents anywhere, the one line says
// every place that was tried.
TEST(OfflineRunner, MissingDocumentsNameWhereTheyWereLookedFor) {
  if (holdsConfiguration(installedConfigDir())) GTEST_SKIP() << "installed documents would be found";
  sctest::TempDir dir;
  const RunResult r = sctest::runCommand("cd " + dir.path() + " && HOME=" + dir.path() +
                                         " XDG_CONFIG_HOME= " + OFFLINE_RUNNER + " x.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("./ClassificationSystem.xml"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.path() + "/.config/soundclassifier/ClassificationSystem.xml"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--config"), std::string::npos) << r.err;
}

// Noise bursts of 0.1, 0.5 and 2 s over a quiet noise floor: every label
// spans its burst, not the fixed event length, in both review formats.
TEST(OfflineRunner, LabelsEndWhereTheSoundEnds) {
  sctest::TempDir dir;
  const int fs = 44100;
  const std::vector<double> starts = {2.0, 4.0, 6.0}, lengths = {0.1, 0.5, 2.0};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(10.0 * fs));
  for (float& v : x) v = 0.001f * u(rng);
  for (size_t i = 0; i < starts.size(); ++i)
    for (size_t n = 0; n < static_cast<size_t>(lengths[i] * fs); ++n)
      x[static_cast<size_t>(starts[i] * fs) + n] += 0.3f * u(rng);
  const std::string file = writeWav(dir, "bursts.wav", x, fs);
  for (const std::string format : {"audacity", "raven"}) {
    const RunResult r = shippedRunner("--format " + format + " " + file);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows = sctest::splitLines(r.out);
    if (format == "raven") rows.erase(rows.begin());  // the header
    ASSERT_EQ(rows.size(), starts.size()) << r.out;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::istringstream row(rows[i]);
      std::string field;
      std::vector<std::string> fields;
      while (std::getline(row, field, '\t')) fields.push_back(field);
      const size_t begin = format == "raven" ? 3 : 0;
      ASSERT_GT(fields.size(), begin + 1) << rows[i];
      EXPECT_NEAR(std::stod(fields[begin]), starts[i], 0.05) << rows[i];
      EXPECT_NEAR(std::stod(fields[begin + 1]), starts[i] + lengths[i], 0.05) << format << ": " << rows[i];
    }
  }
  // A sound still going when the recording ends ends with it.
  const std::vector<float> tail(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(6.5 * fs));
  const RunResult cut = shippedRunner("--format audacity " + writeWav(dir, "cut.wav", tail, fs));
  ASSERT_EQ(cut.status, 0) << cut.err;
  const auto rows = sctest::splitLines(cut.out);
  ASSERT_EQ(rows.size(), 3u) << cut.out;
  EXPECT_NEAR(std::stod(rows[2].substr(rows[2].find('\t') + 1)), 6.5, 0.02) << rows[2];
}

namespace {

// Files of different lengths finish out of order under -j; the output must
// not.
std::vector<std::string> burstFiles(const sctest::TempDir& dir, int count) {
  std::vector<std::string> files;
  for (int k = 0; k < count; ++k) {
    const auto x = burstSignal(5.0 + 3 * (count - k), 44100, every(2.0 + 0.1 * k, 4.0 + 3 * (count - k), 0.9));
    files.push_back(writeWav(dir, "f" + std::to_string(k) + ".wav", x, 44100));
  }
  return files;
}

// An AIFF of signed 8-bit mono samples, written sparse: silence except for
// clicks (10 ms at full scale) at the given sample positions.
void sparseAiff(const std::string& path, uint64_t frames, const std::vector<uint64_t>& clicks) {
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string h = "FORM";
  be32(h, static_cast<uint32_t>(4 + 26 + 16 + frames));
  h += "AIFFCOMM";
  be32(h, 18);
  h += std::string("\x00\x01", 2);
  be32(h, static_cast<uint32_t>(frames));
  h += std::string("\x00\x08", 2);
  h += std::string("\x40\x0e\xac\x44\x00\x00\x00\x00\x00\x00", 10);  // 44100 as 80-bit extended
  h += "SSND";
  be32(h, static_cast<uint32_t>(8 + frames));
  be32(h, 0);
  be32(h, 0);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(h.data(), 1, h.size(), f);
  std::mt19937 rng(3);
  for (uint64_t c : clicks) {
    std::vector<char> click(441);
    for (char& v : click) v = static_cast<char>(static_cast<int>(rng() % 200) - 100);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(h.size() + c), SEEK_SET), 0);
    std::fwrite(click.data(), 1, click.size(), f);
  }
  // The last byte makes the file as long as its header says.
  ASSERT_EQ(fseeko(f, static_cast<off_t>(h.size() + frames - 1), SEEK_SET), 0);
  std::fputc(0, f);
  std::fclose(f);
}

}  // namespace

TEST(OfflineRunner, ParallelFilesKeepTheirOrderAndCsvMatchesJson) {
  sctest::TempDir dir;
  const auto files = burstFiles(dir, 5);
  std::string list;
  for (const auto& f : files) list += " " + f;
  const RunResult one = shippedRunner("-j 1" + list);
  const RunResult three = shippedRunner("-j 3" + list);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(one.out, three.out);
  // Grouped per file, in the order given, with every file's events.
  std::vector<std::string> order;
  std::istringstream in(one.out);
  for (std::string line; std::getline(in, line);) {
    const std::string file = line.substr(9, line.find('"', 9) - 9);
    if (order.empty() || order.back() != file) order.push_back(file);
  }
  EXPECT_EQ(order, files);

  const RunResult csv = shippedRunner("-j 2 --format csv --features" + list);
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream rows(csv.out);
  std::string head;
  std::getline(rows, head);
  EXPECT_EQ(head.rfind("file,index,header,firstBlock,onset,label,class,df0,df1,df2,df3,f0,", 0), 0u) << head;
  const std::vector<Line> json = parse(one.out);
  size_t n = 0;
  for (std::string row; std::getline(rows, row); ++n) {
    ASSERT_LT(n, json.size());
    std::vector<std::string> cells;
    std::stringstream ss(row);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    EXPECT_EQ(std::stol(cells[3]), json[n].firstBlock);
    EXPECT_EQ(std::stod(cells[4]), json[n].onset);
    EXPECT_EQ(cells[6], json[n].cls);
  }
  EXPECT_EQ(n, json.size());
  EXPECT_EQ(shippedRunner("--format xml" + list).status, 2);
  EXPECT_EQ(shippedRunner("-j 0" + list).status, 2);
}

// More than 2^31 samples, read in chunks: onsets past the 32-bit range are
// right, and the run fits in far less memory than the samples would take.
TEST(OfflineRunner, LongerThan2To31SamplesInBoundedMemory) {
  sctest::TempDir dir;
  const uint64_t frames = (uint64_t{1} << 31) + 20 * 44100;
  const std::vector<uint64_t> clicks = {5 * 44100, (uint64_t{1} << 31) - 3 * 44100,
                                        (uint64_t{1} << 31) + 5 * 44100, (uint64_t{1} << 31) + 15 * 44100};
  const std::string path = dir.path() + "/long.aiff";
  sparseAiff(path, frames, clicks);
  // Large blocks keep the test short; the positions are what matters.
  sctest::TestConfig config({{"AudioCapturing/NBlock", "4096"}, {"AudioCapturing/Fs", "44100"},
                             {"Event/NEvent", "4"}, {"Segmentation/FacMinEvent", "0.25"},
                             {"Segmentation/UpdateThresh", "1"}, {"GraphicalUserInterface/M", "16"}});
  std::string limit;
#ifndef SC_SANITIZED
  // A whole-file read would need 8 GiB of floats.
  limit = "ulimit -v 1000000; ";
#endif
  const RunResult r =
      sctest::runCommand("sh -c '" + limit + "exec " + OFFLINE_RUNNER + " --config " + config.dir() + " " + path + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Line> lines = parse(r.out);
  ASSERT_EQ(lines.size(), clicks.size()) << r.out;
  for (size_t i = 0; i < clicks.size(); ++i) {
    const int64_t block = static_cast<int64_t>(clicks[i] / 4096) + 1;  // the block holding the click
    EXPECT_NEAR(lines[i].firstBlock, block, 1) << i;
    EXPECT_NEAR(lines[i].onset, static_cast<double>(clicks[i]) / 44100, 4096.0 / 44100) << i;
  }
}

namespace {

// Lines "file":... with the file field left out, for comparing the output of
// one recording read under different names.
std::string withoutFileNames(const std::string& out) {
  std::string result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t end = line.find("\",\"index\"");
    result += (end == std::string::npos ? line : line.substr(end)) + "\n";
  }
  return result;
}

}  // namespace

// A recording cut short (still being written, a copy that broke off) is read
// as far as it goes, as a file, from standard input or from a named pipe:
// the events before the cut are those of the whole recording, one line
// tells the cut (frames against the header for WAV, W64, AU, AIFF, the last
// page for Ogg, the decoder for FLAC), and the exit status is 1.
TEST(OfflineRunner, ShortInputIsToldInEveryFormatFromFilesAndPipes) {
  sctest::TempDir dir;
  const auto x = burstSignal(10.0, 44100, every(1.0, 9.5, 0.8));
  const std::string fifo = dir.path() + "/fifo";
  const std::string cmd = std::string(OFFLINE_RUNNER) + " --config " + kShipped + " --summary";
  const std::vector<std::pair<std::string, int>> formats = {
      {".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  {".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {".au", SF_FORMAT_AU | SF_FORMAT_PCM_16},    {".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}};
  for (const auto& [ext, format] : formats) {
    const std::string whole = writeSound(dir, "whole" + ext, x, 1, 44100, format);
    const std::string bytes = sctest::readFile(whole);
    const std::string cut = dir.path() + "/cut" + ext;
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
    const RunResult full = shippedRunner(whole);
    ASSERT_EQ(full.status, 0) << ext << full.err;
    EXPECT_EQ(full.err.find("ends early"), std::string::npos) << full.err;
    const auto all = parse(full.out);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> ways = {
        {"file", cmd + " " + cut},
        {"standard input", "cat " + cut + " | " + cmd + " -"},
        {"named pipe", "cat " + cut + " > " + fifo + " & " + cmd + " " + fifo}};
    for (const auto& [way, command] : ways) {
      SCOPED_TRACE(ext + " " + way);
      const RunResult r = sctest::runCommand(command);
      EXPECT_EQ(r.status, 1) << r.err;
      // One line says it (a diagnostics build also writes its per-event lines there).
      size_t told = 0;
      for (const std::string& line : sctest::splitLines(r.err)) told += line.rfind("soundclassifier-offline:", 0) == 0;
      EXPECT_EQ(told, 1u) << r.err;
      // The summary tells the losses too (none here).
      EXPECT_NE(r.err.find("events lost (event ring full): 0"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("input overflows: 0"), std::string::npos) << r.err;
      if (ext == ".flac") continue;
      const std::string why = ext == ".ogg" ? "(it ends inside an Ogg page)" : "(its header promises ";
      EXPECT_NE(r.err.find(": the file ends early " + why), std::string::npos) << r.err;
      const auto some = parse(r.out);
      ASSERT_GE(some.size(), 4u);  // the bursts up to about 4.5 s
      ASSERT_LT(some.size(), all.size());
      for (size_t i = 0; i < some.size(); ++i) {
        EXPECT_EQ(some[i].firstBlock, all[i].firstBlock) << "event " << i;
        EXPECT_EQ(some[i].label, all[i].label) << "event " << i;
      }
    }
    ::unlink(fifo.c_str());
  }
  // Standard input is one stream: it cannot be read twice.
  const RunResult twice = shippedRunner("- - < " + dir.path() + "/whole.wav");
  EXPECT_EQ(twice.status, 2) << twice.err;
  EXPECT_NE(twice.err.find("- (standard input) may be given only once"), std::string::npos) << twice.err;
  EXPECT_TRUE(twice.out.empty());
}

// The first Ctrl-C ends a run that waits for input that does not come: a
// named pipe nobody writes to, a standard input that stays silent.
TEST(OfflineRunner, TheFirstInterruptEndsAWaitOnAPipe) {
  sctest::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string cmd = std::string(OFFLINE_RUNNER) + " --config " + kShipped;
  // A runner still there 5 s after the signal is killed: status 137. The
  // sleeps write nowhere, so that the test does not wait for them.
  const std::string interrupt = " & p=$!; sleep 0.5; kill -INT $p; (sleep 5; kill -KILL $p) >/dev/null 2>&1 & "
                                "w=$!; wait $p; s=$?; kill $w 2>/dev/null; echo $s";
  const std::vector<std::pair<std::string, std::string>> ways = {
      {"named pipe without a writer", cmd + " " + fifo},
      // Opened for reading and writing: a writer that never writes.
      {"silent standard input", cmd + " - <> " + fifo},
      {"named pipe with a silent writer", "sleep 8 > " + fifo + " 2>/dev/null & " + cmd + " " + fifo}};
  for (const auto& [way, command] : ways) {
    const RunResult r = sctest::runCommand("{ " + command + interrupt + "; } 2>&1");
    EXPECT_NE(r.out.find("interrupted by SIGINT; not completed: "), std::string::npos) << way << ": " << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "130\n") << way << ": " << r.out;
  }
}

// Standard input, a named pipe and process substitution give the same events
// as the file, in every format the decoder streams, whether or not standard
// error is a terminal (the progress line must not read the input first).
TEST(OfflineRunner, PipesAndStandardInputReadEveryStreamableFormat) {
  sctest::TempDir dir;
  const std::vector<double> times = every(1.0, 5.5, 0.9);
  const auto x = burstSignal(6.0, 44100, times);
  const std::string fifo = dir.path() + "/fifo";
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                           SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                           SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                           SF_FORMAT_AU | SF_FORMAT_PCM_16}) {
    const std::string file = writeSound(dir, "in" + std::to_string(format), x, 1, 44100, format);
    const std::string cmd = std::string(OFFLINE_RUNNER) + " --config " + kShipped;
    const RunResult direct = shippedRunner(file);
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(parse(direct.out).size(), times.size()) << format;
    const std::string expected = withoutFileNames(direct.out);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> ways = {
        {"standard input", "cat " + file + " | " + cmd + " -"},
        {"named pipe", "cat " + file + " > " + fifo + " & " + cmd + " " + fifo},
        {"process substitution", "bash -c '" + cmd + " <(cat " + file + ")'"},
        // script gives the runner a terminal as standard error.
        {"standard input, a terminal for errors",
         "script -qec \"cat " + file + " | " + cmd + " - > " + dir.path() + "/tty.out\" /dev/null > /dev/null; cat " +
             dir.path() + "/tty.out"}};
    for (const auto& [way, command] : ways) {
      const RunResult r = sctest::runCommand(command);
      EXPECT_EQ(r.status, 0) << way << " " << format << ": " << r.err;
      EXPECT_EQ(withoutFileNames(r.out), expected) << way << " " << format;
    }
    ::unlink(fifo.c_str());
  }
}

// SIGINT or SIGTERM in a parallel batch: the line being written is finished,
// the output flushed, the files not completed named, exit 130 or 143; every
// line printed is whole.
TEST(OfflineRunner, InterruptedBatchLeavesOnlyWholeLines) {
  sctest::TempDir dir;
  // Long sparse recordings with a click every half second: a run of many
  // seconds with long lines (--features), so that the signal comes mid-run.
  std::vector<std::string> files;
  std::string list;
  for (int k = 0; k < 4; ++k) {
    const uint64_t frames = uint64_t{44100} * 1800;
    std::vector<uint64_t> clicks;
    for (uint64_t c = 44100; c + 44100 < frames; c += 22050) clicks.push_back(c);
    files.push_back(dir.path() + "/long" + std::to_string(k) + ".aiff");
    sparseAiff(files.back(), frames, clicks);
    list += " " + files.back();
  }
  for (const auto& [name, status] : std::vector<std::pair<std::string, int>>{{"INT", 130}, {"TERM", 143}}) {
    const std::string out = dir.path() + "/out-" + name;
    const RunResult r = sctest::runCommand(std::string(OFFLINE_RUNNER) + " --config " + kShipped +
                                           " -j 2 --features" + list + " > " + out + " & p=$!; sleep 1; kill -" +
                                           name + " $p; wait $p; echo $?");
    EXPECT_EQ(r.out, std::to_string(status) + "\n") << name << ": " << r.err;
    const std::string text = sctest::readFile(out);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.back(), '\n') << name;
    size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line); ++lines) {
      ASSERT_EQ(line.rfind("{\"file\":", 0), 0u) << name << " line " << lines;
      ASSERT_EQ(line.back(), '}') << name << " line " << lines;
    }
    EXPECT_GT(lines, 10u) << name;
    // One line names what is missing: at least the last file.
    EXPECT_NE(r.err.find("interrupted by SIG" + name + "; not completed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(files.back()), std::string::npos) << r.err;
  }
}

// A user document whose class entries do not match the model: refused in
// one line, since the model's labels would be printed under other classes'
// names; the same model with a matching document runs.
TEST(OfflineRunner, DifferingClassCountsAreRefused) {
  sctest::TempDir dir;
  centroidModel(dir, sctest::readFile(kShipped + "/UserParameters.xml"));
  const std::string file = writeWav(dir, "a.wav", burstSignal(3.0, 44100, {1.0}), 44100);
  RunResult r = runner("--config " + dir.path() + " " + file);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("user.xml: GraphicalUserInterface/Events: \"Number\" (4) differs from the model's NumClasses (2)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  dir.file("user.xml", twoClassUserDocument());
  r = runner("--config " + dir.path() + " " + file);
  EXPECT_EQ(r.status, 0) << r.err;
}
