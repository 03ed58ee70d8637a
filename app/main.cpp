// soundclassifier: listens to the default microphone, detects and classifies
// short sounds, and shows them over the scrolling waveform.
#include "parameters/config.h"
#include "app/reload.h"
#include "tools/signals.h"
#include "app/supervisor.h"
#include "gui/history.h"
#include "gui/main_window.h"
#include "gui/plot.h"
#ifdef SC_HAVE_TEACH
#include "app/teach.h"
#endif
#if defined(SC_HAVE_OUTPUTS) && !defined(SC_HAVE_DBUS)
// No desktop bus (Windows): notifications as the tray's balloon messages.
#define SC_TRAY_NOTIFICATIONS
#include "gui/tray_notifier.h"
#endif
#ifdef SC_HAVE_OUTPUTS
#include "outputs/outputs.h"
#include "segmentation/event.h"

#include <QStatusBar>
#include <QTimer>
#endif

#include <memory>
#include <sstream>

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

#ifdef _WIN32
#include <mutex>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace classification;

namespace {
#ifndef _WIN32

// SIGINT and SIGTERM close the window through the event loop, so that they
// take the same orderly path as a click on the close button; SIGHUP reloads
// the documents the same way.
int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  const char byte = sig == SIGHUP ? 'h' : 'q';
  [[maybe_unused]] ssize_t n = ::write(signalPipe[0], &byte, 1);
}

void closeOnSignals(QApplication& app, MainWindow& window, LiveSession& session) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, &session] {
    char byte = 'q';
    [[maybe_unused]] ssize_t n = ::read(signalPipe[1], &byte, 1);
    if (byte == 'h') {
      session.requestReload("SIGHUP");
      return;
    }
    window.close();
  });
  handleSignals({SIGINT, SIGTERM, SIGHUP}, onSignal);
}
#else
// Ctrl+C, Ctrl+Break and closing the console close the window through the
// event loop, as the close button does. The handler runs on a thread of its
// own; on a console close the process ends when it returns, so it waits
// there (Windows allows five seconds) for main to end it first.
std::mutex consoleMutex;  // the application outlives a close being posted to it
bool windowOpen = false;

BOOL WINAPI onConsoleEvent(DWORD type) {
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (!windowOpen || !app) return FALSE;
    QMetaObject::invokeMethod(app, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
  }
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(5000);
  return TRUE;
}

void closeOnSignals(QApplication&, MainWindow&, LiveSession&) {
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    windowOpen = true;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
#endif

// The style the window asks for, set before the application object exists
// so that Qt's own -style argument still overrides it. "plastique" comes
// with qt5-style-plugins (a dependency of the package); without it Fusion,
// said in one line.
void chooseStyle() {
#ifdef _WIN32
  // No style plugins travel with the one static program there.
  QApplication::setStyle("Fusion");
#else
  if (QApplication::setStyle("plastique")) return;
  std::cerr << "soundclassifier: style \"plastique\" not installed (package qt5-style-plugins); using Fusion"
            << std::endl;
  QApplication::setStyle("Fusion");
#endif
}

// SC_TRACE_DISPLAY: the display's axis, block range and style on standard
// output, for tests (the listed events follow, see MPlot).
void traceDisplay(MainWindow& window) {
  if (!qEnvironmentVariableIsSet("SC_TRACE_DISPLAY")) return;
  MPlot* plot = window.getPlot();
  const QwtScaleDiv& x = plot->axisScaleDiv(QwtPlot::xBottom);
  std::ostringstream line;
  line << "display axis " << x.lowerBound() << " " << x.upperBound() << " blockRange "
       << plot->curveData()->getBlockRange() << " style " << QApplication::style()->objectName().toStdString();
  writeLine(std::cout, line.str());
}

}  // namespace

#ifdef _WIN32
#define SC_HELP_START                                                      \
  "Started from\n"                                                          \
  "its own folder, it works in %APPDATA%\\soundclassifier, where the\n"     \
  "documents beside the program are copied on the first start."
