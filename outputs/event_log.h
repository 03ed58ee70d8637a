// Every classified event as one JSON line in a file per day, and optionally
// its samples as a WAV file named by time and class. The day file holds
// whole lines only, and a clip is whole or not there. A folder or clip that
// cannot be written is said once on standard error, naming what failed; the
// program goes on without it and says so again when writing works again.
#pragma once

#include "outputs/outputs.h"

#include <atomic>
#include <string>

namespace classification {

class MEventLog : public MOutput {
 public:
  explicit MEventLog(EventLogSettings settings);
  // The line holds "acted": false for an event below its class's MinScore.
  void handle(const ClassifiedRecord& record, bool acted) override;
  bool wantsSamples() const override { return settings.saveClips; }
  std::string status() const override;

  // The day file for a time, and the clip's file name.
  std::string dayFile(std::chrono::system_clock::time_point t) const;
  static std::string clipName(const ClassifiedRecord& record);

 private:
  bool writeLine(const std::string& path, const std::string& line, std::string& error);
  bool writeClip(const std::string& path, const ClassifiedRecord& record, std::string& error);
  // Said once until the same kind of write works again.
  void trouble(std::atomic<bool>& failing, const std::string& message);

  EventLogSettings settings;
  std::atomic<bool> linesFailing{false};
  std::atomic<bool> clipsFailing{false};
  std::atomic<unsigned long> failures{0};
};

}  // namespace classification
