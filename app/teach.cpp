/*
 * Finds the shipped training recordings and documents, seeds a user configuration folder from a
 * set of documents, and wires the teach panel into the running window and session.
 * initialiseUserFolder reads the user and system documents that a source folder's
 * ClassificationSystem.xml names and writes copies of them, with a new top document, into the
 * target folder. startInUserFolder and the panel's switchTo both seed folders through it.
 * addTeachPanel fills a TeachSetup with paths and callbacks that reach back into the session,
 * attaches the panel to the current pipeline, and attaches it again after each reload.
 * teachTrainer turns runTraining into the job function the panel calls.
 */
#include "app/teach.h"

#include "files/atomic_file.h"
#include "files/portable_io.h"
#include "gui/history.h"
#include "gui/list.h"
#include "gui/main_window.h"
#include "gui/plot.h"

#include <filesystem>

namespace classification {

// The places compiled in are tried in order: beside the executable on Windows, then the installed
// data folder, then the source tree. The first that is a directory wins, and an empty string means
// none was found.
std::string shippedTrainingDir() {
#ifdef _WIN32
  // Beside the programs, as the Windows zip unpacks.
  if (const std::string beside = portable::executableDir() + "\\train"; std::filesystem::is_directory(beside))
    return beside;
#endif
#ifdef SC_DATADIR
  if (std::filesystem::is_directory(SC_DATADIR "/train")) return SC_DATADIR "/train";
#endif
#ifdef SC_SOURCE_TRAIN_DIR
  if (std::filesystem::is_directory(SC_SOURCE_TRAIN_DIR)) return SC_SOURCE_TRAIN_DIR;
#endif
  return "";
}

std::string shippedConfigDir() {
  // A folder counts only when ClassificationSystem.xml is a regular file in it; the candidates are
  // then tried in the same order as for the training recordings.
  auto holds = [](const std::string& dir) { return std::filesystem::is_regular_file(dir + "/ClassificationSystem.xml"); };
#ifdef _WIN32
  if (const std::string beside = portable::executableDir(); holds(beside)) return beside;
#endif
#ifdef SC_DATADIR
  if (holds(SC_DATADIR)) return SC_DATADIR;
#endif
#ifdef SC_SOURCE_CONFIG_DIR
  if (holds(SC_SOURCE_CONFIG_DIR)) return SC_SOURCE_CONFIG_DIR;
#endif
  return "";
}

bool initialiseUserFolder(const std::string& dir, const std::string& from, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot make " + dir + ": " + ec.message();
    return false;
  }
  std::string user, system;
  try {
    // The documents the window runs on, under the names the folder's own
    // ClassificationSystem.xml gives them: never one the user has there.
    const ConfigSet started(from);
    // Both texts are read before anything is written. A source whose documents cannot be read
    // therefore leaves the target with no files added, although the directory itself may already
    // have been made.
    if (!readTextFile(started.user().path(), user) || !readTextFile(started.system().path(), system)) {
      error = "the documents in " + from + " cannot be read";
      return false;
    }
  } catch (const ConfigError& e) {
    error = e.what();
    return false;
  }
  const fs::path d(dir);
  // The top document written is fixed and always names UserParameters.xml and
  // SystemParameters.xml, whatever names the source used, so the copies are found under those
  // names.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ClassificationSystem.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClassificationSystem>\n"
       "  <UserEditableParameters>UserParameters.xml</UserEditableParameters>\n"
       "  <SystemParameters>SystemParameters.xml</SystemParameters>\n</ClassificationSystem>\n"},
      {"UserParameters.xml", user},
      {"SystemParameters.xml", system}};
  // A folder that already holds ClassificationSystem.xml is left as it is, even when the other two
  // files are missing from it.
  if (fs::exists(d / "ClassificationSystem.xml", ec)) return true;
  // Otherwise each file is written only when it is absent, so a document the user already has
  // survives. The first failed write stops the loop with error set, and files written before it
  // stay in place.
  for (const auto& [name, text] : files)
    if (!fs::exists(d / name, ec) && !writeFileAtomically((d / name).string(), text, error)) return false;
  return true;
}

#ifdef _WIN32
bool startInUserFolder(std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string program = portable::executableDir();
  // Started elsewhere on documents of its own, the window runs on them, as
  // the program started directly does on Linux.
  const bool own = fs::is_regular_file("ClassificationSystem.xml", ec) && !fs::equivalent(".", program, ec);
  if (own) return true;
  const std::string dir = userConfigDir();
  if (dir.empty()) {
    error = "there is no configuration folder of your own (APPDATA is not set); the documents are read from the "
            "working folder";
    return false;
  }
  const std::string shipped = shippedConfigDir();
  // The user folder is seeded only while it lacks the top document; once it has one, its documents
  // are used as they are.
  if (!fs::is_regular_file(dir + "\\ClassificationSystem.xml", ec)) {
    if (shipped.empty()) {
      error = "neither " + dir + " nor the program's folder " + program + " holds ClassificationSystem.xml";
      return false;
    }
    if (!initialiseUserFolder(dir, shipped, error)) return false;
  }
  // From here on the working folder is the user folder, so relative document paths resolve there.
  fs::current_path(dir, ec);
  if (ec) {
    error = "cannot work in " + dir + ": " + ec.message();
    return false;
  }
  return true;
}
#endif

