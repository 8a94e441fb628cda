/*
 * Accepts connections and answers the HTTP requests on each one in turn. listen turns an address
 * into a bound acceptor, Server::start wraps that in a ServerImpl and launches the accept loop,
 * and each accepted socket gets its own coroutine, which reads a request, calls the handler and
 * passes the response to writeResponse. These coroutines share the stop flag and the set of open
 * streams without a lock, so the listener's executor must run one of them at a time.
 */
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
#include "base/http_write.hpp"
#include "base/io_thread.hpp"

namespace zarnik::base::http {

namespace beast = boost::beast;
// Awaited calls hand back their error code in a tuple instead of throwing it.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// The path is percent-decoded while the query stays encoded: "/a%20b?x=1" gives "/a b" and "x=1".
// A target that is not in origin form, such as "*", is kept raw up to any '?', with an empty
// query.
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

class ServerImpl : public Server, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(tcp::acceptor listener, Handler handler, ServerOptions opts)
      : listener_(std::move(listener)),
        handler_(std::move(handler)),
        opts_(opts),
        local_(listener_.local_endpoint()) {}

  void run() { spawn(listener_.get_executor(), acceptLoop(shared_from_this())); }

  void stop() override {
    // Posted, so that the flag, the listener and the set are touched only on the executor; stop
    // returns before anything is closed. Closing a socket fails its pending operation, and that
    // connection's loop then ends by itself.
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
      // A socket accepted while stop was running is dropped here, and any accept error ends the
      // loop for good.
      if (ec || self->stopped_) co_return;
      socket.set_option(tcp::no_delay(true), ec);
      spawn(self->listener_.get_executor(), serveConnection(self, std::move(socket)));
    }
  }

  static asio::awaitable<void> serveConnection(std::shared_ptr<ServerImpl> self, tcp::socket s) {
    beast::tcp_stream stream(std::move(s));
    self->connections_.insert(&stream);
    // Outlives a single request because a read may already take in the first bytes of the next
    // one.
    beast::flat_buffer buffer;
    while (!self->stopped_) {
      // A parser holds one message only, so each round needs a new one.
      bh::request_parser<bh::string_body> parser;
      parser.body_limit(self->opts_.bodyLimit);
      // On a kept-alive connection this limit also covers the idle wait for the next request.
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
  // Read at construction from the bound listener, so a requested port 0 shows as the port the
  // system chose, and it stays readable after the listener is closed.
  tcp::endpoint local_;
  bool stopped_ = false;
  std::set<beast::tcp_stream*> connections_;
};

}  // namespace

std::shared_ptr<Server> Server::start(tcp::acceptor listener, Handler handler, ServerOptions opts) {
  auto s = std::make_shared<ServerImpl>(std::move(listener), std::move(handler), opts);
  // Launched here and not in the constructor, since shared_from_this needs a shared_ptr that
  // already owns the object.
  s->run();
  return s;
}

Error listen(const asio::any_io_executor& ex, std::string_view address, tcp::acceptor& out) {
  // The last colon splits host from port, so "::1:80" gives "::1" and 80. The host must be a
  // numeric address; names are not resolved.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return errorf("bad listen address %q", address);
  beast::error_code ec;
  const auto host = asio::ip::make_address(std::string(address.substr(0, colon)), ec);
  if (ec) return Error::fromCode(ec);
  const std::string_view portText = address.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, perr] = std::from_chars(portText.begin(), portText.end(), port);
  // Refuses an empty port, trailing text as in "80x" and anything above 65535, which does not fit
  // the type.
  if (perr != std::errc{} || end != portText.end()) return errorf("bad listen address %q", address);
  tcp::acceptor a(ex);
  const tcp::endpoint ep(host, port);
  if (a.open(ep.protocol(), ec); ec) return Error::fromCode(ec);
  if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) return Error::fromCode(ec);
  if (a.bind(ep, ec); ec) {
    return Error::fromCode(ec, format("listen tcp %s: %s", {address, ec.message()}));
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return Error::fromCode(ec);
  // Assigned only once every step has succeeded; on an error the caller's acceptor is untouched.
  out = std::move(a);
  return {};
}

}  // namespace zarnik::base::http
