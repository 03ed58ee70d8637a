// What the user document asks of the outputs: the optional sections "Mqtt"
// and "EventLog", and per "Events" entry the optional "MinScore" and
// "Notify". A document without any of them turns every output off.
#pragma once

#include "parameters/config.h"

#include <string>
#include <vector>

namespace classification {

struct MqttSettings {
  bool enabled = false;
  std::string host;
  int port = 1883;
  std::string topicPrefix;  // without a trailing slash
  std::string username;     // empty: anonymous
  std::string password;     // read from "PasswordFile"; never printed
  bool tls = false;
  std::string caFile;
  double holdSeconds = 2;
  std::string nodeId;  // the host name made safe for discovery topics
};

struct EventLogSettings {
  bool enabled = false;
  std::string folder;
  bool saveClips = false;
};

struct ClassOutputSettings {
  std::string name;
  double minScore = 0;       // below it an event is shown but not acted on
  double notifyCooldown = -1;  // seconds; negative: no notifications
};

struct OutputSettings {
  MqttSettings mqtt;
  EventLogSettings eventLog;
  std::vector<ClassOutputSettings> classes;  // by class id

  bool anyNotify() const;
  bool any() const { return mqtt.enabled || eventLog.enabled || anyNotify(); }
  // The class's settings, or defaults for an id the document does not name.
  ClassOutputSettings classSettings(int classId) const;
};

// Reads the sections below the user root. Throws ConfigError naming the
// element for a bad value or an unreadable password file.
OutputSettings readOutputSettings(XmlNode* userRoot);

// The machine's name ("localhost" when it has none).
std::string hostName();
// $XDG_DATA_HOME/soundclassifier/events, by default under ~/.local/share.
std::string defaultEventFolder();

}  // namespace classification
