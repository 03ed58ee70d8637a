/*
 * Polls the capture device and the detector's loss counters every 100 ms, reports each change on
 * standard error, and mirrors the state in the window title and a status-bar field. tick keeps a
 * last-seen copy of each counter and calls showState only when the lost state or a copy has
 * changed; showState then rebuilds the whole line from those copies. The field is found by its
 * object name, so a supervisor built after a reload reuses the one its predecessor made.
 */
#include "app/supervisor.h"

#include "processing/event_manager.h"
#include "segmentation/detector.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include <cstdio>

namespace classification {

namespace {
const char* const kLost = "microphone lost \u2014 waiting for it";
}

// shownLost starts equal to the watch's own starting state (lost when not capturing), so the first
// tick finds no change and leaves the title set at start alone.
CaptureSupervisor::CaptureSupervisor(MAudio& audio_, MDetector& detector_, QMainWindow& window_, bool capturing)
    : audio(audio_),
      detector(detector_),
      window(window_),
      watch(audio_, [&detector_] { detector_.restartNoiseEstimate(); }, !capturing),
      everCaptured(capturing),
      shownLost(!capturing) {
  timer.setInterval(100);
  QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
}

// Prints only the growth since the last report, then records it: seen 3, now 7 prints "4 ... (7 in
// all)" and sets seen to 7; a count that stays the same prints nothing.
void CaptureSupervisor::tellIncrease(uint64_t now, uint64_t& seen, const char* what) {
  if (now <= seen) return;
  std::fprintf(stderr, "soundclassifier: %llu %s (%llu in all)\n", static_cast<unsigned long long>(now - seen),
               what, static_cast<unsigned long long>(now));
  seen = now;
}

void CaptureSupervisor::tick() {
  switch (watch.poll()) {
    case DeviceWatch::Change::Lost:
      std::fprintf(stderr, "soundclassifier: %s\n", kLost);
      break;
    case DeviceWatch::Change::Back:
      std::fprintf(stderr, "soundclassifier: microphone back after %.1f s without input; listening again\n",
                   watch.outageSeconds());
      everCaptured = true;
      break;
    case DeviceWatch::Change::None:
      break;
  }
  std::fflush(stderr);
  const CallbackContext& ctx = detector.callbackContext();
  // While the device is lost, the block count is not matched against the wall clock.
  if (clockOf && !watch.lost())
    clockOf->syncAudioTime(ctx.callbacks.load(std::memory_order_relaxed), std::chrono::system_clock::now());
  // Snapshots are taken before tellIncrease moves the seen values, so the test below can tell
  // whether any counter grew on this tick.
  const uint64_t s = skipped, o = overflows, d = displayOverflows;
  tellIncrease(ctx.skippedEvents.load(std::memory_order_relaxed), skipped,
               "events lost: the event ring was full");
  tellIncrease(ctx.inputOverflows.load(std::memory_order_relaxed), overflows,
               "input overflows: blocks lost before they reached the program");
  tellIncrease(ctx.display.overflows.load(std::memory_order_relaxed), displayOverflows,
               "display overflows: the display fell behind and dropped to the present");
  const uint64_t z = silent;
  if (silence) silent = silence->silentEvents();  // told by the stage itself
  if (watch.lost() != shownLost || s != skipped || o != overflows || d != displayOverflows || z != silent)
    showState();
}

void CaptureSupervisor::showState() {
  shownLost = watch.lost();
  if (lostChanged) lostChanged(shownLost);
  if (watch.lost()) {
    // everCaptured tells a device lost after listening from one that never delivered input since
    // the start.
    window.setWindowTitle(everCaptured ? QString("soundclassifier - ") + QString::fromUtf8(kLost)
                                       : QString("soundclassifier - no input device, not listening"));
  } else {
    window.setWindowTitle("soundclassifier");
  }
  QString status = watch.lost() ? QString::fromUtf8(kLost) : QString("listening");
  if (skipped) status += QString(" \u00b7 %1 events lost (event ring full)").arg(skipped);
  if (overflows) status += QString(" \u00b7 %1 input overflows").arg(overflows);
  if (displayOverflows) status += QString(" \u00b7 display resynchronised %1 times").arg(displayOverflows);
  if (silent) status += QString(" \u00b7 %1 events dropped as silence").arg(silent);
  if (!notice.isEmpty()) status += " \u00b7 " + notice;
  // The status line appears with the first thing to tell, in a field of its
  // own: the outputs' messages take the rest of the line.
  // A reload's new supervisor takes the field over.
  if (!label) label = window.findChild<QLabel*>("captureState");
  // With no field yet and nothing to report, no field is created; the title above is still
  // updated.
  if (!label && !(watch.lost() || skipped || overflows || displayOverflows || silent || !notice.isEmpty())) return;
  if (!label) {
    label = new QLabel(window.statusBar());
    label->setObjectName("captureState");
    window.statusBar()->addPermanentWidget(label);
  }
  label->setText(status);
}

}  // namespace classification
