#include "app/reload.h"

#include "processing/validation.h"

#include <chrono>
#include <thread>
#include <utility>

namespace classification {

namespace {
std::string slurp(const std::string& path) {
  std::string text;
  readTextFile(path, text);
  return text;
}
}  // namespace

std::string LivePipeline::fingerprintOf(const std::string& dir) {
  // The three documents as the reader finds them; a document that cannot be
  // read gives an empty part, which differs from any readable one.
  const std::string base = dir.empty() || dir == "." ? "" : dir + "/";
  std::string text = slurp(base + "ClassificationSystem.xml");
  try {
    ConfigSet names(dir);
    return text + '\0' + slurp(names.user().path()) + '\0' + slurp(names.system().path());
  } catch (const ConfigError&) {
    return text;
  }
}

LivePipeline::LivePipeline(const std::string& dir) {
  fingerprint_ = fingerprintOf(dir);
  pipeline = std::make_unique<MPipeline>(std::make_shared<const ConfigSet>(dir));
  display_ = readDisplaySettings(userRoot(), systemRoot());
  // Two minutes of samples: a background recording is drained every 100 ms,
  // so this only fills when the main thread stalls.
  tap_ = std::make_unique<SampleTap>(static_cast<int64_t>(sampleRate()) * 120);
  detector().setTap(tap_.get());
}

LivePipeline::~LivePipeline() { stop(); }

bool LivePipeline::start() {
  pipeline->start();
  running = true;
  target = std::make_unique<MDetectorSwitch>(&detector());
  audio_ = std::make_unique<MAudio>(display_.capture);
  return openCapture();
}

bool LivePipeline::openCapture() {
  capturing_ = audio_->initCallback(&MDetectorSwitch::recordCallback, target.get());
  // Events are timed by their blocks from here on.
  if (capturing_)
    eventManager().anchorAudioTime(detector().callbackContext().callbacks.load(), std::chrono::system_clock::now());
  return capturing_;
}

bool LivePipeline::takeOver(LivePipeline& old) {
  reopened_.clear();
  const CaptureKeys& was = old.display_.capture;
  const CaptureKeys& now = display_.capture;
  const bool sameKeys = was.fs == now.fs && was.nBlock == now.nBlock;
  if (!sameKeys || !old.audio_ || !old.audio_->captureAlive()) {
    if (!sameKeys && old.capturing_)
      reopened_ = "Fs or NBlock changed, the input was opened again (a sound under way at the reload was cut)";
    old.stop();
    // The room has not changed with the documents: the new detector goes on
    // from the background the old one settled on, instead of being deaf for
    // TimeInit while it measures again (when its settings allow), and from
    // where it stood when no sound was under way.
    if (!old.detector().atRest() || !detector().continueFrom(old.detector()))
      detector().adoptBackground(old.detector());
    return start();
  }
  pipeline->start();
  running = true;
  target = std::move(old.target);
  audio_ = std::move(old.audio_);
  target->handTo(&detector());
  // A sound ends within an event's length; a room that never pauses is
  // taken as background within a noise history. Past this, the stream is
  // closed for the switch instead.
  constexpr auto kLongest = std::chrono::milliseconds(1500);
  const auto until = std::chrono::steady_clock::now() + kLongest;
  while (!target->handedOver() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (target->handedOver()) {
    capturing_ = true;
    eventManager().anchorAudioTime(detector().callbackContext().callbacks.load(), std::chrono::system_clock::now());
  } else {
    audio_->stopStream();  // no callback runs after this
    target->switchNow();
    reopened_ = "no pause in the sound for 1.5 s, the input was opened again (a sound under way was cut)";
    openCapture();
  }
  old.stop();
  return capturing_;
}

void LivePipeline::stop() {
  if (!running) return;
  running = false;
  if (audio_) audio_->stopStream();
  // A sound still going (a reload, the window closed) is classified all the
  // same: its event ends here, and the stop below drains it.
  detector().finishStream();
  pipeline->stop();
}

}  // namespace classification

#include "gui/main_window.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <iostream>

namespace classification {

LiveSession::LiveSession(std::string dir) : dir_(std::move(dir)), pipeline(std::make_unique<LivePipeline>(dir_)) {}

LiveSession::~LiveSession() = default;

QString LiveSession::title() const {
  return pipeline->capturing() ? "soundclassifier" : "soundclassifier - no input device, not listening";
}

bool LiveSession::reload(std::string& error) {
  std::unique_ptr<LivePipeline> next;
  try {
    next = std::make_unique<LivePipeline>(dir_);
    if (prepare_) prepare_(*next);
    // Onsets count from the program's start, not from the reload.
    next->eventManager().setListenStart(pipeline->eventManager().listenStartTime());
  } catch (const ConfigError& e) {
    error = e.what();
    std::cerr << "soundclassifier: reload refused, configuration error: " << error << std::endl;
    emit reloadFailed(QString::fromStdString(error));
    return false;
  }
  next->takeOver(*pipeline);
  if (!next->reopened().empty()) std::cerr << "soundclassifier: reload: " << next->reopened() << std::endl;
  if (window_) {
    // The events the old worker classified last (it has drained its
    // detector) are taken from its queue before the queue goes: the history
    // and the teach panel see every event.
    window_->tick();
    window_->rebuild(next->queue(), next->displayRing(), next->display());
    window_->setWindowTitle(next->capturing() ? "soundclassifier"
                                              : "soundclassifier - no input device, not listening");
  }
  // The old pipeline (stream handed over or closed, worker joined) lives
  // until everyone has moved over: a background recording still drains its
  // tap.
  std::unique_ptr<LivePipeline> old = std::exchange(pipeline, std::move(next));
  rewatch();
  emit reloaded();
  return true;
}

bool LiveSession::moveTo(const std::string& dir, std::string& error) {
  std::string old = std::exchange(dir_, dir);
  if (reload(error)) return true;
  dir_ = std::move(old);
  return false;
}

void LiveSession::reloadIfChanged() {
  rewatch();  // a file replaced by a rename is a new file to the watcher
  if (LivePipeline::fingerprintOf(dir_) == pipeline->fingerprint()) return;
  std::string error;
  if (reload(error)) std::cerr << "soundclassifier: documents reloaded (changed on disk)" << std::endl;
}

void LiveSession::requestReload(const std::string& why) {
  constexpr int kQuiet = 250, kLongest = 2000;
  if (!coalesce) {
    coalesce = new QTimer(this);
    coalesce->setSingleShot(true);
    connect(coalesce, &QTimer::timeout, this, [this] {
      const std::string why = std::exchange(reasons, std::string());
      firstRequest = -1;
      std::string error;
      if (reload(error)) std::cerr << "soundclassifier: documents reloaded (" << why << ")" << std::endl;
    });
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (firstRequest < 0) firstRequest = now;
  if (reasons.find(why) == std::string::npos) reasons += (reasons.empty() ? "" : ", ") + why;
  coalesce->start(static_cast<int>(std::max<qint64>(0, std::min<qint64>(kQuiet, firstRequest + kLongest - now))));
}

void LiveSession::watchDocuments() {
  if (watcher) return;
  watcher = new QFileSystemWatcher(this);
  debounce = new QTimer(this);
  debounce->setSingleShot(true);
  debounce->setInterval(300);  // editors and the trainer write in steps
  connect(debounce, &QTimer::timeout, this, &LiveSession::reloadIfChanged);
  auto later = [this] { debounce->start(); };
  connect(watcher, &QFileSystemWatcher::fileChanged, this, later);
  connect(watcher, &QFileSystemWatcher::directoryChanged, this, later);
  rewatch();
}

void LiveSession::rewatch() {
  if (!watcher) return;
  const ConfigSet& c = pipeline->config();
  QStringList files;
  for (const std::string& p : {c.top().path(), c.user().path(), c.system().path()}) files << QString::fromStdString(p);
  QStringList dirs;
  for (const QString& f : files) {
    const QString d = QFileInfo(f).absolutePath();
    if (!dirs.contains(d)) dirs << d;
  }
  if (!watcher->files().isEmpty()) watcher->removePaths(watcher->files());
  if (!watcher->directories().isEmpty()) watcher->removePaths(watcher->directories());
  watcher->addPaths(files);
  watcher->addPaths(dirs);
}

}  // namespace classification
