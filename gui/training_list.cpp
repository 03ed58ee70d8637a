/*
 * Fills a list with a row for the shipped model followed by one row per stored training the
 * controller reports, each row keeping its id in a data role apart from the text it shows. refresh
 * rebuilds every row and selects the previously selected id again. moveSelection moves that
 * selection and reports it through the controller's say. restoreSelected, also reached by a
 * double-click, sends the id to the controller, which restores the shipped model or the kept
 * training.
 */
#include "gui/training_list.h"

#include "gui/teach_controller.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace classification {

namespace {

// Ids are stored here rather than parsed from the text, because the text can gain an "in use"
// suffix and holds a description.
constexpr int kIdRole = Qt::UserRole + 1;

QString describe(const StoredTraining& t) {
  if (!t.usable) return QString::fromStdString(t.time + "  broken, cannot be restored: " + t.why);
  QStringList parts;
  for (const StoredClass& c : t.classes) {
    QString part = QString("%1 %2").arg(QString::fromStdString(c.name)).arg(c.examples);
    // A negative recall means there is no figure to show. For example, a recall of 0.874 prints "
    // (87 %)" with no decimals.
    if (c.recall >= 0) part += QString(" (%1 %)").arg(100.0 * c.recall, 0, 'f', 0);
    parts << part;
  }
  return QString::fromStdString(t.time) + "  " + parts.join(", ");
}

}  // namespace

TrainingList::TrainingList(TeachController* control_, QWidget* parent) : QWidget(parent), control(control_) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* title = new QLabel("Models (Alt+Up/Down selects, Alt+R restores, Alt+S shipped):", this);
  title->setWordWrap(true);  // the panel stays as narrow as its buttons
  layout->addWidget(title);
  list = new QListWidget(this);
  list->setFocusPolicy(Qt::NoFocus);  // the keys belong to the window
  list->setMinimumHeight(3 * list->fontMetrics().height() + 8);
  list->setTextElideMode(Qt::ElideRight);
  layout->addWidget(list);
  connect(list, &QListWidget::itemDoubleClicked, this, [this] { restoreSelected(); });
}

void TrainingList::refresh() {
  // Read before clear(), so that the same id can be found among the new rows.
  const std::string keep = selected();
  const std::string inUse = control->modelInUse();
  list->clear();
  auto add = [this, &inUse](const QString& text, const std::string& id, bool usable, const QString& why) {
    auto* item = new QListWidgetItem(id == inUse ? text + "  \u2190 in use" : text, list);
    item->setData(kIdRole, QString::fromStdString(id));
    item->setToolTip(why.isEmpty() ? text : why);
    if (!usable) item->setForeground(Qt::gray);
  };
  add("shipped model", TeachController::kShipped, true, "the model the program comes with");
  for (const StoredTraining& t : control->trainings())
    add(describe(t), t.id, t.usable, t.usable ? QString() : QString::fromStdString("cannot be restored: " + t.why));
  // Stays at 0, the shipped row, when the kept id is no longer listed.
  int row = 0;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->data(kIdRole).toString().toStdString() == keep) row = i;
  list->setCurrentRow(row);
}

std::string TrainingList::selected() const {
  const QListWidgetItem* item = list->currentItem();
  return item ? item->data(kIdRole).toString().toStdString() : std::string();
}

int TrainingList::rows() const { return list->count(); }

void TrainingList::moveSelection(int delta) {
  if (list->count() == 0) return;
  // Clamped to the ends. With 3 rows, row 2 plus 1 stays at 2, and no current row (-1) plus 1
  // gives row 0.
  list->setCurrentRow(std::clamp(list->currentRow() + delta, 0, list->count() - 1));
  list->scrollToItem(list->currentItem());
  control->say("selected: " + list->currentItem()->text() + " (Alt+R restores it)");
}

void TrainingList::restoreSelected() {
  const std::string id = selected();
  // Empty only when no row is current.
  if (id.empty()) return;
  if (id == TeachController::kShipped) control->restoreShipped();
  else control->restoreTraining(id);
}

}  // namespace classification
