// The outputs without a window or a microphone: settings, the queue between
// worker and output thread, the event log, MQTT against a real broker and
// notifications without a bus.
#include "outputs/event_log.h"
#include "outputs/mqtt.h"
#include "outputs/notifier.h"
#include "outputs/outputs.h"
#include "outputs/record_text.h"
#include "outputs/settings.h"
#include "tests/support/config_error.h"
#include "tests/support/process.h"
#include "tests/support/records.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sndfile.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

using namespace classification;
using namespace std::chrono_literals;

namespace {

// A user document of two classes with the given sections after the display's.
std::string userDoc(const std::string& extra, const std::string& eventExtra = "") {
  std::string user = sctest::userDocument();
  const size_t a = user.find("<Events"), b = user.find("</Events>") + 9;
  user.replace(a, b - a,
               "<Events Number=\"2\">"
               "<Event Name=\"clap\" ClassId=\"0\"><Color Value=\"red\"/>" + eventExtra + "</Event>"
               "<Event Name=\"knock\" ClassId=\"1\"><Color Value=\"blue\"/></Event></Events>");
  user.insert(user.find("</GraphicalUserInterface>") + 25, extra);
  return user;
}

// Read as the program does: the class list once, then the outputs' sections.
OutputSettings settingsOf(const std::string& extra, const std::string& eventExtra = "") {
  const sctest::Document user(userDoc(extra, eventExtra)), system(sctest::systemDocument());
  return readOutputSettings(user.root(), readEventClasses(user.root(), system.root(), false));
}

// The element path of the configuration error the document gives.
std::string errorOf(const std::string& extra, const std::string& eventExtra = "") {
  return sctest::errorFrom([&] { settingsOf(extra, eventExtra); }).element();
}

using sctest::outputRecord;

// An event the open-set decision rejected (margin below 0).
ClassifiedRecord unknownRecord(int classId, float score, float margin = -0.3125f) {
  ClassifiedRecord r = outputRecord(classId, score, "");
  r.known = false;
  r.margin = margin;
  return r;
}

// Records what it is handed; a gate holds the output thread when closed.
struct Probe : MOutput {
  std::mutex m;
  std::vector<std::pair<ClassifiedRecord, bool>> seen;
  std::atomic<bool> open{true};
  int finished = 0;
  void handle(const ClassifiedRecord& r, bool acted) override {
    while (!open.load()) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> lock(m);
    seen.emplace_back(r, acted);
  }
  void finish() override { ++finished; }
};

// Standard error captured for the lifetime of the object.
struct CaptureErr {
  std::stringstream text;
  std::streambuf* old;
  CaptureErr() : old(std::cerr.rdbuf(text.rdbuf())) {}
  ~CaptureErr() { std::cerr.rdbuf(old); }
  int lines() const {
    const std::string s = text.str();
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
};

std::vector<std::string> linesOf(const std::string& path) { return sctest::splitLines(sctest::readFile(path)); }

// An Mqtt section for a broker on this machine.
std::string mqttAt(int port, const std::string& more = "") {
  return "<Mqtt><Host Value=\"127.0.0.1\"/><Port Value=\"" + std::to_string(port) +
         "\"/><TopicPrefix Value=\"pre\"/>" + more + "</Mqtt>";
}

int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit = 5000ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Ticks a publisher that cannot get through for a while, as the output
// thread would; it must still not be connected, and then says goodbye.
void tryToConnectFor(MMqttPublisher& p, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    p.tick(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(p.connected());
  p.finish();
}

// Ticks a publisher as the output thread would until done() holds.
template <typename F>
bool tickUntil(MMqttPublisher& p, F done, std::chrono::milliseconds limit = 5000ms) {
  return waitFor([&] {
    p.tick(std::chrono::steady_clock::now());
    return done();
  }, limit);
}

// The outputs of a document with a probe as their only output, started.
struct Probed {
  explicit Probed(const OutputSettings& s, size_t capacity = 256) : outputs(s, capacity) {
    auto owned = std::make_unique<Probe>();
    probe = owned.get();
    outputs.add(std::move(owned));
  }
  MOutputs outputs;
  Probe* probe;
};

}  // namespace

TEST(OutputSettings, ADocumentWithoutTheSectionsTurnsEveryOutputOff) {
  const OutputSettings s = settingsOf("");
  EXPECT_FALSE(s.any());
  EXPECT_EQ(makeOutputs(s), nullptr);
  ASSERT_EQ(s.classes.byLabel().size(), 2u);
  EXPECT_EQ(s.classes.of(1).name, "knock");
  EXPECT_EQ(s.classes.of(1).minScore, 0);
  EXPECT_LT(s.classes.of(1).notifyCooldown, 0);
  EXPECT_EQ(s.classes.of(5).name, "5");  // a label no entry names
}

TEST(OutputSettings, DefaultsAndGivenValues) {
  sctest::TempDir dir;
  setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  OutputSettings s = settingsOf("<Mqtt><Host Value=\"broker.lan\"/></Mqtt><EventLog/>",
                                "<MinScore Value=\"0.8\"/><Notify Value=\"30\"/>");
  EXPECT_EQ(s.mqtt.host, "broker.lan");
  EXPECT_EQ(s.mqtt.port, 1883);
  EXPECT_EQ(s.mqtt.topicPrefix, "soundclassifier/" + hostName());
  EXPECT_EQ(s.mqtt.holdSeconds, 2);
  EXPECT_FALSE(s.mqtt.tls);
  EXPECT_EQ(s.eventLog.folder, dir.path() + "/data/soundclassifier/events");
  EXPECT_FALSE(s.eventLog.saveClips);
  EXPECT_DOUBLE_EQ(s.classes.of(0).minScore, 0.8);
  EXPECT_DOUBLE_EQ(s.classes.of(0).notifyCooldown, 30);
  EXPECT_TRUE(s.anyNotify());

  const std::string pw = dir.file("pw", "s3cret\nignored\n");
  s = settingsOf("<Mqtt><Host Value=\"h\"/><Port Value=\"8883\"/><TopicPrefix Value=\"home/sc/\"/>"
                 "<Username Value=\"u\"/><PasswordFile Value=\"" + pw + "\"/><Tls Value=\"1\"/>"
                 "<CaFile Value=\"/ca.pem\"/><HoldSeconds Value=\"0.5\"/></Mqtt>"
                 "<EventLog><Folder Value=\"/x/y\"/><SaveClips Value=\"1\"/></EventLog>");
  EXPECT_EQ(s.mqtt.port, 8883);
  EXPECT_EQ(s.mqtt.topicPrefix, "home/sc");
  EXPECT_EQ(s.mqtt.username, "u");
  EXPECT_EQ(s.mqtt.password, "s3cret");
  EXPECT_TRUE(s.mqtt.tls);
  EXPECT_EQ(s.mqtt.caFile, "/ca.pem");
  EXPECT_DOUBLE_EQ(s.mqtt.holdSeconds, 0.5);
  EXPECT_EQ(s.eventLog.folder, "/x/y");
  EXPECT_TRUE(s.eventLog.saveClips);
}

TEST(OutputSettings, BadValuesNameTheirElement) {
  sctest::TempDir dir;
  // An Mqtt section with a host and the given value of `element`.
  auto mqtt = [](const std::string& element, const std::string& value) {
    return "<Mqtt><Host Value=\"h\"/><" + element + " Value=\"" + value + "\"/></Mqtt>";
  };
  for (const auto& [extra, eventExtra, element] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"<Mqtt/>", "", "Mqtt/Host"},
           {mqtt("Port", "0"), "", "Mqtt/Port"},
           {mqtt("Port", "70000"), "", "Mqtt/Port"},
           {mqtt("Port", "18.5"), "", "Mqtt/Port"},
           {mqtt("TopicPrefix", "a/#"), "", "Mqtt/TopicPrefix"},
           {mqtt("Tls", "yes"), "", "Mqtt/Tls"},
           {mqtt("HoldSeconds", "-1"), "", "Mqtt/HoldSeconds"},
           {mqtt("PasswordFile", dir.path() + "/none"), "", "Mqtt/PasswordFile"},
           {"<EventLog><SaveClips Value=\"2\"/></EventLog>", "", "EventLog/SaveClips"},
           {"", "<MinScore Value=\"1.5\"/>", "GraphicalUserInterface/Events/Event/MinScore"},
           {"", "<Notify Value=\"-3\"/>", "GraphicalUserInterface/Events/Event/Notify"}})
    EXPECT_EQ(errorOf(extra, eventExtra), element) << extra << eventExtra;
  EXPECT_EQ(sctest::errorFrom([&] { settingsOf("", "<MinScore Value=\"2\"/>"); }).problem(),
            "value 2 must be between 0 and 1");
}

