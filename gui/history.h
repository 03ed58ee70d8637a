// The history of what the window heard: the last events with their local
// clock time, class, score and whether they were acted on, newest first,
// with the samples of the most recent ones so that "this was" still works
// minutes later. The list beside the plot holds only what is on display;
// this lives in the window, so a reload keeps it, and is filled from the
// event log's day files at start.
#pragma once

#include "parameters/event_classes.h"
#include "processing/event_sink.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDockWidget>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTreeView;

namespace classification {

struct HistoryEntry {
  std::chrono::system_clock::time_point time;
  int classId = -1;
  std::string name;  // "unknown" for an event that is none of the classes
  QColor color;
  float score = 0;  // NaN without one
  bool known = true;
  bool acted = false;
  // With the samples while the budget keeps them; null for an event read
  // from the log or whose samples have gone.
  std::shared_ptr<const ClassifiedRecord> record;
};

// One line of an event log day file; false for a line that is not one.
bool parseEventLogLine(const std::string& line, HistoryEntry& entry);

class HistoryModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // 1000 events; 32 MiB of samples hold about five minutes of events of
  // 0.23 s at 44.1 kHz back to back.
  static constexpr size_t kCapacity = 1000;
  static constexpr size_t kSampleBytes = size_t{32} << 20;
  enum Column { kTime, kClass, kScore, kActed, kColumns };

  explicit HistoryModel(QObject* parent = nullptr, size_t capacity = kCapacity, size_t sampleBytes = kSampleBytes);

  // The running documents' classes: names, colours and MinScore of the
  // events that come from now on (earlier entries keep theirs).
  void setClasses(const EventClasses& classes);
  void add(const ClassifiedRecord& record);

  struct LogRead {
    int events = 0;
    int skipped = 0;  // lines that are no event (cut off, foreign)
  };
  // The newest events of the day files (*.jsonl) in the folder, oldest
  // first, up to the capacity; only into an empty history.
  LogRead loadLog(const std::string& folder);

  size_t size() const { return entries.size(); }
  const HistoryEntry& entry(int row) const { return entries[static_cast<size_t>(row)]; }
  size_t samplesHeld() const { return sampleBytesHeld; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void push(HistoryEntry entry);
  void trimSamples();

  std::deque<HistoryEntry> entries;  // newest first
  size_t capacity, sampleBudget;
  size_t sampleBytesHeld = 0;
  EventClasses classes;
};

// The history as a dock beside the window: a table, and on a row (Menu key,
// right click) "this was" -> a class, which keeps the event's samples as an
// example through the relabel callback.
class HistoryPanel : public QDockWidget {
  Q_OBJECT

 public:
  explicit HistoryPanel(QWidget* window);

  HistoryModel* model() const { return history; }
  QTreeView* view() const { return table; }

  using Classes = std::function<std::vector<std::string>()>;
  using Keep = std::function<void(int classIndex, const ClassifiedRecord& record)>;
  // Where relabelled events go (the teach controller); without it the menu
  // is not offered.
  void setRelabel(Classes classes, Keep keep);
  // Keeps the event of a row as an example of the class; false, with the
  // reason, when there is nothing to keep.
  bool relabel(int row, int classIndex, QString& why);

 signals:
  void said(const QString& text);

 private:
  void menu(const QPoint& pos);

  HistoryModel* history;
  QTreeView* table;
  Classes classNames;
  Keep keep;
};

}  // namespace classification
