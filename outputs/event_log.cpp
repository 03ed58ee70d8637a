#include "outputs/event_log.h"
#include "files/json.h"

#include "outputs/record_text.h"

#include <sndfile.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace classification {

MEventLog::MEventLog(EventLogSettings s) : settings(std::move(s)) {}

std::string MEventLog::dayFile(std::chrono::system_clock::time_point t) const {
  return settings.folder + "/" + localDate(t) + ".jsonl";
}

std::string MEventLog::clipName(const ClassifiedRecord& r) {
  std::string t = isoUtc(r.onsetTime);  // 2026-12-12T14:03:12.345Z
  std::string name;
  for (char c : t)
    if (c != '-' && c != ':') name += c;
  std::string cls;
  for (char c : r.className) cls += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
  return name + "-" + cls + ".wav";
}

void MEventLog::handle(const ClassifiedRecord& r, bool acted) {
  std::string error;
  std::error_code ec;
  std::filesystem::create_directories(settings.folder, ec);
  if (ec) {
    trouble("cannot create " + settings.folder + ": " + ec.message());
    return;
  }
  std::string clip;
  bool ok = true;
  if (settings.saveClips && !r.samples.empty()) {
    clip = clipName(r);
    if (!writeClip(settings.folder + "/" + clip, r, error)) {
      trouble(error);
      clip.clear();
      ok = false;
    }
  }
  std::string line = eventJson(r);
  line.pop_back();  // the closing brace
  line += ",\"acted\":" + std::string(acted ? "true" : "false");
  if (!clip.empty()) line += ",\"clip\":" + jsonString(clip);
  line += "}\n";
  const std::string path = dayFile(r.onsetTime);
  if (!writeLine(path, line, error)) {
    trouble(error);
    return;
  }
  if (ok && failing.exchange(false))
    std::cerr << "soundclassifier: event log: writing to " + settings.folder + " again\n";
}

bool MEventLog::writeLine(const std::string& path, const std::string& line, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  return true;
}

bool MEventLog::writeClip(const std::string& path, const ClassifiedRecord& r, std::string& error) {
  SF_INFO info{};
  info.samplerate = r.sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t n = static_cast<sf_count_t>(r.samples.size());
  const bool written = sf_write_float(f, r.samples.data(), n) == n;
  const std::string why = written ? "" : sf_strerror(f);
  const bool closed = sf_close(f) == 0;
  if (!written || !closed) {
    error = "cannot write " + path + ": " + (why.empty() ? "closing failed" : why);
    std::remove(path.c_str());  // no half clip left behind
    return false;
  }
  return true;
}

void MEventLog::trouble(const std::string& message) {
  ++failures;
  if (!failing.exchange(true))
    std::cerr << "soundclassifier: event log: " + message + "; events are not logged until this is resolved\n";
}

std::string MEventLog::status() const {
  return failing.load() ? "event log: cannot write (" + std::to_string(failures.load()) + " failed writes)" : "";
}

}  // namespace classification
