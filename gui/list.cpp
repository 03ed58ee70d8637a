/*
 * Keeps a two-column Qt item model of classified events, newest at the top, where each row's time
 * cell carries the class icon and the event's first block number. The plot drives it. insertEvent
 * adds one row at row 0, and timeShift moves every time left by the plot's shift and cuts the rows
 * that fall past the left edge. clear empties it after a resync, and updateVisibilityEvents
 * rebuilds it from the plot's events when the legend changes. rowCount mirrors the model's row
 * count throughout.
 */
#include "gui/list.h"

#include <QLinearGradient>
#include <QPixmap>

#include <cmath>
#include <locale>
#include <sstream>

namespace classification {

namespace {
// Rows are read-only: the editable flag is cleared while the other default flags stay.
QStandardItem* fixedItem(const QString& text) {
  auto* item = new QStandardItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}
}  // namespace

MList::MList(const DisplaySettings& settings, QWidget* parent) {
  view = new QTreeView(parent);
  view->setFont(QFont("Times", 16, 75));
  QPalette palette = view->palette();
  QLinearGradient gradient(0, 0, 1, 0);
  gradient.setCoordinateMode(QGradient::StretchToDeviceMode);
  gradient.setColorAt(0, QColor(237, 237, 237, 255));
  gradient.setColorAt(1, QColor(242, 242, 242, 255));
  palette.setBrush(QPalette::AlternateBase, QBrush(gradient));
  view->setPalette(palette);
  view->setAlternatingRowColors(true);
  view->setRootIsDecorated(false);
  // The model has no owner of its own; the view releases it.
  model = new QStandardItemModel(0, 2, view);
  QStandardItem* h0 = fixedItem("Time [s]");
  QStandardItem* h1 = fixedItem("Event");
  h0->setData(Qt::AlignHCenter, Qt::TextAlignmentRole);
  h1->setData(Qt::AlignHCenter, Qt::TextAlignmentRole);
  model->setHorizontalHeaderItem(0, h0);
  model->setHorizontalHeaderItem(1, h1);
  view->setModel(model);

  // The left edge of the plot's time axis, which is centred on zero: a display interval of 10 s
  // gives -5.
  leftEdge = static_cast<float>(-settings.shown.dispInterval * 0.5);
  classes = settings.classes;
  numClasses = classes.numClasses > 0 ? classes.numClasses : 0;
  const int number = settings.classes.number;
  // Colours and icons are indexed by class id over all number slots; an entry whose id is at or
  // above number gets no colour.
  classColors.assign(static_cast<size_t>(number > 0 ? number : 0), QColor());
  for (const EventClass& e : settings.classes.entries)
    if (e.classId < number) classColors[static_cast<size_t>(e.classId)] = colorOf(e.color);
  rowCount = 0;
  for (int i = 0; i < number; ++i) {
    QPixmap pixmap(8, 8);
    pixmap.fill(classColors[static_cast<size_t>(i)]);
    classIcons.push_back(QIcon(pixmap));
  }
  // Grey icon for the events the model called unknown.
  QPixmap grey(8, 8);
  grey.fill(unknownColor());
  unknownIcon = QIcon(grey);
}

MList::~MList() = default;

// Written with the classic locale because timeShift parses the cell text back with
// QString::toFloat, which reads a point for the decimals; a row's time is kept only in that text.
QString MList::formatTime(double t) {
  std::ostringstream out;
  out.imbue(std::locale::classic());  // a point for the decimals in every locale
  out << t;
  return QString::fromStdString(out.str());
}

void MList::insertEvent(const PlacedEvent& event) {
  const ClassifiedRecord& r = *event.record;
  const int label = r.classId;
  QStandardItem* time = fixedItem(formatTime(static_cast<double>(event.x)));
  // A known event whose class id lies outside the icons gets no icon at all.
  if (!r.known)
    time->setData(unknownIcon, Qt::DecorationRole);
  else if (label >= 0 && label < static_cast<int>(classIcons.size()))
    time->setData(classIcons[static_cast<size_t>(label)], Qt::DecorationRole);
  // The block number stays attached to the row whatever its displayed time becomes after shifts.
  time->setData(static_cast<qlonglong>(r.firstBlock), kStartBlockRole);
  QStandardItem* name = fixedItem(eventLook(classes, r).name);
  name->setData(Qt::AlignHCenter, Qt::TextAlignmentRole);
  QString tip;
  // The tooltip reads, for example, "score 0.87; nearest 2, margin 0.12". It uses the class name
  // when classes.find knows the id, or else the number. A score or margin that is not finite is
  // left out, and an empty tip sets no tooltip.
  if (std::isfinite(r.score)) tip = QString("score %1").arg(r.score, 0, 'f', 2);
  // An unknown event keeps its nearest class, said with the margin.
  if (!r.known) {
    const EventClass* nearest = classes.find(label);
    tip += QString("%1nearest %2").arg(tip.isEmpty() ? "" : "; ").arg(nearest ? QString::fromStdString(nearest->name)
                                                                              : QString::number(label));
    if (std::isfinite(r.margin)) tip += QString(", margin %1").arg(r.margin, 0, 'f', 2);
  }
  if (!tip.isEmpty()) name->setToolTip(tip);
  // Row 0, so the newest event is on top and older rows move down; the time column is then
  // refitted to the widest time.
  model->insertRow(0, QList<QStandardItem*>{time, name});
  ++rowCount;
  view->resizeColumnToContents(0);
}

void MList::clear() {
  // Removes only the rows this class has counted.
  model->removeRows(0, rowCount);
  rowCount = 0;
}

void MList::timeShift(float s) {
  // Walks from the newest row down. Times fall going down, so the first row whose shifted time is
  // at or left of the edge is removed together with every row below it. Example: edge -5, time
  // -4.2, shift 1 gives -5.2, which is removed. The negated comparison also removes a row whose
  // difference is NaN.
  for (int i = 0; i < rowCount; ++i) {
    QStandardItem* cell = model->item(i, 0);
    const float d = cell->text().toFloat() - s;
    if (!(d > leftEdge)) {
      model->removeRows(i, rowCount - i);
      rowCount = i;
      break;
    }
    cell->setText(formatTime(static_cast<double>(d)));
  }
  // Re-read from the model once the loop is done.
  rowCount = model->rowCount();
  view->resizeColumnToContents(0);
}

bool MList::showsClass(int label) const {
  // False for negative ids, ids past the class count, and an empty or short visibility vector.
  return label >= 0 && label < numClasses && label < static_cast<int>(classVisible.size()) &&
         classVisible[static_cast<size_t>(label)];
}

bool MList::shows(const ClassifiedRecord& r) const {
  if (r.known) return showsClass(r.classId);
  // Unknown events use the slot right after the classes: with 3 classes, that is index 3 of a
  // vector of 4.
  return numClasses < static_cast<int>(classVisible.size()) && classVisible[static_cast<size_t>(numClasses)];
}

void MList::updateVisibilityEvents(std::vector<bool> visibility, const std::vector<PlacedEvent>& events) {
  classVisible = std::move(visibility);
  // With no events, only the choice is stored and the rows are left as they are.
  if (events.empty()) return;
  model->removeRows(0, rowCount);
  rowCount = 0;
  // The plot keeps its events in the order placed, and each insert goes to row 0, so the rebuilt
  // list ends newest first.
  for (const PlacedEvent& e : events)
    if (shows(*e.record)) insertEvent(e);
}

}  // namespace classification
