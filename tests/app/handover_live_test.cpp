// The running program's capture on a virtual microphone (a PulseAudio null
// sink started by the test, as the live scripts use it): sounds played into
// it while reloads are asked for again and again are each one event, and the
// stream is never closed for a reload.
#include "app/reload.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/qt_app.h"
#include "tests/support/testconfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>


using namespace classification;

namespace {

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);

// A sound server of the test's own whose default input is the monitor of a
// null sink: what is played into the sink is what the program hears.
class VirtualMicrophone {
 public:
  // False when the server or its tools are missing or it does not come up.
  bool start() {
    if (sctest::runCommand("command -v pulseaudio pacat pactl parec >/dev/null").status != 0) return false;
    const std::string w = dir.path();
    dir.file("test.pa", "load-module module-native-protocol-unix auth-anonymous=1 socket=" + w +
                            "/native\n"
                            "load-module module-null-sink sink_name=vsink rate=44100 channels=1 format=float32le\n"
                            "set-default-sink vsink\nset-default-source vsink.monitor\n");
    env = "XDG_RUNTIME_DIR=" + w + "/xdg HOME=" + w + "/home PULSE_SERVER=unix:" + w + "/native ";
    if (sctest::runCommand("mkdir -p " + w + "/xdg " + w + "/home && chmod 700 " + w + "/xdg && " + env +
                           "pulseaudio -D -n -F " + w + "/test.pa --exit-idle-time=-1 --use-pid-file=yes "
                           "--log-target=file:" + w + "/pulse.log 2>/dev/null")
            .status != 0)
      return false;
    started = true;
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = sctest::runCommand(env + "pactl info >/dev/null 2>&1").status == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) return false;
    // The program's PortAudio finds the server through ALSA's pulse plugin.
    setenv("PULSE_SERVER", ("unix:" + w + "/native").c_str(), 1);
    // An idle null sink runs in 2 s steps: a reader keeps it at pace.
    keepAlive = sctest::spawnCommand("exec env " + env + "parec --latency-msec=20 -d vsink.monitor >/dev/null 2>&1");
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    return true;
  }
  // Plays float samples at 44100 Hz into the sink, paced by the server;
  // returns when they are played.
  bool play(const std::vector<float>& samples) const {
    FILE* pipe = popen((env + "pacat --playback -d vsink --raw --format=float32le --rate=44100 --channels=1 "
                              "--latency-msec=50 2>/dev/null")
                           .c_str(),
                       "w");
    if (!pipe) return false;
    const bool written = std::fwrite(samples.data(), sizeof(float), samples.size(), pipe) == samples.size();
    return pclose(pipe) == 0 && written;
  }
  ~VirtualMicrophone() {
    unsetenv("PULSE_SERVER");
    sctest::endProcess(keepAlive);
    if (started) sctest::runCommand("kill $(cat " + dir.path() + "/xdg/pulse/pid) 2>/dev/null");
  }

 private:
  sctest::TempDir dir;
  std::string env;
  bool started = false;
  int keepAlive = -1;
};

class Collected : public EventSink {
 public:
  void publish(ClassifiedRecord) override { count.fetch_add(1); }
  bool wantsSamples() const override { return false; }
  std::atomic<int> count{0};
};

}  // namespace

TEST(LiveHandOver, ReloadsWhileSoundsPlayLoseNoSound) {
  VirtualMicrophone microphone;
  if (!microphone.start()) GTEST_SKIP() << "no PulseAudio to make a virtual microphone with";
  sctest::TempDir dir;
  dir.copyShipped();
  // Sounds closer together than the shipped least gap, to play many soon.
  sctest::replaceInFile(dir.path() + "/UserParameters.xml", "<MinEventGap Value=\"0.6\"/>",
                        "<MinEventGap Value=\"0.1\"/>");
  Collected events;
  LiveSession session(dir.path());
  session.current().setSink(&events);
  session.setPrepare([&events](LivePipeline& p) { p.setSink(&events); });
  if (!session.current().start()) GTEST_SKIP() << "the virtual microphone cannot be opened";
  QSignalSpy reloaded(&session, &LiveSession::reloaded);

  // 3 s of room, then a sound of 0.1 s every 0.4 s, then room again.
  constexpr int kSounds = 25, kFs = 44100;
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> stimulus;
  auto add = [&](double seconds, float level) {
    for (int i = 0; i < static_cast<int>(seconds * kFs); ++i) stimulus.push_back(level * noise(rng));
  };
  add(3.0, 0.002f);
  for (int k = 0; k < kSounds; ++k) {
    add(0.1, 0.3f);
    add(0.3, 0.002f);
  }
  add(1.0, 0.002f);
  testing::internal::CaptureStderr();
  std::atomic<bool> played{false};
  bool playedWell = false;
  std::thread player([&] {
    playedWell = microphone.play(stimulus);
    played.store(true);
  });
  // Bursts of requests with pauses between them: a reload every 0.4 s or
  // so, each at another moment of the sounds.
  QElapsedTimer clock;
  clock.start();
  while (!played.load()) {
    if (clock.elapsed() > 2500 && (clock.elapsed() / 100) % 4 == 0) session.requestReload("SIGHUP");
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
  player.join();
  QCoreApplication::processEvents();
  const uint64_t overflows = session.current().detector().callbackContext().inputOverflows.load();
  session.current().stop();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(playedWell);
  EXPECT_GE(reloaded.count(), 10) << err;
  EXPECT_EQ(err.find("opened again"), std::string::npos) << err;
  EXPECT_EQ(overflows, 0u);
  EXPECT_EQ(events.count.load(), kSounds) << reloaded.count() << " reloads\n" << err;
}

// Another block length cannot go on in the same stream: the input is opened
// again, and standard error says so.
TEST(LiveHandOver, AnotherBlockLengthReopensTheInputAndSaysSo) {
  VirtualMicrophone microphone;
  if (!microphone.start()) GTEST_SKIP() << "no PulseAudio to make a virtual microphone with";
  sctest::TempDir dir;
  dir.copyShipped();
  LiveSession session(dir.path());
  if (!session.current().start()) GTEST_SKIP() << "the virtual microphone cannot be opened";
  std::string error;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(session.reload(error)) << error;  // the same keys: handed over
  EXPECT_TRUE(session.current().reopened().empty());
  sctest::replaceInFile(dir.path() + "/SystemParameters.xml", "<NBlock Value=\"512\"/>", "<NBlock Value=\"1024\"/>");
  const bool reloaded = session.reload(error);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reloaded) << error;
  EXPECT_NE(err.find("soundclassifier: reload: Fs or NBlock changed, the input was opened again"), std::string::npos)
      << err;
  EXPECT_TRUE(session.current().capturing());
  // Blocks of the new length arrive.
  const uint64_t before = session.current().audio().callbackCount();
  QThread::msleep(300);
  EXPECT_GT(session.current().audio().callbackCount(), before);
  session.current().stop();
}
