/*
 * Turns a Response into bytes on the connection. The head is built from the status and headers and
 * sent in one write with a body held in memory, while a file slice follows piece by piece through
 * a single buffer. The first error ends the work and is returned to the caller.
 */
#include "base/http_write.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>

namespace zarnik::base::http {

namespace beast = boost::beast;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

namespace {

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

}  // namespace

asio::awaitable<beast::error_code> writeResponse(beast::tcp_stream& stream, Response& res,
                                                 bool headOnly, bool keepAlive, unsigned version) {
  bh::response<bh::empty_body> head{res.status, version};
  // insert, unlike set, keeps repeated fields such as Set-Cookie. The length and keep-alive fields
  // are set afterwards, so they win over the handler's own.
  for (const auto& f : res.headers) head.insert(f.name_string(), f.value());
  const unsigned code = static_cast<unsigned>(res.status);
  // 1xx, 204 and 304 declare no length; an answer to HEAD still declares the one its body would
  // have.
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
  // A slice of 600 KiB needs at least three rounds: 256, 256 and 88 KiB.
  std::vector<char> buf(std::min<std::uint64_t>(f.length, 256 * 1024));
  for (std::uint64_t left = f.length; left > 0 && !ec;) {
    const std::size_t got = f.file->read(buf.data(), std::min<std::uint64_t>(left, buf.size()), ec);
    if (ec) break;
    // The file ended before the slice did, so the declared length can no longer be met; the error
    // makes the server's loop drop the connection.
    if (got == 0) {
      ec = asio::error::eof;
      break;
    }
    left -= got;
    std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(buf.data(), got), tuple);
  }
  co_return ec;
}

}  // namespace zarnik::base::http
