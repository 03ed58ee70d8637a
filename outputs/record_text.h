// The texts the outputs make of a classified event: JSON (files/json.h,
// non-finite numbers as null) and times.
#pragma once

#include "processing/event_sink.h"

#include <chrono>
#include <string>

namespace classification {

// An id Home Assistant accepts (the MQTT node and its sensors): letters,
// digits, '_' and '-' stay, every other byte becomes '_'.
std::string idSafe(const std::string& s);

// ISO 8601 UTC with milliseconds, e.g. 2026-12-12T14:03:12.345Z.
std::string isoUtc(std::chrono::system_clock::time_point t);
// Local wall-clock time of day, e.g. 14:03:12.
std::string localClock(std::chrono::system_clock::time_point t);
// The local date, e.g. 2026-12-12 (one log file per day).
std::string localDate(std::chrono::system_clock::time_point t);

// ,"known":..,"margin":.. for an event of a model with an open-set
// decision, "" otherwise (the lines of other models stay as they were).
std::string openSetFields(const ClassifiedRecord& r);

// {"class":..,"classId":..,"score":..,"time":..,"onset":..,"duration":..,"df":[..]}
// and the open-set fields.
std::string eventJson(const ClassifiedRecord& r);

}  // namespace classification
