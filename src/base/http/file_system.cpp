/*
 * Provides the shared file errors, the check of path names and a file system held in memory. open
 * checks the name, looks for a file under exactly that name, and otherwise builds a folder listing
 * from the stored names that begin with it. The objects it returns keep their own read position,
 * so several can be open on the same file or folder independently. File contents are never copied
 * on opening; a MemoryFile only views them.
 */
#include "base/http/file_system.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "base/format.hpp"

namespace zarnik::base::fs {

const Error errNotExist = Error::fromCode(
    std::make_error_code(std::errc::no_such_file_or_directory), "file does not exist");
const Error errInvalid =
    Error::fromCode(std::make_error_code(std::errc::invalid_argument), "invalid argument");
const Error errClosed = Error::make(ErrorCode::fileClosed);
const Error endOfFile = Error::make(ErrorCode::endOfFile);

Error pathError(std::string_view op, std::string_view path, const Error& cause) {
  return Error::make(ErrorCode::pathOp, {op, path, cause});
}

bool validPath(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  while (true) {
    const auto slash = name.find('/');
    // Without a further slash this takes the whole rest. A trailing slash leaves an empty rest for
    // the next round, so "a/" is refused just like "a//b" and "/a".
    const std::string_view elem = name.substr(0, slash);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

namespace {

std::string baseName(std::string_view name) {
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

class MemoryFile : public File {
 public:
  MemoryFile(std::string name, std::string_view data, std::chrono::system_clock::time_point modTime)
      : name_(std::move(name)), data_(data), modTime_(modTime) {}

  Error close() override {
    if (closed_) return pathError("close", name_, errClosed);
    closed_ = true;
    return {};
  }

  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (closed_) return pathError("read", name_, errClosed);
    // got never exceeds what is left, so pos_ stays within the data and the subtraction cannot
    // wrap. At the end got is 0, which is how the reader learns of it.
    const std::size_t got = std::min(n, data_.size() - pos_);
    if (got > 0) std::memcpy(buf, data_.data() + pos_, got);
    pos_ += got;
    return got;
  }

  Result<FileInfo> stat() override {
    return FileInfo{baseName(name_), false, data_.size(), modTime_};
  }

 private:
  std::string name_;
  std::string_view data_;
  std::chrono::system_clock::time_point modTime_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

// A listing fixed when the folder was opened, with next_ marking the first entry not yet given
// out.
class MemoryDir : public DirFile {
 public:
  MemoryDir(std::string name, std::vector<DirEntry> entries,
            std::chrono::system_clock::time_point modTime)
      : name_(std::move(name)), entries_(std::move(entries)), modTime_(modTime) {}

  Error close() override { return {}; }

  Result<std::size_t> read(char*, std::size_t) override {
    return pathError("read", name_,
                     Error::fromCode(std::make_error_code(std::errc::is_a_directory)));
  }

  Result<FileInfo> stat() override { return FileInfo{baseName(name_), true, 0, modTime_}; }

  Result<std::vector<DirEntry>> readDir(int count) override {
    const std::size_t left = entries_.size() - next_;
    // Only a positive count reports the end as an error. Five entries read with count 2 come as 2,
    // 2 and 1, then endOfFile; with count 0 the same position gives an empty list.
    if (count > 0 && left == 0) return endOfFile;
    const std::size_t n = count > 0 ? std::min<std::size_t>(count, left) : left;
    std::vector<DirEntry> out(entries_.begin() + next_, entries_.begin() + next_ + n);
    next_ += n;
    return out;
  }

 private:
  std::string name_;
  std::vector<DirEntry> entries_;
  std::chrono::system_clock::time_point modTime_;
  std::size_t next_ = 0;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem(std::map<std::string, std::string_view> files,
                                   std::chrono::system_clock::time_point modTime)
    : files_(std::move(files)), modTime_(modTime) {}

Result<std::unique_ptr<File>> MemoryFileSystem::open(std::string_view name) {
  if (!validPath(name)) return pathError("open", name, errInvalid);
  const std::string key(name);
  // An exact file name wins over a folder implied by longer names.
  if (const auto it = files_.find(key); it != files_.end()) {
    return std::make_unique<MemoryFile>(key, it->second, modTime_);
  }
  // The added slash keeps "font" from matching "fonts/a.woff2". The top has an empty prefix, which
  // matches every name.
  const std::string prefix = name == "." ? std::string{} : key + "/";
  std::vector<DirEntry> entries;
  // The map is sorted, so names sharing the prefix stand together, and the first one without it
  // ends the search.
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    if (!it->first.starts_with(prefix)) break;
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const auto slash = rest.find('/');
    // A slash in the rest means the entry is a folder: below the top, "fonts/a.woff2" gives the
    // folder "fonts", while "a.txt" gives a file.
    DirEntry e{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    // Names inside one subfolder are neighbours in the map, so comparing with the last entry is
    // enough to list that subfolder once.
    if (entries.empty() || entries.back().name != e.name) entries.push_back(std::move(e));
  }
  // A folder exists only through the files in it, so no entries means no such name. The top is the
  // exception and opens even when there are no files.
  if (entries.empty() && name != ".") return pathError("open", name, errNotExist);
  return std::make_unique<MemoryDir>(key, std::move(entries), modTime_);
}

}  // namespace zarnik::base::fs