// Records arrive in order, named, and judged by their class's MinScore; an
// unknown event is named unknown, keeps its label and is never acted on.
TEST(OutputQueue, RecordsArriveInOrderNamedAndJudgedByMinScore) {
  Probed probed(settingsOf("", "<MinScore Value=\"0.5\"/>"));
  MOutputs& outputs = probed.outputs;
  outputs.start();
  ClassifiedRecord known = outputRecord(0, 0.9f, "");
  known.margin = 0.25f;
  const std::vector<std::tuple<ClassifiedRecord, std::string, bool>> rows = {
      {outputRecord(0, 0.49f, ""), "clap", false},  // below the class's MinScore
      {outputRecord(0, 0.5f, ""), "clap", true},    // at it, exactly
      {outputRecord(1, 0.01f, ""), "knock", true},  // the other class has none
      {outputRecord(0, std::nanf(""), ""), "clap", true},  // no score: nothing to hold it back
      {unknownRecord(1, 0.99f), "unknown", false},  // whatever its score
      {unknownRecord(0, 0.99f, std::nanf("")), "unknown", false},
      {known, "clap", true}};
  for (const auto& row : rows) outputs.publish(std::get<0>(row));
  outputs.flush();
  outputs.stop();
  const Probe* p = probed.probe;
  ASSERT_EQ(p->seen.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p->seen[i].first.classId, std::get<0>(rows[i]).classId);
    EXPECT_EQ(p->seen[i].first.className, std::get<1>(rows[i]));
    EXPECT_EQ(p->seen[i].second, std::get<2>(rows[i]));
  }
  EXPECT_EQ(p->finished, 1);
  EXPECT_EQ(outputs.droppedRecords(), 0u);
}

