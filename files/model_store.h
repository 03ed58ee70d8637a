// Every model trained in the window, kept so that none is ever lost: one
// folder per training under $XDG_DATA_HOME/soundclassifier/models (beside the
// examples) holding the user and system documents as the training wrote them
// and summary.json (time, classes, examples and recall per class). A folder
// is made under a hidden name and renamed into place when complete, so an
// interrupted save leaves no entry that looks whole.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace classification {

struct StoredClass {
  std::string name;
  int examples = 0;
  double recall = -1;  // cross-validated; -1 when not known
};

struct StoredTraining {
  std::string id;       // the folder's name: the local time it was kept
  std::string time;     // as said in the list, e.g. "2026-12-13 11:42:42"
  std::vector<StoredClass> classes;
  bool usable = false;
  std::string why;      // one line when not usable
};

class ModelStore {
 public:
  static constexpr const char* kUserDocument = "UserParameters.xml";
  static constexpr const char* kSystemDocument = "SystemParameters.xml";
  static constexpr const char* kSummary = "summary.json";

  explicit ModelStore(std::string root = defaultRoot());
  // $XDG_DATA_HOME/soundclassifier/models, else ~/.local/share/...
  static std::string defaultRoot();
  const std::string& root() const { return root_; }

  // Keeps the documents of one training; returns the entry's id, or "" with
  // error (nothing is left behind then).
  std::string keep(const std::string& userText, const std::string& systemText,
                   const std::vector<StoredClass>& classes, std::time_t when, std::string& error) const;
  // Every entry, newest first; broken ones with why they cannot be restored.
  std::vector<StoredTraining> list() const;
  // The documents of a usable entry; false with one line why.
  bool load(const std::string& id, std::string& userText, std::string& systemText, std::string& error) const;
  // The entry whose system document is this text ("" when none is).
  std::string find(const std::string& systemText) const;

 private:
  StoredTraining read(const std::string& id) const;

  std::string root_;
};

}  // namespace classification
