/*
 * Builds event file names from the local time to the millisecond plus a running number. It then
 * probes the folder, so a name that is already taken moves the number on until a free one is
 * found.
 */
#include "files/event_names.h"

#include <cstdio>
#include <ctime>

namespace classification {

std::string localTimeStamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // to_time_t drops the sub-second part, so the milliseconds come from the epoch count modulo
  // 1000; e.g. a count ending in 456 ms prints as -456 through %03ld.
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  char out[48];
  std::snprintf(out, sizeof out, "%s-%03ld", stamp, ms);
  return out;
}

std::string nextEventFileName(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                              uint64_t& number) {
  const std::string stamp = localTimeStamp(now);
  for (;;) {
    ++number;
    char name[80];
    std::snprintf(name, sizeof name, "%s-%04llu.wav", stamp.c_str(), static_cast<unsigned long long>(number));
    std::error_code ec;
    // With an error code, exists() returns false on a failure, so the name is then used as if
    // free.
    if (!std::filesystem::exists(folder / name, ec)) return name;
  }
}

}  // namespace classification
