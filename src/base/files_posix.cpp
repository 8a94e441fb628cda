/*
 * Implements the file helpers on POSIX calls, with errno turned into an Error that names the
 * operation, the path and the system's reason. Functions that need an open file hold it in an Fd,
 * so early returns close it. replaceFile is the one with a strict order: write, sync, close, then
 * rename.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.hpp"
#include "base/format.hpp"

namespace zarnik::base {

namespace {

// The default for err is read at the call, so call this right after the failing function, before
// anything else can change errno.
Error osError(std::string_view op, const std::string& path, int err = errno) {
  const std::error_code code(err, std::generic_category());
  return Error::fromCode(code, format("%s %s: %s", {op, path, code.message()}));
}

// Closes the descriptor on every path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path);
    }
    // One write may take fewer bytes than asked, so the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return Error::make(ErrorCode::notDefined, {"$HOME"});
}

Result<std::string> readFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return osError("open", path);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Error replaceFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  {
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (f.fd < 0) return osError("open", tmp);
    // The mode given to open counts only for a new file, so a leftover .tmp with wider permissions
    // is narrowed here before any bytes go in.
    if (::fchmod(f.fd, 0600) != 0) return osError("chmod", tmp);
    if (Error err = writeAll(f.fd, bytes, tmp)) return err;
    // Without this sync the rename could reach the disk before the contents, and a crash would
    // leave an empty or partial file under the final name.
    if (::fsync(f.fd) != 0) return osError("sync", tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return osError("rename", tmp);
  return {};
}

Error makeDirs(const std::string& path, unsigned mode) {
  // Tries each prefix that ends at a slash or at the end: "/a/b" makes "/a", then "/a/b". Starting
  // at 1 skips the root's own slash.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), mode) == 0 || errno == EEXIST) continue;
    return osError("mkdir", part);
  }
  // EEXIST is also what mkdir gives for a plain file, so the result is checked. No call has set a
  // fitting errno here, hence the explicit ENOTDIR.
  if (!isDir(path)) return osError("mkdir", path, ENOTDIR);
  return {};
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return osError("remove", path);
  return {};
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isAbsolutePath(std::string_view path) {
  return path.starts_with('/');
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace zarnik::base
