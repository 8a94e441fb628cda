#include "base/http/write.hpp"

#include <algorithm>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <span>
#include <sstream>

#include "base/await.hpp"
#include "base/blocking.hpp"

namespace zarnik::base::http {

namespace beast = boost::beast;

namespace {

// The most of a file's bytes one answer holds at a time.
constexpr std::size_t kPiece = 64 * 1024;

std::uint64_t lengthOf(const std::string& text) {
  return text.size();
}

std::uint64_t lengthOf(const FileSlice& slice) {
  return slice.length;
}

std::uint64_t lengthOf(const MadeBody& made) {
  return made.length;
}

std::uint64_t lengthOf(const std::vector<BodyPiece>& pieces) {
  std::uint64_t n = 0;
  for (const auto& p : pieces) n += std::visit([](const auto& x) { return lengthOf(x); }, p);
  return n;
}

// The file promised this many bytes, so ending early is an error too.
beast::error_code readPiece(beast::file& file, std::uint64_t offset, std::span<char> into) {
  beast::error_code ec;
  file.seek(offset, ec);
  for (std::size_t got = 0; !ec && got < into.size();) {
    const std::size_t n = file.read(into.data() + got, into.size() - got, ec);
    if (n == 0 && !ec) ec = asio::error::eof;
    got += n;
  }
  return ec;
}

asio::awaitable<beast::error_code> writeSlice(beast::tcp_stream& stream, const FileSlice& slice) {
  beast::error_code ec;
  for (std::uint64_t sent = 0; !ec && sent < slice.length;) {
    std::tie(ec) = co_await stream.socket().async_wait(tcp::socket::wait_write, kTuple);
    if (ec) break;
    // Allocated here rather than on a disk thread, so that the memory comes back to the network
    // thread's heap; the job that fills it keeps this frame waiting until it is done.
    std::string piece(std::min<std::uint64_t>(kPiece, slice.length - sent), '\0');
    auto read = [file = slice.file, offset = slice.offset + sent, into = std::span(piece)] {
      return readPiece(*file, offset, into);
    };
    if ((ec = co_await runBlocking(std::move(read), diskPool()))) break;
    // Only what the socket takes at once is written; the rest is read again later rather than
    // kept while the visitor stalls.
    std::size_t n = 0;
    std::tie(ec, n) = co_await stream.async_write_some(asio::buffer(piece), kTuple);
    sent += n;
  }
  co_return ec;
}

// Made like file pieces, on the disk threads one piece at a time once the socket can take more;
// a piece cannot be made again, so a visitor who stalls holds the one piece being written.
asio::awaitable<beast::error_code> writeMade(beast::tcp_stream& stream, const MadeBody& made) {
  beast::error_code ec;
  for (std::uint64_t sent = 0; !ec && sent < made.length;) {
    std::tie(ec) = co_await stream.socket().async_wait(tcp::socket::wait_write, kTuple);
    if (ec) break;
    std::string piece(std::min<std::uint64_t>(kPiece, made.length - sent), '\0');
    auto make = [fill = made.fill, into = std::span(piece)] { return fill(into); };
    // The maker promised this many bytes, so ending early is an error too.
    if (co_await runBlocking(std::move(make), diskPool()) != piece.size()) {
      ec = asio::error::eof;
      break;
    }
    std::size_t n = 0;
    std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(piece), kTuple);
    sent += n;
  }
  co_return ec;
}

asio::awaitable<beast::error_code> writePiece(beast::tcp_stream& stream, const BodyPiece& piece) {
  if (const auto* text = std::get_if<std::string>(&piece)) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*text), kTuple);
    co_return ec;
  }
  co_return co_await writeSlice(stream, std::get<FileSlice>(piece));
}

}  // namespace

std::string toBytes(const bh::response<bh::string_body>& msg) {
  std::ostringstream out;
  out << msg;
  return std::move(out).str();
}

asio::awaitable<beast::error_code> writeResponse(beast::tcp_stream& stream, Response& res,
                                                 bool headOnly, bool keepAlive, unsigned version) {
  bh::response<bh::span_body<const char>> msg{res.status, version};
  for (const auto& f : res.headers) msg.insert(f.name_string(), f.value());
  const unsigned code = static_cast<unsigned>(res.status);
  if (code >= 200 && code != 204 && code != 304) {
    msg.content_length(std::visit([](const auto& b) { return lengthOf(b); }, res.body));
  }
  msg.keep_alive(keepAlive);
  const auto* text = std::get_if<std::string>(&res.body);
  if (text && !headOnly) msg.body() = {text->data(), text->size()};
  bh::response_serializer<bh::span_body<const char>> sr{msg};
  if (text && !headOnly) {
    // A text goes out with the head in one write.
    auto [ec, n] = co_await bh::async_write(stream, sr, kTuple);
    co_return ec;
  }
  auto [ec, n] = co_await bh::async_write_header(stream, sr, kTuple);
  if (ec || headOnly) co_return ec;
  if (const auto* slice = std::get_if<FileSlice>(&res.body)) {
    co_return co_await writeSlice(stream, *slice);
  }
  if (const auto* made = std::get_if<MadeBody>(&res.body)) {
    co_return co_await writeMade(stream, *made);
  }
  for (const auto& piece : std::get<std::vector<BodyPiece>>(res.body)) {
    if ((ec = co_await writePiece(stream, piece))) break;
  }
  co_return ec;
}

}  // namespace zarnik::base::http
