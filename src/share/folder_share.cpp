/*
 * Runs a folder's HTTP server on loopback. serveFolder checks the path, opens the root, listens,
 * and starts a server whose requests pass the gate in admitted, then the file server, then
 * Visible, which turns dot-names away before the root is asked. Opened directories come back
 * inside VisibleDir, so listings leave out the same names. Visible and the stop function share
 * ownership of the root.
 */
#include "share/folder_share.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "share/folder_root.hpp"
#include "base/http/http.hpp"
#include "base/http/loopback_gate.hpp"
#include "base/http/static_files.hpp"

namespace zarnik::share {

namespace fs = base::fs;
namespace http = base::http;

bool hidden(std::string_view path) {
  while (true) {
    const auto slash = path.find('/');
    const std::string_view elem = path.substr(0, slash);
    // An empty element and "." pass, but ".." counts as hidden. For "a/.git/x", "a" passes and
    // ".git" ends the loop with true.
    if (!elem.empty() && elem.front() == '.' && elem != ".") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

base::Result<std::unique_ptr<fs::File>> Visible::open(std::string_view name) {
  if (hidden(name)) return fs::pathError("open", name, fs::errNotExist);
  auto f = inner_->open(name);
  if (!f) return f.error();
  if (auto* dir = dynamic_cast<fs::DirFile*>(f->get())) {
    // dir points at the object f owns, so f must give it up first or it would be deleted twice.
    f->release();
    return std::make_unique<VisibleDir>(std::unique_ptr<fs::DirFile>(dir));
  }
  return std::move(*f);
}

base::Result<std::vector<fs::DirEntry>> VisibleDir::readDir(int count) {
  auto entries = dir_->readDir(count);
  if (entries) std::erase_if(*entries, [](const fs::DirEntry& e) { return hidden(e.name); });
  return entries;
}

namespace {

// Only the tunnel reaches the share: its forwarder and replays dial from this process, while
// another program, or a page whose name resolves to 127.0.0.1, would read it past its login.
http::Handler admitted(std::shared_ptr<base::LoopbackGate> gate, http::Handler files) {
  // A coroutine lambda reads its captures through the closure, so the stored handler must outlive
  // each call.
  return [gate = std::move(gate),
          files = std::move(files)](http::Request& req) -> boost::asio::awaitable<http::Response> {
    // Checked before files sees the request: a refused peer gets the same 403 whatever path it
    // names.
    if (!gate->admits(req.peer)) {
      co_return http::textResponse(http::bh::status::forbidden, "403 Forbidden");
    }
    co_return co_await files(req);
  };
}

}  // namespace

base::Error checkFolder(const std::string& path) {
  // System calls that take C strings stop at a NUL, so isDir could otherwise approve a shorter
  // path than the one given.
  if (path.find('\0') != std::string::npos || !base::isDir(path)) {
    return base::Error::make(base::ErrorCode::folderNotFound, {path});
  }
  return {};
}

base::Result<ServedFolder> serveFolder(const boost::asio::any_io_executor& ex,
                                       std::string_view folder) {
  if (auto err = checkFolder(std::string(folder))) return err;
  const auto root = share::FolderRoot::openRoot(folder);
  if (!root) return root.error();
  auto listener = http::listen(ex, "127.0.0.1:0");
  if (!listener) {
    (*root)->close();
    return listener.error();
  }
  // The endpoint has to be read here, before the listener is moved into the server.
  auto gate = std::make_shared<base::LoopbackGate>(listener->local_endpoint());
  auto server = http::Server::start(
      std::move(*listener), admitted(gate, http::fileServer(std::make_shared<Visible>(*root))));
  return ServedFolder{"127.0.0.1:" + std::to_string(server->local().port()),
                      [server, root = *root] {
                        // Requests are stopped before the root they open files through is closed.
                        server->stop();
                        root->close();
                      }};
}

}  // namespace zarnik::share
