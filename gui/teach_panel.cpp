#include "gui/teach_panel.h"

#include "parameters/config.h"
#include "audio/sample_tap.h"
#include "gui/list.h"
#include "gui/plot.h"
#include "files/atomic_file.h"
#include "segmentation/event.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace classification {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TeachPanel::TeachPanel(TeachSetup setup_, QWidget* window)
    : QDockWidget("Teach", window), setup(std::move(setup_)), store(setup.examplesDir) {
  setObjectName("teachPanel");
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  const char* env = std::getenv("SC_EVENT_TRACE");
  trace = env && *env && std::string(env) != "0";

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->addWidget(new QLabel("Classes (keys 1-9 keep examples):", body));
  classList = new QListWidget(body);
  classList->setFocusPolicy(Qt::NoFocus);  // the keys belong to the window
  layout->addWidget(classList, 1);
  nameField = new QLineEdit(body);
  nameField->setPlaceholderText("new class name, Enter");
  nameField->hide();
  layout->addWidget(nameField);

  auto* addButton = new QPushButton("add class (Ctrl+N)", body);
  layout->addWidget(addButton);
  auto* bgRow = new QHBoxLayout();
  backgroundButton = new QPushButton("record background (0)", body);
  backgroundButton->setCheckable(true);
  backgroundSpin = new QSpinBox(body);
  backgroundSpin->setRange(1, 120);
  backgroundSpin->setSuffix(" s");
  backgroundSpin->setValue(setup.backgroundSeconds);
  backgroundSpin->setFocusPolicy(Qt::ClickFocus);  // digits are the class keys
  bgRow->addWidget(backgroundButton, 1);
  bgRow->addWidget(backgroundSpin);
  layout->addLayout(bgRow);
  backgroundClassBox = new QCheckBox(q("the background is " + setup.backgroundClass + " too (Ctrl+B)"), body);
  backgroundClassBox->setToolTip("Train the room's loudest moments as examples of this class, so that the "
                                 "room alone sets nothing off");
  backgroundClassBox->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(backgroundClassBox);
  auto* removeButton = new QPushButton("remove the last example (Delete)", body);
  layout->addWidget(removeButton);
  auto* shippedButton = new QPushButton("start from the shipped classes (Ctrl+Shift+S)", body);
  layout->addWidget(shippedButton);
  auto* trainRow = new QHBoxLayout();
  trainButton = new QPushButton("train (Ctrl+T)", body);
  undoButton = new QPushButton("undo training (Ctrl+Z)", body);
  undoButton->setEnabled(false);
  trainRow->addWidget(trainButton);
  trainRow->addWidget(undoButton);
  layout->addLayout(trainRow);
  progress = new QProgressBar(body);
  progress->setRange(0, 1000);
  progress->setValue(0);
  progress->setTextVisible(false);
  layout->addWidget(progress);
  status = new QLabel(body);
  status->setWordWrap(true);
  layout->addWidget(status);
  results = new QPlainTextEdit(body);
  results->setReadOnly(true);
  results->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(results, 1);
  for (QPushButton* b : {addButton, backgroundButton, removeButton, shippedButton, trainButton, undoButton})
    b->setFocusPolicy(Qt::NoFocus);
  setWidget(body);

  connect(addButton, &QPushButton::clicked, this, &TeachPanel::showAddClass);
  connect(backgroundButton, &QPushButton::clicked, this, [this] {
    backgroundButton->setChecked(!backgroundButton->isChecked());  // the slot decides
    toggleBackground();
  });
  connect(removeButton, &QPushButton::clicked, this, &TeachPanel::removeLastExample);
  connect(shippedButton, &QPushButton::clicked, this, &TeachPanel::startFromShipped);
  connect(trainButton, &QPushButton::clicked, this, &TeachPanel::train);
  connect(undoButton, &QPushButton::clicked, this, &TeachPanel::undoTraining);
  connect(nameField, &QLineEdit::returnPressed, this, [this] { addClass(nameField->text()); });
  connect(classList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (updatingList) return;
    const int row = classList->row(item);
    if ((item->checkState() == Qt::Checked) != (row == keeping)) toggleKeep(row);
  });

  for (int k = 1; k <= 9; ++k)
    addKey(QString("keep examples of class %1").arg(k), QKeySequence(Qt::Key_0 + k), [this, k] { toggleKeep(k - 1); });
  addKey("record background", QKeySequence(Qt::Key_0), [this] { toggleBackground(); });
  addKey("the background is a class too", QKeySequence("Ctrl+B"), [this] { toggleBackgroundClass(); });
  addKey("add class", QKeySequence("Ctrl+N"), [this] { showAddClass(); });
  addKey("remove the last example", QKeySequence(Qt::Key_Delete), [this] { removeLastExample(); });
  addKey("train", QKeySequence("Ctrl+T"), [this] { train(); });
  addKey("undo training", QKeySequence("Ctrl+Z"), [this] { undoTraining(); });
  addKey("start from the shipped classes", QKeySequence("Ctrl+Shift+S"), [this] { startFromShipped(); });
  addKey("hide the name field", QKeySequence(Qt::Key_Escape), [this] { hideNameField(); });

  progressTimer = new QTimer(this);
  progressTimer->setInterval(100);
  connect(progressTimer, &QTimer::timeout, this, [this] {
    std::lock_guard<std::mutex> lock(progressMutex);
    progress->setValue(static_cast<int>(1000 * progressFraction));
    if (progressStage != progressShown) status->setText(q(progressShown = progressStage));
  });

  backgroundTimer = new QTimer(this);
  backgroundTimer->setInterval(100);
  connect(backgroundTimer, &QTimer::timeout, this, [this] {
    if (tap) tap->drain(background);
    if (static_cast<long>(background.size()) >= static_cast<long>(backgroundSpin->value()) * sampleRate)
      finishBackground();
  });
}

