// The outputs as they must behave on Windows too (this test runs under wine):
// event log lines without carriage returns and clips as bytes, a fragment
// cut off before the next line, notifications through a delivery function
// (the tray), and MQTT into the broker that SC_TEST_MQTT_PORT names, and over
// TLS with a password into its listener that SC_TEST_MQTT_TLS_PORT names,
// whose certificate authority is the file SC_TEST_MQTT_CAFILE.
#include "outputs/event_log.h"
#include "outputs/mqtt.h"
#include "outputs/notifier.h"
#include "outputs/outputs.h"
#include "tests/support/files.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <fstream>
#include <thread>

using namespace classification;
using namespace std::chrono_literals;

namespace {

ClassifiedRecord record(int classId, float score, const std::string& name) {
  ClassifiedRecord r;
  r.classId = classId;
  r.className = name;
  r.score = score;
  r.df = {1.5f, -2.f};
  r.onsetTime = std::chrono::system_clock::time_point(std::chrono::milliseconds(1796220192345));
  r.onset = 12.5;
  r.duration = 0.232;
  r.sampleRate = 8000;
  return r;
}

EventClasses twoClasses(double clapNotify, double knockNotify) {
  EventClasses classes;
  classes.number = 2;
  classes.entries = {{0, "clap", "red", 0, clapNotify}, {1, "knock", "blue", 0, knockNotify}};
  return classes;
}

}  // namespace

TEST(PortableEventLog, WholeLinesWithoutCarriageReturnsAndClipsAsWritten) {
  sctest::TempDir dir;
  EventLogSettings s{true, dir.path() + "/events", true};
  MEventLog log(s);
  ClassifiedRecord r = record(0, 0.75f, "clap");
  r.samples = {0.f, 0.5f, -0.5f, 0.25f, 0.f};
  const std::string day = log.dayFile(r.onsetTime);
  // What a crash left: half a line, cut off before the next one.
  std::filesystem::create_directories(s.folder);
  std::ofstream(day, std::ios::binary) << "{\"class\":\"clap\"}\n{\"cla";
  log.handle(r, true);
  log.handle(r, false);
  const std::string text = sctest::readFile(day);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = sctest::splitLines(text);
  ASSERT_EQ(lines.size(), 3u) << text;  // the old line and the two events
  EXPECT_EQ(lines[0], "{\"class\":\"clap\"}");
  EXPECT_EQ(lines[1].rfind("{\"class\":\"clap\",", 0), 0u) << lines[1];
  EXPECT_EQ(text.back(), '\n');
  SF_INFO info{};
  SNDFILE* f = sf_open((s.folder + "/" + MEventLog::clipName(r)).c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> back(8);
  EXPECT_EQ(sf_read_float(f, back.data(), 8), 5);
  sf_close(f);
  EXPECT_NEAR(back[2], -0.5f, 1e-4);
}

TEST(PortableNotifier, DeliveredOncePerCooldownOnlyWhenActedAndKnown) {
  std::vector<std::string> shown;
  MNotifier n(twoClasses(3600, -1), [&shown](const std::string& s) {
    shown.push_back(s);
    return true;
  });
  ClassifiedRecord clap = record(0, 0.9f, "clap");
  n.handle(clap, false);  // below its MinScore
  ClassifiedRecord unknown = clap;
  unknown.known = false;
  n.handle(unknown, true);
  n.handle(clap, true);
  n.handle(clap, true);  // within the cooldown
  n.handle(record(1, 0.9f, "knock"), true);  // the class asks for none
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("clap at ", 0), 0u) << shown[0];
  EXPECT_EQ(n.sent(), 1u);
  EXPECT_EQ(n.suppressed(), 1u);

  // Nowhere to show them: said once, not tried again.
  int tries = 0;
  MNotifier none(twoClasses(0, 0), [&tries](const std::string&) { return ++tries, false; });
  testing::internal::CaptureStderr();
  none.handle(clap, true);
  none.handle(record(1, 0.9f, "knock"), true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(err, "soundclassifier: notifications: no system tray to show them in; no notifications\n");
}

namespace {

MqttSettings brokerAt(const char* port, const std::string& name) {
  MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = std::atoi(port);
  s.topicPrefix = name;
  s.holdSeconds = 0.2;
  s.nodeId = name;
  return s;
}

// Under wine, into a mosquitto on this machine's loopback: connects,
// publishes a knock and stops; test-windows starts the broker and a
// subscriber and reads what arrived.
void publishAKnock(const MqttSettings& s) {
  OutputSettings settings;
  settings.mqtt = s;
  settings.classes = twoClasses(-1, -1);
  auto outputs = makeOutputs(settings);
  ASSERT_NE(outputs, nullptr);
  outputs->start();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (outputs->statusLine().find("MQTT: connected") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(outputs->statusLine().find("MQTT: connected"), std::string::npos) << outputs->statusLine();
  outputs->publish(record(1, 0.875f, "knock"));
  outputs->flush();
  std::this_thread::sleep_for(500ms);  // the OFF after HoldSeconds
  outputs->stop();
  EXPECT_EQ(outputs->statusLine().find("dropped"), std::string::npos) << outputs->statusLine();
}

}  // namespace

TEST(PortableMqtt, PublishesIntoTheBrokerNamedByTheEnvironment) {
  const char* port = std::getenv("SC_TEST_MQTT_PORT");
  if (!port) GTEST_SKIP() << "SC_TEST_MQTT_PORT not set";
  publishAKnock(brokerAt(port, "wine"));
}

TEST(PortableMqtt, PublishesOverTlsWithAPasswordWithTheCaFile) {
  const char* port = std::getenv("SC_TEST_MQTT_TLS_PORT");
  const char* caFile = std::getenv("SC_TEST_MQTT_CAFILE");
  if (!port || !caFile) GTEST_SKIP() << "SC_TEST_MQTT_TLS_PORT or SC_TEST_MQTT_CAFILE not set";
  MqttSettings s = brokerAt(port, "winsec");
  s.username = "sc";
  s.password = "s3cret";
  s.tls = true;
  s.caFile = caFile;
  publishAKnock(s);
}

// Without a CaFile the system's root certificates are trusted, and the test's
// own authority is not among them: the handshake fails, said once however
// often it is tried, and nothing goes out in the clear instead.
TEST(PortableMqtt, WithoutACaFileTheSystemsRootsDoNotVouchForTheTestBroker) {
  const char* port = std::getenv("SC_TEST_MQTT_TLS_PORT");
  if (!port) GTEST_SKIP() << "SC_TEST_MQTT_TLS_PORT not set";
  MqttSettings s = brokerAt(port, "winstore");
  s.username = "sc";
  s.password = "s3cret";
  s.tls = true;
  std::ostringstream said;
  std::streambuf* was = std::cerr.rdbuf(said.rdbuf());
  {
    MMqttPublisher p(s, twoClasses(-1, -1));
    p.begin();
    // Attempts at 0, 1 and 3 s.
    for (auto end = std::chrono::steady_clock::now() + 3500ms; std::chrono::steady_clock::now() < end;) {
      p.tick(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(p.connected());
    p.handle(record(1, 0.875f, "knock"), true);
    EXPECT_EQ(p.droppedMessages(), 2u);  // the event and the ON
    p.finish();
  }
  std::cerr.rdbuf(was);
  const std::string text = said.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("soundclassifier: MQTT: no TLS connection with 127.0.0.1:" + std::string(port) +
                      " (certificate verify failed); nothing sent, trying again"),
            std::string::npos)
      << text;
}
