#pragma once

#include <string>

#include "base/result.hpp"

namespace zarnik::server {

// The right to change a file, held against other processes that ask for the same lock file
// until this object ends. Waits while another process holds it.
class FileLock {
 public:
  static base::Result<FileLock> take(const std::string& lockPath);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zarnik::server
