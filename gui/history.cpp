/*
 * Keeps the window's event history as a table model, newest row first, bounded in rows and in
 * bytes of kept samples, and shows it in a dock with a "this was" menu. Live events come through
 * add, which takes name, colour and acted from the current classes. push inserts at row 0 and
 * drops the oldest row past capacity, then trimSamples frees samples from the oldest rows until
 * the budget holds. loadLog fills an empty model from the event log's day files through
 * parseEventLogLine and a small flat JSON reader.
 */
#include "gui/history.h"

#include "gui/display_config.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QPixmap>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace classification {

namespace {

// Counts the capacity of the three float vectors, reserved space included; 10,000 samples with no
// capacity in features and df come to 40,000 bytes with 4-byte floats.
size_t bytesOf(const ClassifiedRecord& r) {
  return (r.samples.capacity() + r.features.capacity() + r.df.capacity()) * sizeof(float);
}

// A flat JSON object as the event log writes it: string, number, true,
// false and null values, and arrays of numbers, which are skipped.
class FlatJson {
 public:
  // Holds a reference, so the text must outlive the parser, and the position is never reset, so
  // each object parses once.
  explicit FlatJson(const std::string& text) : s(text) {}

  // Delivers each value as onValue(key, str, num, flag) with exactly one pointer set, null as a
  // NaN number and arrays not at all. Values before a syntax error have already been delivered
  // when false returns; text after the closing brace also gives false.
  template <typename OnValue>
  bool parse(OnValue onValue) {
    skipSpace();
    if (!eat('{')) return false;
    skipSpace();
    if (eat('}')) return atEnd();
    for (;;) {
      std::string key, str;
      skipSpace();
      if (!string(key)) return false;
      skipSpace();
      if (!eat(':')) return false;
      skipSpace();
      if (peek() == '"') {
        if (!string(str)) return false;
        onValue(key, &str, nullptr, nullptr);
      } else if (peek() == '[') {
        // Skipped to the first closing bracket, which suffices for the flat number arrays the log
        // writes.
        const size_t end = s.find(']', i);
        if (end == std::string::npos) return false;
        i = end + 1;
      } else {
        const size_t start = i;
        while (i < s.size() && s[i] != ',' && s[i] != '}' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const std::string word = s.substr(start, i - start);
        if (word == "true" || word == "false") {
          const bool b = word == "true";
          onValue(key, nullptr, nullptr, &b);
        } else if (word == "null") {
          const double nan = std::numeric_limits<double>::quiet_NaN();
          onValue(key, nullptr, &nan, nullptr);
        } else {
          char* end = nullptr;
          const double v = std::strtod(word.c_str(), &end);
          if (word.empty() || *end) return false;
          onValue(key, nullptr, &v, nullptr);
        }
      }
      skipSpace();
      if (eat('}')) return atEnd();
      if (!eat(',')) return false;
    }
  }

 private:
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  void skipSpace() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool atEnd() {
    skipSpace();
    return i == s.size();
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) return false;
      const char e = s[i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (i + 4 > s.size()) return false;
          const long code = std::strtol(s.substr(i, 4).c_str(), nullptr, 16);
          i += 4;
          out += QString(QChar(static_cast<ushort>(code))).toStdString();
          break;
        }
        default: out += e;
      }
    }
    return false;
  }

  const std::string& s;
  size_t i = 0;
};

}  // namespace

// A line is an event only if it parses and has class, a valid ISO time with milliseconds, and
// acted; score stays NaN and classId -1 when absent, and values of the wrong type are ignored
// rather than failing the line.
bool parseEventLogLine(const std::string& line, HistoryEntry& entry) {
  HistoryEntry e;
  e.score = std::numeric_limits<float>::quiet_NaN();
  bool haveClass = false, haveTime = false, haveActed = false;
  const bool ok = FlatJson(line).parse([&](const std::string& key, const std::string* str, const double* num,
                                           const bool* flag) {
    if (key == "class" && str) {
      e.name = *str;
      haveClass = true;
    } else if (key == "classId" && num && std::isfinite(*num)) {
      e.classId = static_cast<int>(*num);
    } else if (key == "score" && num) {
      e.score = static_cast<float>(*num);
    } else if (key == "time" && str) {
      const QDateTime t = QDateTime::fromString(QString::fromStdString(*str), Qt::ISODateWithMs);
      if (t.isValid()) {
        e.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
        haveTime = true;
      }
    } else if (key == "acted" && flag) {
      e.acted = *flag;
      haveActed = true;
    } else if (key == "known" && flag) {
      e.known = *flag;
    }
  });
  if (!ok || !haveClass || !haveTime || !haveActed) return false;
  // Unknown events take the shared unknown name and are never acted, whatever the line said.
  if (!e.known) {
    e.name = unknownName().toStdString();
    e.acted = false;
  }
  entry = std::move(e);
  return true;
}

