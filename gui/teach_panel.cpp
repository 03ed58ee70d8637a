/*
 * Shows the teach controller's state in a dock widget and turns its buttons, keys and a list
 * view's context menu into the controller's actions. The constructor builds every widget inside a
 * scroll area, connects clicks and window-wide shortcuts to the actions, and connects the
 * controller's signals to the status line, class list, progress bar, results box and training
 * list. A 250 ms timer passes the sound heard by the plot to onLevel. attach has to run after
 * every rebuild: it hands over the plot and event list that the timer and the relabel menu read,
 * and returns early until then. refresh redraws the whole class list from the controller each time
 * its state changes.
 */
#include "gui/teach_panel.h"

#include "gui/display_config.h"
#include "gui/list.h"
#include "gui/plot.h"
#include "gui/training_list.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace classification {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TeachPanel::TeachPanel(TeachSetup setup, QWidget* window)
    : QDockWidget("Teach", window), control(new TeachController(std::move(setup), this)) {
  setObjectName("teachPanel");
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);

  // What the microphone hears, for "too quiet to be an event".
  auto* levels = new QTimer(this);
  // Takes the arrivals gathered since the last tick and adds their seconds to heardSeconds, so
  // onLevel gets a running audio time: if each tick brings 0.25 s, the fourth call passes t = 1.0.
  // Before attach gives a plot, nothing is counted.
  connect(levels, &QTimer::timeout, this, [this] {
    if (!plot) return;
    const MCurveData::Arrivals heard = plot->curveData()->takeArrivals();
    heardSeconds += heard.seconds;
    control->onLevel(heardSeconds, heard.loudest, heard.crossed);
  });
  // Each tick reports the loudest block since the tick before, so the hint reacts within about a
  // quarter of a second.
  levels->start(250);

  // Compact, so that every part reads at the window's default height; the
  // scroll area takes over below that.
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(3);
  auto* classesLabel =
      new QLabel("Classes (keys 1-9 keep examples; Ctrl+R renames, Ctrl+Del removes the kept one):", body);
  classesLabel->setWordWrap(true);  // the panel's width stays as it was
  layout->addWidget(classesLabel);
  classList = new QListWidget(body);
  classList->setFocusPolicy(Qt::NoFocus);  // the keys belong to the window
  // Room for at least three rows of text plus 8 pixels, so a few classes stay visible when the
  // panel is short.
  classList->setMinimumHeight(3 * classList->fontMetrics().height() + 8);
  layout->addWidget(classList, 2);
  nameField = new QLineEdit(body);
  nameField->setPlaceholderText("new class name, Enter");
  nameField->hide();
  layout->addWidget(nameField);

  auto* addButton = new QPushButton("add class (Ctrl+N)", body);
  auto* removeButton = new QPushButton("remove last (Del)", body);
  removeButton->setToolTip("remove the last example kept (Delete)");
  auto* editRow = new QHBoxLayout();
  editRow->addWidget(addButton);
  editRow->addWidget(removeButton);
  layout->addLayout(editRow);
  auto* bgRow = new QHBoxLayout();
  backgroundButton = new QPushButton("record the room (0)", body);
  backgroundButton->setToolTip("record the background of the room; the training puts the examples in it");
  backgroundButton->setCheckable(true);
  backgroundSpin = new QSpinBox(body);
  // The value is set before the valueChanged connection further down, so this first value is not
  // sent to the controller through it.
  backgroundSpin->setRange(1, 120);
  backgroundSpin->setSuffix(" s");
  backgroundSpin->setValue(control->setup().backgroundSeconds);
  backgroundSpin->setFocusPolicy(Qt::ClickFocus);
  // Both boxes that can take the focus go through eventFilter, so the digits and Escape still
  // reach the window's shortcuts while one of them has the focus.
  backgroundSpin->installEventFilter(this);
  nameField->installEventFilter(this);
  bgRow->addWidget(backgroundButton, 1);
  bgRow->addWidget(backgroundSpin);
  layout->addLayout(bgRow);
  // The label comes from the setup, so the default class gives "room is other too (Ctrl+B)".
  backgroundClassBox = new QCheckBox(q("room is " + control->setup().backgroundClass + " too (Ctrl+B)"), body);
  backgroundClassBox->setToolTip("Train the room's loudest moments as examples of this class, so that the "
                                 "room alone sets nothing off");
  backgroundClassBox->setFocusPolicy(Qt::NoFocus);
  auto* shippedButton = new QPushButton("shipped (Ctrl+Shift+S)", body);
  shippedButton->setToolTip("start from the shipped classes: their recordings are copied into the examples");
  auto* roomRow = new QHBoxLayout();
  roomRow->addWidget(backgroundClassBox);
  roomRow->addWidget(shippedButton);
  layout->addLayout(roomRow);
  auto* trainRow = new QHBoxLayout();
  trainButton = new QPushButton("train (Ctrl+T)", body);
  undoButton = new QPushButton("undo (Ctrl+Z)", body);
  undoButton->setToolTip("undo the last training (Ctrl+Z)");
  undoButton->setEnabled(false);
  trainRow->addWidget(trainButton);
  trainRow->addWidget(undoButton);
  layout->addLayout(trainRow);
  trainingList = new TrainingList(control, body);
  layout->addWidget(trainingList, 1);
  // The open-set strictness, with the trainer's estimate beside it.
  strictnessLabel = new QLabel(body);
  strictnessLabel->setWordWrap(true);
  layout->addWidget(strictnessLabel);
  auto* strictRow = new QHBoxLayout();
  stricterButton = new QPushButton("stricter (Ctrl+Shift+Up)", body);
  looserButton = new QPushButton("looser (Ctrl+Shift+Down)", body);
  strictRow->addWidget(stricterButton);
  strictRow->addWidget(looserButton);
  layout->addLayout(strictRow);
  progress = new QProgressBar(body);
  progress->setRange(0, 1000);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setMaximumHeight(8);
  layout->addWidget(progress);
  status = new QLabel(body);
  status->setWordWrap(true);
  status->setMinimumHeight(2 * status->fontMetrics().lineSpacing());
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(status);
  results = new QPlainTextEdit(body);
  results->setReadOnly(true);
  results->setFocusPolicy(Qt::NoFocus);
  results->setMinimumHeight(2 * results->fontMetrics().lineSpacing() + 8);
  layout->addWidget(results, 1);
  for (QPushButton* b :
       {addButton, backgroundButton, removeButton, shippedButton, trainButton, undoButton, stricterButton, looserButton})
    b->setFocusPolicy(Qt::NoFocus);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(body);
  // The width includes the vertical scroll bar's, because horizontal scrolling is off and the bar
  // would otherwise cover the body when it appears.
  scroll->setMinimumWidth(body->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
  setWidget(scroll);

  // A click toggles a checkable button by itself; the controller decides.
  connect(addButton, &QPushButton::clicked, this, &TeachPanel::showAddClass);
  // The click's own toggle is undone here; refresh later sets the check from isRecordingBackground
  // once the controller emits stateChanged.
  connect(backgroundButton, &QPushButton::clicked, this, [this] {
    backgroundButton->setChecked(!backgroundButton->isChecked());
    toggleBackground();
  });
  connect(backgroundClassBox, &QCheckBox::clicked, this, [this] {
    backgroundClassBox->setChecked(!backgroundClassBox->isChecked());
    toggleBackgroundClass();
  });
  connect(backgroundSpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
          [this](int seconds) { control->setBackgroundSeconds(seconds); });
  connect(removeButton, &QPushButton::clicked, this, &TeachPanel::removeLastExample);
  connect(shippedButton, &QPushButton::clicked, this, &TeachPanel::startFromShipped);
  connect(trainButton, &QPushButton::clicked, this, &TeachPanel::train);
  connect(undoButton, &QPushButton::clicked, this, &TeachPanel::undoTraining);
  connect(stricterButton, &QPushButton::clicked, this, [this] { control->moveStrictness(+1); });
  connect(looserButton, &QPushButton::clicked, this, [this] { control->moveStrictness(-1); });
  // With no class being renamed, Enter adds a class. Otherwise it renames, and the field closes
  // only when the controller accepts the name; a refused name stays in the field so it can be
  // corrected.
  connect(nameField, &QLineEdit::returnPressed, this, [this] {
    if (renaming.empty()) addClass(nameField->text());
    else if (control->renameClass(renaming, nameField->text().trimmed().toStdString())) hideNameField();
  });
  // refresh sets check states itself, and updatingList stops those changes from coming back as
  // toggles. A toggle is sent only when the tick disagrees with the kept class: ticking row 2
  // while none is kept calls toggleKeep(2), and unticking row 2 while row 2 is kept calls
  // toggleKeep(2) too.
  connect(classList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (updatingList) return;
    const int row = classList->row(item);
    if ((item->checkState() == Qt::Checked) != (row == keepingClass())) toggleKeep(row);
  });

  // Qt::Key_0 + k gives the keys 1 to 9. The key sends the class number from numbered(), not the
  // row in the list.
  for (int k = 1; k <= 9; ++k)
    addKey(QString("keep examples of class %1").arg(k), QKeySequence(Qt::Key_0 + k), [this, k] { control->toggleKeepNumber(k); });
  addKey("record background", QKeySequence(Qt::Key_0), [this] { toggleBackground(); });
  addKey("the background is a class too", QKeySequence("Ctrl+B"), [this] { toggleBackgroundClass(); });
  addKey("add class", QKeySequence("Ctrl+N"), [this] { showAddClass(); });
  addKey("remove the last example", QKeySequence(Qt::Key_Delete), [this] { removeLastExample(); });
  addKey("rename the class being kept", QKeySequence("Ctrl+R"), [this] { showRename(); });
  addKey("remove the class being kept with its examples (twice)", QKeySequence("Ctrl+Delete"),
         [this] { control->removeKeptClass(); });
  addKey("train", QKeySequence("Ctrl+T"), [this] { train(); });
  addKey("undo training", QKeySequence("Ctrl+Z"), [this] { undoTraining(); });
  addKey("start from the shipped classes", QKeySequence("Ctrl+Shift+S"), [this] { startFromShipped(); });
  addKey("stricter: fewer everyday sounds taken for a class", QKeySequence("Ctrl+Shift+Up"),
         [this] { control->moveStrictness(+1); });
  addKey("looser: more of the taught sounds taken", QKeySequence("Ctrl+Shift+Down"),
         [this] { control->moveStrictness(-1); });
  addKey("back to the window", QKeySequence(Qt::Key_Escape), [this] { backToWindow(); });
  // The list may sit below the fold of a small panel: its keys scroll to it.
  auto toTrainings = [this, scroll] { scroll->ensureWidgetVisible(trainingList); };
  addKey("select the newer model", QKeySequence("Alt+Up"), [this, toTrainings] {
    toTrainings();
    trainingList->moveSelection(-1);
  });
  addKey("select the older model", QKeySequence("Alt+Down"), [this, toTrainings] {
    toTrainings();
    trainingList->moveSelection(+1);
  });
  addKey("restore the selected model", QKeySequence("Alt+R"), [this, toTrainings] {
    toTrainings();
    trainingList->restoreSelected();
  });
  addKey("back to the shipped model", QKeySequence("Alt+S"), [this, toTrainings] {
    toTrainings();
    control->restoreShipped();
  });

  // The controller reaches the widgets only through these signals, so its actions need no widget
  // of their own.
  connect(control, &TeachController::said, status, &QLabel::setText);
  connect(control, &TeachController::stateChanged, this, &TeachPanel::refresh);
  connect(control, &TeachController::progressed, progress, &QProgressBar::setValue);
  connect(control, &TeachController::resultsChanged, results, &QPlainTextEdit::setPlainText);
  connect(control, &TeachController::trainingFinished, this, &TeachPanel::trainingFinished);
  connect(control, &TeachController::trainingsChanged, trainingList, &TrainingList::refresh);
}

