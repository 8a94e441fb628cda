/*
 * Presents an opened system handle as an fs::File. Reads and stat go through one shared Beast
 * file, and a null file_ marks this object as closed.
 */
#include "share/system_file.hpp"

namespace zarnik::share {

SystemFile::SystemFile(std::string name, Native h, StatFn stat)
    : name_(std::move(name)), file_(std::make_shared<boost::beast::file>()), stat_(stat) {
  // From here Beast's file owns h and closes it when its last holder lets go.
  file_->native_handle(h);
}

Error SystemFile::close() {
  if (!file_) return fs::pathError("close", name_, fs::errClosed);
  file_.reset();  // a response may still hold the file; it closes after the last user
  return {};
}

base::Result<std::size_t> SystemFile::read(char* buf, std::size_t n) {
  if (!file_) return fs::pathError("read", name_, fs::errClosed);
  boost::beast::error_code ec;
  // At the end of the file Beast gives zero bytes without an error, so the result is 0.
  const std::size_t got = file_->read(buf, n, ec);
  if (ec) return fs::pathError("read", name_, Error::fromCode(ec));
  return got;
}

base::Result<fs::FileInfo> SystemFile::stat() {
  if (!file_) return fs::pathError("stat", name_, fs::errClosed);
  return stat_(file_->native_handle(), name_);
}

std::string baseName(std::string_view name) {
  // "a/b.txt" gives "b.txt"; a name without a slash is returned whole.
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace zarnik::share
