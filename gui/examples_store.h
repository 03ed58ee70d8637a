// The user's examples for teaching: one folder per class under
// $XDG_DATA_HOME/soundclassifier/examples (default ~/.local/share/...; on
// Windows %LOCALAPPDATA%\soundclassifier\examples), the
// layout soundclassifier-train reads, plus "_background" for recordings of
// the room. Every example is a WAV file (mono, 32-bit float at Fs) holding an
// event exactly as the detector cut it.
#pragma once

#include <string>
#include <vector>

namespace classification {

class ExamplesStore {
 public:
  static constexpr const char* kBackground = "_background";

  explicit ExamplesStore(std::string root = defaultRoot());
  // $XDG_DATA_HOME/soundclassifier/examples, else ~/.local/share/...;
  // on Windows under the local application data folder.
  static std::string defaultRoot();
  const std::string& root() const { return root_; }

  // A class name usable as a folder: not empty, no path separator, not
  // starting with "." or "_", at most 64 bytes. False with the reason.
  static bool validName(const std::string& name, std::string& why);

  // Class folders present, sorted by name (the background excluded).
  std::vector<std::string> classFolders() const;
  // WAV files in a class folder (0 when there is none).
  int count(const std::string& cls) const;
  bool addClass(const std::string& cls, std::string& error);

  // The class folder under its new name (nothing to do when it has none);
  // false with the reason when the name is not valid or taken.
  bool renameClass(const std::string& from, const std::string& to, std::string& error);
  // The class folder with every example in it.
  bool removeClass(const std::string& cls, std::string& error);

  // Writes one example under a name that no other example has; returns
  // its path, or "" with error set (nothing is left behind then).
  std::string keep(const std::string& cls, const float* samples, long count, int fs, std::string& error);
  // The same for a recording of the room (not counted as an example of any
  // class, so "remove the last example" leaves it alone).
  std::string keepBackground(const float* samples, long count, int fs, std::string& error);

  // Deletes the example kept last in this session; the class it belonged to
  // goes to removedClass. False when nothing is left to remove or the file
  // cannot be deleted.
  bool removeLast(std::string& removedClass, std::string& error);
  int undoDepth() const { return static_cast<int>(kept.size()); }

  // Copies the recordings of every class folder under dir (classes.txt
  // and folders starting with "_" or "." skipped) into the store; files that
  // are already there by name are left alone. Returns the number copied, -1
  // with error on a failure.
  int copyFrom(const std::string& dir, std::string& error);

  // classes.txt: the class order for the trainer, one name per line.
  bool writeClassList(const std::vector<std::string>& classes, std::string& error) const;

 private:
  std::string write(const std::string& folder, const float* samples, long count, int fs, std::string& error);

  std::string root_;
  struct Kept {
    std::string cls, path;
  };
  std::vector<Kept> kept;
  unsigned serial = 0;
};

}  // namespace classification
