// soundclassifier: listens to the default microphone, detects and classifies
// short sounds, and shows them over the scrolling waveform.
#include "app/config.h"
#include "app/supervisor.h"
#include "audio/audio.h"
#include "gui/display_config.h"
#include "gui/main_window.h"
#include "gui/plot.h"
#include "processing/pipeline.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <QStyle>

#include <qwt_scale_div.h>

#include <csignal>
#include <cstring>
#include <iostream>

#ifdef SC_STATIC_QT_PLUGINS
#include <QtPlugin>
Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
#endif

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace classification;

namespace {
#ifndef _WIN32

// SIGINT and SIGTERM close the window through the event loop, so that they
// take the same orderly path as a click on the close button.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[0], &byte, 1);
}

// Closes the window when SIGINT or SIGTERM arrives.
void closeOnSignals(QApplication& app, MainWindow& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[1], &byte, 1);
    window.close();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}
#else
// Closing the console window or Ctrl-C ends a Windows console program; the
// window's own close button is the orderly way out there.
void closeOnSignals(QApplication&, MainWindow&) {}
#endif

// The style the window asks for, set before the application object exists
// so that Qt's own -style argument still overrides it. "plastique" comes
// with qt5-style-plugins (a dependency of the package); without it Fusion,
// said in one line.
void chooseStyle() {
  if (QApplication::setStyle("plastique")) return;
  std::cerr << "soundclassifier: style \"plastique\" not installed (package qt5-style-plugins); using Fusion"
            << std::endl;
  QApplication::setStyle("Fusion");
}

// SC_TRACE_DISPLAY: the display's axis, block range and style on standard
// output, for tests (the listed events follow, see MPlot).
void traceDisplay(MainWindow& window) {
  if (!qEnvironmentVariableIsSet("SC_TRACE_DISPLAY")) return;
  MPlot* plot = window.getPlot();
  const QwtScaleDiv& x = plot->axisScaleDiv(QwtPlot::xBottom);
  std::cout << "display axis " << x.lowerBound() << " " << x.upperBound() << " blockRange "
            << plot->curveData()->getBlockRange() << " style "
            << QApplication::style()->objectName().toStdString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "usage: soundclassifier [Qt options]\n\n"
                   "Reads ClassificationSystem.xml and the two documents it names from the\n"
                   "working directory, listens to the default input device and shows the\n"
                   "detected, classified sounds over the scrolling waveform. Installed, the\n"
                   "command starts it in ~/.config/soundclassifier, where the default\n"
                   "documents are copied on the first start.\n\n"
                   "Exit status: 0 after the window is closed, 2 for a configuration error.\n";
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "soundclassifier " SC_VERSION "\n";
      return 0;
    }

  return runReportingConfigErrors("soundclassifier", [&]() -> int {
    // ClassificationSystem.xml and the two documents it names, checked before
    // anything starts.
    MPipeline pipeline(std::make_shared<const ConfigSet>());
    XmlNode* userRoot = pipeline.config().userRoot();
    XmlNode* systemRoot = pipeline.config().systemRoot();

    MAudio audio(systemRoot);
    pipeline.start();
    const bool capturing = audio.initCallback(&MDetector::recordCallback, &pipeline.detector());

    int status = 0;
    {
      chooseStyle();
      QApplication app(argc, argv);
#ifdef SC_EMBEDDED_FONTS
      // Times where Windows has it, else the embedded DejaVu faces.
      for (const char* f : {":/fonts/DejaVuSerif.ttf", ":/fonts/DejaVuSerif-Bold.ttf", ":/fonts/DejaVuSans.ttf",
                            ":/fonts/DejaVuSans-Bold.ttf"})
        QFontDatabase::addApplicationFont(f);
      QFont::insertSubstitutions("Times", {"Times New Roman", "DejaVu Serif"});
      if (!QFontDatabase().families().contains("Tahoma")) QApplication::setFont(QFont("DejaVu Sans", 9));
#endif
      MainWindow window(pipeline.classified(), pipeline.displayRing(), userRoot, systemRoot);
      window.setWindowTitle(capturing ? "soundclassifier"
                                      : "soundclassifier - no input device, not listening");
      window.getPlot()->setDisplaySync(&pipeline.detector().callbackContext().display);
      CaptureSupervisor supervisor(audio, pipeline.detector(), window, capturing);
      traceDisplay(window);

      closeOnSignals(app, window);

      window.resize(800, 400);
      window.show();
      window.start();
      supervisor.start();
      status = app.exec() == 0 ? 0 : 1;

      audio.stopStream();
      pipeline.stop();
    }
    return status;
  });
}
