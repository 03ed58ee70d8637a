// Watches the capture stream from the main thread: notices within a second
// that the input went away (the stream ended or failed, or no block came
// while the program itself ran) and opens the default input again once there
// is one, trying once a second. Shared by the window and the recorder.
#pragma once

#include "audio/audio.h"

#include <chrono>
#include <functional>

namespace classification {

class DeviceWatch {
 public:
  enum class Change { None, Lost, Back };
  using Clock = std::chrono::steady_clock;

  // beforeRestart runs before a new stream starts (no callback runs then):
  // the segmentation's fresh noise estimate. startLost: there was no input
  // at start-up, so the watch waits for one.
  DeviceWatch(MAudio& audio, std::function<void()> beforeRestart, bool startLost = false);

  // Every 100 to 200 ms; never on the audio thread.
  Change poll() { return poll(Clock::now()); }
  Change poll(Clock::time_point now);
  bool lost() const { return lost_; }
  // Seconds without input so far, the present gap included.
  double deafSeconds(Clock::time_point now = Clock::now()) const;
  // Seconds of the latest outage alone (the present one while lost): what
  // "back after" tells, one outage at a time.
  double outageSeconds(Clock::time_point now = Clock::now()) const;

 private:
  MAudio& audio;
  std::function<void()> beforeRestart;
  bool lost_;
  uint64_t lastCount = 0;
  uint64_t openedAt = 0;  // the count when the stream was (re)opened: its first block may take longer
  Clock::time_point lastAdvance, lastPoll, lostSince, nextTry;
  double deafBefore = 0.0;
  double lastOutage = 0.0;
};

}  // namespace classification
