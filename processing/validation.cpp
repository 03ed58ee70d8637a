/*
 * Checks the documents by building a segmentator and an event stage only for their constructors to
 * throw ConfigError; both are then discarded, and only the classes are returned.
 */
#include "processing/validation.h"

#include "processing/event_stage.h"
#include "segmentation/segmentator.h"

namespace classification {

EventClasses checkConfiguration(const ConfigSet& config, bool withModel) {
  EventClasses classes = readEventClasses(config.userRoot(), config.systemRoot(), withModel);
  MSegmentator probe(config.userRoot(), config.systemRoot());
  MEventStage check(config.systemRoot(), withModel ? MEventStage::Mode::Classify : MEventStage::Mode::Features);
  return classes;
}

}  // namespace classification