TEST(OutputQueue, AFullQueueDropsAndCountsInsteadOfWaiting) {
  Probed probed(settingsOf(""), 3);
  MOutputs& outputs = probed.outputs;
  Probe* p = probed.probe;
  p->open = false;
  outputs.start();
  // Publishing while the output is stalled: a publish that waited would
  // never return (the output opens only below).
  for (int i = 0; i < 20; ++i) outputs.publish(outputRecord(0, 1));
  // One is held by the stalled output, three wait, the rest are dropped.
  EXPECT_GE(outputs.droppedRecords(), 16u);
  EXPECT_NE(outputs.statusLine().find("dropped by a full output queue"), std::string::npos);
  p->open = true;
  outputs.stop();
  EXPECT_EQ(p->seen.size() + outputs.droppedRecords(), 20u);
}

TEST(RecordText, EventJsonAndTimes) {
  ClassifiedRecord r = outputRecord(1, 0.91f, "knock \"x\"");
  r.df = {1.5f, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(isoUtc(r.onsetTime), "2026-12-02T14:03:12.345Z");
  EXPECT_EQ(eventJson(r),
            "{\"class\":\"knock \\\"x\\\"\",\"classId\":1,\"score\":0.910000026,\"time\":\"2026-12-02T14:03:12.345Z\","
            "\"onset\":12.5,\"duration\":0.232,\"df\":[1.5,null]}");
  // With an open-set decision the line says whether the event is known and
  // by what margin; without one it stays as above.
  ClassifiedRecord k = outputRecord(0, 0.5f);
  k.margin = 0.25f;
  EXPECT_EQ(eventJson(k).substr(eventJson(k).find("\"df\"")), "\"df\":[1.5,-2],\"known\":true,\"margin\":0.25}");
  ClassifiedRecord u = unknownRecord(0, 0.5f, std::nanf(""));
  EXPECT_EQ(eventJson(u).substr(eventJson(u).find("\"df\"")), "\"df\":[1.5,-2],\"known\":false,\"margin\":null}");
  // Before 1970 the milliseconds still count forward from the whole second.
  EXPECT_EQ(isoUtc(std::chrono::system_clock::time_point(-1ms)), "1969-12-31T23:59:59.999Z");
}

TEST(EventLog, OneLinePerEventInTheDayFileWithClipsAndTheActedFlag) {
  sctest::TempDir dir;
  EventLogSettings s{true, dir.path() + "/log/events", true};
  MEventLog log(s);
  ClassifiedRecord r = outputRecord(0, 0.75f);
  r.samples = {0.f, 0.5f, -0.5f, 0.25f};
  log.handle(r, true);
  r.score = 0.1f;
  log.handle(r, false);
  const auto lines = linesOf(log.dayFile(r.onsetTime));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"class\":\"clap\",\"classId\":0,\"score\":0.75,"), std::string::npos);
  EXPECT_NE(lines[0].find("\"acted\":true,\"clip\":\"20261202T140312.345Z-clap.wav\"}"), std::string::npos);
  EXPECT_NE(lines[1].find("\"acted\":false"), std::string::npos);
  SF_INFO info{};
  SNDFILE* f = sf_open((s.folder + "/" + MEventLog::clipName(r)).c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> back(8);
  EXPECT_EQ(sf_read_float(f, back.data(), 8), 4);
  sf_close(f);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_NEAR(back[1], 0.5f, 1e-4);
  EXPECT_NEAR(back[2], -0.5f, 1e-4);

  // A sound that ended before the event did: the clip ends with the sound.
  r.onsetTime += std::chrono::seconds(1);
  r.duration = 3.0 / 8000;
  log.handle(r, true);
  f = sf_open((s.folder + "/" + MEventLog::clipName(r)).c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sf_read_float(f, back.data(), 8), 3);
  sf_close(f);
}

TEST(EventLog, AnUnknownEventIsLoggedAsUnknownWithItsLabelMarginAndNotActed) {
  sctest::TempDir dir;
  OutputSettings s = settingsOf("<EventLog><Folder Value=\"" + dir.path() + "/ev\"/><SaveClips Value=\"1\"/></EventLog>");
  auto outputs = makeOutputs(s);
  ASSERT_NE(outputs, nullptr);
  outputs->start();
  ClassifiedRecord r = unknownRecord(1, 0.97f);
  r.samples = {0.f, 0.5f};
  outputs->publish(r);
  outputs->flush();
  outputs->stop();
  const auto lines = linesOf(dir.path() + "/ev/" + localDate(r.onsetTime) + ".jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("{\"class\":\"unknown\",\"classId\":1,\"score\":0.970000029,"), 0u) << lines[0];
  EXPECT_NE(lines[0].find(",\"known\":false,\"margin\":-0.3125,\"acted\":false,\"clip\":\"20261202T140312.345Z-unknown.wav\"}"),
            std::string::npos)
      << lines[0];
}

