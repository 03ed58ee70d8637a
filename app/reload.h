// The running parts built from one set of documents: the pipeline (detector
// and worker), the audio device feeding it and the sample tap. A reload
// builds a complete new set and swaps it in, the running capture stream
// handed over to the new detector; a set that cannot be built (a
// configuration error) leaves the running one alone.
#pragma once

#include "parameters/config.h"
#include "audio/audio.h"
#include "audio/sample_tap.h"
#include "gui/display_config.h"
#include "processing/event_sink.h"
#include "processing/pipeline.h"
#include "segmentation/detector_switch.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace classification {

class MainWindow;

class LivePipeline {
 public:
  // Reads and checks the documents in dir and builds every component
  // (nothing runs yet). Throws ConfigError.
  explicit LivePipeline(const std::string& dir);
  // Stops what runs.
  ~LivePipeline();
  LivePipeline(const LivePipeline&) = delete;
  LivePipeline& operator=(const LivePipeline&) = delete;

  // Starts the worker, then the capture stream; false when there is no
  // input to capture from (the worker runs all the same).
  bool start();
  // Starts in place of the running pipeline old, which is stopped after.
  // Its capture stream is taken over without a gap when the capture keys
  // (Fs, NBlock) are the same: the blocks go to this detector from the
  // first moment the old one has no sound under way. Otherwise (other keys,
  // no stream, or no pause in the sound for 1.5 s) the input is opened
  // again, as start() does, and reopened() says why.
  bool takeOver(LivePipeline& old);
  // Closes the stream, then ends and joins the worker.
  void stop();
  // Why the input was opened again instead of handed over; empty when it
  // was not.
  const std::string& reopened() const { return reopened_; }

  const ConfigSet& config() const { return pipeline->config(); }
  XmlNode* userRoot() const { return config().userRoot(); }
  XmlNode* systemRoot() const { return config().systemRoot(); }
  MQueue<ClassifiedRecord>* queue() { return pipeline->classified(); }
  RingBuffer* displayRing() { return pipeline->displayRing(); }
  SampleTap* tap() { return tap_.get(); }
  // After start() or takeOver().
  MAudio& audio() { return *audio_; }
  // Every classified event also goes to the sink (not owned); before start().
  void setSink(EventSink* sink) { pipeline->eventManager().setSink(sink); }
  MDetector& detector() { return pipeline->detector(); }
  const MEventStage& stage() { return pipeline->eventManager().stage(); }
  MEventManager& eventManager() { return pipeline->eventManager(); }
  int sampleRate() { return pipeline->detector().sampleRate(); }
  bool capturing() const { return capturing_; }
  // What the window is built from, read with the documents.
  const DisplaySettings& display() const { return display_; }
  const EventClasses& classes() const { return display_.classes; }
  // Class names in label order.
  std::vector<std::string> classNames() const { return display_.classes.names(); }
  // The texts the documents had when they were read, to tell a real change
  // on disk from a touch.
  const std::string& fingerprint() const { return fingerprint_; }
  static std::string fingerprintOf(const std::string& dir);

 private:
  bool openCapture();

  std::string fingerprint_;
  std::unique_ptr<MPipeline> pipeline;
  DisplaySettings display_;
  // The stream's target outlives the stream (declared before it); both pass
  // to the next pipeline on a hand-over.
  std::unique_ptr<MDetectorSwitch> target;
  std::unique_ptr<MAudio> audio_;
  std::unique_ptr<SampleTap> tap_;
  bool running = false;
  bool capturing_ = false;
  std::string reopened_;
};

// The program's running pipeline and what follows a reload: the window's
// plot and list built again, the teach panel told, the title set. Reloads
// after training, on undo, when a document changes on disk and on SIGHUP.
class LiveSession : public QObject {
  Q_OBJECT

 public:
  // Builds the first pipeline from the documents in dir (throws
  // ConfigError) without starting it.
  explicit LiveSession(std::string dir);
  ~LiveSession() override;

  LivePipeline& current() { return *pipeline; }
  const std::string& dir() const { return dir_; }
  // From now on a reload also rebuilds the window's contents.
  void setWindow(MainWindow* window) { window_ = window; }
  // Reload when one of the documents changes on disk (a debounced look at
  // their texts: a touch or our own identical write does not reload).
  void watchDocuments();
  // Called with every pipeline a reload builds, before the old one stops;
  // a ConfigError it throws refuses the reload.
  void setPrepare(std::function<void(LivePipeline&)> prepare) { prepare_ = std::move(prepare); }
  // The title that says whether the program listens.
  QString title() const;

 public slots:
  // A complete new pipeline from the documents, swapped in only when it
  // could be built. False with the one-line error otherwise; the running
  // pipeline goes on as it was.
  bool reload(std::string& error);
  // The same from the documents in another folder, which is then the one
  // watched and reloaded; the old folder is kept when they cannot be built.
  bool moveTo(const std::string& dir, std::string& error);
  void reloadIfChanged();
  // A reload asked for by a signal (why names it for standard error):
  // requests within a quarter of a second of each other are one reload, so
  // that a burst of them builds one pipeline instead of a hundred; a storm
  // that goes on still reloads every two seconds.
  void requestReload(const std::string& why);

 signals:
  void reloaded();
  void reloadFailed(const QString& error);

 private:
  void rewatch();

  std::string dir_;
  std::function<void(LivePipeline&)> prepare_;
  std::unique_ptr<LivePipeline> pipeline;
  MainWindow* window_ = nullptr;
  QFileSystemWatcher* watcher = nullptr;
  QTimer* debounce = nullptr;
  QTimer* coalesce = nullptr;
  qint64 firstRequest = -1;  // ms on the monotonic clock, -1 when none waits
  std::string reasons;
};

}  // namespace classification