TeachPanel::~TeachPanel() {
  cancel = true;
  if (trainThread) {
    trainThread->wait();
    delete trainThread;
  }
  if (tap) tap->disarm();
}

QAction* TeachPanel::addKey(const QString& text, const QKeySequence& key, const std::function<void()>& run) {
  QWidget* window = parentWidget() ? parentWidget() : this;
  auto* action = new QAction(text, window);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  connect(action, &QAction::triggered, this, run);
  window->addAction(action);
  return action;
}

void TeachPanel::attach(const std::vector<std::string>& modelClasses, int fs, SampleTap* tap_, MPlot* plot_,
                        QTreeView* listView_) {
  const std::string keptName = keeping >= 0 ? classNames[static_cast<size_t>(keeping)] : std::string();
  if (tap && tap != tap_ && isRecordingBackground()) finishBackground();
  modelNames = modelClasses;
  sampleRate = fs;
  tap = tap_;
  plot = plot_;
  listView = listView_;
  // The model's classes in label order, then the classes being taught.
  std::vector<std::string> names = modelNames;
  auto add = [&names](const std::string& n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  for (const std::string& n : classNames) add(n);
  for (const std::string& n : store.classFolders()) add(n);
  classNames = names;
  keeping = -1;
  for (size_t i = 0; i < classNames.size(); ++i)
    if (!keptName.empty() && classNames[i] == keptName) keeping = static_cast<int>(i);
  if (listView) {
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listView, &QWidget::customContextMenuRequested, this, &TeachPanel::relabelMenu,
            Qt::UniqueConnection);
  }
  refreshList();
}

void TeachPanel::refreshList() {
  updatingList = true;
  classList->clear();
  for (size_t i = 0; i < classNames.size(); ++i) {
    const int n = store.count(classNames[i]);
    const QString key = i < 9 ? QString::number(i + 1) : QString(" ");
    auto* item = new QListWidgetItem(QString("%1  %2  (%3 example%4)").arg(key, q(classNames[i])).arg(n).arg(n == 1 ? "" : "s"));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(static_cast<int>(i) == keeping ? Qt::Checked : Qt::Unchecked);
    classList->addItem(item);
  }
  updatingList = false;
}

