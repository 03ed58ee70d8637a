/*
 * Keeps teaching examples as WAV files in one folder per class under root_, with name checks,
 * renaming, removal, import and the trainer's class list. Every recording goes through write,
 * which picks an unused time-stamped name. keep also records class examples in the session list
 * kept, which removeLast pops and which renameClass and removeClass keep in step with the disk.
 * Background recordings land in _background outside that list, and classFolders skips that folder
 * because validName rejects a leading underscore.
 */
#include "gui/examples_store.h"

#include "files/atomic_file.h"
#include "files/audiofile.h"
#include "files/event_names.h"

#ifdef _WIN32
#include <QDir>
#include <QStandardPaths>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace classification {

namespace {

// The extension is compared case-insensitively, so clip.WAV counts and a file with no extension
// does not.
bool isWav(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".wav";
}

}  // namespace

ExamplesStore::ExamplesStore(std::string root) : root_(std::move(root)) {}

std::string ExamplesStore::defaultRoot() {
#ifdef _WIN32
  // The local application data folder (%LOCALAPPDATA%), where Windows
  // programs keep what belongs to this user and machine; in the code page
  // the narrow file calls use.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!data.isEmpty())
    return QDir::toNativeSeparators(data + "/soundclassifier/examples").toLocal8Bit().toStdString();
  return "soundclassifier-examples";
#else
  // An environment variable counts only when set and non-empty; with neither, a folder relative to
  // the working directory is used.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return (fs::path(data) / "soundclassifier" / "examples").string();
  const char* home = std::getenv("HOME");
  if (home && *home) return (fs::path(home) / ".local" / "share" / "soundclassifier" / "examples").string();
  return "soundclassifier-examples";
#endif
}

// The first failing check sets why, which is left untouched on success; the limit is in bytes, so
// a UTF-8 name of 22 three-byte characters (66 bytes) fails.
bool ExamplesStore::validName(const std::string& name, std::string& why) {
  if (name.empty()) why = "the name is empty";
  else if (name.size() > 64) why = "the name is longer than 64 bytes";
  else if (name.find_first_of("/\\") != std::string::npos) why = "the name holds a path separator";
  else if (name[0] == '.' || name[0] == '_') why = "the name starts with . or _";
  else if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 32 || c == 127; }))
    why = "the name holds a control character";
  else return true;
  return false;
}

std::vector<std::string> ExamplesStore::classFolders() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string why;
    if (it->is_directory(ec) && validName(name, why)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

int ExamplesStore::count(const std::string& cls) const {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(root_) / cls, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && isWav(it->path())) ++n;
  return n;
}

bool ExamplesStore::addClass(const std::string& cls, std::string& error) {
  std::string why;
  if (!validName(cls, why)) {
    error = "class \"" + cls + "\": " + why;
    return false;
  }
  std::error_code ec;
  // An existing folder is not an error, so adding a class that is already there succeeds.
  fs::create_directories(fs::path(root_) / cls, ec);
  if (ec) error = (fs::path(root_) / cls).string() + ": " + ec.message();
  return !ec;
}

bool ExamplesStore::renameClass(const std::string& from, const std::string& to, std::string& error) {
  std::string why;
  if (!validName(to, why)) {
    error = "class \"" + to + "\": " + why;
    return false;
  }
  const fs::path a = fs::path(root_) / from, b = fs::path(root_) / to;
  std::error_code ec;
  if (fs::exists(b, ec)) {
    error = b.string() + " exists already";
    return false;
  }
  // A class with no folder yet has nothing to move, so the rename counts as done.
  if (!fs::exists(a, ec)) return true;
  fs::rename(a, b, ec);
  if (ec) {
    error = a.string() + ": " + ec.message();
    return false;
  }
  // Session entries of the old class are pointed at the moved files so removeLast can still delete
  // them.
  for (Kept& k : kept)
    if (k.cls == from) {
      k.cls = to;
      k.path = (b / fs::path(k.path).filename()).string();
    }
  return true;
}

