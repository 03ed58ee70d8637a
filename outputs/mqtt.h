// Publishes every event to an MQTT broker (libmosquitto, its own network
// thread): one JSON message per event on <prefix>/event, "ON" then "OFF"
// after HoldSeconds on <prefix>/<class>, "online"/"offline" on
// <prefix>/available (retained; "offline" also as the last will), and Home
// Assistant discovery documents, sent again when Home Assistant comes back.
// The connection is made again with back-off; what could not be sent while
// disconnected is counted, shown and said on standard error, and the class
// states (retained) are sent again on every connection, so that an OFF lost
// with the connection (or with a killed program) is made good. Retained
// documents and states of classes this node no longer has are cleared at
// every connection.
#pragma once

#include "outputs/outputs.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace classification {

class MMqttPublisher : public MOutput {
 public:
  MMqttPublisher(MqttSettings settings, const EventClasses& classes);
  ~MMqttPublisher() override;

  void begin() override { connect(); }
  void handle(const ClassifiedRecord& record, bool acted) override;
  void tick(std::chrono::steady_clock::time_point now) override;
  void finish() override;
  std::string status() const override;

  uint64_t droppedMessages() const { return dropped.load(); }
  bool connected() const { return isConnected.load(); }

  // Topics and documents (public for tests).
  std::string classTopic(const std::string& className) const;
  // (topic, payload) of every discovery document.
  std::vector<std::pair<std::string, std::string>> discoveryDocuments() const;
  // Retained documents and states of classes this node no longer has,
  // cleared since the start.
  uint64_t clearedTopics() const { return cleared.load(); }

 private:
  void connect();
  void attempt(std::chrono::steady_clock::time_point now);
  void retryLater(std::chrono::steady_clock::time_point now);
  bool send(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid = nullptr);
  void announce();
  std::string nodeName() const;
  // A retained message of this node that the current classes do not explain.
  bool isStale(const std::string& topic, const std::string& payload) const;
  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void onPublish(mosquitto*, void* self, int mid);
  static void onLog(mosquitto*, void* self, int level, const char* text);
  void tellTlsFailure();
  // Disconnects, ends the loop thread and frees the client.
  void close();

  MqttSettings settings;
  std::vector<EventClass> classes;  // by label
  mosquitto* client = nullptr;
  bool loopRunning = false;  // libmosquitto's thread, from the first started connection on
  std::chrono::steady_clock::time_point nextAttempt;
  double retryDelay = 1;  // seconds, doubling up to 30
  static constexpr std::chrono::seconds kAnswerWait{3};
  std::atomic<bool> loopEnded{false};     // the network thread is to be joined
  std::atomic<bool> backoffReset{false};  // a connection was made
  std::atomic<bool> statesDue{false};     // the class states are to be sent again
  std::atomic<bool> answered{false};      // the broker answered the latest attempt
  std::atomic<std::chrono::steady_clock::rep> attemptStart{0};
  std::atomic<bool> silenceTold{false};
  std::atomic<bool> isConnected{false};
  std::atomic<bool> everConnected{false};
  // The broker's last reason for refusing (0: none since the last success):
  // a refusal is said once, not at every retry.
  std::atomic<int> lastRefusal{0};
  std::atomic<bool> stopping{false};
  // A TLS handshake that failed: libmosquitto's thread ends without a
  // disconnection. Its first error line of the attempt, and the last
  // reason told (said once until a connection is made).
  std::atomic<bool> tlsFailed{false};
  std::mutex tlsMutex;
  std::string tlsReason;
  std::string tlsTold;
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> cleared{0};
  std::atomic<uint64_t> droppedAtLoss{0};  // the count when the connection went
  std::map<int, std::chrono::steady_clock::time_point> onUntil;  // class id -> OFF time
  std::mutex goodbyeMutex;
  std::condition_variable goodbyeSent;
  int goodbyeMid = -1;
  bool goodbyeDone = false;
};

}  // namespace classification
