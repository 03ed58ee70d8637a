/*
 * Turns a classified event and its times into the text the outputs write. The three time
 * formatters share brokenDown, which picks the platform's reentrant gmtime or localtime call, and
 * differ only in the fields they print. eventJson builds one JSON object from the record, quoting
 * text with jsonString and printing numbers with jsonNumber, and ends it with openSetFields.
 */
#include "outputs/record_text.h"

#include "files/json.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace classification {

std::string idSafe(const std::string& s) {
  std::string out;
  // The cast keeps bytes above 127 from reaching isalnum as negative values; a byte isalnum
  // rejects, a space included, becomes '_', so "living room" gives "living_room".
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
  return out;
}

namespace {
std::tm brokenDown(std::chrono::system_clock::time_point t, bool utc) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  if (utc)
    gmtime_s(&tm, &s);
  else
    localtime_s(&tm, &s);
#else
  if (utc)
    gmtime_r(&s, &tm);
  else
    localtime_r(&s, &tm);
#endif
  return tm;
}
}  // namespace

std::string isoUtc(std::chrono::system_clock::time_point t) {
  // Flooring, not truncation, keeps the millisecond part in 0..999 for times before the epoch too:
  // half a second before it gives whole -1 s and ms 500.
  const auto whole = std::chrono::floor<std::chrono::seconds>(t);
  const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - whole).count());
  const std::tm tm = brokenDown(whole, true);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

std::string localClock(std::chrono::system_clock::time_point t) {
  const std::tm tm = brokenDown(t, false);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string localDate(std::chrono::system_clock::time_point t) {
  const std::tm tm = brokenDown(t, false);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string openSetFields(const ClassifiedRecord& r) {
  if (!hasOpenSetDecision(r)) return "";
  // The leading comma is there because eventJson appends this after the "df" array inside its
  // object.
  return std::string(",\"known\":") + (r.known ? "true" : "false") + ",\"margin\":" + jsonNumber(r.margin);
}

std::string eventJson(const ClassifiedRecord& r) {
  std::string df = "[";
  for (size_t i = 0; i < r.df.size(); ++i) df += (i ? "," : "") + jsonNumber(r.df[i]);
  df += "]";
  return "{\"class\":" + jsonString(r.className) + ",\"classId\":" + std::to_string(r.classId) +
         ",\"score\":" + jsonNumber(r.score) + ",\"time\":" + jsonString(isoUtc(r.onsetTime)) +
         ",\"onset\":" + jsonNumber(r.onset) + ",\"duration\":" + jsonNumber(r.duration) +
         ",\"df\":" + df + openSetFields(r) + "}";
}

}  // namespace classification
