/*
 * Loads the configuration documents and turns lookup failures into ConfigError messages naming the
 * file and element path. ConfigDocument reads a file into a zero-terminated buffer that rapidxml
 * parses in place, and records the document's address and path in a mutex-guarded registry, so
 * cfg::fail can name the file from any node; the destructor removes the entry. ConfigSet loads the
 * top document, then the user and system documents it names. Numbers are read with the "C" locale
 * through strtodC.
 */
#include "parameters/config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#ifndef _WIN32
#include <locale.h>
#endif

namespace classification {

// The application object switches the C library to the user's locale, where
// strtod may take a comma for the decimal point: documents, number lists and
// arguments are read with the "C" locale's rules whatever the user's is.
double strtodC(const char* text, char** end) {
#ifdef _WIN32
  // Created once on first use; C++ makes that first initialization thread-safe.
  static const _locale_t c = _create_locale(LC_NUMERIC, "C");
  char* stop = nullptr;
  const double v = _strtod_l(text, &stop, c);
  // The C runtime's parser knows no "inf" or "nan"; those words hold no
  // decimal point, so the locale-dependent parser reads them alike everywhere.
  if (stop == text) return std::strtod(text, end);
  if (end) *end = stop;
  return v;
#else
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, end, c);
#endif
}

std::vector<char> loadXML(const std::string& path, std::vector<std::size_t>* lineStarts,
                          bool* opened) {
  std::vector<char> text;
  if (lineStarts) lineStarts->clear();
  std::ifstream in(path);
  if (opened) *opened = static_cast<bool>(in);
  if (in) {
    std::string line;
    // Line breaks are not copied: lines are joined end to end and lineStarts records where each
    // begins, so lines "<a>" and "<b/>" give "<a><b/>" and starts {0, 3}. The closing '\0' is
    // added even when the file could not be opened, because rapidxml parses a zero-terminated
    // buffer.
    while (std::getline(in, line)) {
      if (lineStarts) lineStarts->push_back(text.size());
      text.insert(text.end(), line.begin(), line.end());
    }
  }
  text.push_back('\0');
  return text;
}

bool readTextFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  text = s.str();
  // False when the file could not be opened or a read failed; an empty file reads as true with
  // empty text.
  return in && !in.bad();
}

namespace {

// Walks the space-separated tokens of a number list; convert turns one
// zero-terminated token into a value.
template <typename T, typename Convert>
std::vector<T> parseList(const char* text, Convert convert) {
  std::vector<T> out;
  if (!text) return out;
  const std::string s(text);
  // Tokens are split on spaces only: "  1 2 " gives "1" and "2", and an empty or all-space text
  // gives an empty list.
  std::size_t start = s.find_first_not_of(' ');
  std::size_t end = (start == std::string::npos) ? std::string::npos : s.find(' ', start);
  while (start != std::string::npos || end != std::string::npos) {
    const std::string token =
        s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The converters pass no end pointer, so a token that is not a number gives 0 and trailing
    // characters are ignored: "3x" gives 3.
    out.push_back(convert(token.c_str()));
    if (end == std::string::npos) break;
    start = s.find_first_not_of(' ', end);
    if (start == std::string::npos) break;
    end = s.find(' ', start);
  }
  return out;
}

}  // namespace

std::vector<float> getArrayF(const char* text) {
  return parseList<float>(text, [](const char* t) {
    return static_cast<float>(strtodC(t, nullptr));
  });
}

std::vector<int> getArrayI(const char* text) {
  return parseList<int>(text, [](const char* t) {
    return static_cast<int>(std::strtol(t, nullptr, 10));
  });
}

ConfigError::ConfigError(std::string document, std::string element, std::string problem)
    : std::runtime_error(document + ": " + (element.empty() ? "" : element + ": ") + problem),
      document_(std::move(document)),
      element_(std::move(element)),
      problem_(std::move(problem)) {}

namespace {

// Which file each parsed document came from, so that a lookup that fails deep
// inside a component can still name the file.
std::mutex registryMutex;
std::map<const XmlDocument*, std::string>& registry() {
  static std::map<const XmlDocument*, std::string> map;
  return map;
}

}  // namespace