bool ExamplesStore::removeClass(const std::string& cls, std::string& error) {
  std::string why;
  if (!validName(cls, why)) {
    error = "class \"" + cls + "\": " + why;
    return false;
  }
  const fs::path dir = fs::path(root_) / cls;
  std::error_code ec;
  // A missing folder is not an error here either, so removing an absent class succeeds and still
  // drops its session entries.
  fs::remove_all(dir, ec);
  if (ec) {
    error = dir.string() + ": " + ec.message();
    return false;
  }
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.cls == cls; }), kept.end());
  return true;
}

std::string ExamplesStore::write(const std::string& folder, const float* samples, long count, int fs,
                                 std::string& error) {
  const fs::path dir = fs::path(root_) / folder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = dir.string() + ": " + ec.message();
    return "";
  }
  // A time stamp and a serial number; the existence test covers a clock
  // set back and a second window on the same folder.
  const std::string stem = localTimeStamp(std::chrono::system_clock::now());  // examples sort as kept
  fs::path path;
  do {
    // serial is shared by every folder and only grows within the object, so two examples in the
    // same second become stamp-1.wav and stamp-2.wav, and a name already on disk bumps it again.
    path = dir / (stem + "-" + std::to_string(++serial) + ".wav");
  } while (fs::exists(path, ec));
  const bool ok = replaceFileAtomically(path.string(), [&](const std::string& temp, std::string& err) {
    return writeWavFile(temp, samples, count, fs, err);
  }, error);
  return ok ? path.string() : "";
}

std::string ExamplesStore::keep(const std::string& cls, const float* samples, long count, int fs,
                                std::string& error) {
  std::string why;
  if (!validName(cls, why)) {
    error = "class \"" + cls + "\": " + why;
    return "";
  }
  const std::string path = write(cls, samples, count, fs, error);
  if (!path.empty()) kept.push_back({cls, path});
  return path;
}

std::string ExamplesStore::keepBackground(const float* samples, long count, int fs, std::string& error) {
  // validName would reject the leading underscore, so the background folder bypasses it and stays
  // out of kept.
  return write(kBackground, samples, count, fs, error);
}

bool ExamplesStore::removeLast(std::string& removedClass, std::string& error) {
  // An example deleted behind our back is skipped: the one before it is
  // what the user means by "the last one".
  while (!kept.empty()) {
    // A copy is taken before pop_back so the entry can go back if the delete fails.
    const Kept last = kept.back();
    kept.pop_back();
    std::error_code ec;
    // remove returns false without an error for a file already gone, and the loop then moves to
    // the one before it.
    if (fs::remove(last.path, ec)) {
      removedClass = last.cls;
      return true;
    }
    if (ec) {
      kept.push_back(last);
      error = last.path + ": " + ec.message();
      return false;
    }
  }
  error = "no example kept in this session is left to remove";
  return false;
}

int ExamplesStore::copyFrom(const std::string& dir, std::string& error) {
  int copied = 0;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error = dir + ": no such folder";
    return -1;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string cls = it->path().filename().string();
    std::string why;
    // Plain files such as classes.txt and folders with invalid names, _background among them, are
    // skipped.
    if (!it->is_directory(ec) || !validName(cls, why)) continue;
    if (!addClass(cls, error)) return -1;
    for (fs::directory_iterator f(it->path(), ec); !ec && f != end; f.increment(ec)) {
      if (!f->is_regular_file(ec) || !isWav(f->path())) continue;
      const fs::path target = fs::path(root_) / cls / f->path().filename();
      // A file already present by name is kept, so importing the same tree twice copies nothing
      // the second time.
      if (fs::exists(target, ec)) continue;
      fs::copy_file(f->path(), target, ec);
      if (ec) {
        error = target.string() + ": " + ec.message();
        return -1;
      }
      ++copied;
    }
  }
  // ec is shared by both walks, so an iteration error in a class folder also ends the outer walk
  // and is reported here; files copied before it stay.
  if (ec) {
    error = dir + ": " + ec.message();
    return -1;
  }
  return copied;
}

bool ExamplesStore::writeClassList(const std::vector<std::string>& classes, std::string& error) const {
  std::string text;
  for (const std::string& c : classes) text += c + "\n";
  std::error_code ec;
  fs::create_directories(root_, ec);
  return writeFileAtomically((fs::path(root_) / "classes.txt").string(), text, error);
}

}  // namespace classification
