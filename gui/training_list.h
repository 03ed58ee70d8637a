// The teach panel's list of models: the shipped one, then every kept
// training, newest first, with its classes, examples and recall; the one in
// use marked, a broken one said why. The keys move the selection and
// restore it through the controller.
#pragma once

#include "files/model_store.h"

#include <QWidget>

#include <string>
#include <vector>

class QListWidget;

namespace classification {

class TeachController;

class TrainingList : public QWidget {
  Q_OBJECT

 public:
  TrainingList(TeachController* control, QWidget* parent);

  // Reads the store and the documents in use again.
  void refresh();
  // The selected row's id (TeachController::kShipped for the first).
  std::string selected() const;
  int rows() const;
  void moveSelection(int delta);
  // Restores the selected row.
  void restoreSelected();

 private:
  TeachController* control;
  QListWidget* list;
};

}  // namespace classification
