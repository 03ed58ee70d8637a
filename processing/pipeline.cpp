#include "processing/pipeline.h"

#include "processing/validation.h"

namespace classification {

// The documents are checked, as the window checks them, before anything is built.
MPipeline::MPipeline(std::shared_ptr<const ConfigSet> config)
    : documents(std::move(config)),
      classes(checkConfiguration(*documents)),
      detect(documents->userRoot(), documents->systemRoot()),
      manager(documents->systemRoot(), &detect.events(), detect.sampleRate()) {
  if (MClassification* c = manager.stage().classification()) c->applyUserSettings(readOpenSetSettings(documents->userRoot()));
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
  manager.drain();
}

}  // namespace classification