TEST(EventLog, AnUnwritableFolderIsSaidOnceAndLoggingResumesWhenItIsFixed) {
  sctest::TempDir dir;
  // A plain file where the folder should be: unwritable even for root.
  const std::string blocker = dir.file("blocked", "not a folder");
  MEventLog log({true, blocker + "/events", false});
  {
    CaptureErr err;
    for (int i = 0; i < 5; ++i) log.handle(outputRecord(0, 1), true);
    EXPECT_EQ(err.lines(), 1) << err.text.str();
    EXPECT_NE(err.text.str().find(blocker), std::string::npos);
    EXPECT_NE(log.status().find("cannot write (5 failed writes)"), std::string::npos);
  }
  std::remove(blocker.c_str());
  CaptureErr err;
  log.handle(outputRecord(0, 1), true);
  EXPECT_NE(err.text.str().find("again"), std::string::npos);
  EXPECT_EQ(log.status(), "");
  EXPECT_EQ(linesOf(log.dayFile(outputRecord(0, 1).onsetTime)).size(), 1u);
}

// A full disk in the middle of a line and of a clip (a file size limit in a
// child process stands in for it): the day file keeps whole lines only, the
// next line after space came back is a line of its own, no empty or partial
// clip is left, and each message names what failed.
TEST(EventLog, AFullDiskLeavesWholeLinesAndNoPartialClips) {
  sctest::TempDir dir;
  const std::string folder = dir.path() + "/events";
  const EventLogSettings settings{true, folder, true};
  const std::string day = MEventLog(settings).dayFile(outputRecord(0, 1).onsetTime);
  auto withClip = [](ClassifiedRecord r, size_t samples, std::chrono::seconds later) {
    r.samples.assign(samples, 0.25f);
    r.onsetTime += later;
    return r;
  };
  // Standard error through a pipe: the limit holds for files only.
  int errPipe[2];
  ASSERT_EQ(::pipe(errPipe), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(errPipe[1], 2);
    std::signal(SIGXFSZ, SIG_IGN);  // an over-long write fails instead of ending the process
    MEventLog log(settings);
    log.handle(outputRecord(0, 1), true);  // no samples, no clip
    struct stat st {};
    ::stat(day.c_str(), &st);
    rlimit unlimited{}, limited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    limited = unlimited;
    limited.rlim_cur = static_cast<rlim_t>(st.st_size) + 40;  // the next line breaks off after 40 bytes
    ::setrlimit(RLIMIT_FSIZE, &limited);
    log.handle(withClip(outputRecord(1, 1, "knock"), 4000, 1s), true);  // the clip breaks off too
    limited.rlim_cur = 20;  // not even a clip's header
    ::setrlimit(RLIMIT_FSIZE, &limited);
    log.handle(withClip(outputRecord(0, 1), 100, 2s), true);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);  // space again
    log.handle(withClip(outputRecord(1, 1, "knock"), 100, 3s), true);
    std::cerr.flush();
    _exit(0);
  }
  ::close(errPipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  ::close(errPipe[0]);
  const auto lines = linesOf(day);
  ASSERT_EQ(lines.size(), 2u) << sctest::readFile(day);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("{\"class\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
  EXPECT_NE(lines[1].find("\"clip\":\"20261202T140315.345Z-knock.wav\""), std::string::npos) << lines[1];
  std::vector<std::string> clips;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".wav") {
      clips.push_back(entry.path().filename().string());
      EXPECT_GT(entry.file_size(), 44u) << entry.path();
    }
  EXPECT_EQ(clips, std::vector<std::string>{"20261202T140315.345Z-knock.wav"});
  EXPECT_NE(err.find("cannot save the clip " + folder + "/20261202T140313.345Z-knock.wav: "), std::string::npos)
      << err;
  EXPECT_NE(err.find("events are logged without their clips"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot write " + day + ": File too large; events are not logged"), std::string::npos) << err;
  EXPECT_NE(err.find("writing to " + folder + " again"), std::string::npos) << err;
  EXPECT_NE(err.find("saving clips in " + folder + " again"), std::string::npos) << err;
}

// A real broker on a free local port, and a subscriber that prints
// "topic payload" lines.
struct Broker {
  sctest::TempDir dir;
  int port = freePort();
  int broker = -1, sub = -1;
  std::string subFile = dir.path() + "/sub.txt";
  std::string clientArgs = "-h 127.0.0.1 -p " + std::to_string(port);  // for mosquitto_pub and _sub
  void start(const std::string& settings = "allow_anonymous true\n") {
    // "user root": a broker started as root keeps the rights to read the
    // test's files.
    const std::string conf = dir.file("m.conf", "listener " + std::to_string(port) + " 127.0.0.1\n" + settings +
                                                    "persistence false\nuser root\n");
    broker = sctest::spawnCommand("exec mosquitto -c " + conf + " > " + dir.path() + "/broker.log 2>&1");
    waitFor([&] { return sctest::runCommand("mosquitto_pub " + clientArgs + " -t x -m y").status == 0; });
  }
  // TLS with a certificate of a CA of the test's own, and user "sc" with
  // password "s3cret" only. False when a tool is missing.
  bool startSecure() {
    const std::string d = dir.path();
    dir.file("ext", "subjectAltName=IP:127.0.0.1\n");
    const std::string make =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=ca"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
        " -extfile ext && mosquitto_passwd -c -b pw sc s3cret";
    if (sctest::runCommand("(" + make + ") >/dev/null 2>&1").status != 0) return false;
    clientArgs += " --cafile " + d + "/ca.crt -u sc -P s3cret";
    start("cafile " + d + "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d + "/server.key\n"
          "allow_anonymous false\npassword_file " + d + "/pw\n");
    return true;
  }
  // The user document's keys for user "sc" over TLS with this password
  // (kept in a file of its own) and CaFile.
  std::string login(const std::string& password, const std::string& caFile) {
    return "<Username Value=\"sc\"/><PasswordFile Value=\"" + dir.file("pw-" + password, password + "\n") +
           "\"/><Tls Value=\"1\"/><CaFile Value=\"" + caFile + "\"/>";
  }
  void subscribe() {
    sub = sctest::spawnCommand("exec mosquitto_sub " + clientArgs + " -v -t 'pre/#' -t 'homeassistant/#' > " + subFile);
    std::this_thread::sleep_for(300ms);
  }
  static void stop(int& pid) { sctest::endProcess(pid); }
  std::string seen() const { return sctest::readFile(subFile); }
  ~Broker() {
    stop(sub);
    stop(broker);
  }
};

// A broker not yet started; the test is skipped without mosquitto.
class MqttBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sctest::runCommand("command -v mosquitto mosquitto_sub").status != 0) GTEST_SKIP() << "no mosquitto";
  }
  Broker b;
};

