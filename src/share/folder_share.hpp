#pragma once

// Folder sharing: a loopback file server over a confined folder that hides dot-names.
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/file_system.hpp"
#include "base/result.hpp"

namespace zarnik::share {

// True when a slash-separated relative path names a dot-name or lies inside one; "." (the
// folder itself) is not hidden.
bool hidden(std::string_view path);

// A read-only view of `inner` in which dot-names do not exist and are not listed. Keeps no state
// of its own, so any number of requests may use it at once.
class Visible : public base::fs::FileSystem {
 public:
  explicit Visible(std::shared_ptr<base::fs::FileSystem> inner) : inner_(std::move(inner)) {}
  base::Result<std::unique_ptr<base::fs::File>> open(std::string_view name) override;

 private:
  std::shared_ptr<base::fs::FileSystem> inner_;
};

// An opened directory whose listing leaves out dot-names; everything else passes through.
class VisibleDir : public base::fs::DirFile {
 public:
  explicit VisibleDir(std::unique_ptr<base::fs::DirFile> dir) : dir_(std::move(dir)) {}
  base::Error close() override { return dir_->close(); }
  base::Result<std::size_t> read(char* buf, std::size_t n) override { return dir_->read(buf, n); }
  base::Result<std::vector<base::fs::DirEntry>> readDir(int count) override;
  base::Result<base::fs::FileInfo> stat() override { return dir_->stat(); }

 private:
  std::unique_ptr<base::fs::DirFile> dir_;
};

// An existing folder, as a folder tunnel's target must be.
base::Error checkFolder(const std::string& path);

// A running folder server: its address, "127.0.0.1:<port>", and a stop function, callable from
// any thread, that cuts off every connection and closes the folder.
struct ServedFolder {
  std::string address;
  std::function<void()> stop;
};

// Starts a read-only file server for `folder` on a free loopback port of the executor's
// context. On error nothing is left running.
base::Result<ServedFolder> serveFolder(const boost::asio::any_io_executor& ex,
                                       std::string_view folder);

}  // namespace zarnik::share