HistoryModel::HistoryModel(QObject* parent, size_t capacity_, size_t sampleBytes)
    : QAbstractTableModel(parent), capacity(std::max<size_t>(capacity_, 1)), sampleBudget(sampleBytes) {}

// Only later add and loadLog calls see these classes; existing rows keep their name and colour.
void HistoryModel::setClasses(const EventClasses& c) { classes = c; }

void HistoryModel::add(const ClassifiedRecord& r) {
  HistoryEntry e;
  e.time = r.onsetTime.time_since_epoch().count() != 0 ? r.onsetTime : std::chrono::system_clock::now();
  e.classId = r.classId;
  const EventLook look = eventLook(classes, r);
  e.name = look.name.toStdString();
  e.color = look.color;
  e.score = r.score;
  e.known = r.known;
  // As the outputs decide: a NaN score is not below the bar.
  e.acted = r.known && !(r.score < classes.of(r.classId).minScore);
  if (!r.samples.empty()) e.record = std::make_shared<const ClassifiedRecord>(r);
  push(std::move(e));
}

void HistoryModel::push(HistoryEntry e) {
  // The new record counts against the budget at once; trimSamples reaches it last, and frees it
  // too if it alone exceeds the budget.
  if (e.record) sampleBytesHeld += bytesOf(*e.record);
  beginInsertRows(QModelIndex(), 0, 0);
  entries.push_front(std::move(e));
  endInsertRows();
  // One insert can overshoot the capacity by one row only, so a single removal restores it; the
  // removed row's bytes leave the total first.
  if (entries.size() > capacity) {
    const int last = static_cast<int>(entries.size()) - 1;
    beginRemoveRows(QModelIndex(), last, last);
    if (entries.back().record) sampleBytesHeld -= bytesOf(*entries.back().record);
    entries.pop_back();
    endRemoveRows();
  }
  trimSamples();
}

// The oldest samples go first; the entry itself stays.
void HistoryModel::trimSamples() {
  // Walks from the oldest row toward row 0 and stops once under budget: with a 32 MiB budget and 1
  // MiB records, the 33rd record frees the oldest one. Only the Class cell changes, as its tooltip
  // tells whether samples are kept.
  for (size_t i = entries.size(); i-- > 0 && sampleBytesHeld > sampleBudget;) {
    HistoryEntry& e = entries[i];
    if (!e.record) continue;
    sampleBytesHeld -= bytesOf(*e.record);
    e.record.reset();
    const QModelIndex cell = index(static_cast<int>(i), kClass);
    emit dataChanged(cell, cell);
  }
}

HistoryModel::LogRead HistoryModel::loadLog(const std::string& folder) {
  LogRead read;
  // A history that already holds entries is left alone, and zero counts are returned.
  if (!entries.empty()) return read;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> days;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".jsonl") days.push_back(it->path());
  // Day files are named by date: newest last when sorted.
  std::sort(days.begin(), days.end());
  std::deque<HistoryEntry> found;  // newest first, as the model keeps them
  for (auto day = days.rbegin(); day != days.rend() && found.size() < capacity; ++day) {
    std::ifstream in(*day);
    std::deque<HistoryEntry> ofDay;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      HistoryEntry e;
      if (!parseEventLogLine(line, e)) {
        ++read.skipped;
        continue;
      }
      const EventClass* c = e.known ? classes.find(e.classId) : nullptr;
      // A known event keeps its class colour only while the current entry for its id has the same
      // name; otherwise the colour is invalid and no swatch is drawn.
      e.color = !e.known ? unknownColor() : c && c->name == e.name ? colorOf(c->color) : QColor();
      // Lines run oldest to newest, so push_front makes ofDay newest first and the oldest drops
      // off the back past the room left: with capacity 1000 and 990 found in later days, only this
      // day's last 10 lines stay.
      ofDay.push_front(std::move(e));
      if (ofDay.size() > capacity - found.size()) ofDay.pop_back();
    }
    found.insert(found.end(), std::make_move_iterator(ofDay.begin()), std::make_move_iterator(ofDay.end()));
  }
  read.events = static_cast<int>(found.size());
  if (found.empty()) return read;
  beginInsertRows(QModelIndex(), 0, read.events - 1);
  entries = std::move(found);
  endInsertRows();
  return read;
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(entries.size())) return {};
  const HistoryEntry& e = entries[static_cast<size_t>(index.row())];
  const QDateTime t =
      QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(e.time.time_since_epoch()).count());
  switch (index.column()) {
    case kTime:
      if (role == Qt::DisplayRole)
        return t.date() == QDate::currentDate() ? t.toString("HH:mm:ss") : t.toString("yyyy-MM-dd HH:mm:ss");
      if (role == Qt::ToolTipRole) return t.toString("yyyy-MM-dd HH:mm:ss.zzz");
      break;
    case kClass:
      if (role == Qt::DisplayRole) return QString::fromStdString(e.name);
      if (role == Qt::DecorationRole && e.color.isValid()) {
        QPixmap square(8, 8);
        square.fill(e.color);
        return square;
      }
      if (role == Qt::ToolTipRole)
        return e.record ? QString("its samples are kept: \"this was\" can keep it as an example")
                        : QString("its samples are not kept");
      break;
    case kScore:
      if (role == Qt::DisplayRole) return std::isfinite(e.score) ? QString::number(e.score, 'f', 2) : QString("-");
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case kActed:
      if (role == Qt::DisplayRole) return !e.known ? QString("unknown") : e.acted ? QString("yes") : QString("no");
      break;
    default: break;
  }
  return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kTime: return QString("Time");
    case kClass: return QString("Event");
    case kScore: return QString("Score");
    case kActed: return QString("Acted");
    default: return {};
  }
}

