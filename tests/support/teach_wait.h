// Starts a training on a teach controller or panel and waits for its end:
// true when it ran and succeeded.
#pragma once

#include <QSignalSpy>

namespace sctest {

template <class Teacher>
bool trainAndWait(Teacher* teacher) {
  QSignalSpy done(teacher, &Teacher::trainingFinished);
  teacher->train();
  if (!teacher->isTraining()) return false;
  done.wait(10000);
  return !done.isEmpty() && done.takeFirst().at(0).toBool();
}

}  // namespace sctest
