#pragma once

#include <boost/beast/core/file.hpp>
#include <memory>
#include <string>

#include "base/http/file_system.hpp"

namespace zarnik::share {

using base::Error;
namespace fs = base::fs;

// A regular file that a folder root opened, read through Beast's file, which a response may
// share to send a part of it; the system's own stat fills in what it knows.
class SystemFile : public fs::File {
 public:
  using Native = boost::beast::file::native_handle_type;
  using StatFn = base::Result<fs::FileInfo> (*)(Native h, std::string_view name);

  // Takes ownership of `h`.
  SystemFile(std::string name, Native h, StatFn stat);

  Error close() override;
  base::Result<std::size_t> read(char* buf, std::size_t n) override;
  base::Result<fs::FileInfo> stat() override;
  std::shared_ptr<boost::beast::file> osFile() override { return file_; }

 private:
  std::string name_;
  std::shared_ptr<boost::beast::file> file_;
  StatFn stat_;
};

// The last element of a slash-separated name.
std::string baseName(std::string_view name);

}  // namespace zarnik::share