void TeachPanel::say(const QString& text) {
  status->setText(text);
  if (trace) writeLine(std::cout, "teach: " + text.toStdString());
}

QString TeachPanel::message() const { return status->text(); }

void TeachPanel::toggleKeep(int index) {
  if (index < 0 || index >= static_cast<int>(classNames.size())) {
    say(QString("there is no class %1").arg(index + 1));
    return;
  }
  // One class at a time: an event is an example of one class.
  keeping = keeping == index ? -1 : index;
  refreshList();
  if (keeping >= 0) say(QString("keeping every event as an example of %1").arg(q(classNames[static_cast<size_t>(index)])));
  else say("keeping no examples");
}

void TeachPanel::onEvent(const ClassifiedRecord& event) {
  if (trace) {
    const int label = event.classId;
    const std::string name = label >= 0 && label < static_cast<int>(modelNames.size())
                                 ? modelNames[static_cast<size_t>(label)] : std::string("?");
    writeLine(std::cout, "event " + std::to_string(event.firstBlock) + " " + name);
  }
  if (keeping >= 0) keepEvent(classNames[static_cast<size_t>(keeping)], event);
}

void TeachPanel::keepEvent(const std::string& cls, const ClassifiedRecord& event) {
  std::string error;
  if (sampleRate <= 0) return;
  if (store.keep(cls, event.samples.data(), static_cast<long>(event.samples.size()), sampleRate, error).empty()) {
    say("example not kept: " + q(error));
    return;
  }
  refreshList();
  say(QString("kept example %1 of %2").arg(store.count(cls)).arg(q(cls)));
}

void TeachPanel::relabelMenu(const QPoint& pos) {
  if (!listView || !plot) return;
  // A click makes its row current, and the keyboard moves the current row.
  QModelIndex index = listView->currentIndex();
  if (!index.isValid()) index = listView->indexAt(pos);
  if (!index.isValid()) return;
  const QVariant block = index.sibling(index.row(), 0).data(MList::kStartBlockRole);
  if (!block.isValid()) return;
  QMenu menu(listView);
  QMenu* sub = menu.addMenu("this was");
  for (size_t i = 0; i < classNames.size(); ++i) sub->addAction(q(classNames[i]))->setData(static_cast<int>(i));
  QAction* chosen = menu.exec(listView->viewport()->mapToGlobal(pos));
  if (!chosen || !chosen->data().isValid()) return;
  // The menu ran the event loop: look the event up again, it may have left.
  std::shared_ptr<const ClassifiedRecord> event;
  for (const PlacedEvent& e : plot->getEvents())
    if (e.record->firstBlock == block.toLongLong()) event = e.record;
  if (!event) {
    say("that event has left the display; nothing kept");
    return;
  }
  keepEvent(classNames[static_cast<size_t>(chosen->data().toInt())], *event);
}

void TeachPanel::showAddClass() {
  nameField->show();
  nameField->setFocus(Qt::ShortcutFocusReason);
  say("type the new class's name and press Enter (Escape cancels)");
}

