#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "share/folder_root.hpp"
#include "base/format.hpp"
#include "share/system_file.hpp"

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace zarnik::share {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one walk

std::error_code errnoCode(int err) {
  return {err, std::generic_category()};
}

Error osError(int err) {
  if (err == EXDEV) return Error::fromCode(errnoCode(err), "path escapes from parent");
  return Error::fromCode(errnoCode(err));
}

std::chrono::system_clock::time_point modTimeOf(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

base::Result<fs::FileInfo> statFile(int fd, std::string_view name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fs::pathError("stat", name, osError(errno));
  return fs::FileInfo{baseName(name), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                      modTimeOf(st)};
}

class PosixDir : public fs::DirFile {
 public:
  PosixDir(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  ~PosixDir() override { release(); }
  PosixDir(const PosixDir&) = delete;
  PosixDir& operator=(const PosixDir&) = delete;

  Error close() override {
    if (fd_ < 0) return fs::pathError("close", name_, fs::errClosed);
    release();
    return {};
  }

  base::Result<std::size_t> read(char*, std::size_t) override {
    return fs::pathError("read", name_, osError(EISDIR));
  }

  base::Result<fs::FileInfo> stat() override {
    if (fd_ < 0) return fs::pathError("stat", name_, fs::errClosed);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fs::pathError("stat", name_, osError(errno));
    return fs::FileInfo{baseName(name_), true, 0, modTimeOf(st)};
  }

  base::Result<std::vector<fs::DirEntry>> readDir(int count) override {
    if (fd_ < 0) return fs::pathError("readdir", name_, fs::errClosed);
    if (dir_ == nullptr) {
      // The stream takes its own descriptor so that fd_ stays ours to close.
      const int d = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (d < 0) return fs::pathError("readdir", name_, osError(errno));
      dir_ = ::fdopendir(d);
      if (dir_ == nullptr) {
        const int err = errno;
        ::close(d);
        return fs::pathError("readdir", name_, osError(err));
      }
    }
    std::vector<fs::DirEntry> out;
    while (count <= 0 || out.size() < static_cast<std::size_t>(count)) {
      errno = 0;
      const dirent* e = ::readdir(dir_);
      if (e == nullptr) {
        if (errno != 0) return fs::pathError("readdir", name_, osError(errno));
        break;
      }
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = ::fstatat(::dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode);
      }
      out.push_back(fs::DirEntry{std::string(n), isDir});
    }
    if (count > 0 && out.empty()) return fs::endOfFile;
    return out;
  }

 private:
  void release() {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string name_;
  int fd_;
  DIR* dir_ = nullptr;
};

// Splits `path` at "/" and puts its elements in front of the pending ones (the next element
// to walk is the last of `pending`).
void pushFront(std::vector<std::string>& pending, std::string_view path) {
  std::vector<std::string> elems;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    elems.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  pending.insert(pending.end(), elems.rbegin(), elems.rend());
}

// Walks a name one element at a time from a root without ever letting the kernel follow a
// link: a link's target is read and walked in turn, ".." goes back along the directories this
// walk went through and never above the root, and an absolute target is refused. Results are
// descriptors or negated errnos.
class Walk {
 public:
  Walk(int root, int flags) : root_(root), flags_(flags) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (const int fd : held_) ::close(fd);
  }

  int open(std::string_view name) {
    if (name != ".") pushFront(pending_, name);
    while (!pending_.empty()) {
      std::string elem = std::move(pending_.back());
      pending_.pop_back();
      if (elem.empty() || elem == ".") continue;
      const std::optional<int> result = elem == ".." ? up() : step(elem);
      if (result) return *result;
    }
    // The walk ended on a directory (the root, or after "." or ".." from a link).
    const int fd = ::openat(at(), ".", flags_ | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }

 private:
  int at() const { return held_.empty() ? root_ : held_.back(); }

  std::optional<int> up() {
    if (held_.empty()) return -EXDEV;
    ::close(held_.back());
    held_.pop_back();
    return std::nullopt;
  }

  // How to open the next element: as a directory to walk through, or as the end of the walk.
  struct Opening {
    int flags;
    bool last;
  };
  Opening opening() const {
    bool last = true;
    bool mustBeDir = false;
    for (const auto& rest : pending_) {
      if (rest.empty() || rest == ".") {
        mustBeDir = true;
      } else {
        last = false;
      }
    }
    const int open = last ? flags_ | (mustBeDir ? O_DIRECTORY : 0) : O_RDONLY | O_DIRECTORY;
    return {open | O_NOFOLLOW | O_CLOEXEC, last};
  }

  // Opens one element; a result ends the walk.
  std::optional<int> step(const std::string& elem) {
    const Opening o = opening();
    const int f = ::openat(at(), elem.c_str(), o.flags);
    if (f >= 0 && o.last) return f;
    if (f >= 0) {
      held_.push_back(f);
      return std::nullopt;
    }
    const int err = errno;
    // O_NOFOLLOW reports a link as ELOOP (EMLINK on some systems, ENOTDIR with O_DIRECTORY).
    if (err != ELOOP && err != EMLINK && err != ENOTDIR) return -err;
    return follow(elem, err);
  }

  std::optional<int> follow(const std::string& elem, int openErr) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(at(), elem.c_str(), target, sizeof target);
    if (n < 0) return -openErr;  // not a link after all
    if (static_cast<std::size_t>(n) == sizeof target) return -ENAMETOOLONG;
    if (++links_ > kMaxLinks) return -ELOOP;
    if (n == 0) return -ENOENT;
    if (target[0] == '/') return -EXDEV;
    pushFront(pending_, std::string_view(target, static_cast<std::size_t>(n)));
    return std::nullopt;
  }

  const int root_;
  const int flags_;
  std::vector<std::string> pending_;  // the next element to walk is the last
  std::vector<int> held_;             // the directories walked through; the walk stands in the last
  int links_ = 0;
};

int walkOpen(int root, std::string_view name, int flags) {
  return Walk(root, flags).open(name);
}

#ifdef __linux__
int beneathOpen(int root, const char* name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: the kernel saw a rename that might have let ".." escape; trying again is safe.
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN || attempt == 16) return -errno;
  }
}

