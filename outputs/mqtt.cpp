#include "outputs/mqtt.h"
#include "files/json.h"

#include "outputs/record_text.h"
#ifdef SC_WINDOWS_ROOT_STORE
#include "outputs/windows_roots.h"
#endif

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include <unistd.h>

namespace classification {

namespace {
std::once_flag libraryStarted;

std::string topicSafe(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '/' || c == '+' || c == '#' ? '_' : c;
  return out.empty() ? "_" : out;
}

}  // namespace

MMqttPublisher::MMqttPublisher(MqttSettings s, const EventClasses& c)
    : settings(std::move(s)), classes(c.byLabel()) {
  std::call_once(libraryStarted, [] {
#ifdef SC_WINDOWS_ROOT_STORE
    readNoOpenSslConfiguration();
#endif
    mosquitto_lib_init();
  });
}

MMqttPublisher::~MMqttPublisher() { close(); }

void MMqttPublisher::close() {
  if (!client) return;
  stopping = true;
  mosquitto_disconnect(client);
  // Not forced: a cancelled loop thread may leave libmosquitto's mutexes
  // locked, and destroying those is undefined. The loop wakes at once
  // (libmosquitto interrupts its wait) and ends on the disconnection.
  if (loopRunning) mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  client = nullptr;
}

std::string MMqttPublisher::classTopic(const std::string& className) const {
  // A class named like one of the fixed topics gets a "_" after its name,
  // so that its ON and OFF never reach the events' or availability's readers.
  const std::string name = topicSafe(className);
  return settings.topicPrefix + "/" + name + (name == "event" || name == "available" ? "_" : "");
}

void MMqttPublisher::connect() {
  const std::string id = "soundclassifier-" + settings.nodeId + "-" + std::to_string(::getpid());
  client = mosquitto_new(id.c_str(), true, this);
  if (!client) {
    std::cerr << "soundclassifier: MQTT: cannot create a client; nothing will be published\n";
    return;
  }
  const std::string available = settings.topicPrefix + "/available";
  mosquitto_will_set(client, available.c_str(), 7, "offline", 1, true);
  if (!settings.username.empty())
    mosquitto_username_pw_set(client, settings.username.c_str(),
                              settings.password.empty() ? nullptr : settings.password.c_str());
  if (settings.tls) {
    std::string why;
    int rc;
    if (!settings.caFile.empty())
      rc = mosquitto_tls_set(client, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    else
#ifdef SC_WINDOWS_ROOT_STORE
      rc = useWindowsRootStore(client, settings.host, why);
#else
      rc = mosquitto_tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
#endif
    if (rc != MOSQ_ERR_SUCCESS) {
      // Never the password or the events in the clear instead.
      if (rc == MOSQ_ERR_NOT_SUPPORTED)
        std::cerr << "soundclassifier: MQTT: this build has no TLS, which the document asks for; nothing will be "
                     "published\n";
      else
        std::cerr << "soundclassifier: MQTT: TLS set-up failed" +
                         (settings.caFile.empty() ? std::string() : " with the CaFile " + settings.caFile) + " (" +
                         (why.empty() ? std::string(mosquitto_strerror(rc)) : why) + "); nothing will be published\n";
      mosquitto_destroy(client);
      client = nullptr;
      return;
    }
    // A failed handshake ends libmosquitto's thread without a disconnection:
    // its log is where the attempt's end and the reason come from.
    mosquitto_log_callback_set(client, &MMqttPublisher::onLog);
  }
  mosquitto_connect_callback_set(client, &MMqttPublisher::onConnect);
  mosquitto_disconnect_callback_set(client, &MMqttPublisher::onDisconnect);
  mosquitto_message_callback_set(client, &MMqttPublisher::onMessage);
  mosquitto_publish_callback_set(client, &MMqttPublisher::onPublish);
  attempt(std::chrono::steady_clock::now());
}

// Every connection is made here, on the output thread, with our back-off:
// libmosquitto's own lengthens from outage to outage (1, 4, 9 ... s), so a
// broker back for a while was found only seconds later and the events
// meanwhile were lost. Its network thread runs from an attempt until the
// connection is lost or refused.
void MMqttPublisher::attempt(std::chrono::steady_clock::time_point now) {
  attemptStart.store(now.time_since_epoch().count());
  answered = false;
  {
    std::lock_guard<std::mutex> lock(tlsMutex);
    tlsReason.clear();
  }
  tlsFailed = false;
  const int rc = mosquitto_connect_async(client, settings.host.c_str(), settings.port, 30);
  if (rc == MOSQ_ERR_SUCCESS) {
    loopRunning = mosquitto_loop_start(client) == MOSQ_ERR_SUCCESS;
    if (loopRunning) return;
  }
  const bool handshakeFailed = tlsFailed.exchange(false);
  if (rc == MOSQ_ERR_TLS || handshakeFailed)
    tellTlsFailure();
  else if (retryDelay == 1 && !everConnected.load())
    std::cerr << "soundclassifier: MQTT: cannot reach " + settings.host + ":" + std::to_string(settings.port) +
                     " (" + (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) +
                     "); trying again\n";
  retryLater(now);
}

// 1 s, doubling up to 30 s; from 1 s again after every connection.
void MMqttPublisher::retryLater(std::chrono::steady_clock::time_point now) {
  nextAttempt = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(retryDelay));
  retryDelay = std::min(30.0, 2 * retryDelay);
}

bool MMqttPublisher::send(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid) {
  if (!client || !isConnected.load()) {
    ++dropped;
    return false;
  }
  const int rc = mosquitto_publish(client, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                   retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    ++dropped;
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> MMqttPublisher::discoveryDocuments() const {
  const std::string node = nodeName();
  const std::string device = "{\"identifiers\":[" + jsonString(node) + "],\"name\":" +
                             jsonString("soundclassifier " + settings.nodeId) +
                             ",\"manufacturer\":\"soundclassifier\",\"model\":\"soundclassifier\""
                             ",\"sw_version\":\"" SC_VERSION "\"}";
  const std::string available = jsonString(settings.topicPrefix + "/available");
  std::string types;
  for (const EventClass& c : classes) types += (types.empty() ? "" : ",") + jsonString(c.name);
  std::vector<std::pair<std::string, std::string>> docs;
  docs.emplace_back("homeassistant/event/" + node + "/sound/config",
                    "{\"name\":\"Sound\",\"unique_id\":" + jsonString(node + "_sound") +
                        ",\"state_topic\":" + jsonString(settings.topicPrefix + "/event") +
                        ",\"event_types\":[" + types +
                        "],\"value_template\":\"{\\\"event_type\\\":\\\"{{ value_json.class }}\\\","
                        "\\\"score\\\":{{ value_json.score }}}\",\"availability_topic\":" +
                        available + ",\"device\":" + device + "}");
  for (const EventClass& c : classes) {
    const std::string id = node + "_" + idSafe(c.name);
    docs.emplace_back("homeassistant/binary_sensor/" + node + "/" + idSafe(c.name) + "/config",
                      "{\"name\":" + jsonString(c.name) + ",\"unique_id\":" + jsonString(id) +
                          ",\"state_topic\":" + jsonString(classTopic(c.name)) +
                          ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"availability_topic\":" + available +
                          ",\"device\":" + device + "}");
  }
  return docs;
}

std::string MMqttPublisher::nodeName() const { return "soundclassifier_" + settings.nodeId; }

// On the network thread, right after a connection is made. The broker hands
// a new subscriber every retained message: what this node left there
// (documents and states of classes a training removed, also from an earlier
// run or a killed one) comes back and is cleared in onMessage.
void MMqttPublisher::announce() {
  send(settings.topicPrefix + "/available", "online", 1, true);
  mosquitto_subscribe(client, nullptr, "homeassistant/status", 0);
  for (const auto& [topic, payload] : discoveryDocuments()) send(topic, payload, 0, true);
  mosquitto_subscribe(client, nullptr, ("homeassistant/+/" + nodeName() + "/+/config").c_str(), 0);
  mosquitto_subscribe(client, nullptr, (settings.topicPrefix + "/+").c_str(), 0);
}

bool MMqttPublisher::isStale(const std::string& topic, const std::string& payload) const {
  if (payload.empty()) return false;
  const std::string discovery = "homeassistant/";
  if (topic.compare(0, discovery.size(), discovery) == 0) {
    for (const auto& doc : discoveryDocuments())
      if (doc.first == topic) return false;
    return true;
  }
  // Only a state this program writes: anything else under the prefix is
  // not ours to remove.
  if (payload != "ON" && payload != "OFF") return false;
  for (const EventClass& c : classes)
    if (classTopic(c.name) == topic) return false;
  return topic != settings.topicPrefix + "/event" && topic != settings.topicPrefix + "/available";
}

void MMqttPublisher::onConnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<MMqttPublisher*>(self);
  const std::string where = p->settings.host + ":" + std::to_string(p->settings.port);
  p->answered = true;
  if (rc != 0) {
    if (p->lastRefusal.exchange(rc) != rc)
      std::cerr << "soundclassifier: MQTT: " + where + " refused the connection (" + mosquitto_connack_string(rc) +
                       "); trying again\n";
    return;
  }
  p->lastRefusal = 0;
  p->silenceTold = false;
  {
    std::lock_guard<std::mutex> lock(p->tlsMutex);
    p->tlsTold.clear();
  }
  p->backoffReset = true;
  p->statesDue = true;  // what a lost connection took, retained for every reader
  p->isConnected = true;
  if (p->everConnected.exchange(true))
    std::cerr << "soundclassifier: MQTT: connected to " + where + " again; " +
                     std::to_string(p->dropped.load() - p->droppedAtLoss.load()) +
                     " messages dropped while disconnected (" + std::to_string(p->dropped.load()) + " in all)\n";
  else if (const uint64_t d = p->dropped.load())
    std::cerr << "soundclassifier: MQTT: connected to " + where + "; " + std::to_string(d) +
                     " messages dropped before the connection was made\n";
  else
    std::cerr << "soundclassifier: MQTT: connected to " + where + "\n";
  p->announce();
}

void MMqttPublisher::onDisconnect(mosquitto* client, void* self, int) {
  auto* p = static_cast<MMqttPublisher*>(self);
  if (!p->stopping.load()) {
    // Ends libmosquitto's loop instead of its own reconnection; the output
    // thread joins it and tries again on its back-off.
    p->answered = true;
    mosquitto_disconnect(client);
    p->loopEnded = true;
  }
  if (!p->isConnected.exchange(false) || p->stopping.load()) return;
  p->droppedAtLoss = p->dropped.load();
  std::cerr << "soundclassifier: MQTT: connection to " + p->settings.host + ":" + std::to_string(p->settings.port) +
                   " lost; reconnecting\n";
}

void MMqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* p = static_cast<MMqttPublisher*>(self);
  const std::string payload(static_cast<const char*>(m->payload), static_cast<size_t>(std::max(0, m->payloadlen)));
  const std::string topic(m->topic);
  if (topic == "homeassistant/status") {
    if (payload == "online")
      for (const auto& [docTopic, doc] : p->discoveryDocuments()) p->send(docTopic, doc, 0, true);
    return;
  }
  // Stored before this connection (retained) and not of a class we have: an
  // empty retained message removes it from the broker and Home Assistant.
  if (m->retain && p->isStale(topic, payload)) {
    p->send(topic, "", 1, true);
    ++p->cleared;
  }
}

// Only set with TLS. libmosquitto says why a handshake failed here and
// nowhere else; what comes while connected is the connection's own affair
// (a loss is told by onDisconnect).
void MMqttPublisher::onLog(mosquitto*, void* self, int level, const char* text) {
  auto* p = static_cast<MMqttPublisher*>(self);
  if (level != MOSQ_LOG_ERR || !text || p->isConnected.load()) return;
  const std::string line(text);
  {
    std::lock_guard<std::mutex> lock(p->tlsMutex);
    if (p->tlsReason.empty()) {
      // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify
      // failed", "Error: host name verification failed.": the reason alone
      // (a file name in the rest may hold a colon).
      std::string why = line;
      if (line.compare(0, 13, "OpenSSL Error") == 0)
        why = line.substr(line.find_last_of(':') + 1);
      else if (line.compare(0, 7, "Error: ") == 0)
        why = line.substr(7);
      while (!why.empty() && why.front() == ' ') why.erase(0, 1);
      while (!why.empty() && (why.back() == '.' || why.back() == ' ' || why.back() == '\n')) why.pop_back();
      p->tlsReason = why.empty() ? line : why;
    }
  }
  if (line.compare(0, 13, "OpenSSL Error") == 0) {
    p->answered = true;
    p->tlsFailed = true;
  }
}

// Once per reason until a connection is made, as a refusal is.
void MMqttPublisher::tellTlsFailure() {
  std::lock_guard<std::mutex> lock(tlsMutex);
  const std::string why = tlsReason.empty() ? "TLS handshake failed" : tlsReason;
  if (why == tlsTold) return;
  tlsTold = why;
  std::cerr << "soundclassifier: MQTT: no TLS connection with " + settings.host + ":" + std::to_string(settings.port) +
                   " (" + why + "); nothing sent, trying again\n";
}

void MMqttPublisher::onPublish(mosquitto*, void* self, int mid) {
  auto* p = static_cast<MMqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->goodbyeMutex);
  if (mid == p->goodbyeMid) {
    p->goodbyeDone = true;
    p->goodbyeSent.notify_all();
  }
}

