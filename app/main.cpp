// soundclassifier: listens to the default microphone, detects and classifies
// short sounds, and shows them over the scrolling waveform.
#include "app/config.h"
#include "audio/audio.h"
#include "gui/display_config.h"
#include "gui/main_window.h"
#include "processing/pipeline.h"
#ifdef SC_HAVE_OUTPUTS
#include "outputs/outputs.h"

#include <QStatusBar>
#include <memory>
#include <QTimer>
#endif

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <QStyleFactory>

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
                   "Optional sections of the user document send every event further: \"Mqtt\"\n"
                   "(an MQTT broker, Home Assistant discovery), \"EventLog\" (JSON lines and WAV\n"
                   "clips per day) and \"Notify\" under a class (desktop notifications).\n\n"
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
#ifdef SC_HAVE_OUTPUTS
    // MQTT, notifications, event log: null when the document asks for none.
    std::unique_ptr<MOutputs> outputs = makeOutputs(readOutputSettings(userRoot));
    if (outputs) pipeline.eventManager().setSink(outputs.get(), pipeline.detector().sampleRate());
#endif

    MAudio audio(systemRoot);
    pipeline.start();
    const bool capturing = audio.initCallback(&MDetector::recordCallback, &pipeline.detector());

    int status = 0;
    {
      QApplication app(argc, argv);
#ifdef SC_EMBEDDED_FONTS
      // Times where Windows has it, else the embedded DejaVu faces.
      for (const char* f : {":/fonts/DejaVuSerif.ttf", ":/fonts/DejaVuSerif-Bold.ttf", ":/fonts/DejaVuSans.ttf",
                            ":/fonts/DejaVuSans-Bold.ttf"})
        QFontDatabase::addApplicationFont(f);
      QFont::insertSubstitutions("Times", {"Times New Roman", "DejaVu Serif"});
      if (!QFontDatabase().families().contains("Tahoma")) QApplication::setFont(QFont("DejaVu Sans", 9));
#endif
      QStyle* style = QStyleFactory::create("plastique");
      if (!style) style = QStyleFactory::create("Fusion");
      if (style) QApplication::setStyle(style);

      MainWindow window(pipeline.classified(), pipeline.displayRing(), userRoot, systemRoot);
      window.setWindowTitle(capturing ? "soundclassifier"
                                      : "soundclassifier - no input device, not listening");

      closeOnSignals(app, window);
#ifdef SC_HAVE_OUTPUTS
      // Started once the application exists (the notifier's D-Bus needs it);
      // events classified before wait in the outputs' queue.
      if (outputs) {
        outputs->start();
        auto* status = new QTimer(&window);
        QObject::connect(status, &QTimer::timeout, &window, [&window, &outputs] {
          window.statusBar()->showMessage(QString::fromStdString(outputs->statusLine()));
        });
        status->start(500);
      }
#endif

      window.resize(800, 400);
      window.show();
      window.start();
      status = app.exec() == 0 ? 0 : 1;

      audio.stopStream();
      pipeline.stop();
#ifdef SC_HAVE_OUTPUTS
      if (outputs) outputs->stop();  // the last events out, then goodbye
#endif
    }
    return status;
  });
}
