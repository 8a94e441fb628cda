/*
 * Implements the lock with `flock` on a file created when needed. The open descriptor is the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "server/file_lock.hpp"

namespace zarnik::server {

namespace {

base::Error lockError(std::string_view what, const std::string& path) {
  // Reads `errno` first, before another call can change it.
  const std::error_code code(errno, std::generic_category());
  return base::Error::fromCode(code, std::string(what) + " " + path + ": " + code.message());
}

}  // namespace

base::Result<FileLock> FileLock::take(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return lockError("cannot open", lockPath);
  }
  // Owns the descriptor from here, so a failed lock still closes it.
  FileLock lock(fd);
  // A signal may interrupt the wait; it then starts again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      return lockError("cannot lock", lockPath);
    }
  }
  return lock;
}

FileLock::~FileLock() {
  // A moved-from lock holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zarnik::server
