#pragma once

// A small read-only file-system interface: the static-file handler serves anything that
// implements it (a confined folder, files built into the program, a filtering view).
#include <boost/beast/core/file.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zarnik::base::fs {

struct FileInfo {
  std::string name;  // the last element of the opened path; "." for the top
  bool dir = false;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modTime{};  // the epoch when unknown
};

struct DirEntry {
  std::string name;
  bool dir = false;  // a symbolic link counts as not a directory, whatever it points at
};

// Causes that callers recognise with `is`; errNotExist also carries ENOENT for isNotFound.
extern const Error errNotExist;
extern const Error errInvalid;
extern const Error errClosed;
extern const Error endOfFile;

// "op path: cause", keeping the cause reachable.
Error pathError(std::string_view op, std::string_view path, const Error& cause);

class File {
 public:
  virtual ~File() = default;
  virtual Error close() = 0;
  // Reads from the current position: how many bytes it read, 0 at the end.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
  virtual Result<FileInfo> stat() = 0;
  // The system's open file behind this one, shared so that a response can send a part of it
  // without loading it; empty for files that live in memory and for directories.
  virtual std::shared_ptr<boost::beast::file> osFile() { return nullptr; }
};

// A file that can list its entries.
class DirFile : public File {
 public:
  // With count > 0: at most count entries, and endOfFile with none once all were given.
  // Otherwise: every remaining entry and no error. Entries come in the directory's own order.
  virtual Result<std::vector<DirEntry>> readDir(int count) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // `name` is slash-separated and relative to the top, which is "."; see validPath.
  virtual Result<std::unique_ptr<File>> open(std::string_view name) = 0;
  // Whether opening, listing or reading may wait on a disk, and so must stay off the network
  // thread.
  virtual bool mayBlock() const { return true; }
};

// A name every implementation accepts: "." or non-empty elements separated by single slashes,
// none of them "." or "..", without a leading or trailing slash, and free of backslashes and
// NUL bytes (a backslash separates elements on Windows, so it is refused everywhere).
bool validPath(std::string_view name);

// Files held in memory, such as those built into the program. Folders are implied by the
// names ("fonts/a.woff2" makes a folder "fonts"). The bytes must outlive the file system.
class MemoryFileSystem : public FileSystem {
 public:
  explicit MemoryFileSystem(std::map<std::string, std::string_view> files,
                            std::chrono::system_clock::time_point modTime = {});
  Result<std::unique_ptr<File>> open(std::string_view name) override;
  bool mayBlock() const override { return false; }

 private:
  std::map<std::string, std::string_view> files_;
  std::chrono::system_clock::time_point modTime_;
};

}  // namespace zarnik::base::fs
