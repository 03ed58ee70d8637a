// What the teach panel does, without its widgets: the classes and which one
// keeps examples, the examples folder, the background recording, training on
// a background thread and its undo. The panel shows its state and calls its
// actions; every action says what it did in one line (said).
#pragma once

#include "files/model_store.h"
#include "gui/examples_store.h"
#include "gui/quiet_hint.h"
#include "gui/strictness.h"
#include "parameters/class_numbers.h"
#include "processing/event_sink.h"
#include "segmentation/event.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QThread;
class QTimer;

namespace classification {

class SampleTap;

// What a training gives back to the panel.
struct TeachOutcome {
  bool ok = false;
  std::string error;                                   // one line when not ok
  std::vector<std::pair<std::string, double>> recall;  // cross-validated, per class
  std::vector<std::string> warnings;                   // e.g. too few examples
};

// What to train on: the examples folder (class order in its classes.txt);
// the recordings of the room, when there are any; and the class the room's
// loudest moments are examples of, when the user wants one ("" for none).
struct TeachJob {
  std::string examplesDir, backgroundDir, backgroundClass;
  std::string configDir;  // whose documents the training replaces ("" as the trainer was made)
  std::vector<NumberedClass> numbers;  // the panel's: numbers and colours
};

// Runs on a worker thread: trains and writes the user and system documents
// all or nothing. progress(fraction, what) may be called from that thread;
// cancel is set when the window closes.
using TeachTrainer = std::function<TeachOutcome(const TeachJob& job,
                                                const std::function<void(double, const std::string&)>& progress,
                                                const std::atomic<bool>& cancel)>;

struct TeachSetup {
  std::string userDocument, systemDocument;  // what training replaces
  std::string shippedDir;                    // installed training recordings
  std::string configDir;                     // whose ClassificationSystem.xml names the two documents
  // When set, a training or a restore writes only the documents in
  // userConfigDir (the user's own folder): started elsewhere, the window
  // moves there first (switchTo) and the documents it started with stay.
  bool onlyUserFolder = false;
  std::string userConfigDir;
  // Initialises userConfigDir from the documents in dir when it has none
  // and takes its documents into use; false with the one-line error.
  std::function<bool(const std::string& dir, std::string& error)> switchTo;
  std::string shippedConfigDir;  // the shipped documents ("back to the shipped model")
  std::string modelsDir;         // where every training is kept ("" keeps none)
  std::string examplesDir = ExamplesStore::defaultRoot();
  // Runs the start-up sequence again from the documents; false with the
  // one-line error when the running pipeline had to be kept.
  std::function<bool(std::string& error)> reload;
  TeachTrainer train;
  int backgroundSeconds = 20;
  // The class the recorded background gives examples of, when ticked.
  std::string backgroundClass = "other";
};

class TeachController : public QObject {
  Q_OBJECT

 public:
  explicit TeachController(TeachSetup setup, QObject* parent = nullptr);
  // Cancels a running training and waits for it.
  ~TeachController() override;

  // After every (re)build: the model's class names in label order, the
  // capture rate and the tap of the running pipeline.
  void attach(const std::vector<std::string>& modelClasses, int fs, SampleTap* tap);

  const TeachSetup& setup() const { return setup_; }
  const std::vector<std::string>& classes() const { return classNames; }
  // The classes with their numbers (digit keys) and colours, in the panel's order.
  const std::vector<NumberedClass>& numbered() const { return numbers; }
  int keepingClass() const { return keeping; }
  bool isTraining() const { return trainThread != nullptr; }
  bool isRecordingBackground() const;
  // Whether the background recordings are examples of setup().backgroundClass.
  bool backgroundIsClass() const { return backgroundClass; }
  int undoDepth() const { return static_cast<int>(previous.size()); }
  ExamplesStore& examples() { return store; }
  const QString& message() const { return lastMessage; }
  void setBackgroundSeconds(int seconds) { backgroundSeconds = seconds; }
  // How strictly the model in use says "none of these", as the documents
  // were at the last attach or move.
  const Strictness& strictness() const { return strict; }

  // Says a line (e.g. a configuration error on reload).
  void say(const QString& text);

