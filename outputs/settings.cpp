/*
 * Builds OutputSettings from the optional "Mqtt" and "EventLog" sections of the user document; an
 * output is on exactly when its section is present, and a missing section leaves the struct's
 * defaults. Keys are read through the param helpers, and a bad value throws through cfg::fail
 * naming the element. The host name serves both as the MQTT node id and inside the default topic
 * prefix, and the event folder defaults to a per-platform data folder.
 */
#include "outputs/settings.h"

#include "outputs/record_text.h"
#include "parameters/parameters.h"

#include "files/portable_io.h"

#ifdef _WIN32
#include <QDir>
#include <QStandardPaths>
#endif

#include <cstdlib>
#include <fstream>

namespace classification {

namespace {

// An optional text key, or fallback where the document does not write it.
std::string optionalText(XmlNode* section, const char* name, const char* key, const std::string& fallback) {
  return param::present(section, name, key) ? param::textIn(section, name, key) : fallback;
}

MqttSettings readMqtt(XmlNode* section) {
  const char* mqtt = "Mqtt";
  MqttSettings m;
  m.enabled = true;
  m.host = param::textIn(section, mqtt, "Host");
  if (m.host.empty()) cfg::fail(cfg::element(section, "Host"), "\"Value\" must name the broker");
  m.port = param::intIn(section, mqtt, "Port");
  m.nodeId = idSafe(hostName());  // never empty: hostName() falls back to localhost
  // Trailing slashes are stripped, so "home/" becomes "home"; "///" strips to empty and is
  // rejected below, as is a prefix holding the MQTT wildcards + or #.
  m.topicPrefix = optionalText(section, mqtt, "TopicPrefix", "soundclassifier/" + hostName());
  while (!m.topicPrefix.empty() && m.topicPrefix.back() == '/') m.topicPrefix.pop_back();
  if (m.topicPrefix.empty() || m.topicPrefix.find_first_of("+#") != std::string::npos)
    cfg::fail(cfg::element(section, "TopicPrefix"), "\"Value\" must be a topic without + or #");
  m.username = optionalText(section, mqtt, "Username", "");
  if (param::present(section, mqtt, "PasswordFile")) {
    std::ifstream in(param::textIn(section, mqtt, "PasswordFile"));
    // Only the first line is the password; a file that cannot be opened or has no line fails, and
    // the '\r' a CRLF file leaves is removed next.
    if (!in || !std::getline(in, m.password))
      cfg::fail(cfg::element(section, "PasswordFile"), "cannot read the password file");
    if (!m.password.empty() && m.password.back() == '\r') m.password.pop_back();
  }
  m.tls = param::flagIn(section, mqtt, "Tls");
  m.caFile = optionalText(section, mqtt, "CaFile", "");
  m.holdSeconds = param::realIn(section, mqtt, "HoldSeconds");
  return m;
}

}  // namespace

OutputSettings readOutputSettings(XmlNode* userRoot, EventClasses classes) {
  OutputSettings s;
  if (XmlNode* m = param::optionalSection(userRoot, "Mqtt")) s.mqtt = readMqtt(m);
  if (XmlNode* log = param::optionalSection(userRoot, "EventLog")) {
    s.eventLog.enabled = true;
    s.eventLog.folder = optionalText(log, "EventLog", "Folder", defaultEventFolder());
    // Empty either when "Folder" is written empty or when it is absent and no data or home folder
    // is known.
    if (s.eventLog.folder.empty()) cfg::fail(log, "no \"Folder\" and no home folder to put the log in");
    s.eventLog.saveClips = param::flagIn(log, "EventLog", "SaveClips");
  }
  s.classes = std::move(classes);
  return s;
}

std::string hostName() { return portable::hostName(); }

std::string defaultEventFolder() {
#ifdef _WIN32
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!data.isEmpty()) return QDir::toNativeSeparators(data + "/soundclassifier/events").toLocal8Bit().toStdString();
  return "";
#else
  // XDG_DATA_HOME wins when set and non-empty, then HOME; an empty result makes readOutputSettings
  // fail unless "Folder" is written.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return std::string(data) + "/soundclassifier/events";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/soundclassifier/events";
  return "";
#endif
}

}  // namespace classification