void MMqttPublisher::handle(const ClassifiedRecord& r, bool acted) {
  // An unknown event is never a class: no ON, and not on the event topic.
  if (!acted || !r.known) return;
  send(settings.topicPrefix + "/event", eventJson(r), 0, false);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(settings.holdSeconds));
  // A class already on stays on until HoldSeconds after its latest event.
  if (onUntil.find(r.classId) == onUntil.end()) send(classTopic(r.className), "ON", 1, true);
  onUntil[r.classId] = until;
}

void MMqttPublisher::tick(std::chrono::steady_clock::time_point now) {
  if (backoffReset.exchange(false)) retryDelay = 1;
  if (client && loopEnded.exchange(false)) {
    mosquitto_loop_stop(client, false);
    loopRunning = false;
    retryLater(now);
  } else if (client && loopRunning && tlsFailed.exchange(false)) {
    mosquitto_disconnect(client);  // ends the loop, should the thread still be in it
    mosquitto_loop_stop(client, false);
    loopRunning = false;
    tellTlsFailure();
    retryLater(now);
  }
  if (client && !loopRunning && now >= nextAttempt) attempt(now);
  // A broker that takes the connection and never answers (a wrong port, a
  // proxy, a hung broker) is told once; libmosquitto gives up after the
  // keep-alive and the next attempt follows.
  if (loopRunning && !answered.load() && !silenceTold &&
      now.time_since_epoch().count() - attemptStart.load() >
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(kAnswerWait).count()) {
    silenceTold = true;
    std::cerr << "soundclassifier: MQTT: " + settings.host + ":" + std::to_string(settings.port) +
                     " does not answer the connection (nothing in " + std::to_string(kAnswerWait.count()) +
                     " s); still waiting\n";
  }
  if (isConnected.load() && statesDue.exchange(false))
    for (size_t c = 0; c < classes.size(); ++c)
      send(classTopic(classes[c].name), onUntil.count(static_cast<int>(c)) ? "ON" : "OFF", 1, true);
  for (auto it = onUntil.begin(); it != onUntil.end();) {
    if (it->second <= now) {
      const std::string name = it->first >= 0 && it->first < static_cast<int>(classes.size())
                                   ? classes[static_cast<size_t>(it->first)].name
                                   : std::to_string(it->first);
      send(classTopic(name), "OFF", 1, true);
      it = onUntil.erase(it);
    } else {
      ++it;
    }
  }
}

void MMqttPublisher::finish() {
  if (!client) return;
  // Classes still on go off now rather than never.
  if (loopRunning) tick(std::chrono::steady_clock::time_point::max());
  int mid = -1;
  // Held across the publish: its acknowledgement cannot come before the wait.
  std::unique_lock<std::mutex> lock(goodbyeMutex);
  if (send(settings.topicPrefix + "/available", "offline", 1, true, &mid)) {
    goodbyeMid = mid;
    goodbyeSent.wait_for(lock, std::chrono::seconds(2), [this] { return goodbyeDone; });
  }
  lock.unlock();
  close();
}

std::string MMqttPublisher::status() const {
  const std::string where = settings.host + ":" + std::to_string(settings.port);
  std::string s = isConnected.load() ? "MQTT: connected to " + where
                                     : "MQTT: not connected to " + where + ", retrying";
  if (const uint64_t d = dropped.load()) s += ", " + std::to_string(d) + " messages dropped";
  return s;
}

}  // namespace classification