TeachPanel* addTeachPanel(MainWindow& window, LiveSession& session) {
  TeachSetup setup;
  const ConfigSet& config = session.current().config();
  setup.userDocument = config.user().path();
  setup.systemDocument = config.system().path();
  setup.shippedDir = shippedTrainingDir();
  // An empty session directory stands for the working folder and is passed as "."; switchTo treats
  // its source the same way.
  setup.configDir = session.dir().empty() ? "." : session.dir();
  setup.reload = [&session](std::string& error) { return session.reload(error); };
  // Trainings write only the user's own folder, and every one is kept.
  setup.onlyUserFolder = true;
  setup.userConfigDir = userConfigDir();
  setup.switchTo = [&session](const std::string& dir, std::string& error) {
    const std::string from = session.dir().empty() ? "." : session.dir();
    // The new folder is seeded from the current documents before the session moves. A failed
    // seeding skips the move and leaves the message in error.
    return initialiseUserFolder(dir, from, error) && session.moveTo(dir, error);
  };
  setup.shippedConfigDir = shippedConfigDir();
  setup.modelsDir = ModelStore::defaultRoot();
  setup.train = teachTrainer(config.top().path());
  auto* panel = new TeachPanel(std::move(setup), &window);
  window.addSidePanel(panel, QKeySequence(Qt::Key_F2), "teach panel");
  QObject::connect(panel, &TeachPanel::wanted, &window, [&window, panel] { window.showSidePanel(panel, true); });
  // "This was" from the history: the events there outlive the display.
  window.getHistory()->setRelabel([panel] { return panel->classes(); },
                                  [&window, panel](int classIndex, const ClassifiedRecord& record) {
                                    window.showSidePanel(panel, true);  // where it says what it kept
                                    panel->controller().keepAs(classIndex, record);
                                  });
  QObject::connect(window.getHistory(), &HistoryPanel::said, panel, [&window, panel](const QString& text) {
    window.showSidePanel(panel, true);
    panel->say(text);
  });
  // Hands the panel the current pipeline's class names, sample rate and tap, together with the
  // window's plot and list view. It runs now and again on every reloaded signal, because a reload
  // may replace the pipeline the panel held.
  auto attach = [&window, &session, panel] {
    LivePipeline& p = session.current();
    panel->attach(p.classNames(), p.sampleRate(), p.tap(), window.getPlot(), window.getList()->getView());
  };
  attach();
  QObject::connect(&window, &MainWindow::eventTaken, panel, &TeachPanel::onEvent);
  QObject::connect(&session, &LiveSession::reloaded, panel, attach);
  return panel;
}

}  // namespace classification

#include "tools/trainer.h"

namespace classification {
TeachTrainer teachTrainer(const std::string& topPath) {
  // The fallback folder is the one holding the top document at setup time. It is captured by value
  // so that the trainer does not depend on topPath afterwards.
  const std::string configDir = std::filesystem::path(topPath).parent_path().string();
  return [defaultDir = configDir](const TeachJob& job, const std::function<void(double, const std::string&)>& progress,
                     const std::atomic<bool>& cancel) {
    TrainRequest request;
    request.dataDir = job.examplesDir;
    request.backgroundDir = job.backgroundDir;
    request.backgroundClass = job.backgroundClass;
    // A job that names its own configuration folder overrides that fallback.
    const std::string configDir = job.configDir.empty() ? defaultDir : job.configDir;
    request.numbers = job.numbers;
    request.configDir = configDir;
    {
      // The outputs are aimed at the documents that this folder's ClassificationSystem.xml names,
      // not at fixed file names.
      const ConfigSet config(configDir);  // the documents the window started with
      request.modelOut = config.system().path();
      request.userOut = config.user().path();
    }
    // A few classes of a few examples each: the quick settings, which the
    // trainer's benchmark measures too.
    request.quick = true;
    const TrainResult result = runTraining(request, progress, &cancel);
    TeachOutcome outcome;
    outcome.ok = result.ok;
    outcome.error = result.error;
    // Recall values are paired with class names only up to the shorter of the two lists, so a
    // length mismatch drops the surplus instead of reading past either list.
    for (size_t c = 0; c < result.classes.size() && c < result.recall.size(); ++c)
      outcome.recall.emplace_back(result.classes[c], result.recall[c]);
    outcome.warnings = result.warnings;
    return outcome;
  };
}
}  // namespace classification
