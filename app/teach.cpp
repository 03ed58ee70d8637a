#include "app/teach.h"

#include "gui/plot.h"
#include "gui/list.h"

#include <filesystem>

namespace classification {

std::string shippedTrainingDir() {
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
  window.addDockWidget(Qt::RightDockWidgetArea, panel);
  auto attach = [&window, &session, panel] {
    LivePipeline& p = session.current();
    panel->attach(p.classNames(), p.sampleRate(), p.tap(), window.getPlot(), window.getList()->getView());
  };
  attach();
  QObject::connect(&session, &LiveSession::reloaded, panel, attach);
  return panel;
}

}  // namespace classification

namespace classification {
TeachTrainer teachTrainer(const std::string&) { return {}; }
}  // namespace classification
