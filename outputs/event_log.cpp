#include "outputs/event_log.h"
#include "files/json.h"

#include "outputs/record_text.h"

#include <sndfile.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "files/portable_io.h"

#include <fcntl.h>
#include <sys/stat.h>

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
    trouble(linesFailing, "cannot create " + settings.folder + ": " + ec.message() +
                              "; events are not logged until this is resolved");
    return;
  }
  std::string clip;
  if (settings.saveClips && !r.samples.empty()) {
    clip = clipName(r);
    if (writeClip(settings.folder + "/" + clip, r, error)) {
      if (clipsFailing.exchange(false))
        std::cerr << "soundclassifier: event log: saving clips in " + settings.folder + " again\n";
    } else {
      trouble(clipsFailing, error + "; events are logged without their clips until this is resolved");
      clip.clear();
    }
  }
  std::string line = eventJson(r);
  line.pop_back();  // the closing brace
  line += ",\"acted\":" + std::string(acted ? "true" : "false");
  if (!clip.empty()) line += ",\"clip\":" + jsonString(clip);
  line += "}\n";
  const std::string path = dayFile(r.onsetTime);
  if (!writeLine(path, line, error)) {
    trouble(linesFailing, error + "; events are not logged until this is resolved");
    return;
  }
  if (linesFailing.exchange(false))
    std::cerr << "soundclassifier: event log: writing to " + settings.folder + " again\n";
}

namespace {

// Everything, or false with errno set (a short write that made no error
// is told as a full disk).
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The length of the file up to and with its last line end: what is left of
// a line cut by an earlier failure (or a crash) lies after it.
off_t wholeLines(int fd, off_t size) {
  char buf[4096];
  for (off_t end = size; end > 0;) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buf));
    const long n = portable::readAt(fd, buf, static_cast<size_t>(end - from), from);
    if (n <= 0) return size;  // unreadable: leave it as it is
    for (long i = n; i > 0; --i)
      if (buf[i - 1] == '\n') return from + i;
    end = from;
  }
  return 0;
}

}  // namespace

// The line goes out in one write on a file opened for appending, so that a
// reader never sees half of it; a write that fails part-way is taken back,
// and a fragment left by anything else is cut off before the next line.
bool MEventLog::writeLine(const std::string& path, const std::string& line, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | portable::kOpenFlags, 0644);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  if (size > 0) {
    const off_t whole = wholeLines(fd, size);
    if (whole < size && portable::truncateTo(fd, whole) == 0) size = whole;
  }
  bool ok = writeAll(fd, line.data(), line.size());
  const int writeErrno = errno;
  if (!ok && portable::truncateTo(fd, size) != 0) {
    // Left for the next append to cut off.
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!ok) error = "cannot write " + path + ": " + std::strerror(writeErrno);
  return ok;
}

namespace {

// libsndfile writes the clip into memory; the file is then written in one
// piece and removed again if that fails, so no empty or partial clip stays.
struct MemoryFile {
  std::string bytes;
  sf_count_t at = 0;

  static sf_count_t length(void* self) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes.size()); }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    auto& m = *static_cast<MemoryFile*>(self);
    const sf_count_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? static_cast<sf_count_t>(m.bytes.size()) : 0;
    if (base + offset < 0) return -1;
    m.at = base + offset;
    return m.at;
  }
  static sf_count_t read(void* out, sf_count_t count, void* self) {
    auto& m = *static_cast<MemoryFile*>(self);
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, static_cast<sf_count_t>(m.bytes.size()) - m.at));
    if (n > 0) std::memcpy(out, m.bytes.data() + m.at, static_cast<size_t>(n));
    m.at += n;
    return n;
  }
  static sf_count_t write(const void* in, sf_count_t count, void* self) {
    auto& m = *static_cast<MemoryFile*>(self);
    const size_t end = static_cast<size_t>(m.at + count);
    if (end > m.bytes.size()) m.bytes.resize(end);
    std::memcpy(&m.bytes[static_cast<size_t>(m.at)], in, static_cast<size_t>(count));
    m.at += count;
    return count;
  }
  static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->at; }
};

}  // namespace

bool MEventLog::writeClip(const std::string& path, const ClassifiedRecord& r, std::string& error) {
  SF_INFO info{};
  info.samplerate = r.sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  MemoryFile memory;
  SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write, &MemoryFile::tell};
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (!f) {
    error = "cannot save the clip " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t n = static_cast<sf_count_t>(soundSampleCount(r));
  const bool encoded = sf_write_float(f, r.samples.data(), n) == n;
  const std::string why = encoded ? "" : sf_strerror(f);
  if (sf_close(f) != 0 || !encoded) {
    error = "cannot save the clip " + path + ": " + (why.empty() ? "encoding failed" : why);
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | portable::kOpenFlags, 0644);
  if (fd < 0) {
    error = "cannot save the clip " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = writeAll(fd, memory.bytes.data(), memory.bytes.size());
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    error = "cannot save the clip " + path + ": " + std::strerror(written ? errno : writeErrno);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

void MEventLog::trouble(std::atomic<bool>& failing, const std::string& message) {
  ++failures;
  if (!failing.exchange(true)) std::cerr << "soundclassifier: event log: " + message + "\n";
}

std::string MEventLog::status() const {
  if (linesFailing.load()) return "event log: cannot write (" + std::to_string(failures.load()) + " failed writes)";
  if (clipsFailing.load()) return "event log: cannot save clips (" + std::to_string(failures.load()) + " failed writes)";
  return "";
}

}  // namespace classification
