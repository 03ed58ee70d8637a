#include "outputs/settings.h"

#include "outputs/record_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace classification {

namespace {

std::string optionalText(XmlNode* section, const char* key, const std::string& fallback) {
  XmlNode* n = cfg::findElement(section, key);
  return n ? std::string(cfg::attribute(n)) : fallback;
}

std::string shortNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

double optionalReal(XmlNode* section, const char* key, double fallback, double lo, double hi) {
  XmlNode* n = cfg::findElement(section, key);
  if (!n) return fallback;
  const double v = cfg::real(n);
  if (!(v >= lo && v <= hi))
    cfg::fail(n, "\"Value\" must be a number from " + shortNumber(lo) + " to " + shortNumber(hi));
  return v;
}

bool optionalFlag(XmlNode* section, const char* key) {
  XmlNode* n = cfg::findElement(section, key);
  if (!n) return false;
  const std::string v = cfg::attribute(n);
  if (v != "0" && v != "1") cfg::fail(n, "\"Value\" must be 0 or 1");
  return v == "1";
}

MqttSettings readMqtt(XmlNode* section) {
  MqttSettings m;
  m.enabled = true;
  m.host = cfg::attribute(cfg::element(section, "Host"));
  if (m.host.empty()) cfg::fail(cfg::element(section, "Host"), "\"Value\" must name the broker");
  m.port = static_cast<int>(optionalReal(section, "Port", 1883, 1, 65535));
  if (XmlNode* p = cfg::findElement(section, "Port"); p && cfg::real(p) != m.port)
    cfg::fail(p, "\"Value\" must be a whole number");
  m.nodeId = idSafe(hostName());  // never empty: hostName() falls back to localhost
  m.topicPrefix = optionalText(section, "TopicPrefix", "soundclassifier/" + hostName());
  while (!m.topicPrefix.empty() && m.topicPrefix.back() == '/') m.topicPrefix.pop_back();
  if (m.topicPrefix.empty() || m.topicPrefix.find_first_of("+#") != std::string::npos)
    cfg::fail(cfg::element(section, "TopicPrefix"), "\"Value\" must be a topic without + or #");
  m.username = optionalText(section, "Username", "");
  if (XmlNode* pf = cfg::findElement(section, "PasswordFile")) {
    std::ifstream in(cfg::attribute(pf));
    if (!in || !std::getline(in, m.password)) cfg::fail(pf, "cannot read the password file");
    if (!m.password.empty() && m.password.back() == '\r') m.password.pop_back();
  }
  m.tls = optionalFlag(section, "Tls");
  m.caFile = optionalText(section, "CaFile", "");
  m.holdSeconds = optionalReal(section, "HoldSeconds", 2, 0, 86400);
  return m;
}

}  // namespace

bool OutputSettings::anyNotify() const {
  for (const ClassOutputSettings& c : classes)
    if (c.notifyCooldown >= 0) return true;
  return false;
}

ClassOutputSettings OutputSettings::classSettings(int classId) const {
  if (classId >= 0 && classId < static_cast<int>(classes.size())) return classes[static_cast<size_t>(classId)];
  ClassOutputSettings c;
  c.name = std::to_string(classId);
  return c;
}

OutputSettings readOutputSettings(XmlNode* userRoot) {
  OutputSettings s;
  if (XmlNode* m = cfg::findElement(userRoot, "Mqtt")) s.mqtt = readMqtt(m);
  if (XmlNode* log = cfg::findElement(userRoot, "EventLog")) {
    s.eventLog.enabled = true;
    s.eventLog.folder = optionalText(log, "Folder", defaultEventFolder());
    if (s.eventLog.folder.empty()) cfg::fail(log, "no \"Folder\" and no home folder to put the log in");
    s.eventLog.saveClips = optionalFlag(log, "SaveClips");
  }
  XmlNode* events = cfg::findElement(cfg::findElement(userRoot, "GraphicalUserInterface"), "Events");
  for (XmlNode* e = events ? events->first_node() : nullptr; e; e = e->next_sibling()) {
    const long id = cfg::integer(e, "ClassId");
    if (id < 0 || id > 10000) continue;  // the display's own check names it
    if (static_cast<size_t>(id) >= s.classes.size()) s.classes.resize(static_cast<size_t>(id) + 1);
    ClassOutputSettings& c = s.classes[static_cast<size_t>(id)];
    c.name = cfg::attribute(e, "Name");
    c.minScore = optionalReal(e, "MinScore", 0, 0, 1);
    c.notifyCooldown = optionalReal(e, "Notify", -1, 0, 1e9);
  }
  for (size_t id = 0; id < s.classes.size(); ++id)
    if (s.classes[id].name.empty()) s.classes[id].name = std::to_string(id);
  return s;
}

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
  return buf;
}

std::string defaultEventFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return std::string(data) + "/soundclassifier/events";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/soundclassifier/events";
  return "";
}

}  // namespace classification