TEST_F(MqttBroker, PublishesTheEventOnOffAvailabilityAndDiscovery) {
  b.start();
  b.subscribe();
  OutputSettings s = settingsOf(mqttAt(b.port, "<HoldSeconds Value=\"0.3\"/>"), "<MinScore Value=\"0.5\"/>");
  auto outputs = makeOutputs(s);
  ASSERT_NE(outputs, nullptr);
  outputs->start();
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/available online") != std::string::npos; }));
  // The states sent on connecting come first.
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/knock OFF") != std::string::npos; }));
  outputs->publish(outputRecord(0, 0.2f));  // below MinScore: not published
  outputs->publish(outputRecord(0, 0.9f));
  outputs->publish(outputRecord(0, 0.8f));  // still on: no second ON
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/clap OFF") != std::string::npos; }));
  outputs->stop();
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/available offline") != std::string::npos; }));
  const std::string seen = b.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n') > 0, true);
  size_t events = 0;
  for (size_t at = 0; (at = seen.find("pre/event {", at)) != std::string::npos; ++at) ++events;
  EXPECT_EQ(events, 2u) << seen;
  EXPECT_NE(seen.find("pre/event {\"class\":\"clap\",\"classId\":0,\"score\":0.899999976,\"time\":"),
            std::string::npos);
  size_t ons = 0;
  for (size_t at = 0; (at = seen.find("pre/clap ON", at)) != std::string::npos; ++at) ++ons;
  EXPECT_EQ(ons, 1u);
  // Every class's state on connecting, then the event's ON and OFF.
  EXPECT_LT(seen.find("pre/knock OFF"), seen.find("pre/clap ON"));
  EXPECT_LT(seen.find("pre/clap ON"), seen.rfind("pre/clap OFF"));
  const std::string node = "soundclassifier_" + s.mqtt.nodeId;
  EXPECT_NE(seen.find("homeassistant/event/" + node + "/sound/config {"), std::string::npos);
  EXPECT_NE(seen.find("\"event_types\":[\"clap\",\"knock\"]"), std::string::npos);
  EXPECT_NE(seen.find("homeassistant/binary_sensor/" + node + "/knock/config {\"name\":\"knock\""), std::string::npos);
  EXPECT_NE(seen.find("\"state_topic\":\"pre/knock\""), std::string::npos);
}

