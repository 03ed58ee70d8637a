// The window's watch over the capture, on the main thread: a microphone that
// goes and comes back (told in the title, the status line and one line on
// standard error; the default input opened again with a fresh noise
// estimate) and what was lost on the way (events the full event ring had no
// room for, blocks the sound system flagged as overflowed, display
// overflows), each told once when it happens.
#pragma once

#include "audio/device_watch.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class QLabel;
class QMainWindow;

namespace classification {

class MDetector;
class MEventManager;
class MEventStage;

class CaptureSupervisor {
 public:
  CaptureSupervisor(MAudio& audio, MDetector& detector, QMainWindow& window, bool capturing);
  void start() { timer.start(); }
  void tick();
  // Events dropped as silence are counted in the status line too.
  void countSilence(const MEventStage* stage) { silence = stage; }
  // Keeps the worker's capture clock on the wall clock while the stream
  // runs (re-anchored after an outage, lost blocks or drift).
  void keepAudioTime(MEventManager* manager) { clockOf = manager; }
  // A lasting note in the capture's field (why the input was opened again
  // on a reload).
  void note(const QString& text) {
    notice = text;
    showState();
  }
  // Told whether the capture is lost: now and whenever that is shown again
  // (the tray icon's state).
  void onLostChanged(std::function<void(bool lost)> f) {
    lostChanged = std::move(f);
    if (lostChanged) lostChanged(shownLost);
  }
  // The capture's own field in the status bar, beside the outputs' status
  // (which their messages never overwrite); null until there is something
  // to tell.
  QLabel* field() const { return label; }

 private:
  void showState();
  // One line on standard error per increase of a counter.
  void tellIncrease(uint64_t now, uint64_t& seen, const char* what);

  MAudio& audio;
  MDetector& detector;
  QMainWindow& window;
  DeviceWatch watch;
  QTimer timer;
  bool everCaptured;
  bool shownLost;
  uint64_t skipped = 0, overflows = 0, displayOverflows = 0, silent = 0;
  const MEventStage* silence = nullptr;
  MEventManager* clockOf = nullptr;
  QLabel* label = nullptr;
  QString notice;
  std::function<void(bool)> lostChanged;
};

}  // namespace classification
