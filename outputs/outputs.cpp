/*
 * Hands classified records to the outputs through a bounded queue and one output thread. publish
 * names the class and queues under the mutex, or drops and counts when full or stopping; run wakes
 * on new records or every 50 ms, hands each record to every output, then ticks them all. After
 * stop it drains the queue, then calls finish. The published and handled counts let flush wait for
 * the queue to empty.
 */
#include "outputs/outputs.h"

#include "outputs/event_log.h"
#include "outputs/mqtt.h"
#include "outputs/notifier.h"

#include <iostream>

namespace classification {

MOutputs::MOutputs(OutputSettings s, size_t cap) : settings(std::move(s)), capacity(cap) {}

MOutputs::~MOutputs() { stop(); }

void MOutputs::add(std::unique_ptr<MOutput> output) {
  // Once any output wants samples, the whole set does.
  samples = samples || output->wantsSamples();
  outputs.push_back(std::move(output));
}

void MOutputs::start() {
  // A second start neither calls begin again nor makes another thread.
  if (thread.joinable()) return;
  for (const auto& o : outputs) o->begin();
  thread = std::thread([this] { run(); });
}

void MOutputs::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

void MOutputs::publish(ClassifiedRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // With capacity 256, a record arriving while 256 wait is dropped.
    if (queue.size() >= capacity || stopping) {
      ++dropped;
      return;
    }
    record.className = eventClassName(record, settings.classes.of(record.classId).name);
    queue.push_back(std::move(record));
    ++published;
  }
  wake.notify_one();
}

void MOutputs::flush() {
  std::unique_lock<std::mutex> lock(mutex);
  // Without a running thread nothing would drain the queue, so flush does not wait.
  idle.wait(lock, [this] { return handled == published || !thread.joinable(); });
}

std::string MOutputs::statusLine() const {
  std::string line;
  for (const auto& o : outputs) {
    const std::string s = o->status();
    if (!s.empty()) line += (line.empty() ? "" : "; ") + s;
  }
  if (const uint64_t d = dropped.load())
    line += (line.empty() ? "" : "; ") + std::to_string(d) + " events dropped by a full output queue";
  return line;
}

void MOutputs::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    // The 50 ms timeout gives the ticks their pace when no records arrive.
    wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping || !queue.empty(); });
    while (!queue.empty()) {
      ClassifiedRecord r = std::move(queue.front());
      queue.pop_front();
      // Released so publish never waits on slow outputs, such as a blocking D-Bus call.
      lock.unlock();
      // An event the model calls none of its classes is recorded, never acted on.
      const bool acted = r.known && !(r.score < settings.classes.of(r.classId).minScore);
      for (const auto& o : outputs) o->handle(r, acted);
      lock.lock();
      ++handled;
    }
    idle.notify_all();
    // Checked after draining, so records queued before stop are still handled, with no tick after.
    if (stopping) break;
    lock.unlock();
    const auto now = std::chrono::steady_clock::now();
    for (const auto& o : outputs) o->tick(now);
    lock.lock();
  }
  lock.unlock();
  for (const auto& o : outputs) o->finish();
}

std::unique_ptr<MOutputs> makeOutputs(const OutputSettings& settings, const NotifyFunction& deliver) {
  if (!settings.any()) return nullptr;
  auto outputs = std::make_unique<MOutputs>(settings);
  if (settings.eventLog.enabled) outputs->add(std::make_unique<MEventLog>(settings.eventLog));
  if (settings.mqtt.enabled) outputs->add(std::make_unique<MMqttPublisher>(settings.mqtt, settings.classes));
  if (settings.anyNotify()) outputs->add(std::make_unique<MNotifier>(settings.classes, deliver));
  return outputs;
}

}  // namespace classification
