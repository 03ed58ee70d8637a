#include "processing/pipeline.h"

#include "processing/validation.h"

namespace classification {

namespace {
// Refuses what the window would refuse before anything is built.
const ConfigSet& checked(const ConfigSet& config) {
  checkConfiguration(config);
  return config;
}
}  // namespace

MPipeline::MPipeline(std::shared_ptr<const ConfigSet> config)
    : documents(std::move(config)),
      detect(checked(*documents).userRoot(), documents->systemRoot()),
      manager(documents->systemRoot(), &detect.events()) {
  manager.getClassification().applyUserSettings(documents->userRoot());
}

MPipeline::~MPipeline() { stop(); }

void MPipeline::start() {
  if (!manager.isRunning()) manager.start(QThread::InheritPriority);
}

void MPipeline::stop() {
  if (!manager.isRunning()) return;
  manager.stop();
  manager.join();
  // Events completed before the device stopped are classified all the same.
  detect.events().dropWakeups();
  while (std::unique_ptr<MEvent> event = detect.next()) {
    manager.processOne(event.get());
    manager.getClassifiedQueue()->push(event.release());
  }
}

}  // namespace classification
