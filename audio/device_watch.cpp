#include "audio/device_watch.h"

namespace classification {

namespace {
// No block for this long while the program itself ran: the input is gone
// (a sound server that vanished leaves the stream "active" and silent).
constexpr std::chrono::milliseconds kSilentStream{800};
// The first block of a fresh stream may take longer (an idle sound server).
constexpr std::chrono::milliseconds kFirstBlock{3000};
// A poll that comes this late means the whole program was stopped (a
// suspended machine, a debugger): the stream gets a fresh chance.
constexpr std::chrono::milliseconds kOwnStall{1000};
constexpr std::chrono::milliseconds kRetry{1000};
}  // namespace

DeviceWatch::DeviceWatch(MAudio& audio_, std::function<void()> beforeRestart_, bool startLost)
    : audio(audio_), beforeRestart(std::move(beforeRestart_)), lost_(startLost) {
  const Clock::time_point now = Clock::now();
  lastAdvance = lastPoll = lostSince = nextTry = now;
  lastCount = openedAt = audio.callbackCount();
}

DeviceWatch::Change DeviceWatch::poll(Clock::time_point now) {
  const bool selfStalled = now - lastPoll > kOwnStall;
  lastPoll = now;
  if (!lost_) {
    const uint64_t count = audio.callbackCount();
    if (count != lastCount || selfStalled) {
      lastCount = count;
      lastAdvance = now;
    }
    const auto allowed = count == openedAt ? kFirstBlock : kSilentStream;
    if (audio.captureAlive() && now - lastAdvance <= allowed) return Change::None;
    audio.dropCapture();
    lost_ = true;
    lostSince = now;
    nextTry = now + kRetry;
    return Change::Lost;
  }
  if (now < nextTry) return Change::None;
  nextTry = now + kRetry;
  if (beforeRestart) beforeRestart();
  if (!audio.reopenCapture()) return Change::None;
  lost_ = false;
  lastOutage = std::chrono::duration<double>(now - lostSince).count();
  deafBefore += lastOutage;
  lastCount = openedAt = audio.callbackCount();
  lastAdvance = now;
  return Change::Back;
}

double DeviceWatch::deafSeconds(Clock::time_point now) const {
  return deafBefore + (lost_ ? std::chrono::duration<double>(now - lostSince).count() : 0.0);
}

double DeviceWatch::outageSeconds(Clock::time_point now) const {
  return lost_ ? std::chrono::duration<double>(now - lostSince).count() : lastOutage;
}

}  // namespace classification