  void toggleKeep(int index);
  // The class with that number (its digit key).
  void toggleKeepNumber(int number);
  // False (and said why) when the new name is taken or cannot be a folder.
  bool renameClass(const std::string& from, const std::string& to);
  // The class being kept, with its examples: the first call asks, the
  // second removes it; cancelRemoval() keeps it.
  void removeKeptClass();
  void cancelRemoval();
  void toggleBackground();
  void toggleBackgroundClass();
  // False (and said why) when the name is taken or cannot be a folder.
  bool addClass(const std::string& name);
  void removeLastExample();
  void startFromShipped();
  void train();
  void undoTraining();
  // The kept trainings, newest first, and which model is in use: a kept
  // training's id, kShipped, or "" for any other.
  static constexpr const char* kShipped = "shipped";
  std::vector<StoredTraining> trainings() const;
  std::string modelInUse() const;
  // A kept training's documents, or the shipped ones, replace the documents
  // in use all or nothing and are taken into use (Ctrl+Z goes back).
  void restoreTraining(const std::string& id);
  void restoreShipped();
  // Moves OpenSet/Threshold in the user document by steps of the trainer's
  // estimate (positive: stricter, fewer everyday sounds taken for a class)
  // and takes the documents into use.
  void moveStrictness(int steps);
  // The one way detected events come in: kept while a class's toggle is on.
  void onEvent(const ClassifiedRecord& event);
  // The loudest block heard since the previous call, over the background,
  // at t seconds of audio, and whether one crossed the threshold: says when
  // sounds keep coming while a class is kept and none becomes an event (see
  // QuietHint).
  void onLevel(double t, double overBackground, bool crossed = false);
  // "This was": the event kept as an example of the class at that index.
  void keepAs(int classIndex, const ClassifiedRecord& event);

 signals:
  // The line the last action said (shown as the panel's status).
  void said(const QString& text);
  // Classes, counts, the kept class, background, training or undo changed.
  void stateChanged();
  // Training progress in thousandths.
  void progressed(int permille);
  // The figures of the last training ("" once undone).
  void resultsChanged(const QString& text);
  void trainingFinished(bool ok);
  // A training was kept or the documents in use changed.
  void trainingsChanged();

 private:
  // Makes the documents a training or a restore writes the user's own
  // (see TeachSetup::onlyUserFolder); false with the one-line error.
  // note says where the window moved to, when it did.
  bool useUserFolder(std::string& error, QString& note);
  void undoFromKept();
  // "" when kept (or there is no store), else why not.
  std::string keepTraining(const TeachOutcome& outcome, const std::vector<std::string>& included);
  void replaceDocuments(const std::string& userText, const std::string& systemText, const QString& what);
  void keepEvent(const std::string& cls, const ClassifiedRecord& event);
  void finishBackground();
  void finishTraining(const TeachOutcome& outcome, const std::vector<std::string>& included,
                      const std::vector<std::string>& leftOut, const QString& note);
  // The line shown without a trace line (training stages).
  void show(const QString& text);
  void readStrictnessFromDocuments();
  // The panel's classes: names numbered as known says (the user document
  // first, then the examples folder's list), kept in that list.
  void numberPanel(const std::vector<std::string>& names, std::vector<NumberedClass> known);
  std::string numbersFile() const;

  TeachSetup setup_;
  ExamplesStore store;
  std::vector<std::string> classNames;
  std::vector<std::string> modelNames;
  std::vector<NumberedClass> numbers;  // classNames with their numbers
  std::string removing;  // the class a removal waits to be confirmed for
  int keeping = -1;
  QuietHint quiet;
  int sampleRate = 0;
  SampleTap* tap = nullptr;
  bool trace = false;  // a line per event on standard output
  QString lastMessage;
  Strictness strict;

  int backgroundSeconds;
  int backgroundLeft = 0;  // seconds, as last said
  bool backgroundClass = false;
  std::vector<float> background;
  QTimer* backgroundTimer;

  // Document texts before each training, newest last.
  std::vector<std::pair<std::string, std::string>> previous;
  QThread* trainThread = nullptr;
  std::atomic<bool> cancel{false};
  std::unique_ptr<TeachOutcome> pending;
  QElapsedTimer trainClock;
  std::mutex progressMutex;  // the two below, written by the training thread
  double progressFraction = 0;
  std::string progressStage;
  std::string progressShown;
  QTimer* progressTimer;
};

}  // namespace classification