TEST_F(MqttBroker, AnUnknownEventIsNeverSentNeitherAsAClassNorAsAnEvent) {
  b.start();
  b.subscribe();
  auto outputs = makeOutputs(settingsOf(mqttAt(b.port, "<HoldSeconds Value=\"0.2\"/>")));
  ASSERT_NE(outputs, nullptr);
  outputs->start();
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/knock OFF") != std::string::npos; }));
  outputs->publish(unknownRecord(1, 0.99f));
  ClassifiedRecord clap = outputRecord(0, 0.9f, "");
  clap.margin = 0.5f;
  outputs->publish(clap);  // after it: once it is seen, the unknown one would have been too
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/clap OFF\n", b.seen().find("pre/clap ON")) != std::string::npos; }));
  outputs->stop();
  const std::string seen = b.seen();
  EXPECT_EQ(seen.find("pre/knock ON"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("unknown"), std::string::npos) << seen;
  EXPECT_NE(seen.find("pre/event {\"class\":\"clap\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"known\":true,\"margin\":0.5}"), std::string::npos) << seen;
}

TEST(Mqtt, WithoutABrokerMessagesAreCountedAsDroppedAndShown) {
  const int port = freePort();  // nobody listens there
  OutputSettings s = settingsOf(mqttAt(port, "<HoldSeconds Value=\"0\"/>"));
  CaptureErr err;
  MMqttPublisher p(s.mqtt, s.classes);
  p.begin();
  ClassifiedRecord r = outputRecord(1, 1, "knock");
  p.handle(r, true);  // the event and ON
  p.tick(std::chrono::steady_clock::now() + 1s);  // OFF
  EXPECT_FALSE(p.connected());
  EXPECT_EQ(p.droppedMessages(), 3u);
  EXPECT_EQ(p.status(), "MQTT: not connected to 127.0.0.1:" + std::to_string(port) + ", retrying, 3 messages dropped");
  p.finish();
  // Class topics never land on the fixed ones, nor carry wildcards.
  EXPECT_EQ(p.classTopic("knock"), "pre/knock");
  EXPECT_EQ(p.classTopic("event"), "pre/event_");
  EXPECT_EQ(p.classTopic("available"), "pre/available_");
  EXPECT_EQ(p.classTopic("a/b+#"), "pre/a_b__");
}

TEST_F(MqttBroker, ABrokerThatComesUpLaterIsFoundAndToldWhatWasDropped) {
  OutputSettings s = settingsOf(mqttAt(b.port));
  CaptureErr err;
  MMqttPublisher p(s.mqtt, s.classes);
  p.begin();
  p.handle(outputRecord(0, 1), true);  // nobody to take it: the event and ON dropped
  b.start();
  b.subscribe();
  // The output thread ticks every 50 ms; here the test does.
  ASSERT_TRUE(tickUntil(p, [&] { return p.connected(); }, 10000ms)) << err.text.str();
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/available online") != std::string::npos; }));
  EXPECT_EQ(p.droppedMessages(), 2u);
  p.finish();
  EXPECT_TRUE(waitFor([&] { return b.seen().find("pre/available offline") != std::string::npos; }));
  EXPECT_NE(b.seen().find("pre/clap OFF"), std::string::npos);  // what was on goes off at exit
  EXPECT_NE(err.text.str().find("2 messages dropped before the connection was made"), std::string::npos)
      << err.text.str();
}

// The connection breaks while a class is on: its OFF cannot be sent. When
// the broker is back (after an outage long enough to lengthen the back-off)
// the publisher is back within its shortest retry, and every class's state
// is there, retained, for a reader that comes later; a second outage is
// bridged within the shortest retry again.
TEST_F(MqttBroker, AfterAnOutageTheStatesAreRetainedAndTheBackOffStartsShortAgain) {
  b.start();
  OutputSettings s = settingsOf(mqttAt(b.port, "<HoldSeconds Value=\"0.2\"/>"));
  CaptureErr err;
  MMqttPublisher p(s.mqtt, s.classes);
  p.begin();
  auto ticking = [&](auto done, std::chrono::milliseconds limit) { return tickUntil(p, done, limit); };
  ASSERT_TRUE(ticking([&] { return p.connected(); }, 5000ms)) << err.text.str();
  p.handle(outputRecord(0, 1), true);  // clap ON
  b.stop(b.broker);
  ASSERT_TRUE(ticking([&] { return !p.connected(); }, 5000ms));
  ticking([] { return false; }, 6000ms);  // the OFF is dropped; retries after 1, 2 and 4 s
  b.start();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(ticking([&] { return p.connected(); }, 10000ms)) << err.text.str();
  EXPECT_LT(std::chrono::steady_clock::now() - back, 2500ms);
  ticking([] { return false; }, 300ms);
  b.subscribe();  // a reader after the fact: only retained messages
  EXPECT_TRUE(waitFor([&] { return b.seen().find("pre/clap OFF") != std::string::npos; })) << b.seen();
  EXPECT_NE(b.seen().find("pre/knock OFF"), std::string::npos) << b.seen();
  EXPECT_EQ(b.seen().find("pre/clap ON"), std::string::npos) << b.seen();

  b.stop(b.sub);
  b.stop(b.broker);
  ASSERT_TRUE(ticking([&] { return !p.connected(); }, 5000ms));
  b.start();
  const auto again = std::chrono::steady_clock::now();
  ASSERT_TRUE(ticking([&] { return p.connected(); }, 10000ms)) << err.text.str();
  EXPECT_LT(std::chrono::steady_clock::now() - again, 1500ms);
  p.finish();
}

// An earlier run (or the program before a training) had three classes, and
// one of them was ON when it went without a word; another machine shares the
// broker. The next run with two classes clears the removed class's document
// and state, leaves the other machine's alone, and shows every class OFF.
TEST_F(MqttBroker, DocumentsAndStatesOfRemovedClassesAreClearedAndNothingStaysOn) {
  b.start();
  const OutputSettings s = settingsOf(mqttAt(b.port, "<HoldSeconds Value=\"60\"/>"));
  EventClasses three = s.classes;
  three.entries.push_back({2, "cough", "green", 0, -1});
  three.number = 3;
  MqttSettings elsewhere = s.mqtt;
  elsewhere.nodeId = s.mqtt.nodeId + "_other";
  elsewhere.topicPrefix = "elsewhere";
  CaptureErr err;
  auto runUntilConnected = [&](MMqttPublisher& p) {
    p.begin();
    ASSERT_TRUE(tickUntil(p, [&] { return p.connected(); })) << err.text.str();
  };
  const std::string node = "soundclassifier_" + s.mqtt.nodeId;
  const std::string coughDoc = "homeassistant/binary_sensor/" + node + "/cough/config";
  {
    MMqttPublisher other(elsewhere, three);
    runUntilConnected(other);
    other.finish();
  }
  {
    MMqttPublisher before(s.mqtt, three);
    runUntilConnected(before);
    before.handle(outputRecord(2, 1, "cough"), true);  // ON, and never OFF: the process is gone
    before.handle(outputRecord(0, 1, "clap"), true);
    before.tick(std::chrono::steady_clock::now());
    b.subscribe();
    ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/cough ON") != std::string::npos; })) << b.seen();
    ASSERT_NE(b.seen().find(coughDoc + " {"), std::string::npos) << b.seen();
    b.stop(b.sub);
  }  // destroyed without finish(): no OFF, no goodbye
  MMqttPublisher after(s.mqtt, s.classes);
  runUntilConnected(after);
  ASSERT_TRUE(tickUntil(after, [&] { return after.clearedTopics() >= 2; })) << after.clearedTopics();
  after.tick(std::chrono::steady_clock::now());
  std::this_thread::sleep_for(300ms);
  b.subscribe();  // what a Home Assistant starting now finds: only retained messages
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/knock OFF") != std::string::npos; })) << b.seen();
  std::this_thread::sleep_for(300ms);
  const std::string seen = b.seen();
  EXPECT_EQ(seen.find(coughDoc), std::string::npos) << seen;
  EXPECT_EQ(seen.find("pre/cough"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(" ON"), std::string::npos) << seen;
  EXPECT_NE(seen.find("pre/clap OFF"), std::string::npos) << seen;
  EXPECT_NE(seen.find("homeassistant/binary_sensor/" + node + "/clap/config {"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"event_types\":[\"clap\",\"knock\"]"), std::string::npos) << seen;
  EXPECT_NE(seen.find("homeassistant/binary_sensor/" + node + "_other/cough/config {"), std::string::npos) << seen;
  EXPECT_EQ(after.clearedTopics(), 2u);
  after.finish();
}

// A port that takes the connection and never answers it (no broker behind
// it): said once, not at every check.
TEST(Mqtt, ABrokerThatNeverAnswersIsToldOnce) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the handshake; nobody reads
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  OutputSettings s = settingsOf(mqttAt(ntohs(a.sin_port)));
  CaptureErr err;
  {
    MMqttPublisher p(s.mqtt, s.classes);
    p.begin();
    tryToConnectFor(p, 4500ms);
  }
  ::close(listener);
  const std::string said = err.text.str();
  EXPECT_EQ(err.lines(), 1) << said;
  EXPECT_NE(said.find("127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " does not answer the connection"),
            std::string::npos)
      << said;
}

// A broker with TLS (a CA of the test's own) and a password, and a subscriber.
class SecureMqttBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sctest::runCommand("command -v mosquitto mosquitto_sub mosquitto_passwd openssl").status != 0)
      GTEST_SKIP() << "no mosquitto or openssl";
    ASSERT_TRUE(b.startSecure());
    b.subscribe();
  }
  Broker b;
};

