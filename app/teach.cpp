#include "app/teach.h"

#include "files/portable_io.h"
#include "gui/history.h"
#include "gui/list.h"
#include "gui/main_window.h"
#include "gui/plot.h"

#include <filesystem>

namespace classification {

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

TeachPanel* addTeachPanel(MainWindow& window, LiveSession& session) {
  TeachSetup setup;
  const ConfigSet& config = session.current().config();
  setup.userDocument = config.user().path();
  setup.systemDocument = config.system().path();
  setup.shippedDir = shippedTrainingDir();
  setup.reload = [&session](std::string& error) { return session.reload(error); };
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
  const std::string configDir = std::filesystem::path(topPath).parent_path().string();
  return [configDir](const TeachJob& job, const std::function<void(double, const std::string&)>& progress,
                     const std::atomic<bool>& cancel) {
    TrainRequest request;
    request.dataDir = job.examplesDir;
    request.backgroundDir = job.backgroundDir;
    request.backgroundClass = job.backgroundClass;
    request.configDir = configDir;
    {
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
    for (size_t c = 0; c < result.classes.size() && c < result.recall.size(); ++c)
      outcome.recall.emplace_back(result.classes[c], result.recall[c]);
    outcome.warnings = result.warnings;
    return outcome;
  };
}
}  // namespace classification
