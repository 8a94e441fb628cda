#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <set>

#include "base/await.hpp"
#include "base/accept.hpp"
#include "base/format.hpp"
#include "base/http/http.hpp"
#include "base/http/body.hpp"
#include "base/http/head.hpp"
#include "base/http/write.hpp"
#include "base/io_thread.hpp"
#include "base/listener_options.hpp"

namespace zarnik::base::http {

namespace beast = boost::beast;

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

// A head that parses but may not be served: more than one Host, or a transfer coding other
// than chunked, which would leave the body's end unknown.
bool badHead(const RequestParser& parser) {
  const auto& head = parser.get();
  if (head.count(bh::field::host) > 1) return true;
  return head.count(bh::field::transfer_encoding) > 0 && !parser.chunked();
}

// The answer to a head that could not be read, or nothing when the connection just ended.
std::optional<Response> refusal(const beast::error_code& ec) {
  if (ec == bh::error::header_limit) {
    return textResponse(bh::status::request_header_fields_too_large,
                        "431 Request Header Fields Too Large");
  }
  const bool parseError = ec.category() == bh::make_error_code(bh::error::bad_method).category();
  if (!parseError || ec == bh::error::end_of_stream || ec == bh::error::partial_message) {
    return std::nullopt;
  }
  return textResponse(bh::status::bad_request, "400 Bad Request");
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
  enum class Next { serve, close, discard };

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
    beast::error_code ignored;
    const tcp::endpoint peer = stream.socket().remote_endpoint(ignored);
    Next next = Next::serve;
    while (next == Next::serve && !self->stopped_) {
      next = co_await self->serveRequest(stream, buffer, peer);
      // A large head leaves a large buffer behind; an idle connection keeps a small one.
      if (buffer.capacity() > kIdleBuffer) buffer.shrink_to_fit();
    }
    if (next == Next::discard) co_await self->discardRest(stream, buffer);
    self->connections_.erase(&stream);
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<Next> serveRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     const tcp::endpoint& peer) {
    RequestParser parser;
    parser.header_limit(kHeadLimit + kHeadLimit / 8);  // split cookies take a few bytes more
    parser.body_limit(boost::none);                    // the handler reads only what it wants
    stream.expires_after(opts_.readTimeout);
    auto ec = co_await readHead(stream, buffer);
    if (!ec && !fitFields(buffer)) ec = bh::error::header_limit;
    if (!ec)
      std::tie(ec, std::ignore) = co_await bh::async_read_header(stream, buffer, parser, kTuple);
    stream.expires_never();
    if (ec) {
      std::optional<Response> res = refusal(ec);
      if (!res) co_return Next::close;
      co_await answer(stream, *res, false, false, 11);
      co_return Next::discard;
    }
    if (badHead(parser)) {
      Response res = textResponse(bh::status::bad_request, "400 Bad Request");
      co_await answer(stream, res, false, false, parser.get().version());
      co_return Next::discard;
    }
    Request req;
    req.peer = peer;
    Response res;
    const bool complete = co_await handle(stream, buffer, parser, req, res);
    const bool keepAlive = req.msg.keep_alive() && complete;
    const bool headOnly = req.msg.method() == bh::verb::head;
    if (co_await answer(stream, res, headOnly, keepAlive, req.msg.version())) co_return Next::close;
    if (!complete) co_return Next::discard;
    co_return keepAlive ? Next::serve : Next::close;
  }

  // Runs the handler with the body to be read on demand, and tells whether it was read to its
  // end. The body's time limit ends with the handler, so that it never cuts the answer short.
  asio::awaitable<bool> handle(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               RequestParser& parser, Request& req, Response& res) {
    ConnectionBody body(stream, buffer, parser,
                        std::chrono::steady_clock::now() + opts_.readTimeout);
    req.msg = bh::request<bh::string_body>(std::move(parser.get().base()));
    req.rest = &body;
    splitTarget(req);
    res = co_await handler_(req);
    req.rest = nullptr;
    co_return body.complete();
  }

  // Writes within the write limit, if there is one; true when the connection failed.
  asio::awaitable<bool> answer(beast::tcp_stream& stream, Response& res, bool headOnly,
                               bool keepAlive, unsigned version) {
    if (opts_.writeTimeout.count() > 0) stream.expires_after(opts_.writeTimeout);
    const auto ec = co_await writeResponse(stream, res, headOnly, keepAlive, version);
    stream.expires_never();
    co_return static_cast<bool>(ec);
  }

  // The client may still be sending what was not read: closing now could reset the connection
  // before the answer is read, so the rest is read and dropped, within the read limit, into the
  // room the connection's buffer already has.
  asio::awaitable<void> discardRest(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(opts_.readTimeout);
    buffer.consume(buffer.size());
    const auto sink = buffer.prepare(std::max<std::size_t>(buffer.capacity(), 1024));
    while (!ec && !stopped_) {
      std::tie(ec, std::ignore) = co_await stream.async_read_some(sink, kTuple);
    }
  }

  static constexpr std::size_t kIdleBuffer = 16 * 1024;

  tcp::acceptor listener_;
  Handler handler_;
  ServerOptions opts_;
  tcp::endpoint local_;
  bool stopped_ = false;
  std::set<beast::tcp_stream*> connections_;
};

Error badListenAddress(std::string_view address) {
  return Error::make(ErrorCode::badListenAddress, {quote(address)});
}

}  // namespace

std::shared_ptr<Server> Server::start(tcp::acceptor listener, Handler handler, ServerOptions opts) {
  auto s = std::make_shared<ServerImpl>(std::move(listener), std::move(handler), opts);
  s->run();
  return s;
}

Result<tcp::acceptor> listen(const asio::any_io_executor& ex, std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return badListenAddress(address);
  beast::error_code ec;
  const auto host = asio::ip::make_address(std::string(address.substr(0, colon)), ec);
  if (ec) return Error::fromCode(ec);
  const std::string_view portText = address.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, perr] = std::from_chars(portText.begin(), portText.end(), port);
  if (perr != std::errc{} || end != portText.end()) return badListenAddress(address);
  tcp::acceptor a(ex);
  const tcp::endpoint ep(host, port);
  if (a.open(ep.protocol(), ec); ec) return Error::fromCode(ec);
  if (setListenerOptions(a, ec); ec) return Error::fromCode(ec);
  if (a.bind(ep, ec); ec) {
    return Error::fromCode(ec, format("listen tcp %s: %s", {address, ec.message()}));
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return Error::fromCode(ec);
  return a;
}

}  // namespace zarnik::base::http
