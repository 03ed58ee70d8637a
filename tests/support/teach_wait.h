// Starts a training on the controller and waits for its end: true when it
// ran and succeeded.
#pragma once

#include "gui/teach_controller.h"

#include <QSignalSpy>

namespace sctest {

inline bool trainAndWait(classification::TeachController* control) {
  QSignalSpy done(control, &classification::TeachController::trainingFinished);
  control->train();
  if (!control->isTraining()) return false;
  done.wait(10000);
  return !done.isEmpty() && done.takeFirst().at(0).toBool();
}

}  // namespace sctest
