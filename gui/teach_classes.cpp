// The teach panel's classes: their numbers and colours, rename and removal.
#include "gui/teach_controller.h"

#include "files/atomic_file.h"
#include "parameters/config.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace classification {

namespace {

// Converts UTF-8 text for the messages.
QString q(const std::string& s) { return QString::fromStdString(s); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// Kept in the examples store's root, beside the class folders.
std::string TeachController::numbersFile() const {
  return (std::filesystem::path(store.root()) / "class-numbers.txt").string();
}

void TeachController::numberPanel(const std::vector<std::string>& names, std::vector<NumberedClass> known) {
  // The kept class is remembered by name, because renumbering can reorder classNames. Its index is
  // found again below, and is -1 when the class is gone.
  const std::string keptName = keeping >= 0 ? classNames[static_cast<size_t>(keeping)] : std::string();
  numbers = numberClasses(known, names);
  classNames.clear();
  keeping = -1;
  for (const NumberedClass& c : numbers) {
    if (c.name == keptName) keeping = static_cast<int>(classNames.size());
    classNames.push_back(c.name);
  }
  // The file is rewritten only when its text differs or cannot be read, and never when the store's
  // root does not exist.
  const std::string text = formatClassNumbers(numbers);
  std::string before, error;
  // Kept beside the examples, for the classes no model has; a failure costs
  // only the numbers of those after a restart, so it is said and not fatal.
  if ((!readTextFile(numbersFile(), before) || before != text) && std::filesystem::is_directory(store.root()) &&
      !writeFileAtomically(numbersFile(), text, error))
    say("the class numbers were not kept: " + q(error));
  if (trace) {
    std::string line = "teach: classes";
    // One entry per class, written as number=name=colour.
    for (const NumberedClass& c : numbers) line += " " + std::to_string(c.number) + "=" + c.name + "=" + c.color;
    writeLine(std::cout, line);
  }
}

void TeachController::toggleKeepNumber(int number) {
  // numbers and classNames share one order after numberPanel, so the position i found here is the
  // index that toggleKeep takes.
  for (size_t i = 0; i < numbers.size(); ++i)
    if (numbers[i].number == number) {
      toggleKeep(static_cast<int>(i));
      return;
    }
  say(QString("there is no class %1").arg(number));
}

bool TeachController::renameClass(const std::string& from, const std::string& to) {
  std::string error, why;
  if (trainThread) {
    say("training is running: rename after it has finished");
    return false;
  }
  if (!contains(classNames, from)) {
    say(q("there is no class " + from));
    return false;
  }
  // Renaming a class to its own name succeeds with nothing done.
  if (to == from) return true;
  if (contains(classNames, to)) {
    say(q("class " + to + " is there already"));
    return false;
  }
  if (!ExamplesStore::validName(to, why)) {
    say(q("class \"" + to + "\": " + why));
    return false;
  }
  // The user document names the model's classes: renamed there too, and in
  // the documents undo would bring back, so that no training is needed.
  std::string userText;
  // An unreadable user document is no error: only the examples are renamed then.
  const bool readable = readTextFile(setup_.userDocument, userText);
  std::string renamed = userText;
  // The document is edited in memory first, so a failure here leaves both the files and the
  // examples as they were.
  if (readable && !renameEventEntry(renamed, from, to, error)) {
    say(q("class not renamed: " + setup_.userDocument + ": " + error));
    return false;
  }
  if (!store.renameClass(from, to, error)) {
    say(q("class not renamed: " + error));
    return false;
  }
  // Only a changed document is written. When the write fails, the examples are renamed back, with
  // any failure of that ignored, so that store and document keep agreeing.
  if (readable && renamed != userText && !writeFileAtomically(setup_.userDocument, renamed, error)) {
    std::string back;
    store.renameClass(to, from, back);
    say(q("class not renamed: " + error));
    return false;
  }
  for (auto& [user, system] : previous) {
    std::string t = user, ignored;
    // A saved pair whose rename fails keeps its old text.
    if (renameEventEntry(t, from, to, ignored)) user = t;
  }
  // numbers and modelNames take the new name in place, so the numbering passed to numberPanel as
  // what is known already carries it.
  for (NumberedClass& c : numbers)
    if (c.name == from) c.name = to;
  for (std::string& m : modelNames)
    if (m == from) m = to;
  std::vector<std::string> names = classNames;
  std::replace(names.begin(), names.end(), from, to);
  numberPanel(names, numbers);
  emit stateChanged();
  // The documents are reloaded only when the user document changed. A failed reload still returns
  // true, because the rename on disk stands.
  if (renamed != userText && setup_.reload && !setup_.reload(error)) {
    say("renamed, but the documents were not taken into use: " + q(error));
    return true;
  }
  say(q("class " + from + " is now " + to + ": its number, colour and examples stay"));
  return true;
}

void TeachController::cancelRemoval() {
  if (removing.empty()) return;
  say(q("class " + removing + " kept"));
  removing.clear();
}

void TeachController::removeKeptClass() {
  if (trainThread) {
    say("training is running: remove a class after it has finished");
    return;
  }
  if (keeping < 0) {
    say("choose the class to remove with its digit key first, then Ctrl+Delete");
    return;
  }
  const std::string name = classNames[static_cast<size_t>(keeping)];
  // The example count is taken before the removal, for both messages.
  const int examples = store.count(name);
  const bool inModel = contains(modelNames, name);
  // Removal takes two steps. The first Ctrl+Delete only records the name and asks; a second one,
  // with the same class still kept, removes it. toggleKeep clears removing, so choosing another
  // class starts over.
  if (removing != name) {
    removing = name;
    say(QString("remove class %1 and its %2 example%3%4? Ctrl+Delete again removes it, Escape keeps it")
            .arg(q(name))
            .arg(examples)
            .arg(examples == 1 ? "" : "s")
            .arg(inModel ? "; the model is trained again without it" : ""));
    return;
  }
  // removing is cleared before the attempt, so a failed removal must be confirmed again.
  removing.clear();
  std::string error;
  if (!store.removeClass(name, error)) {
    say("class not removed: " + q(error));
    return;
  }
  keeping = -1;
  std::vector<std::string> names;
  for (const std::string& c : classNames)
    if (c != name) names.push_back(c);
  // numbers still lists the removed class as known, but names leaves it out.
  numberPanel(names, numbers);
  emit stateChanged();
  const QString done =
      QString("class %1 removed with its %2 example%3").arg(q(name)).arg(examples).arg(examples == 1 ? "" : "s");
  if (!inModel) {
    say(done);
    return;
  }
  // The model in use still knows it: a training without it, as the user
  // expects the class gone, when two classes with examples are left.
  int trainable = 0;
  // Counts the classes that are left and have at least one example.
  for (const std::string& c : classNames) trainable += store.count(c) > 0;
  if (trainable < 2) {
    say(done + "; the model in use knows it until the next training (Ctrl+T)");
    return;
  }
  say(done + "; training without it");
  train();
}

}  // namespace classification
