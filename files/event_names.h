// Names of the recorder's event files: the wall-clock time to the
// millisecond and the event's number in the run, so that a burst of events
// in one millisecond (the backlog after a stall) never shares a name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace classification {

// "YYYYMMDD-HHMMSS-mmm": local time to the millisecond, names that sort in
// the order they were made.
std::string localTimeStamp(std::chrono::system_clock::time_point now);

// "YYYYMMDD-HHMMSS-mmm-NNNN.wav" (local time; NNNN the number, at least four
// digits) for the next event, number counting from 1. A name some file in
// folder already has (another run in the same millisecond) moves the number
// on; number is left at the one used.
std::string nextEventFileName(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                              uint64_t& number);

}  // namespace classification
