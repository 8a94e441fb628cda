#include "share/system_file.hpp"

namespace zarnik::share {

SystemFile::SystemFile(std::string name, Native h, StatFn stat)
    : name_(std::move(name)), file_(std::make_shared<boost::beast::file>()), stat_(stat) {
  file_->native_handle(h);
}

Error SystemFile::close() {
  if (!file_) return fs::pathError("close", name_, fs::errClosed);
  file_.reset();  // a response may still hold the file; it closes after the last user
  return {};
}

Error SystemFile::read(char* buf, std::size_t n, std::size_t& got) {
  got = 0;
  if (!file_) return fs::pathError("read", name_, fs::errClosed);
  boost::beast::error_code ec;
  got = file_->read(buf, n, ec);
  if (ec) return fs::pathError("read", name_, Error::fromCode(ec));
  return {};
}

Error SystemFile::stat(fs::FileInfo& out) {
  if (!file_) return fs::pathError("stat", name_, fs::errClosed);
  return stat_(file_->native_handle(), name_, out);
}

std::string baseName(std::string_view name) {
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace zarnik::share