void TeachPanel::hideNameField() {
  const bool hadFocus = nameField->hasFocus();
  nameField->clear();
  nameField->hide();
  // Back to the window, where the digits are the class keys.
  if (hadFocus && parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
}

void TeachPanel::addClass(const QString& name) {
  const std::string n = name.trimmed().toStdString();
  std::string error;
  if (std::find(classNames.begin(), classNames.end(), n) != classNames.end()) {
    say(q("class " + n + " is there already"));
    return;
  }
  if (!store.addClass(n, error)) {
    say(q(error));
    return;
  }
  classNames.push_back(n);
  hideNameField();
  refreshList();
  const size_t k = classNames.size();
  say(k <= 9 ? QString("class %1 added: key %2 keeps its examples").arg(q(n)).arg(k)
             : QString("class %1 added (right-click events in the list to keep them)").arg(q(n)));
}

void TeachPanel::removeLastExample() {
  std::string cls, error;
  if (!store.removeLast(cls, error)) {
    say(q(error));
    return;
  }
  refreshList();
  say(QString("removed the last example of %1 (%2 left)").arg(q(cls)).arg(store.count(cls)));
}

void TeachPanel::startFromShipped() {
  std::string error;
  const int n = store.copyFrom(setup.shippedDir, error);
  if (n < 0) {
    say("shipped recordings not copied: " + q(error));
    return;
  }
  for (const std::string& c : store.classFolders())
    if (std::find(classNames.begin(), classNames.end(), c) == classNames.end()) classNames.push_back(c);
  refreshList();
  say(QString("%1 shipped recordings copied to %2").arg(n).arg(q(store.root())));
}

bool TeachPanel::isRecordingBackground() const { return backgroundTimer->isActive(); }

void TeachPanel::toggleBackground() {
  if (isRecordingBackground()) {
    finishBackground();
    return;
  }
  if (!tap || sampleRate <= 0) {
    say("no input: the background cannot be recorded");
    return;
  }
  background.clear();
  tap->arm();
  backgroundTimer->start();
  backgroundButton->setChecked(true);
  say(QString("recording %1 s of background: keep the room as it usually is").arg(backgroundSpin->value()));
}

void TeachPanel::finishBackground() {
  backgroundTimer->stop();
  backgroundButton->setChecked(false);
  if (!tap) return;
  tap->disarm();
  tap->drain(background);
  const int64_t lost = tap->dropped();
  std::string error;
  const std::string path = store.keepBackground(background.data(), static_cast<long>(background.size()), sampleRate, error);
  if (path.empty()) say("background not kept: " + q(error));
  else
    say(QString("kept %1 s of background%2").arg(static_cast<double>(background.size()) / sampleRate, 0, 'f', 1)
            .arg(lost ? QString(" (%1 samples lost: the window was too busy)").arg(lost) : QString()));
  background.clear();
  background.shrink_to_fit();
}

bool TeachPanel::backgroundIsClass() const { return backgroundClassBox->isChecked(); }

void TeachPanel::toggleBackgroundClass() {
  backgroundClassBox->setChecked(!backgroundClassBox->isChecked());
  if (!backgroundIsClass()) say(q("the background is no example of " + setup.backgroundClass));
  else if (store.count(ExamplesStore::kBackground) == 0)
    say(q("the background will be examples of " + setup.backgroundClass + " once it is recorded (key 0)"));
  else say(q("the background is examples of " + setup.backgroundClass + " too"));
}

void TeachPanel::train() {
  if (trainThread) {
    say("training is running already");
    return;
  }
  if (!setup.train) {
    say("training is not available in this build");
    return;
  }
  TeachJob job;
  job.examplesDir = store.root();
  if (store.count(ExamplesStore::kBackground) > 0) {
    job.backgroundDir = (std::filesystem::path(store.root()) / ExamplesStore::kBackground).string();
    if (backgroundIsClass()) job.backgroundClass = setup.backgroundClass;
  }
  std::vector<std::string> included, leftOut;
  for (const std::string& c : classNames)
    (store.count(c) > 0 || c == job.backgroundClass ? included : leftOut).push_back(c);
  if (!job.backgroundClass.empty() &&
      std::find(included.begin(), included.end(), job.backgroundClass) == included.end())
    included.push_back(job.backgroundClass);
  if (included.size() < 2) {
    say("training needs examples of at least two classes");
    return;
  }
  std::string error, userText, systemText;
  if (!store.writeClassList(included, error)) {
    say("not trained: " + q(error));
    return;
  }
  if (!readTextFile(setup.userDocument, userText) || !readTextFile(setup.systemDocument, systemText)) {
    say(q("not trained: the documents " + setup.userDocument + " and " + setup.systemDocument + " cannot be read"));
    return;
  }
  cancel = false;
  progress->setValue(0);
  trainButton->setEnabled(false);
  const int rooms = store.count(ExamplesStore::kBackground);
  say("training on " + QString::number(included.size()) + " classes" +
      (rooms ? QString(" in %1 recording%2 of the room").arg(rooms).arg(rooms == 1 ? "" : "s") : QString()) +
      "; the window goes on listening");
  trainClock.start();
  progressShown.clear();
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    progressStage.clear();
    progressFraction = 0;
  }
  progressTimer->start();
  trainThread = QThread::create([this, job] {
    // Read by the main thread's timer: the worker never touches a widget.
    auto report = [this](double fraction, const std::string& what) {
      std::lock_guard<std::mutex> lock(progressMutex);
      progressFraction = std::clamp(fraction, 0.0, 1.0);
      if (!what.empty()) progressStage = what;
    };
    TeachOutcome outcome;
    try {
      outcome = setup.train(job, report, cancel);
    } catch (const std::exception& e) {
      outcome.ok = false;
      outcome.error = e.what();
    }
    pending = std::make_unique<TeachOutcome>(std::move(outcome));
  });
  connect(trainThread, &QThread::finished, this, [this, leftOut, userText, systemText] {
    trainThread->wait();
    progressTimer->stop();
    delete trainThread;
    trainThread = nullptr;
    trainButton->setEnabled(true);
    const TeachOutcome outcome = pending ? *pending : TeachOutcome{};
    pending.reset();
    if (outcome.ok) previous.emplace_back(userText, systemText);
    finishTraining(outcome, leftOut);
  });
  trainThread->start(QThread::LowPriority);
}

