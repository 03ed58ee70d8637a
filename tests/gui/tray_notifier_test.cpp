// The tray icon of builds without a desktop bus: its state follows the
// capture, and without a system tray (here: the offscreen platform) the
// notifier says it cannot show anything instead of pretending.
#include "gui/tray_notifier.h"
#include "outputs/notifier.h"
#include "tests/support/qt_app.h"

#include <QImage>

#include <gtest/gtest.h>

#include <thread>

using namespace classification;

namespace {

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);

QColor middle(const TrayNotifier& t) { return t.currentIcon().pixmap(32, 32).toImage().pixelColor(16, 16); }

}  // namespace

TEST(TrayNotifier, TheIconAndToolTipFollowTheMicrophone) {
  TrayNotifier tray;
  EXPECT_TRUE(tray.listening());
  EXPECT_GT(middle(tray).green(), 2 * middle(tray).red());
  tray.setListening(false);
  EXPECT_EQ(tray.toolTip(), "soundclassifier - microphone lost, waiting for it");
  EXPECT_GT(middle(tray).red(), 2 * middle(tray).green());
  tray.setListening(true);
  EXPECT_EQ(tray.toolTip(), "soundclassifier - listening");
}

TEST(TrayNotifier, WithoutATrayOrANotifierNothingIsClaimedShown) {
  EXPECT_FALSE(TrayNotifier::post("before any"));
  TrayNotifier tray;
  ASSERT_FALSE(tray.available());  // the offscreen platform has no tray
  EventClasses classes;
  classes.number = 1;
  classes.entries = {{0, "knock", "blue", 0, 0}};
  MNotifier n(classes, &TrayNotifier::post);
  ClassifiedRecord r;
  r.classId = 0;
  r.className = "knock";
  r.score = 0.9f;
  testing::internal::CaptureStderr();
  std::thread([&] { n.handle(r, true); }).join();  // the output thread
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no system tray"), std::string::npos);
  QCoreApplication::processEvents();
  EXPECT_EQ(tray.shown(), 0);
  EXPECT_EQ(n.sent(), 0u);
}