// A broker that wants TLS and a password: the user document's Username,
// PasswordFile, Tls and CaFile get the events through; a wrong password is
// said once, however often the connection is tried again.
TEST_F(SecureMqttBroker, PasswordAndTlsAreUsedAndARefusalIsSaidOnce) {
  OutputSettings s = settingsOf(mqttAt(b.port, b.login("s3cret", b.dir.path() + "/ca.crt")));
  auto outputs = makeOutputs(s);
  ASSERT_NE(outputs, nullptr);
  outputs->start();
  ASSERT_TRUE(waitFor([&] { return b.seen().find("pre/available online") != std::string::npos; }))
      << sctest::readFile(b.dir.path() + "/broker.log");
  outputs->publish(outputRecord(1, 0.9f, "knock"));
  EXPECT_TRUE(waitFor([&] { return b.seen().find("pre/event {\"class\":\"knock\"") != std::string::npos; }));
  outputs->stop();

  s = settingsOf(mqttAt(b.port, b.login("guess", b.dir.path() + "/ca.crt")));
  CaptureErr err;
  {
    MMqttPublisher p(s.mqtt, s.classes);
    p.begin();
    // libmosquitto tries again after 1 s, then 2 s: three refusals.
    tryToConnectFor(p, 3500ms);
  }
  const std::string said = err.text.str();
  EXPECT_EQ(err.lines(), 1) << said;
  EXPECT_NE(said.find("refused the connection (Connection Refused: not authorised.)"), std::string::npos) << said;
  EXPECT_EQ(said.find("guess"), std::string::npos);  // the password is never printed
}