#define SC_HELP_CONFIG "%APPDATA%\\soundclassifier"
#define SC_HELP_MODELS "%LOCALAPPDATA%\\soundclassifier\\models"
#define SC_HELP_SIGHUP ""
#else
#define SC_HELP_START                                               \
  "Installed, the\n"                                                 \
  "command starts it in ~/.config/soundclassifier, where the default\n" \
  "documents are copied on the first start."
#define SC_HELP_CONFIG "~/.config/soundclassifier"
#define SC_HELP_MODELS "~/.local/share/soundclassifier/models"
#define SC_HELP_SIGHUP " and on SIGHUP"
#endif

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "usage: soundclassifier [Qt options]\n\n"
                   "Reads ClassificationSystem.xml and the two documents it names from the\n"
                   "working directory, listens to the default input device and shows the\n"
                   "detected, classified sounds over the scrolling waveform and the dashed\n"
                   "detection threshold (Ctrl+L shows or hides it). " SC_HELP_START "\n\n"
                   "Optional sections of the user document send every event further: \"Mqtt\"\n"
                   "(an MQTT broker, Home Assistant discovery), \"EventLog\" (JSON lines and WAV\n"
                   "clips per day) and \"Notify\" under a class (desktop notifications).\n\n"
                   "F3 shows the history of the last events (clock time, class, score,\n"
                   "whether it was acted on). F2 opens the teach panel, which keeps detected\n"
                   "events as examples of your own classes and trains a new model from them\n"
                   "(Ctrl+N adds a class, 1-9\n"
                   "keep examples of class 1-9, 0 records the background, Ctrl+B makes it\n"
                   "examples of \"other\" too, Delete removes the last example, Ctrl+R renames\n"
                   "and Ctrl+Delete (twice) removes the class being kept, Ctrl+T trains,\n"
                   "Ctrl+Z undoes the training; a class keeps its number and colour).\n"
                   "Trainings write only the documents in " SC_HELP_CONFIG " (started\n"
                   "elsewhere, the window moves there) and every one is kept in\n"
                   SC_HELP_MODELS ": Alt+Up/Alt+Down select one in the\n"
                   "panel, Alt+R restores it, Alt+S goes back to the shipped model. Ctrl+Q or Ctrl+W\n"
                   "closes the window. The documents\n"
                   "are read again when they change on disk" SC_HELP_SIGHUP ".\n\n"
                   "Exit status: 0 after the window is closed, 2 for a configuration error.\n";
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "soundclassifier " SC_VERSION "\n";
      return 0;
    }

  return runReportingConfigErrors("soundclassifier", [&]() -> int {
    // ClassificationSystem.xml and the two documents it names, checked, and
    // every component built from them before anything starts.
#if defined(_WIN32) && defined(SC_HAVE_TEACH)
    if (std::string why; !startInUserFolder(why)) std::cerr << "soundclassifier: " << why << std::endl;
#endif
    LiveSession session("");
#ifdef SC_HAVE_OUTPUTS
    // MQTT, notifications, event log (null when the user document asks for
    // none), made again with every pipeline a reload builds: the classes and
    // their settings come from the documents. A faulty section refuses the
    // reload like any other configuration error.
    std::unique_ptr<MOutputs> outputs, nextOutputs;
    NotifyFunction deliver;
#ifdef SC_TRAY_NOTIFICATIONS
    deliver = &TrayNotifier::post;  // no desktop bus: the tray's balloon messages
#endif
    auto prepareOutputs = [&nextOutputs, deliver](LivePipeline& p) {
      nextOutputs = makeOutputs(readOutputSettings(p.userRoot(), p.classes()), deliver);
      if (nextOutputs) p.setSink(nextOutputs.get());
    };
    prepareOutputs(session.current());
    outputs = std::move(nextOutputs);
    session.setPrepare(prepareOutputs);
#endif
    session.current().start();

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
      LivePipeline& first = session.current();
      MainWindow window(first.queue(), first.displayRing(), first.display());
      window.setWindowTitle(session.title());
      session.setWindow(&window);
#ifdef SC_HAVE_TEACH
      TeachPanel* panel = addTeachPanel(window, session);
#endif
#ifdef SC_HAVE_OUTPUTS
      // The history starts with what the event log holds, read before the
      // outputs write the first new line.
      if (const OutputSettings logged = readOutputSettings(first.userRoot(), first.classes()); logged.eventLog.enabled) {
        const HistoryModel::LogRead read = window.getHistory()->model()->loadLog(logged.eventLog.folder);
        if (read.skipped > 0)
          std::cerr << "soundclassifier: history: " << read.skipped << " lines of " << logged.eventLog.folder
                    << " are no events and were skipped" << std::endl;
      }
#endif
      QObject::connect(&session, &LiveSession::reloadFailed, &window, [&](const QString& error) {
#ifdef SC_HAVE_TEACH
        panel->say("configuration error, the running model is kept: " + error);
#else
        window.setWindowTitle("soundclassifier - configuration error, not reloaded: " + error);
#endif
      });
#ifdef SC_HAVE_TEACH
      // A good reload ends what a failed one said.
      QObject::connect(&session, &LiveSession::reloaded, panel, [panel] {
        if (panel->message().startsWith("configuration error")) panel->say("documents reloaded");
      });
#endif
      session.watchDocuments();

#ifdef SC_TRAY_NOTIFICATIONS
      TrayNotifier tray;
#endif
      // The watch over the capture follows the running pipeline: a reload
      // brings a new device, detector and plot.
      std::unique_ptr<CaptureSupervisor> supervisor;
      auto superviseCurrent = [&] {
        LivePipeline& p = session.current();
        window.getPlot()->setDisplaySync(&p.detector().callbackContext().display);
        window.getPlot()->setJudgements(p.detector().callbackContext().judged,
                                        p.detector().callbackContext().judgedSlots);
        supervisor = std::make_unique<CaptureSupervisor>(p.audio(), p.detector(), window, p.capturing());
        supervisor->countSilence(&p.stage());
        supervisor->keepAudioTime(&p.eventManager());
#ifdef SC_TRAY_NOTIFICATIONS
        supervisor->onLostChanged([&tray](bool lost) { tray.setListening(!lost); });
#endif
        traceDisplay(window);
      };
      superviseCurrent();
      QObject::connect(&session, &LiveSession::reloaded, &window, [&superviseCurrent, &supervisor, &session] {
        superviseCurrent();
        if (const std::string& why = session.current().reopened(); !why.empty())
          supervisor->note(QString::fromStdString("reload: " + why));
        supervisor->start();
      });

      closeOnSignals(app, window, session);
#ifdef SC_HAVE_OUTPUTS
      // Started once the application exists (the notifier's D-Bus needs it);
      // events classified before wait in the outputs' queue. After a reload
      // the old pipeline's worker has ended: its outputs say goodbye and the
      // new pipeline's take over.
      if (outputs) outputs->start();
      QObject::connect(&session, &LiveSession::reloaded, &window, [&outputs, &nextOutputs] {
        if (outputs) outputs->stop();
        outputs = std::move(nextOutputs);
        if (outputs) outputs->start();
      });
      auto* statusTimer = new QTimer(&window);
      QObject::connect(statusTimer, &QTimer::timeout, &window, [&window, &outputs] {
        if (outputs) window.statusBar()->showMessage(QString::fromStdString(outputs->statusLine()));
      });
      statusTimer->start(500);
#endif

      window.resize(800, 400);
      window.show();
      window.start();
      supervisor->start();
      status = app.exec() == 0 ? 0 : 1;
#ifdef _WIN32
      {
        std::lock_guard<std::mutex> lock(consoleMutex);
        windowOpen = false;
      }
#endif
      session.current().stop();
#ifdef SC_HAVE_OUTPUTS
      if (outputs) outputs->stop();  // the last events out, then goodbye
#endif
    }
    return status;
  });
}
