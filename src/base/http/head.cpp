/*
 * Collects a request head in the buffer and then makes its lines fit the field limit. readHead
 * reads until the blank line that ends the head and may also take in bytes that follow it.
 * fitFields needs that complete head, so it may run only after readHead has returned without an
 * error. It splits long Cookie lines into several and refuses other long lines.
 */
#include "base/http/head.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "base/await.hpp"

namespace zarnik::base::http {

namespace beast = boost::beast;
using boost::system::error_code;

namespace {

constexpr std::string_view kEnd = "\r\n\r\n";
constexpr std::string_view kCookie = "cookie:";
// A small head costs a small buffer; a large one grows it a step at a time.
constexpr std::size_t kReadStep = 8192;

std::string_view contents(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

// The cookies of one long Cookie field as several fields, each within the limit; empty when a
// single cookie is too long.
std::string splitCookies(std::string_view value) {
  std::string out;
  while (!value.empty()) {
    std::size_t cut = value.size();
    // "Cookie: " and the line end add ten characters, the seven of kCookie plus three, so a piece
    // of this length just fills the limit.
    if (cut > kFieldLimit - kCookie.size() - 3) {
      cut = value.rfind("; ", kFieldLimit - kCookie.size() - 3);
      if (cut == std::string_view::npos || cut == 0) return {};
    }
    out.append("Cookie: ").append(value.substr(0, cut)).append("\r\n");
    // Skips the "; " at the cut too: "a=1; b=2" cut at 3 leaves "b=2". The last piece has no
    // separator, hence the min.
    value.remove_prefix(std::min(value.size(), cut + 2));
  }
  return out;
}

}  // namespace

asio::awaitable<error_code> readHead(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  std::size_t searched = 0;
  for (;;) {
    const std::string_view data = contents(buffer).substr(0, kHeadLimit);
    if (data.find(kEnd, searched) != std::string_view::npos) co_return error_code{};
    if (data.size() >= kHeadLimit) co_return bh::error::header_limit;
    // The end mark may be split between two reads, so the last three bytes are searched again:
    // after 10 bytes the next search starts at 7.
    searched = data.size() < kEnd.size() ? 0 : data.size() - kEnd.size() + 1;
    const std::size_t step = std::min(kHeadLimit - data.size(), kReadStep);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(step), kTuple);
    buffer.commit(n);
    if (ec) co_return ec;
  }
}

// Returns false, with the buffer unchanged, when a line cannot be made to fit.
bool fitFields(beast::flat_buffer& buffer) {
  const std::string_view data = contents(buffer);
  const std::size_t headEnd = data.find(kEnd) + kEnd.size();
  std::string head;
  bool changed = false;
  for (std::size_t at = 0; at < headEnd;) {
    const std::size_t eol = data.find("\r\n", at) + 2;
    const std::string_view line = data.substr(at, eol - at);
    at = eol;
    if (line.size() <= kFieldLimit) {
      head.append(line);
      continue;
    }
    if (!beast::iequals(line.substr(0, kCookie.size()), kCookie)) return false;
    std::string_view value = line.substr(kCookie.size(), line.size() - kCookie.size() - 2);
    // A value of blanks only finds npos, and the min then removes all of it.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    const std::string fields = splitCookies(value);
    if (fields.empty()) return false;
    head.append(fields);
    changed = true;
  }
  if (!changed) return true;
  // Bytes after the head are carried over as well. This copy must come before consume and prepare,
  // because data points into the buffer they change.
  head.append(data.substr(headEnd));
  buffer.consume(buffer.size());
  buffer.commit(asio::buffer_copy(buffer.prepare(head.size()), asio::buffer(head)));
  return true;
}

}  // namespace zarnik::base::http
