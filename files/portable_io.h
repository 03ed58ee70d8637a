// The few POSIX file calls the writers rely on, with their Windows
// counterparts: binary mode (no line-end translation), flushing to disk, a
// rename that replaces its target, and Windows' errors told through errno.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace classification::portable {

// Flags every descriptor the writers open gets: not inherited by children,
// and on Windows bytes as they are (a clip is no text).
#ifdef _WIN32
constexpr int kOpenFlags = O_BINARY | O_NOINHERIT;
#else
constexpr int kOpenFlags = O_CLOEXEC;
#endif

// 0 or -1 with errno set, as the POSIX calls.
int flushToDisk(int fd);
int renameOver(const std::string& from, const std::string& to);
int hardLink(const std::string& existing, const std::string& name);
long readAt(int fd, char* buf, size_t size, long long offset);
int truncateTo(int fd, long long size);
// The new file's permissions: the target's, or the usual ones for a new file.
void copyPermissions(int fd, const std::string& from);
std::string hostName();
#ifdef _WIN32
// The folder of the running program: where the unpacked zip keeps the
// shipped recordings.
std::string executableDir();
#endif

}  // namespace classification::portable
