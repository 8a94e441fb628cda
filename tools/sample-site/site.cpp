#include "sample-site/site.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <optional>

#include "base/accept.hpp"
#include "base/await.hpp"
#include "base/io_thread.hpp"
#include "sample-site/answers.hpp"
#include "sample-site/websocket_echo.hpp"

namespace zarnik::sample_site {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Response = bh::response<bh::string_body>;

namespace {

// Beast keeps a field of at most 64 KiB; a head stays under that.
constexpr std::size_t kHeadLimit = 60 * 1024;
constexpr std::size_t kBodyLimit = 1 << 20;
// A kept-alive connection waits this long for its next request, and each request must come
// whole within it; an answer must be taken within it too.
constexpr auto kTimeout = std::chrono::seconds(30);

Response plain(bh::status status, std::string_view text) {
  Response res{status, 11};
  res.set(bh::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text) + "\n";
  return res;
}

// The answer to a request that could not be read, or none when the connection just ended or
// stalled.
std::optional<Response> refusal(const beast::error_code& ec) {
  if (ec == bh::error::header_limit) {
    return plain(bh::status::request_header_fields_too_large,
                 "431 Request Header Fields Too Large");
  }
  if (ec == bh::error::body_limit) return plain(bh::status::payload_too_large, "413 Too Large");
  const bool parseError = ec.category() == bh::make_error_code(bh::error::bad_method).category();
  if (!parseError || ec == bh::error::end_of_stream || ec == bh::error::partial_message) {
    return std::nullopt;
  }
  return plain(bh::status::bad_request, "400 Bad Request");
}

// False when the connection failed.
asio::awaitable<bool> write(beast::tcp_stream& stream, Response& res, bool headOnly) {
  res.prepare_payload();
  bh::response_serializer<bh::string_body> sr{res};
  stream.expires_after(kTimeout);
  auto [ec, n] = headOnly ? co_await bh::async_write_header(stream, sr, base::kTuple)
                          : co_await bh::async_write(stream, sr, base::kTuple);
  co_return !ec;
}

// Answers a request that could not be read, then reads and drops what the client still sends,
// so that closing does not reset the connection before the answer is read.
asio::awaitable<void> refuse(beast::tcp_stream& stream, const beast::error_code& why) {
  std::optional<Response> res = refusal(why);
  if (!res) co_return;
  res->keep_alive(false);
  if (!co_await write(stream, *res, false)) co_return;
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(kTimeout);
  char sink[4096];
  while (!ec)
    std::tie(ec, std::ignore) = co_await stream.async_read_some(asio::buffer(sink), base::kTuple);
}

asio::awaitable<void> serveConnection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    bh::request_parser<bh::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kTimeout);
    if (auto [ec, n] = co_await bh::async_read(stream, buffer, parser, base::kTuple); ec) {
      co_await refuse(stream, ec);
      co_return;
    }
    const bh::request<bh::string_body> req = parser.release();
    if (beast::websocket::is_upgrade(req) && splitTarget(req.target()).path == "/ws") {
      co_await echoWebSocket(std::move(stream), req);
      co_return;
    }
    Response res = answer(req);
    res.keep_alive(req.keep_alive());
    if (!co_await write(stream, res, req.method() == bh::verb::head) || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> acceptLoop(tcp::acceptor listener) {
  for (;;) {
    auto [ec, socket] = co_await base::acceptNext(listener);
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    base::spawn(listener.get_executor(), serveConnection(std::move(socket)));
  }
}

}  // namespace

void serve(tcp::acceptor listener) {
  const auto ex = listener.get_executor();
  base::spawn(ex, acceptLoop(std::move(listener)));
}

}  // namespace zarnik::sample_site
