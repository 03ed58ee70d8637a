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
      manager(documents->systemRoot(), &detect.events(), detect.sampleRate()) {}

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