// A broker whose certificate the CaFile does not vouch for: the failed
// handshake is said once, however often it is tried again, and nothing
// reaches the broker; a CaFile that cannot be read stops the output rather
// than letting it connect without TLS.
TEST_F(SecureMqttBroker, AnUnverifiedBrokerOrAnUnreadableCaFileIsSaidOnceAndNothingIsSent) {
  const std::string d = b.dir.path();
  ASSERT_EQ(sctest::runCommand("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out "
                               "other.crt -days 2 -subj /CN=other >/dev/null 2>&1")
                .status,
            0);
  OutputSettings s = settingsOf(mqttAt(b.port, b.login("s3cret", d + "/other.crt")));
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const size_t clients = count(sctest::readFile(d + "/broker.log"), "New client connected");  // probe, subscriber
  {
    CaptureErr err;
    {
      MMqttPublisher p(s.mqtt, s.classes);
      p.begin();
      tryToConnectFor(p, 3500ms);  // attempts at 0, 1 and 3 s
    }
    EXPECT_EQ(err.lines(), 1) << err.text.str();
    EXPECT_NE(err.text.str().find("no TLS connection with 127.0.0.1:" + std::to_string(b.port) +
                                  " (certificate verify failed); nothing sent, trying again"),
              std::string::npos)
        << err.text.str();
  }
  const std::string log = sctest::readFile(d + "/broker.log");
  EXPECT_GE(count(log, "alert unknown ca"), 2u) << log;  // refused, and tried again
  EXPECT_EQ(count(log, "New client connected"), clients) << log;
  EXPECT_EQ(b.seen().find("pre/"), std::string::npos) << b.seen();

  s = settingsOf(mqttAt(b.port, b.login("s3cret", d + "/missing.crt")));
  CaptureErr err;
  {
    MMqttPublisher p(s.mqtt, s.classes);
    p.begin();
    tryToConnectFor(p, 300ms);
  }
  EXPECT_EQ(err.lines(), 1) << err.text.str();
  EXPECT_NE(err.text.str().find("TLS set-up failed with the CaFile " + d + "/missing.crt ("), std::string::npos)
      << err.text.str();
  EXPECT_NE(err.text.str().find("; nothing will be published"), std::string::npos) << err.text.str();
  EXPECT_EQ(sctest::readFile(d + "/broker.log").size(), log.size());  // not even a connection
}

TEST(Notifier, WithoutASessionBusOneLineAndNothingElseAndNeverForAnUnknownEvent) {
#ifdef __SANITIZE_THREAD__
  // QtDBus runs a thread of its own whose hand-overs go through Qt's locks,
  // which ThreadSanitizer cannot see (Qt is not built for it): every use
  // reports races inside Qt. The ASan build and scripts/e2e/mqtt cover it.
  GTEST_SKIP() << "QtDBus under ThreadSanitizer";
#endif
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  OutputSettings s = settingsOf("", "<Notify Value=\"0\"/>");
  MNotifier n(s.classes);
  CaptureErr err;
  // An unknown event is never notified: any attempt would say there is no bus.
  n.handle(unknownRecord(0, 0.99f), true);
  EXPECT_EQ(err.lines(), 0) << err.text.str();
  EXPECT_EQ(n.suppressed(), 0u);
  for (int i = 0; i < 4; ++i) n.handle(outputRecord(0, 0.92f), true);
  n.handle(outputRecord(1, 0.92f, "knock"), true);  // a class without "Notify"
  EXPECT_EQ(err.lines(), 1) << err.text.str();
  EXPECT_NE(err.text.str().find("no D-Bus session bus"), std::string::npos);
  EXPECT_EQ(n.sent(), 0u);
}

TEST(Notifier, TheTextNamesClassTimeAndScore) {
  ClassifiedRecord r = outputRecord(1, 0.9213f, "knock");
  EXPECT_EQ(MNotifier::text(r), "knock at " + localClock(r.onsetTime) + " (score 0.92)");
  EXPECT_EQ(localClock(r.onsetTime).size(), 8u);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // QtDBus wants one
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