ConfigDocument::ConfigDocument(std::string path) : path_(std::move(path)) {
  bool opened = false;
  text_ = loadXML(path_, &lineStarts_, &opened);
  if (!opened) throw ConfigError(path_, "", "cannot open file: " + std::string(std::strerror(errno)));
  try {
    // No separate data nodes are made; element text stays in the element's value, which cfg::text
    // reads. Closing tags must match the name of their opening tag.
    doc_.parse<rapidxml::parse_no_data_nodes | rapidxml::parse_validate_closing_tags>(text_.data());
  } catch (const rapidxml::parse_error& e) {
    // Map the error position back to the file's own lines and columns.
    const std::size_t offset = static_cast<std::size_t>(e.where<char>() - text_.data());
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    std::size_t line = 1, column = offset + 1;
    if (it != lineStarts_.begin()) {
      --it;
      line = static_cast<std::size_t>(it - lineStarts_.begin()) + 1;
      column = offset - *it + 1;
    }
    throw ConfigError(path_, "",
                      "malformed XML at line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ": " + e.what());
  }
  root_ = doc_.first_node();
  if (!root_) throw ConfigError(path_, "", "no root element");
  // Registration comes last: a constructor that throws earlier registers nothing, and no
  // destructor runs for it to undo.
  std::lock_guard<std::mutex> lock(registryMutex);
  registry()[&doc_] = path_;
}

ConfigDocument::~ConfigDocument() {
  std::lock_guard<std::mutex> lock(registryMutex);
  registry().erase(&doc_);
}

namespace {

std::string joinPath(const std::string& dir, const std::string& path) {
  // An empty or "." dir, an empty path or one starting with '/' gives path as is; otherwise "conf"
  // and "user.xml" give "conf/user.xml", without doubling a trailing slash.
  if (dir.empty() || dir == "." || path.empty() || path[0] == '/') return path;
  return dir.back() == '/' ? dir + path : dir + "/" + path;
}

}  // namespace

ConfigSet::ConfigSet(const std::string& dir) {
  top_ = std::make_unique<ConfigDocument>(joinPath(dir, "ClassificationSystem.xml"));
  XmlNode* system = top_->root();
  if (std::strcmp(system->name(), "ClassificationSystem") != 0)
    throw ConfigError(top_->path(), system->name(), "root element must be \"ClassificationSystem\"");
  XmlNode* userPath = cfg::element(system, "UserEditableParameters");
  // The element right after UserEditableParameters names the system document, whatever its own
  // name.
  XmlNode* systemPath = userPath->next_sibling();
  if (!systemPath)
    cfg::failChild(system, "UserEditableParameters",
                   "must be followed by the element naming the system parameter document");
  // Both names are taken relative to dir; the top document is loaded first, then the user and the
  // system one.
  user_ = std::make_unique<ConfigDocument>(joinPath(dir, cfg::text(userPath)));
  system_ = std::make_unique<ConfigDocument>(joinPath(dir, cfg::text(systemPath)));
}

std::string userConfigDir() {
#ifdef _WIN32
  // The roaming application data folder, where a Windows user's settings
  // live; in the code page the narrow file calls take.
  const char* appData = std::getenv("APPDATA");
  return appData && *appData ? std::string(appData) + "\\soundclassifier" : "";
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it starts with '/'; otherwise HOME/.config is used, and the
  // result is empty when neither is usable.
  if (xdg && *xdg == '/') return std::string(xdg) + "/soundclassifier";
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.config/soundclassifier" : "";
#endif
}

std::string installedConfigDir() {
#ifdef SC_DATADIR
  return SC_DATADIR;
#else
  return "";
#endif
}

bool holdsConfiguration(const std::string& dir) {
  if (dir.empty()) return false;
  std::ifstream f(dir + "/ClassificationSystem.xml");
  return static_cast<bool>(f);
}

std::string configSearchList() {
  std::string list;
  // The same three folders in the order defaultConfigDir tries them, for messages; empty ones are
  // left out.
  for (const std::string& dir : {std::string("."), userConfigDir(), installedConfigDir()})
    if (!dir.empty()) list += (list.empty() ? "" : ", ") + dir + "/ClassificationSystem.xml";
  return list;
}

std::string defaultConfigDir() {
  const auto holds = holdsConfiguration;
  if (holds(".")) return ".";
  if (holds(userConfigDir())) return userConfigDir();
  if (holds(installedConfigDir())) return installedConfigDir();
  // With none found, "." is used, so the open failure names the file in the working folder.
  return ".";
}

namespace cfg {

std::string documentOf(const XmlNode* node) {
  if (!node) return "<unknown document>";
  const XmlDocument* doc = node->document();
  std::lock_guard<std::mutex> lock(registryMutex);
  auto it = registry().find(doc);
  return it == registry().end() ? "<unknown document>" : it->second;
}

std::string pathOf(const XmlNode* node) {
  // For Port under Mqtt below the root this gives "Mqtt/Port"; the root element itself gives an
  // empty path.
  std::vector<std::string> names;
  // Stop below the root element: sections are named from the root down.
  for (const XmlNode* n = node; n && n->parent() && n->parent()->type() == rapidxml::node_element;
       n = n->parent())
    names.emplace_back(n->name(), n->name_size());
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += *it;
  }
  return path;
}

void fail(const XmlNode* node, const std::string& problem) {
  throw ConfigError(documentOf(node), pathOf(node), problem);
}

void failChild(const XmlNode* node, const char* child, const std::string& problem) {
  std::string path = pathOf(node);
  if (!path.empty()) path += '/';
  path += child;
  throw ConfigError(documentOf(node), path, problem);
}

XmlNode* findElement(XmlNode* parent, const char* name) {
  return parent ? parent->first_node(name) : nullptr;
}

XmlNode* element(XmlNode* parent, const char* name) {
  XmlNode* n = findElement(parent, name);
  // failChild throws, so a null result never comes back; the path ends with the missing child's
  // name, such as "Mqtt/Host".
  if (!n) failChild(parent, name, "missing element");
  return n;
}

const char* attribute(const XmlNode* node, const char* name) {
  const rapidxml::xml_attribute<char>* a = node->first_attribute(name);
  if (!a) fail(node, std::string("missing attribute \"") + name + "\"");
  return a->value();
}

const char* text(const XmlNode* node) { return node->value(); }

long integer(const XmlNode* node, const char* attr) {
  // There is no end check: "12abc" gives 12 and an empty value gives 0.
  return std::strtol(attribute(node, attr), nullptr, 10);
}

double real(const XmlNode* node, const char* attr) {
  return strtodC(attribute(node, attr), nullptr);
}

}  // namespace cfg
}  // namespace classification

#include <iostream>

namespace classification {
int runReportingConfigErrors(const char* program, const std::function<int()>& body) {
  try {
    // Only ConfigError is caught here; other exceptions pass through to the caller.
    return body();
  } catch (const ConfigError& e) {
    std::cerr << program << ": configuration error: " << e.what() << std::endl;
    return kConfigErrorExit;
  }
}
}  // namespace classification
