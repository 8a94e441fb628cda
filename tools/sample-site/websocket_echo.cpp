#include "sample-site/websocket_echo.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/await.hpp"

namespace zarnik::sample_site {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMessageLimit = 1 << 20;

}  // namespace

boost::asio::awaitable<void> echoWebSocket(
    beast::tcp_stream stream, const beast::http::request<beast::http::string_body>& req) {
  stream.expires_never();
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  // Idle peers are pinged and dropped when they stop answering; the handshake has a limit too.
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(kMessageLimit);
  if (auto [ec] = co_await ws.async_accept(req, base::kTuple); ec) co_return;
  beast::flat_buffer message;
  for (;;) {
    // A close ends the read after Beast has answered it with the code it carried.
    if (auto [ec, n] = co_await ws.async_read(message, base::kTuple); ec) co_return;
    ws.text(ws.got_text());
    if (auto [ec, n] = co_await ws.async_write(message.data(), base::kTuple); ec) co_return;
    message.consume(message.size());
  }
}

}  // namespace zarnik::sample_site
