// What the user document asks of the outputs: the optional sections "Mqtt"
// and "EventLog", and per "Events" entry the optional "MinScore" and
// "Notify". A document without any of them turns every output off.
#pragma once

#include "parameters/config.h"
#include "parameters/event_classes.h"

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

struct OutputSettings {
  MqttSettings mqtt;
  EventLogSettings eventLog;
  EventClasses classes;  // names, "MinScore" and "Notify" of every class

  bool anyNotify() const { return classes.anyNotify(); }
  bool any() const { return mqtt.enabled || eventLog.enabled || anyNotify(); }
};

// Reads the optional sections below the user root through the parameter
// table; the classes are the list the program has read already. Throws
// ConfigError naming the element for a bad value or an unreadable password
// file.
OutputSettings readOutputSettings(XmlNode* userRoot, EventClasses classes);

// The machine's name ("localhost" when it has none).
std::string hostName();
// $XDG_DATA_HOME/soundclassifier/events, by default under ~/.local/share;
// on Windows under the local application data folder.
std::string defaultEventFolder();

}  // namespace classification
