#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <set>

#include "base/accept.hpp"
#include "base/format.hpp"
#include "base/http.hpp"
#include "base/io_thread.hpp"

namespace zarnik::base::http {

namespace beast = boost::beast;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

namespace {

void splitTarget(Request& req) {
  const std::string_view target = req.msg.target();
  auto parsed = boost::urls::parse_origin_form(target);
  if (parsed) {
    req.path = std::string(parsed->path());
    req.query = std::string(parsed->encoded_query());
  } else {
    req.path = std::string(target.substr(0, target.find('?')));
  }
}

std::uint64_t bodySize(const Response& res) {
  if (const auto* s = std::get_if<std::string>(&res.body)) return s->size();
  return std::get<FileSlice>(res.body).length;
}

// The status line and header fields, as they go on the wire.
std::string headText(const bh::response<bh::empty_body>& head) {
  std::string out = head.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out.append(std::to_string(head.result_int())).append(" ").append(head.reason()).append("\r\n");
  for (const auto& f : head) {
    out.append(f.name_string()).append(": ").append(f.value()).append("\r\n");
  }
  out.append("\r\n");
  return out;
}

// Writes the head and the body together, leaving the body out for HEAD; the length is always
// declared where a body may follow.
asio::awaitable<beast::error_code> writeResponse(beast::tcp_stream& stream, Response& res,
                                                 bool headOnly, bool keepAlive, unsigned version) {
  bh::response<bh::empty_body> head{res.status, version};
  for (const auto& f : res.headers) head.insert(f.name_string(), f.value());
  const unsigned code = static_cast<unsigned>(res.status);
  if (code >= 200 && code != 204 && code != 304) head.content_length(bodySize(res));
  head.keep_alive(keepAlive);
  const std::string text = headText(head);
  const auto* body = std::get_if<std::string>(&res.body);
  const std::array<asio::const_buffer, 2> bufs{
      asio::buffer(text), body && !headOnly ? asio::buffer(*body) : asio::const_buffer()};
  auto [ec, n] = co_await asio::async_write(stream, bufs, tuple);
  if (ec || headOnly || body) co_return ec;
  FileSlice& f = std::get<FileSlice>(res.body);
  f.file->seek(f.offset, ec);
  std::vector<char> buf(std::min<std::uint64_t>(f.length, 256 * 1024));
  for (std::uint64_t left = f.length; left > 0 && !ec;) {
    const std::size_t got = f.file->read(buf.data(), std::min<std::uint64_t>(left, buf.size()), ec);
    if (ec) break;
    if (got == 0) {
      ec = asio::error::eof;
      break;
    }
    left -= got;
    std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(buf.data(), got), tuple);
  }
  co_return ec;
}

class ServerImpl : public Server, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(tcp::acceptor listener, Handler handler, ServerOptions opts)
      : listener_(std::move(listener)),
        handler_(std::move(handler)),
        opts_(opts),
        local_(listener_.local_endpoint()) {}

  void run() { spawn(listener_.get_executor(), acceptLoop(shared_from_this())); }

  void stop() override {
    asio::post(listener_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->stopped_ = true;
      self->listener_.close(ignored);
      for (auto* s : self->connections_) s->socket().close(ignored);
    });
  }

  tcp::endpoint local() const override { return local_; }

 private:
  static asio::awaitable<void> acceptLoop(std::shared_ptr<ServerImpl> self) {
    while (!self->stopped_) {
      auto [ec, socket] = co_await acceptNext(self->listener_);
      if (ec || self->stopped_) co_return;
      socket.set_option(tcp::no_delay(true), ec);
      spawn(self->listener_.get_executor(), serveConnection(self, std::move(socket)));
    }
  }

  static asio::awaitable<void> serveConnection(std::shared_ptr<ServerImpl> self, tcp::socket s) {
    beast::tcp_stream stream(std::move(s));
    self->connections_.insert(&stream);
    beast::flat_buffer buffer;
    while (!self->stopped_) {
      bh::request_parser<bh::string_body> parser;
      parser.body_limit(self->opts_.bodyLimit);
      stream.expires_after(self->opts_.headerTimeout);
      auto [ec, n] = co_await bh::async_read_header(stream, buffer, parser, tuple);
      if (ec) break;
      stream.expires_never();
      std::tie(ec, n) = co_await bh::async_read(stream, buffer, parser, tuple);
      if (ec) break;
      Request req{parser.release(), {}, {}, {}};
      splitTarget(req);
      const bool keepAlive = req.msg.keep_alive();
      const bool headOnly = req.msg.method() == bh::verb::head;
      Response res = co_await self->handler_(req);
      ec = co_await writeResponse(stream, res, headOnly, keepAlive, req.msg.version());
      if (ec || !keepAlive) break;
    }
    self->connections_.erase(&stream);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  tcp::acceptor listener_;
  Handler handler_;
  ServerOptions opts_;
  tcp::endpoint local_;
  bool stopped_ = false;
  std::set<beast::tcp_stream*> connections_;
};

}  // namespace

std::shared_ptr<Server> Server::start(tcp::acceptor listener, Handler handler, ServerOptions opts) {
  auto s = std::make_shared<ServerImpl>(std::move(listener), std::move(handler), opts);
  s->run();
  return s;
}

Error listen(const asio::any_io_executor& ex, std::string_view address, tcp::acceptor& out) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return errorf("bad listen address %q", address);
  beast::error_code ec;
  const auto host = asio::ip::make_address(std::string(address.substr(0, colon)), ec);
  if (ec) return Error::fromCode(ec);
  const std::string_view portText = address.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, perr] = std::from_chars(portText.begin(), portText.end(), port);
  if (perr != std::errc{} || end != portText.end()) return errorf("bad listen address %q", address);
  tcp::acceptor a(ex);
  const tcp::endpoint ep(host, port);
  if (a.open(ep.protocol(), ec); ec) return Error::fromCode(ec);
  if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) return Error::fromCode(ec);
  if (a.bind(ep, ec); ec) {
    return Error::fromCode(ec, format("listen tcp %s: %s", {address, ec.message()}));
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return Error::fromCode(ec);
  out = std::move(a);
  return {};
}

}  // namespace zarnik::base::http
