// The outputs as they must behave on Windows too (this test runs under wine):
// event log lines without carriage returns and clips as bytes, a fragment
// cut off before the next line, notifications through a delivery function
// (the tray), and MQTT into the broker that SC_TEST_MQTT_PORT names, and over
// TLS with a password into its listener that SC_TEST_MQTT_TLS_PORT names,
// whose certificate authority is the file SC_TEST_MQTT_CAFILE (and whose
// listener SC_TEST_MQTT_TLS_OTHER_NAME_PORT has a certificate for another
// host).
#include "outputs/event_log.h"
#include "outputs/mqtt.h"
#include "outputs/notifier.h"
#include "outputs/outputs.h"
#include "tests/support/files.h"
#include "tests/support/records.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

using namespace classification;
using namespace std::chrono_literals;

namespace {

using sctest::outputRecord;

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
  ClassifiedRecord r = outputRecord(0, 0.75f, "clap");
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
  ClassifiedRecord clap = outputRecord(0, 0.9f, "clap");
  n.handle(clap, false);  // below its MinScore
  ClassifiedRecord unknown = clap;
  unknown.known = false;
  n.handle(unknown, true);
  n.handle(clap, true);
  n.handle(clap, true);  // within the cooldown
  n.handle(outputRecord(1, 0.9f, "knock"), true);  // the class asks for none
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("clap at ", 0), 0u) << shown[0];
  EXPECT_EQ(n.sent(), 1u);
  EXPECT_EQ(n.suppressed(), 1u);

  // Nowhere to show them: said once, not tried again.
  int tries = 0;
  MNotifier none(twoClasses(0, 0), [&tries](const std::string&) { return ++tries, false; });
  testing::internal::CaptureStderr();
  none.handle(clap, true);
  none.handle(outputRecord(1, 0.9f, "knock"), true);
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
  outputs->publish(outputRecord(1, 0.875f, "knock"));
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

namespace {

// Tries for 3.5 s (attempts at 0, 1 and 3 s) and returns what was said;
// nothing may go out meanwhile.
std::string refusalOf(const MqttSettings& s) {
  std::ostringstream said;
  std::streambuf* was = std::cerr.rdbuf(said.rdbuf());
  {
    MMqttPublisher p(s, twoClasses(-1, -1));
    p.begin();
    for (auto end = std::chrono::steady_clock::now() + 3500ms; std::chrono::steady_clock::now() < end;) {
      p.tick(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(p.connected());
    p.handle(outputRecord(1, 0.875f, "knock"), true);
    EXPECT_EQ(p.droppedMessages(), 2u);  // the event and the ON
    p.finish();
  }
  std::cerr.rdbuf(was);
  return said.str();
}

void expectOneVerifyFailure(const std::string& said, const std::string& port) {
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("soundclassifier: MQTT: no TLS connection with 127.0.0.1:" + port +
                      " (certificate verify failed); nothing sent, trying again"),
            std::string::npos)
      << said;
}

#ifdef _WIN32
// The test's certificate authority in the user's root store, as a user who
// trusts it would put it there (wine asks no one), and out again: the
// other target's run of this test starts without it. A store writes its
// changes when closed.
struct TrustedByTheUser {
  explicit TrustedByTheUser(const std::string& pemFile) {
    std::ifstream in(pemFile);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() ||
        !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      return;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
      return;
    cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!cert || !store) return;
    added = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
  }
  // Wine reports the store's deletion done and keeps the certificate: its
  // key in the user's registry, where the store keeps it, goes instead.
  ~TrustedByTheUser() {
    BYTE sha1[20];
    DWORD size = sizeof sha1;
    if (added && CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size)) {
      std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
      for (DWORD i = 0; i < size; ++i) {
        key += L"0123456789ABCDEF"[sha1[i] >> 4];
        key += L"0123456789ABCDEF"[sha1[i] & 15];
      }
      RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
    if (cert) CertFreeCertificateContext(cert);
  }
  PCCERT_CONTEXT cert = nullptr;
  bool added = false;
};
#endif

}  // namespace

// Without a CaFile the system's root certificates decide. The test's own
// authority is not among them: the handshake fails, said once however often
// it is tried, and nothing goes out in the clear instead. On Windows, once
// the user trusts it, the broker is taken, but only under the name its
// certificate gives (another listener's certificate names another host).
TEST(PortableMqtt, WithoutACaFileTheSystemsRootCertificatesDecide) {
  const char* port = std::getenv("SC_TEST_MQTT_TLS_PORT");
  if (!port) GTEST_SKIP() << "SC_TEST_MQTT_TLS_PORT not set";
  MqttSettings s = brokerAt(port, "winstore");
  s.username = "sc";
  s.password = "s3cret";
  s.tls = true;
  expectOneVerifyFailure(refusalOf(s), port);
#ifdef _WIN32
  const char* caFile = std::getenv("SC_TEST_MQTT_CAFILE");
  const char* otherName = std::getenv("SC_TEST_MQTT_TLS_OTHER_NAME_PORT");
  if (!caFile || !otherName) GTEST_SKIP() << "SC_TEST_MQTT_CAFILE or SC_TEST_MQTT_TLS_OTHER_NAME_PORT not set";
  TrustedByTheUser trusted(caFile);
  ASSERT_TRUE(trusted.added) << "cannot add " << caFile << " to the user's root store";
  MqttSettings root = s;
  root.topicPrefix = root.nodeId = "winroot";
  publishAKnock(root);
  MqttSettings misnamed = s;
  misnamed.port = std::atoi(otherName);
  expectOneVerifyFailure(refusalOf(misnamed), otherName);
#endif
}