TeachPanel::~TeachPanel() { delete control; }  // it waits for a training, while the widgets are still there

// The action belongs to the parent window (or to the panel when it has none) and uses
// WindowShortcut, so its key works anywhere in that window, not only while the panel has the
// focus.
QAction* TeachPanel::addKey(const QString& text, const QKeySequence& key, const std::function<void()>& run) {
  QWidget* window = parentWidget() ? parentWidget() : this;
  auto* action = new QAction(text, window);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  connect(action, &QAction::triggered, this, [this, run] {
    emit wanted();  // a closed panel opens: every key's answer is shown in it
    run();
  });
  window->addAction(action);
  return action;
}

// attach runs after every rebuild. UniqueConnection keeps a view that is handed over again from
// connecting its context menu a second time.
void TeachPanel::attach(const std::vector<std::string>& modelClasses, int fs, SampleTap* tap, MPlot* plot_,
                        QTreeView* listView_) {
  plot = plot_;
  listView = listView_;
  if (listView) {
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listView, &QWidget::customContextMenuRequested, this, &TeachPanel::relabelMenu,
            Qt::UniqueConnection);
  }
  control->attach(modelClasses, fs, tap);
  trainingList->refresh();  // the documents in use may have changed on disk
}

void TeachPanel::refresh() {
  const std::vector<NumberedClass>& names = control->numbered();
  updatingList = true;
  classList->clear();
  for (size_t i = 0; i < names.size(); ++i) {
    const int n = examples().count(names[i].name);
    // Only numbers up to 9 have a digit key; a higher number shows a space so the names stay in
    // line.
    const QString key = names[i].number <= 9 ? QString::number(names[i].number) : QString(" ");
    auto* item = new QListWidgetItem(
        QString("%1  %2  (%3 example%4)").arg(key, q(names[i].name)).arg(n).arg(n == 1 ? "" : "s"));
    QPixmap swatch(10, 10);
    swatch.fill(colorOf(names[i].color));
    item->setIcon(QIcon(swatch));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(static_cast<int>(i) == keepingClass() ? Qt::Checked : Qt::Unchecked);
    classList->addItem(item);
  }
  updatingList = false;
  if (keepingClass() >= 0) classList->scrollToItem(classList->item(keepingClass()));
  backgroundButton->setChecked(isRecordingBackground());
  backgroundClassBox->setChecked(backgroundIsClass());
  trainButton->setEnabled(!isTraining());
  undoButton->setEnabled(undoDepth() > 0);
  const Strictness& strict = control->strictness();
  const int step = strict.step();
  // With five steps, step 0 leaves only looser enabled and step 4 only stricter. A negative step
  // enables neither button.
  stricterButton->setEnabled(step > 0);
  looserButton->setEnabled(step >= 0 && step + 1 < static_cast<int>(strict.steps.size()));
  // Three texts are possible. When the model has no strictness, it says so. When a share is known
  // it is shown as a count per hundred with two significant digits: a share of 0.034 reads "about
  // 3.4 of 100". Otherwise the raw threshold is shown with four significant digits.
  if (!strict.available) {
    strictnessLabel->setText("\"none of these\": not in this model (a model trained here has it)");
  } else if (strict.share() >= 0) {
    strictnessLabel->setText(QString("\"none of these\": about %1 of 100 everyday sounds taken for a class%2")
                                 .arg(100.0 * strict.share(), 0, 'g', 2)
                                 .arg(strict.overridden ? " (moved here)" : ""));
  } else {
    strictnessLabel->setText(QString("\"none of these\": threshold %1%2")
                                 .arg(strict.current, 0, 'g', 4)
                                 .arg(strict.overridden ? " (from the user document)" : ""));
  }
}

