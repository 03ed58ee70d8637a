/*
 * Keeps each training's documents in a folder under a root, named by the local time. keep() writes
 * the documents and a summary into a hidden temporary folder, then renames it into place. read()
 * checks one folder's summary and documents, and list() reads every visible folder, newest first.
 * load() and find() work only through read() or list(), so they return documents only from entries
 * judged usable.
 */
#include "files/model_store.h"

#include "files/atomic_file.h"
#include "parameters/config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace classification {

namespace {

std::string localTime(std::time_t when, const char* format) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &when);
#else
  localtime_r(&when, &tm);
#endif
  char buf[64];
  // strftime returns 0 when the text does not fit or comes out empty, and buf is then not to be
  // used, so the result is "".
  return std::strftime(buf, sizeof buf, format, &tm) ? buf : "";
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ModelStore::ModelStore(std::string root) : root_(std::move(root)) {}

std::string ModelStore::defaultRoot() {
#ifdef _WIN32
  // %LOCALAPPDATA%, beside the examples.
  const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!local.isEmpty()) return (fs::path(local.toStdString()) / "soundclassifier" / "models").string();
#endif
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return (fs::path(data) / "soundclassifier" / "models").string();
  const char* home = std::getenv("HOME");
  if (home && *home) return (fs::path(home) / ".local" / "share" / "soundclassifier" / "models").string();
  // Without either variable the store falls back to a folder relative to the working directory.
  return "soundclassifier-models";
}

std::string ModelStore::keep(const std::string& userText, const std::string& systemText,
                             const std::vector<StoredClass>& classes, std::time_t when, std::string& error) const {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) {
    error = "cannot make " + root_ + ": " + ec.message();
    return "";
  }
  QJsonArray list;
  for (const StoredClass& c : classes) {
    QJsonObject o{{"name", q(c.name)}, {"examples", c.examples}};
    // A negative recall means unknown and is left out of the summary; read() turns the missing key
    // back into -1.
    if (c.recall >= 0) o["recall"] = c.recall;
    list.append(o);
  }
  const QJsonObject summary{{"time", q(localTime(when, "%Y-%m-%d %H:%M:%S"))},
                            {"unixTime", static_cast<double>(when)},
                            {"classes", list}};
  const std::string summaryText = QJsonDocument(summary).toJson().toStdString();

  // Complete under a hidden name first: a list never shows half an entry.
  QTemporaryDir made(q((fs::path(root_) / ".partial-XXXXXX").string()));
  if (!made.isValid()) {
    error = "cannot make a folder in " + root_ + ": " + made.errorString().toStdString();
    return "";
  }
  made.setAutoRemove(false);  // renamed into place below, or discarded
  const std::string temp = made.path().toStdString();
  auto discard = [&temp] {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  };
  const fs::path t(temp);
  // Each document is written atomically inside the temporary folder; the first failure fills error
  // and short-circuits the rest.
  if (!writeFileAtomically((t / kUserDocument).string(), userText, error) ||
      !writeFileAtomically((t / kSystemDocument).string(), systemText, error) ||
      !writeFileAtomically((t / kSummary).string(), summaryText, error)) {
    discard();
    return "";
  }
  const std::string base = localTime(when, "%Y-%m-%dT%H-%M-%S");
  for (int n = 1; n < 100; ++n) {
    // The first try is the bare time stamp, and later ones add a two-digit suffix: n 2 gives -02
    // and n 10 gives -10, up to -99.
    const std::string id = n == 1 ? base : base + "-" + (n < 10 ? "0" : "") + std::to_string(n);
    const fs::path target = fs::path(root_) / id;
    // exists() skips a taken name. A rename that still meets a non-empty target made in between
    // fails with EEXIST or ENOTEMPTY, and the loop then tries the next number.
    if (fs::exists(target, ec)) continue;
    if (::rename(temp.c_str(), target.string().c_str()) == 0) return id;
    if (errno != EEXIST && errno != ENOTEMPTY) {
      error = "cannot rename " + temp + " to " + target.string() + ": " + std::strerror(errno);
      discard();
      return "";
    }
  }
  error = "more than 99 trainings kept in the same second in " + root_;
  discard();
  return "";
}