HistoryPanel::HistoryPanel(QWidget* window) : QDockWidget("History (F3)", window) {
  setObjectName("historyPanel");
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  history = new HistoryModel(this);
  table = new QTreeView(this);
  table->setModel(history);
  table->setRootIsDecorated(false);
  table->setAlternatingRowColors(true);
  table->setUniformRowHeights(true);
  table->header()->setStretchLastSection(true);
  // Every column before kActed sizes to its content; kActed, the last, stretches with the panel.
  for (int c = HistoryModel::kTime; c < HistoryModel::kActed; ++c)
    table->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table, &QWidget::customContextMenuRequested, this, &HistoryPanel::menu);
  // Wide enough for every column of a typical row without scrolling.
  table->setMinimumWidth(table->fontMetrics().horizontalAdvance("00:00:00   MM a class name   0.00   unknown") + 40);
  setWidget(table);
}

void HistoryPanel::setRelabel(Classes classes, Keep keep_) {
  classNames = std::move(classes);
  keep = std::move(keep_);
}

// Checks run in order: no keep callback, a row out of range, then a row whose samples were trimmed
// or came from the log.
bool HistoryPanel::relabel(int row, int classIndex, QString& why) {
  if (!keep) {
    why = "teaching is not available in this build";
    return false;
  }
  if (row < 0 || row >= static_cast<int>(history->size())) {
    why = "no such event in the history";
    return false;
  }
  const std::shared_ptr<const ClassifiedRecord> record = history->entry(row).record;
  if (!record) {
    why = "the samples of that event are no longer kept; nothing kept";
    return false;
  }
  keep(classIndex, *record);
  return true;
}

void HistoryPanel::menu(const QPoint& pos) {
  if (!keep || !classNames) return;
  // The current row wins over the one under the cursor, so the Menu key opens on the selection.
  QModelIndex index = table->currentIndex();
  if (!index.isValid()) index = table->indexAt(pos);
  if (!index.isValid()) return;
  // Held across the menu's event loop: rows move as events come in.
  const std::shared_ptr<const ClassifiedRecord> record = history->entry(index.row()).record;
  if (!record) {
    emit said("the samples of that event are no longer kept; nothing to keep");
    return;
  }
  QMenu menu(table);
  QMenu* sub = menu.addMenu("this was");
  const std::vector<std::string> names = classNames();
  // Each action carries the position of its name in the list classNames returned, and keep
  // receives that index.
  for (size_t i = 0; i < names.size(); ++i)
    sub->addAction(QString::fromStdString(names[i]))->setData(static_cast<int>(i));
  const QRect cell = table->visualRect(index);
  // The menu opens at the centre of the row's cell, or at the click point when the cell has no
  // valid rectangle.
  QAction* chosen = menu.exec(table->viewport()->mapToGlobal(cell.isValid() ? cell.center() : pos));
  if (!chosen || !chosen->data().isValid()) return;
  keep(chosen->data().toInt(), *record);
}

}  // namespace classification
