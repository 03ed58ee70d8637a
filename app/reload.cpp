#include "app/reload.h"

#include "processing/validation.h"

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
  audio_ = std::make_unique<MAudio>(display_.capture);
  // Two minutes of samples: a background recording is drained every 100 ms,
  // so this only fills when the main thread stalls.
  tap_ = std::make_unique<SampleTap>(static_cast<int64_t>(sampleRate()) * 120);
  detector().setTap(tap_.get());
}

LivePipeline::~LivePipeline() { stop(); }

bool LivePipeline::start() {
  pipeline->start();
  capturing_ = audio_->initCallback(&MDetector::recordCallback, &detector());
  // Events are timed by their blocks from here on.
  if (capturing_)
    eventManager().anchorAudioTime(detector().callbackContext().callbacks.load(), std::chrono::system_clock::now());
  running = true;
  return capturing_;
}

void LivePipeline::stop() {
  if (!running) return;
  running = false;
  audio_->stopStream();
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
  } catch (const ConfigError& e) {
    error = e.what();
    std::cerr << "soundclassifier: reload refused, configuration error: " << error << std::endl;
    emit reloadFailed(QString::fromStdString(error));
    return false;
  }
  pipeline->stop();
  // The room has not changed with the documents: the new detector goes on
  // from the background the old one settled on, instead of being deaf for
  // TimeInit while it measures again (when its settings allow).
  next->detector().adoptBackground(pipeline->detector());
  next->start();
  if (window_) {
    window_->rebuild(next->queue(), next->displayRing(), next->display());
    window_->setWindowTitle(next->capturing() ? "soundclassifier"
                                              : "soundclassifier - no input device, not listening");
  }
  // The old pipeline (stream closed, worker joined) lives until everyone has
  // moved over: a background recording still drains its tap.
  std::unique_ptr<LivePipeline> old = std::exchange(pipeline, std::move(next));
  rewatch();
  emit reloaded();
  return true;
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