StoredTraining ModelStore::read(const std::string& id) const {
  StoredTraining t;
  // Until the summary names a time, the id also serves as the time shown in the list.
  t.id = t.time = id;
  const fs::path dir = fs::path(root_) / id;
  std::string text;
  if (!readTextFile((dir / kSummary).string(), text)) {
    t.why = std::string(kSummary) + " is missing or unreadable (an interrupted save?)";
    return t;
  }
  QJsonParseError parsed{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parsed);
  if (parsed.error != QJsonParseError::NoError || !doc.isObject()) {
    t.why = std::string(kSummary) + " is no JSON object" +
            (parsed.error != QJsonParseError::NoError
                 ? " (" + parsed.errorString().toStdString() + " at byte " + std::to_string(parsed.offset) + ")"
                 : "");
    return t;
  }
  const QJsonObject summary = doc.object();
  if (summary["time"].isString()) t.time = summary["time"].toString().toStdString();
  // A missing or empty class list makes the entry unusable.
  if (!summary["classes"].isArray() || summary["classes"].toArray().isEmpty()) {
    t.why = std::string(kSummary) + ": \"classes\" is not a list of classes";
    return t;
  }
  for (const QJsonValue& v : summary["classes"].toArray()) {
    const QJsonObject o = v.toObject();
    // One malformed class makes the whole entry unusable and drops the classes already read, so
    // the list never shows a partial set.
    if (!o["name"].isString() || !o["examples"].isDouble()) {
      t.why = std::string(kSummary) + ": a class without \"name\" or \"examples\"";
      t.classes.clear();
      return t;
    }
    t.classes.push_back({o["name"].toString().toStdString(), o["examples"].toInt(), o["recall"].toDouble(-1)});
  }
  for (const char* name : {kUserDocument, kSystemDocument}) {
    const std::string path = (dir / name).string();
    if (!fs::is_regular_file(path)) {
      t.why = std::string(name) + " is missing";
      return t;
    }
    try {
      // Parsing each document with ConfigDocument proves it loads; a ConfigError's message becomes
      // the reason.
      ConfigDocument check(path);
    } catch (const ConfigError& e) {
      t.why = e.what();
      return t;
    }
  }
  t.usable = true;
  return t;
}

std::vector<StoredTraining> ModelStore::list() const {
  std::vector<std::string> ids;
  std::error_code ec;
  // The error-code iterator ends the scan quietly, so a missing or unreadable root yields an empty
  // list.
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names starting with a dot are skipped, which hides the .partial- folders of saves in
    // progress or interrupted.
    if (!name.empty() && name[0] != '.' && it->is_directory(ec)) ids.push_back(name);
  }
  // The ids are local times, so their order is the order of the trainings.
  std::sort(ids.rbegin(), ids.rend());
  std::vector<StoredTraining> out;
  for (const std::string& id : ids) out.push_back(read(id));
  return out;
}

bool ModelStore::load(const std::string& id, std::string& userText, std::string& systemText,
                      std::string& error) const {
  std::error_code ec;
  // Only a plain name of this store: no separator or drive of any system.
  if (id.empty() || id[0] == '.' || id.find_first_of("/\\:") != std::string::npos ||
      !fs::is_directory(fs::path(root_) / id, ec)) {
    error = "no kept training is called \"" + id + "\"";
    return false;
  }
  // read() runs again here, so a folder that became unusable since it was listed is refused, with
  // its reason.
  const StoredTraining t = read(id);
  if (!t.usable) {
    error = "the training of " + t.time + " cannot be restored: " + t.why;
    return false;
  }
  const fs::path dir = fs::path(root_) / id;
  if (!readTextFile((dir / kUserDocument).string(), userText) ||
      !readTextFile((dir / kSystemDocument).string(), systemText)) {
    error = "the training of " + t.time + " cannot be read from " + dir.string();
    return false;
  }
  return true;
}

std::string ModelStore::find(const std::string& systemText) const {
  for (const StoredTraining& t : list()) {
    std::string text;
    // The comparison is of exact text, and list() goes newest first, so the newest matching entry
    // wins.
    if (t.usable && readTextFile((fs::path(root_) / t.id / kSystemDocument).string(), text) && text == systemText)
      return t.id;
  }
  return "";
}

}  // namespace classification
