/*
 * Implements the portable file calls twice, chosen at compile time. On POSIX each is a thin
 * wrapper of the system call. On Windows each maps onto a CRT or Win32 call and turns a Win32
 * failure into -1 with a matching errno.
 */
#include "files/portable_io.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace classification::portable {

#ifdef _WIN32
namespace {

// Any Win32 code not listed becomes EIO, so callers testing errno always see a POSIX value.
int failWithLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    default: errno = EIO; break;
  }
  return -1;
}

}  // namespace

int flushToDisk(int fd) { return _commit(fd); }

// Windows' rename refuses an existing target.
int renameOver(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0
                                                                                                   : failWithLastError();
}

int hardLink(const std::string& existing, const std::string& name) {
  // CreateHardLinkA takes the new name first, the reverse order of link().
  return CreateHardLinkA(name.c_str(), existing.c_str(), nullptr) ? 0 : failWithLastError();
}

long readAt(int fd, char* buf, size_t size, long long offset) {
  // Unlike pread, this seek-and-read leaves the descriptor's position just after the bytes read.
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, buf, static_cast<unsigned>(size));
}

int truncateTo(int fd, long long size) {
  // _chsize_s returns its error instead of setting errno, so it is copied into errno here.
  const errno_t e = _chsize_s(fd, size);
  if (e == 0) return 0;
  errno = e;
  return -1;
}

// Windows files carry no mode bits worth copying.
void copyPermissions(int, const std::string&) {}

std::string executableDir() {
  char buf[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // n equal to the buffer size means the path was cut short, so it is treated like a failure.
  if (n == 0 || n >= sizeof buf) return ".";
  std::string path(buf, n);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string hostName() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buf;
  if (!GetComputerNameA(buf, &size) || !buf[0]) return "localhost";
  return buf;
}

#else

int flushToDisk(int fd) { return ::fsync(fd); }
int renameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int hardLink(const std::string& existing, const std::string& name) { return ::link(existing.c_str(), name.c_str()); }
long readAt(int fd, char* buf, size_t size, long long offset) {
  return static_cast<long>(::pread(fd, buf, size, static_cast<off_t>(offset)));
}
int truncateTo(int fd, long long size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

void copyPermissions(int fd, const std::string& from) {
  struct stat st {};
  mode_t mode;
  if (::stat(from.c_str(), &st) == 0) {
    // Only the permission, setuid, setgid and sticky bits are kept, not the file type bits.
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is set to 0 and restored at once; e.g. mask
    // 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
}

std::string hostName() {
  char buf[256] = {};
  // One byte is held back so the name stays terminated even if gethostname fills the buffer
  // without a terminator.
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
  return buf;
}

#endif

}  // namespace classification::portable