QString TeachPanel::message() const { return status->text(); }

void TeachPanel::relabelMenu(const QPoint& pos) {
  if (!listView || !plot) return;
  // A click makes its row current, and the keyboard moves the current row.
  QModelIndex index = listView->currentIndex();
  if (!index.isValid()) index = listView->indexAt(pos);
  if (!index.isValid()) return;
  // An event row is known by its first block, read from column 0; a row without that role gets no
  // menu.
  const QVariant block = index.sibling(index.row(), 0).data(MList::kStartBlockRole);
  if (!block.isValid()) return;
  QMenu menu(listView);
  QMenu* sub = menu.addMenu("this was");
  // Each class action carries its index in classes() as data, so the choice maps straight to
  // keepAs.
  for (size_t i = 0; i < classes().size(); ++i) sub->addAction(q(classes()[i]))->setData(static_cast<int>(i));
  QAction* chosen = menu.exec(listView->viewport()->mapToGlobal(pos));
  // A dismissed menu gives null, and the submenu's own entry has no data; neither keeps anything.
  if (!chosen || !chosen->data().isValid()) return;
  // The menu ran the event loop: look the event up again, it may have left.
  std::shared_ptr<const ClassifiedRecord> event;
  // Events are matched by first block; when several match, the last one found is kept.
  for (const PlacedEvent& e : plot->getEvents())
    if (e.record->firstBlock == block.toLongLong()) event = e.record;
  if (!event) {
    say("that event has left the display; nothing kept");
    return;
  }
  control->keepAs(chosen->data().toInt(), *event);
}