// Kernels before 5.6 lack openat2, and some sandboxes refuse it.
bool kernelConfines(int root) {
  const int fd = beneathOpen(root, ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
#else
int beneathOpen(int, const char*, int) {
  return -ENOSYS;
}
bool kernelConfines(int) {
  return false;
}
#endif

}  // namespace

struct FolderRoot::Impl {
  std::mutex mu;  // keeps the descriptor from closing (and its number being reused) mid-walk
  int fd = -1;
  bool kernel = false;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

FolderRoot::FolderRoot(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderRoot::~FolderRoot() = default;

base::Result<std::shared_ptr<FolderRoot>> FolderRoot::openRoot(std::string_view path, Walk walk) {
  if (path.find('\0') != std::string_view::npos) return fs::pathError("open", path, fs::errInvalid);
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fs::pathError("open", path, osError(errno));
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->kernel = walk == Walk::automatic && kernelConfines(fd);
  return std::shared_ptr<FolderRoot>(new FolderRoot(std::move(impl)));
}

base::Result<std::unique_ptr<fs::File>> FolderRoot::open(std::string_view name) {
  if (!fs::validPath(name)) return fs::pathError("open", name, fs::errInvalid);
  const std::string n(name);
  // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below anyway.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK;
  int fd = -1;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->fd < 0) return fs::pathError("open", name, fs::errClosed);
    fd = impl_->kernel ? beneathOpen(impl_->fd, n.c_str(), kFlags) : walkOpen(impl_->fd, n, kFlags);
  }
  if (fd < 0) return fs::pathError("open", name, osError(-fd));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fs::pathError("open", name, osError(err));
  }
  if (S_ISDIR(st.st_mode)) return std::make_unique<PosixDir>(n, fd);
  if (S_ISREG(st.st_mode)) return std::make_unique<SystemFile>(n, fd, statFile);
  ::close(fd);
  return fs::pathError("open", name, Error::fromCode(errnoCode(EACCES), "not a regular file"));
}

Error FolderRoot::close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
  return {};
}

}  // namespace zarnik::share
