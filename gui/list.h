// The list of classified events on display, newest first: time on the plot's
// axis (with the class icon) and class name ("unknown" with a grey icon for
// an event the model said is none of its classes). The window inserts the events;
// the plot moves the times with its pages and redraws on legend changes.
#pragma once

#include "gui/display_config.h"
#include "processing/event_sink.h"

#include <QColor>
#include <QIcon>
#include <QStandardItemModel>
#include <QTreeView>

#include <map>
#include <memory>
#include <vector>

namespace classification {

// An event on display: its record and where the plot placed it on its time
// axis (seconds).
struct PlacedEvent {
  std::shared_ptr<const ClassifiedRecord> record;
  float x = 0.0f;
};

class MList {
 public:
  MList(const DisplaySettings& settings, QWidget* parent);
  ~MList();
  MList(const MList&) = delete;
  MList& operator=(const MList&) = delete;

  void insertEvent(const PlacedEvent& event);
  void timeShift(float s);
  // Every row removed (the display dropped to the present).
  void clear();
  // visibility: per class, then the unknown events (the plot's slots).
  void updateVisibilityEvents(std::vector<bool> visibility, const std::vector<PlacedEvent>& events);
  // Whether rows of the class are shown (the legend's choice).
  bool showsClass(int classId) const;
  // Whether the event's row is shown: its class's choice, or the unknown's.
  bool shows(const ClassifiedRecord& record) const;

  QTreeView* getView() const { return view; }
  QStandardItemModel* getModel() const { return model; }
  int getRowCount() const { return rowCount; }
  // Six significant digits, as a standard stream writes a double.
  static QString formatTime(double t);
  // Data role of the time cell holding the event's first block number
  // (absolute), by which a row finds its event among those on display.
  static constexpr int kStartBlockRole = Qt::UserRole + 1;

 private:
  QTreeView* view;
  QStandardItemModel* model;
  EventClasses classes;
  int numClasses = 0;
  int rowCount = 0;
  float leftEdge;
  std::vector<bool> classVisible;
  std::vector<QColor> classColors;
  std::vector<QIcon> classIcons;
  QIcon unknownIcon;
};

}  // namespace classification