void TeachPanel::showAddClass() {
  renaming.clear();
  nameField->clear();
  nameField->setPlaceholderText("new class name, Enter");
  nameField->show();
  nameField->setFocus(Qt::ShortcutFocusReason);
  say("type the new class's name and press Enter (Escape cancels)");
}

void TeachPanel::showRename() {
  if (keepingClass() < 0) {
    say("choose the class to rename with its digit key first, then Ctrl+R");
    return;
  }
  // The kept class's name fills the field, selected, so typing replaces it; renaming being
  // non-empty is what makes Enter rename instead of add.
  renaming = classes()[static_cast<size_t>(keepingClass())];
  nameField->setText(q(renaming));
  nameField->selectAll();
  nameField->setPlaceholderText(q("new name of " + renaming + ", Enter"));
  nameField->show();
  nameField->setFocus(Qt::ShortcutFocusReason);
  say(q("type the new name of " + renaming + " and press Enter (Escape cancels)"));
}

void TeachPanel::hideNameField() {
  renaming.clear();
  // The focus is read before hide, because hiding the field moves the focus away from it.
  const bool hadFocus = nameField->hasFocus();
  nameField->clear();
  nameField->hide();
  // Back to the window, where the digits are the class keys.
  if (hadFocus && parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
}

void TeachPanel::backToWindow() {
  // Escape also drops a removal that is waiting for its second Ctrl+Delete.
  control->cancelRemoval();
  hideNameField();
  QWidget* window = parentWidget();
  if (window && QApplication::focusWidget() && QApplication::focusWidget() != window)
    window->setFocus(Qt::OtherFocusReason);
}

// The digits stay class keys and Escape the way back while a box has the
// focus: the box gives up its claim on them, so the window's shortcut runs.
bool TeachPanel::eventFilter(QObject* watched, QEvent* event) {
  // Ignoring ShortcutOverride and returning true means the box does not claim the key, so the
  // window's shortcut runs. The keypad flag is masked out so keypad digits count; a digit with
  // Shift or Ctrl stays with the box.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool digit = key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9 &&
                       (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (digit || key->key() == Qt::Key_Escape) {
      event->ignore();
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}

void TeachPanel::addClass(const QString& name) {
  // The name is trimmed, and the field closes only when the controller accepts the name, so a
  // refused name can be corrected where it was typed.
  if (control->addClass(name.trimmed().toStdString())) hideNameField();
}

}  // namespace classification