void TeachPanel::finishTraining(const TeachOutcome& outcome, std::vector<std::string> leftOut) {
  if (!outcome.ok) {
    progress->setValue(0);
    say("not trained, the model is unchanged: " + q(outcome.error));
    emit trainingFinished(false);
    return;
  }
  progress->setValue(1000);
  QString text = "cross-validated recall per class:\n";
  for (const auto& [name, recall] : outcome.recall)
    text += QString("  %1: %2 %\n").arg(q(name)).arg(100.0 * recall, 0, 'f', 0);
  for (const std::string& w : outcome.warnings) text += "warning: " + q(w) + "\n";
  if (!leftOut.empty()) {
    text += "left out (no examples):";
    for (const std::string& c : leftOut) text += " " + q(c);
    text += "\n";
  }
  results->setPlainText(text);
  if (trace)
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) writeLine(std::cout, "teach: " + line.toStdString());
  undoButton->setEnabled(true);
  std::string error;
  if (setup.reload && !setup.reload(error)) {
    say("trained, but the new documents were not taken into use: " + q(error));
    emit trainingFinished(false);
    return;
  }
  say(QString("trained in %1 s: the new model is in use (Ctrl+Z goes back)").arg(trainClock.elapsed() / 1000.0, 0, 'f', 1));
  emit trainingFinished(true);
}

void TeachPanel::undoTraining() {
  if (trainThread) {
    say("training is running: undo after it has finished");
    return;
  }
  if (previous.empty()) {
    say("no training to undo");
    return;
  }
  const auto [userText, systemText] = previous.back();
  std::string currentSystem, error;
  readTextFile(setup.systemDocument, currentSystem);
  // The pair goes back together: if the second write fails the first is
  // written back too.
  if (!writeFileAtomically(setup.systemDocument, systemText, error)) {
    say("not undone: " + q(error));
    return;
  }
  if (!writeFileAtomically(setup.userDocument, userText, error)) {
    std::string ignored;
    writeFileAtomically(setup.systemDocument, currentSystem, ignored);
    say("not undone: " + q(error));
    return;
  }
  previous.pop_back();
  undoButton->setEnabled(!previous.empty());
  results->clear();
  if (setup.reload && !setup.reload(error)) {
    say("undone on disk, but the documents were not taken into use: " + q(error));
    return;
  }
  say("training undone: the previous model is in use");
}

}  // namespace classification
