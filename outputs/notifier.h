// Desktop notifications for the classes with a "Notify" cooldown: "knock at
// 14:03:12 (score 0.92)", at most one per class and cooldown. They go to
// org.freedesktop.Notifications on the session bus (QtDBus), or, given a
// delivery function, there (the Windows tray's balloon messages). Without a
// way to show them it says so once on standard error and does nothing else.
#pragma once

#include "outputs/outputs.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace classification {

class MNotifier : public MOutput {
 public:
  explicit MNotifier(const EventClasses& classes, NotifyFunction deliver = {});
  ~MNotifier() override;
  void handle(const ClassifiedRecord& record, bool acted) override;

  static std::string text(const ClassifiedRecord& record);
  uint64_t sent() const { return sentCount.load(); }
  uint64_t suppressed() const { return suppressedCount.load(); }

 private:
  bool due(const ClassifiedRecord& record);
  void notify(const std::string& summary);

  bool notifyByBus(const std::string& summary);

  std::vector<EventClass> classes;  // by label
  NotifyFunction deliver;
  std::map<int, std::chrono::steady_clock::time_point> last;  // class id -> last notification
  bool busChecked = false;
  bool busMissing = false;  // or, with a delivery function, nowhere to show them
  std::set<std::string> reported;  // D-Bus errors said once each
  std::atomic<uint64_t> sentCount{0};
  std::atomic<uint64_t> suppressedCount{0};
};

}  // namespace classification
