/*
 * Replaces files only with complete, flushed copies. Content is written to a temporary file that
 * mkstemp creates beside the target, then flushed, closed and renamed over the target. For several
 * files, every temporary is written first, each existing target gets a spare hard-linked name, and
 * the renames run in order. A failed rename moves the already renamed targets back from those
 * names. Every failing path removes the temporaries it made and leaves a message in error.
 */
#include "files/atomic_file.h"
#include "files/portable_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <vector>

namespace classification {

namespace {

std::string describe(const std::string& what, const std::string& path) {
  // Reads errno, so callers build the message before close or unlink can overwrite it.
  return what + " " + path + ": " + std::strerror(errno);
}

// A new, empty temporary file beside path, with the target's permissions
// (or the usual ones for a new file). Returns its descriptor or -1.
int makeTemporary(const std::string& path, std::string& tempPath, std::string& error) {
#ifdef _WIN32
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.find_last_of('/');
#endif
  // For "data/model.bin", dir is "data/" and the pattern becomes "data/.model.bin.XXXXXX". With no
  // slash, dir is "" and the temporary goes in the current directory, so the final rename never
  // leaves the target's folder.
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<char> pattern(dir.begin(), dir.end());
  const std::string tail = "." + name + ".XXXXXX";
  pattern.insert(pattern.end(), tail.begin(), tail.end());
  // mkstemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
  // than the string's own data.
  pattern.push_back('\0');
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = describe("cannot create a temporary file in", dir.empty() ? "." : dir);
    return -1;
  }
  tempPath = pattern.data();
  portable::copyPermissions(fd, path);
  return fd;
}

bool syncAndClose(int fd, const std::string& tempPath, std::string& error) {
  if (portable::flushToDisk(fd) != 0) {
    error = describe("cannot flush", tempPath);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = describe("cannot close", tempPath);
    return false;
  }
  return true;
}

bool commit(const std::string& tempPath, const std::string& path, std::string& error) {
  if (portable::renameOver(tempPath, path) != 0) {
    error = describe("cannot rename the temporary file to", path);
    return false;
  }
  return true;
}

// The content in a complete, flushed temporary file beside path.
bool writeTemporary(const std::string& path, const std::string& content, std::string& tempPath, std::string& error) {
  const int fd = makeTemporary(path, tempPath, error);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    // Each write is capped at 1 GiB so the count fits the unsigned argument; 3 GiB of content
    // takes three writes.
    const auto n = ::write(fd, content.data() + done, static_cast<unsigned>(std::min<size_t>(content.size() - done, 1u << 30)));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin without making progress.
    if (n <= 0) {
      error = describe("cannot write", tempPath);
      ::close(fd);
      ::unlink(tempPath.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (!syncAndClose(fd, tempPath, error)) {
    ::unlink(tempPath.c_str());
    return false;
  }
  return true;
}

// A second name for an existing target, so that it can be put back after a
// later rename failed; "" when there is no target (or no hard links).
std::string keepOld(const std::string& path) {
  struct stat st {};
  // A missing target yields "", which the caller later reads as "remove the target on rollback".
  if (::stat(path.c_str(), &st) != 0) return "";
  std::string keep, ignored;
  // A temporary is created and removed only to obtain an unused name for the hard link.
  const int fd = makeTemporary(path, keep, ignored);
  if (fd < 0) return "";
  ::close(fd);
  ::unlink(keep.c_str());
  return portable::hardLink(path, keep) == 0 ? keep : "";
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error) {
  std::string tempPath;
  if (!writeTemporary(path, content, tempPath, error)) return false;
  if (!commit(tempPath, path, error)) {
    ::unlink(tempPath.c_str());
    return false;
  }
  return true;
}

bool writeFilesAtomically(const std::vector<std::pair<std::string, std::string>>& files, std::string& error) {
  auto untouched = [&]() {
    std::string names;
    for (size_t i = 0; i < files.size(); ++i)
      names += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i].first;
    error += " (" + names + (files.size() == 1 ? " left as it was)" : " left as they were)");
  };
  std::vector<std::string> temps;
  for (const auto& [path, content] : files) {
    std::string tempPath;
    if (!writeTemporary(path, content, tempPath, error)) {
      for (const std::string& t : temps) ::unlink(t.c_str());
      untouched();
      return false;
    }
    temps.push_back(tempPath);
  }
  std::vector<std::string> kept;
  // Spare names are made only after every temporary is complete, so an early write failure touches
  // no target.
  for (const auto& file : files) kept.push_back(keepOld(file.first));
  size_t renamed = 0;
  for (; renamed < files.size(); ++renamed)
    if (!commit(temps[renamed], files[renamed].first, error)) break;
  const bool ok = renamed == files.size();
  // On rollback, targets already renamed return to their old content or are removed, and unrenamed
  // temporaries, including the one that failed, are deleted. Spare names are removed in every
  // case.
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ok && i < renamed) {
      if (!kept[i].empty()) portable::renameOver(kept[i], files[i].first);
      else ::unlink(files[i].first.c_str());
    }
    if (!ok && i >= renamed) ::unlink(temps[i].c_str());
    if (!kept[i].empty()) ::unlink(kept[i].c_str());
  }
  if (!ok) untouched();
  return ok;
}


bool replaceFileAtomically(const std::string& path,
                           const std::function<bool(const std::string&, std::string&)>& writer,
                           std::string& error) {
  std::string tempPath;
  const int created = makeTemporary(path, tempPath, error);
  if (created < 0) return false;
  ::close(created);
  bool ok = writer(tempPath, error);
  if (ok) {
#ifdef _WIN32
    const int fd = ::open(tempPath.c_str(), O_RDWR | portable::kOpenFlags);  // flushed only when open for writing
#else
    const int fd = ::open(tempPath.c_str(), O_RDONLY | portable::kOpenFlags);
#endif
    // The file is reopened only to flush it. An open failure sets error through the comma
    // expression and yields false.
    ok = fd >= 0 ? syncAndClose(fd, tempPath, error) : (error = describe("cannot open", tempPath), false);
  }
  if (!ok || !commit(tempPath, path, error)) {
    ::unlink(tempPath.c_str());
    return false;
  }
  return true;
}

#ifdef SIGXFSZ
// With SIGXFSZ ignored, a write past the size limit fails with EFBIG, which writeTemporary reports
// as a failed write.
void reportOversizedWrites() { std::signal(SIGXFSZ, SIG_IGN); }
#else
void reportOversizedWrites() {}  // no such signal: writes past a limit fail anyway
#endif

}  // namespace classification
