// The teach controller's part in keeping models: trainings and restores
// write only the user's own folder, every training is kept, and any kept one
// or the shipped model comes back through the same all-or-nothing
// replacement and reload as a training.
#include "gui/teach_controller.h"

#include "files/atomic_file.h"
#include "parameters/class_numbers.h"
#include "parameters/config.h"

#include <QStringList>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace classification {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Whether path lies in dir, both as the file system resolves them.
bool inside(const std::string& path, const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  const std::filesystem::path d = std::filesystem::weakly_canonical(dir, ec);
  const std::filesystem::path rel = p.lexically_relative(d);
  return !rel.empty() && *rel.begin() != "..";
}

QString joined(const std::vector<std::string>& names) {
  QStringList out;
  for (const std::string& n : names) out << q(n);
  return out.join(", ");
}

}  // namespace

bool TeachController::useUserFolder(std::string& error, QString& note) {
  if (!setup_.onlyUserFolder) return true;
  const std::string& home = setup_.userConfigDir;
  if (!home.empty() && inside(setup_.userDocument, home) && inside(setup_.systemDocument, home)) return true;
  if (home.empty() || !setup_.switchTo) {
    error = "there is no configuration folder of your own to write into (no HOME); the documents the window "
            "started with stay as they are";
    return false;
  }
  const std::string from = setup_.configDir.empty() ? std::string(".") : setup_.configDir;
  if (!setup_.switchTo(home, error)) return false;
  try {
    const ConfigSet names(home);
    if (!inside(names.user().path(), home) || !inside(names.system().path(), home)) {
      error = names.top().path() + " names documents outside " + home + "; they are not written";
      return false;
    }
    setup_.configDir = home;
    setup_.userDocument = names.user().path();
    setup_.systemDocument = names.system().path();
  } catch (const ConfigError& e) {
    error = e.what();
    return false;
  }
  readStrictnessFromDocuments();
  std::filesystem::path started = std::filesystem::absolute(from).lexically_normal();
  if (!started.has_filename()) started = started.parent_path();  // "dir/." said as "dir"
  note = q("; the documents in " + started.string() +
           " stay as they are, your configuration folder " + home + " is in use from now on");
  return true;
}

std::string TeachController::keepTraining(const TeachOutcome& outcome, const std::vector<std::string>& included) {
  if (setup_.modelsDir.empty()) return "";
  std::string userText, systemText, error;
  if (!readTextFile(setup_.userDocument, userText) || !readTextFile(setup_.systemDocument, systemText))
    return "the new documents cannot be read";
  std::vector<StoredClass> classes;
  for (const std::string& c : included) {
    double recall = -1;
    for (const auto& [name, r] : outcome.recall)
      if (name == c) recall = r;
    classes.push_back({c, store.count(c), recall});
  }
  if (ModelStore(setup_.modelsDir).keep(userText, systemText, classes, std::time(nullptr), error).empty()) return error;
  return "";
}

void TeachController::undoFromKept() {
  // After a restart the kept trainings stand in for the lost undo history:
  // the one kept before the model in use, and before the oldest the shipped.
  const std::string inUse = modelInUse();
  const std::vector<StoredTraining> kept = trainings();
  auto it = std::find_if(kept.begin(), kept.end(), [&inUse](const StoredTraining& t) { return t.id == inUse; });
  if (it == kept.end()) {
    say("no training to undo");
    return;
  }
  const size_t depth = previous.size();
  it = std::find_if(std::next(it), kept.end(), [](const StoredTraining& t) { return t.usable; });
  if (it != kept.end()) restoreTraining(it->id);
  else restoreShipped();
  // Going back is no step to undo: the next Ctrl+Z goes further back.
  if (previous.size() > depth) previous.resize(depth);
  emit stateChanged();
}

std::vector<StoredTraining> TeachController::trainings() const {
  return setup_.modelsDir.empty() ? std::vector<StoredTraining>{} : ModelStore(setup_.modelsDir).list();
}

std::string TeachController::modelInUse() const {
  std::string systemText, shippedText;
  if (!readTextFile(setup_.systemDocument, systemText)) return "";
  if (!setup_.shippedConfigDir.empty()) {
    try {
      const ConfigSet shipped(setup_.shippedConfigDir);
      if (readTextFile(shipped.system().path(), shippedText) && shippedText == systemText) return kShipped;
    } catch (const ConfigError&) {
    }
  }
  return setup_.modelsDir.empty() ? "" : ModelStore(setup_.modelsDir).find(systemText);
}

void TeachController::restoreTraining(const std::string& id) {
  std::string userText, systemText, error;
  if (setup_.modelsDir.empty()) {
    say("no trainings are kept in this window");
    return;
  }
  if (!ModelStore(setup_.modelsDir).load(id, userText, systemText, error)) {
    say("not restored: " + q(error));
    return;
  }
  std::string time = id;
  for (const StoredTraining& t : trainings())
    if (t.id == id) time = t.time;
  replaceDocuments(userText, systemText, q("the training of " + time));
}

void TeachController::restoreShipped() {
  std::string userText, systemText;
  if (setup_.shippedConfigDir.empty()) {
    say("the shipped model is not restored: this installation has no shipped documents");
    return;
  }
  try {
    const ConfigSet shipped(setup_.shippedConfigDir);
    if (!readTextFile(shipped.user().path(), userText) || !readTextFile(shipped.system().path(), systemText))
      throw ConfigError(shipped.top().path(), "", "the documents it names cannot be read");
  } catch (const ConfigError& e) {
    say("the shipped model is not restored: " + q(e.what()));
    return;
  }
  replaceDocuments(userText, systemText, "the shipped model");
}

void TeachController::replaceDocuments(const std::string& userText, const std::string& systemText, const QString& what) {
  if (trainThread) {
    say("training is running: restore after it has finished");
    return;
  }
  std::string error, oldUser, oldSystem;
  QString note;
  if (!useUserFolder(error, note)) {
    say("not restored: " + q(error));
    return;
  }
  if (!readTextFile(setup_.userDocument, oldUser) || !readTextFile(setup_.systemDocument, oldSystem)) {
    say(q("not restored: the documents " + setup_.userDocument + " and " + setup_.systemDocument + " cannot be read"));
    return;
  }
  // The classes come back with the model; the user's other settings (outputs,
  // segmentation, ...) stay as they are now. Documents without an Events
  // element are taken whole.
  std::string user = oldUser, carryError;
  if (!carryTrainedParts(userText, user, carryError)) user = userText;
  // The pair is replaced together or not at all, and put back when the
  // program cannot take it into use.
  if (!writeFilesAtomically({{setup_.systemDocument, systemText}, {setup_.userDocument, user}}, error)) {
    say("not restored: " + q(error));
    return;
  }
  if (setup_.reload && !setup_.reload(error)) {
    std::string ignored;
    writeFilesAtomically({{setup_.systemDocument, oldSystem}, {setup_.userDocument, oldUser}}, ignored);
    say("not restored, the model in use is kept: " + q(error));
    return;
  }
  previous.emplace_back(oldUser, oldSystem);
  readStrictnessFromDocuments();
  emit progressed(0);
  emit resultsChanged(QString());
  emit stateChanged();
  emit trainingsChanged();
  say(what + " is in use, classes " + joined(modelNames) + " (Ctrl+Z goes back)" + note);
}

}  // namespace classification
