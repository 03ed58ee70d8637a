// The teach panel beside the plot and the list: the classes with their
// "keep examples" toggles and counts, "add class", "record background",
// "remove the last example", "start from the shipped classes", training on a
// background thread with progress and its figures, and undo of a training.
// Every action has a key (1-9, 0, Ctrl+N, Delete, Ctrl+T, Ctrl+Z, ...).
#pragma once

#include "gui/examples_store.h"
#include "processing/event_sink.h"

#include <QDockWidget>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QThread;
class QTimer;
class QTreeView;

namespace classification {

class SampleTap;
class MPlot;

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
  std::string examplesDir = ExamplesStore::defaultRoot();
  // Runs the start-up sequence again from the documents; false with the
  // one-line error when the running pipeline had to be kept.
  std::function<bool(std::string& error)> reload;
  TeachTrainer train;
  int backgroundSeconds = 20;
  // The class the recorded background gives examples of, when ticked.
  std::string backgroundClass = "other";
};

class TeachPanel : public QDockWidget {
  Q_OBJECT

 public:
  TeachPanel(TeachSetup setup, QWidget* window);
  ~TeachPanel() override;

  // After every (re)build: the model's class names in label order, the
  // capture rate, the tap of the running pipeline and the plot and list that
  // show its events.
  void attach(const std::vector<std::string>& modelClasses, int fs, SampleTap* tap, MPlot* plot,
              QTreeView* listView);

  const std::vector<std::string>& classes() const { return classNames; }
  int keepingClass() const { return keeping; }
  bool isTraining() const { return trainThread != nullptr; }
  bool isRecordingBackground() const;
  // Whether the background recordings are examples of setup.backgroundClass.
  bool backgroundIsClass() const;
  int undoDepth() const { return static_cast<int>(previous.size()); }
  ExamplesStore& examples() { return store; }
  QString message() const;
  // Shows a one-line message (e.g. a configuration error on reload).
  void say(const QString& text);

 public slots:
  void toggleKeep(int index);
  void toggleBackground();
  void toggleBackgroundClass();
  void showAddClass();
  void addClass(const QString& name);
  void removeLastExample();
  void startFromShipped();
  void train();
  void undoTraining();
  // Every event the window shows (its one way in): kept while a class's
  // toggle is on.
  void onEvent(const classification::ClassifiedRecord& event);

 signals:
  void trainingFinished(bool ok);

 private:
  void refreshList();
  void hideNameField();
  void keepEvent(const std::string& cls, const ClassifiedRecord& event);
  void relabelMenu(const QPoint& pos);
  void finishBackground();
  void finishTraining(const TeachOutcome& outcome, std::vector<std::string> leftOut);
  QAction* addKey(const QString& text, const QKeySequence& key, const std::function<void()>& run);

  TeachSetup setup;
  ExamplesStore store;
  std::vector<std::string> classNames;
  std::vector<std::string> modelNames;
  int keeping = -1;
  int sampleRate = 0;
  SampleTap* tap = nullptr;
  MPlot* plot = nullptr;
  QTreeView* listView = nullptr;
  bool trace = false;  // a line per event on standard output

  std::vector<float> background;
  QTimer* backgroundTimer = nullptr;
  QCheckBox* backgroundClassBox = nullptr;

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
  QTimer* progressTimer = nullptr;

  QListWidget* classList;
  QLineEdit* nameField;
  QPushButton* backgroundButton;
  QSpinBox* backgroundSpin;
  QPushButton* trainButton;
  QPushButton* undoButton;
  QProgressBar* progress;
  QLabel* status;
  QPlainTextEdit* results;
  bool updatingList = false;
};

}  // namespace classification
