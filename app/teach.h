// The teach panel wired to the running program: documents to replace, the
// shipped recordings, the trainer, and a reload after each change.
#pragma once

#include "app/reload.h"
#include "gui/main_window.h"
#include "gui/teach_panel.h"

namespace classification {

// Where "start from the shipped classes" copies from: the installed training
// recordings, or the source tree's when the program runs from its build.
std::string shippedTrainingDir();
// The shipped documents: the installed ones, or the source tree's.
std::string shippedConfigDir();
// Makes dir the user's configuration folder initialised from the documents
// in from (each file only when it is missing, as the launcher does).
bool initialiseUserFolder(const std::string& dir, const std::string& from, std::string& error);
#ifdef _WIN32
// As the launcher on Linux: unless started in a folder of documents of its
// own, the window works in the user's configuration folder, which gets the
// documents beside the program on the first start. False with error (one
// line) when it stays in the working folder for want of that.
bool startInUserFolder(std::string& error);
#endif

// The panel docked at the right of the window (closed; F2 or any of its keys
// opens it), attached to the session's pipeline now and after every reload,
// and the target of "this was" in the history.
TeachPanel* addTeachPanel(MainWindow& window, LiveSession& session);

}  // namespace classification

namespace classification {
// Training as soundclassifier-train does it, from the examples folder into
// the documents that ClassificationSystem.xml at topPath names.
TeachTrainer teachTrainer(const std::string& topPath);
}  // namespace classification
