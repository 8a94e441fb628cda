#pragma once

// Folder sharing: a loopback file server over a confined folder that hides dot-names.
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/http/file_system.hpp"

namespace zarnik::share {

// True when a slash-separated relative path names a dot-name or lies inside one; "." (the
// folder itself) is not hidden.
bool hidden(std::string_view path);

// A read-only view of `inner` in which dot-names do not exist and are not listed. Keeps no state
// of its own, so any number of requests may use it at once.
class Visible : public base::fs::FileSystem {
 public:
  explicit Visible(std::shared_ptr<base::fs::FileSystem> inner) : inner_(std::move(inner)) {}
  base::Error open(std::string_view name, std::unique_ptr<base::fs::File>& out) override;

 private:
  std::shared_ptr<base::fs::FileSystem> inner_;
};

// An opened directory whose listing leaves out dot-names; everything else passes through.
class VisibleDir : public base::fs::DirFile {
 public:
  explicit VisibleDir(std::unique_ptr<base::fs::DirFile> dir) : dir_(std::move(dir)) {}
  base::Error close() override { return dir_->close(); }
  base::Error read(char* buf, std::size_t n, std::size_t& got) override {
    return dir_->read(buf, n, got);
  }
  base::Error readDir(int count, std::vector<base::fs::DirEntry>& out) override;
  base::Error stat(base::fs::FileInfo& out) override { return dir_->stat(out); }

 private:
  std::unique_ptr<base::fs::DirFile> dir_;
};

// An existing folder, as a folder tunnel's target must be.
base::Error checkFolder(const std::string& path);

// Starts a read-only file server for `folder` on a free loopback port of the executor's
// context. Gives "127.0.0.1:<port>" and a stop function, callable from any thread, that cuts
// off every connection and closes the folder. On error nothing is left running.
base::Error serveFolder(const boost::asio::any_io_executor& ex, std::string_view folder,
                        std::string& address, std::function<void()>& stop);

}  // namespace zarnik::share
