// The outputs of classified events: a bounded queue that the worker fills
// without ever waiting, drained by one output thread that hands every event
// to the MQTT publisher, the notifier and the event log.
#pragma once

#include "outputs/settings.h"
#include "processing/event_sink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace classification {

// One output. Every call but status() comes from the output thread.
class MOutput {
 public:
  virtual ~MOutput() = default;
  // When the outputs start, on the starting thread (connections are made
  // here, not when the settings are read).
  virtual void begin() {}
  // acted: the event is known and its score reached the class's "MinScore";
  // otherwise it is only recorded, never acted on.
  virtual void handle(const ClassifiedRecord& record, bool acted) = 0;
  // Called about every 50 ms (timed work such as switching a class off).
  virtual void tick(std::chrono::steady_clock::time_point) {}
  // Before the thread ends: last words (a clean goodbye to the broker).
  virtual void finish() {}
  virtual bool wantsSamples() const { return false; }
  // A short text for the window's status line ("" for nothing to say);
  // thread-safe.
  virtual std::string status() const { return ""; }
};

class MOutputs : public EventSink {
 public:
  explicit MOutputs(OutputSettings settings, size_t capacity = 256);
  ~MOutputs() override;
  MOutputs(const MOutputs&) = delete;
  MOutputs& operator=(const MOutputs&) = delete;

  // Before start.
  void add(std::unique_ptr<MOutput> output);
  bool empty() const { return outputs.empty(); }
  void start();
  // Hands on what is queued, lets every output say goodbye, joins the thread.
  void stop();

  // Worker thread: copies in, never waits; a full queue drops and counts.
  void publish(ClassifiedRecord record) override;
  bool wantsSamples() const override { return samples; }

  // The outputs' status texts joined, with the queue's drops if any.
  std::string statusLine() const;
  uint64_t droppedRecords() const { return dropped.load(); }
  // Blocks until every record published so far has been handled (tests).
  void flush();

 private:
  void run();

  OutputSettings settings;
  size_t capacity;
  std::vector<std::unique_ptr<MOutput>> outputs;
  bool samples = false;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<ClassifiedRecord> queue;
  uint64_t published = 0, handled = 0;  // under mutex
  bool stopping = false;
  std::atomic<uint64_t> dropped{0};
  std::thread thread;
};

// Shows one notification without waiting (see MNotifier).
using NotifyFunction = std::function<bool(const std::string& summary)>;

// The outputs that the settings ask for (MQTT, notifications, event log);
// null when they ask for none, so that such a document changes nothing.
// Notifications go to deliver when given, else to the desktop's D-Bus.
std::unique_ptr<MOutputs> makeOutputs(const OutputSettings& settings, const NotifyFunction& deliver = {});

}  // namespace classification
