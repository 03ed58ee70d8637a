// The teach panel beside the plot and the list: the classes with their
// "keep examples" toggles and counts, "add class", "record background",
// "remove the last example", rename and remove the class being kept,
// "start from the shipped classes", training with progress and its figures,
// undo of a training, the kept trainings to go back to, and how strictly the
// model says "none of these". Every action has a key (1-9, 0, Ctrl+N,
// Delete, Ctrl+R, Ctrl+Delete, Ctrl+T, Ctrl+Z, Ctrl+Shift+Up/Down,
// Alt+Up/Down and Alt+R for the kept trainings, Alt+S for the shipped
// model, ...), also while a box has the focus
// (Escape gives it back to the window). The widgets only show the
// controller's state and call its actions.
#pragma once

#include "gui/teach_controller.h"

#include <QDockWidget>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeView;

namespace classification {

class MPlot;
class TrainingList;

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

  TeachController& controller() { return *control; }
  TrainingList& trainings() { return *trainingList; }
  const std::vector<std::string>& classes() const { return control->classes(); }
  int keepingClass() const { return control->keepingClass(); }
  bool isTraining() const { return control->isTraining(); }
  bool isRecordingBackground() const { return control->isRecordingBackground(); }
  bool backgroundIsClass() const { return control->backgroundIsClass(); }
  int undoDepth() const { return control->undoDepth(); }
  ExamplesStore& examples() { return control->examples(); }
  QString message() const;
  // Shows a one-line message (e.g. a configuration error on reload).
  void say(const QString& text) { control->say(text); }

 public slots:
  void toggleKeep(int index) { control->toggleKeep(index); }
  void toggleBackground() { control->toggleBackground(); }
  void toggleBackgroundClass() { control->toggleBackgroundClass(); }
  void showAddClass();
  void addClass(const QString& name);
  // The name field for the class being kept.
  void showRename();
  void removeLastExample() { control->removeLastExample(); }
  void startFromShipped() { control->startFromShipped(); }
  void train() { control->train(); }
  void undoTraining() { control->undoTraining(); }
  // An event as the plot takes it: kept while a class's toggle is on.
  void onEvent(const classification::ClassifiedRecord& event) { control->onEvent(event); }

 signals:
  void trainingFinished(bool ok);
  // One of the panel's keys was pressed: the panel wants to be seen.
  void wanted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void hideNameField();
  // Escape: the name field closes and the focus goes back to the window.
  void backToWindow();
  void relabelMenu(const QPoint& pos);
  QAction* addKey(const QString& text, const QKeySequence& key, const std::function<void()>& run);

  TeachController* control;
  QPointer<MPlot> plot;
  double heardSeconds = 0;  // audio taken by the plot while the panel listened
  QTreeView* listView = nullptr;

  QListWidget* classList;
  QLineEdit* nameField;
  QPushButton* backgroundButton;
  QSpinBox* backgroundSpin;
  QCheckBox* backgroundClassBox;
  QPushButton* trainButton;
  QPushButton* undoButton;
  QLabel* strictnessLabel;
  QPushButton* stricterButton;
  QPushButton* looserButton;
  QProgressBar* progress;
  QLabel* status;
  QPlainTextEdit* results;
  TrainingList* trainingList;
  bool updatingList = false;
  std::string renaming;  // the class the name field renames; "" when it adds
};

}  // namespace classification
