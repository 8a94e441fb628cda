/*
 * Drives Beast's parser over a connection and builds the requests sent to the tunnel server. The
 * read methods share one loop: it hands pending bytes to the parser, drops what was taken, and
 * reads from the connection when the parser needs more. A body read goes on with the same parser
 * and reader as readHead, since both keep state between the calls.
 */
#include "tunnel/http_reader.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "base/version.hpp"

namespace zarnik::tunnel {

namespace asio = boost::asio;
namespace bh = boost::beast::http;
using proto::error_code;

namespace {

constexpr std::size_t kReadSize = 4096;

// Feeds what is pending, then reads more, until `done` holds or an error occurs.
template <typename Done>
asio::awaitable<error_code> feed(HttpReader& r, ResponseParser& p, Done done) {
  char buf[kReadSize];
  while (!done()) {
    error_code ec;
    if (!r.pending.empty()) {
      const std::size_t used = p.put(asio::buffer(r.pending), ec);
      r.pending.erase(0, used);
      if (ec && ec != bh::error::need_more) co_return ec;
      if (done()) break;
      // The parser may stop at the end of the headers with body bytes still pending; they go in
      // before the next read, which could otherwise wait for nothing.
      if (!ec && used > 0) continue;
    }
    auto [rec, n] = co_await r.conn->readSome(asio::buffer(buf));
    if (rec == asio::error::eof && p.is_header_done()) {
      // Completes a body that ends with the connection; one cut short of its Content-Length gives
      // an error instead.
      p.put_eof(ec);
      co_return ec;
    }
    if (rec) co_return rec;
    r.pending.append(buf, n);
  }
  co_return error_code{};
}

}  // namespace

asio::awaitable<error_code> HttpReader::readHead(ResponseParser& p) {
  // Without eager the parser stops after the headers, so bytes following a 101 answer stay pending
  // for the session.
  co_return co_await feed(*this, p, [&p] { return p.is_header_done(); });
}

asio::awaitable<error_code> HttpReader::readBody(ResponseParser& p) {
  p.eager(true);
  co_return co_await feed(*this, p, [&p] { return p.is_done(); });
}

asio::awaitable<error_code> HttpReader::readBodyPrefix(ResponseParser& p, std::size_t max) {
  p.eager(true);
  co_return co_await feed(*this, p,
                          [&p, max] { return p.is_done() || p.get().body().size() >= max; });
}

ServerRequest serverRequest(const ServerAddress& server, std::string_view target,
                            const std::string& token) {
  ServerRequest req{bh::verb::get, target, 11};
  req.set(bh::field::host, server.hostPort);
  req.set(bh::field::user_agent, "Zarnik/" + std::string(base::kVersion));
  req.set(bh::field::authorization, "Bearer " + token);
  return req;
}

std::string requestBytes(const ServerRequest& req) {
  std::ostringstream out;
  out << req;
  return out.str();
}

std::string statusText(const ResponseParser& p) {
  return std::to_string(p.get().result_int()) + " " + std::string(p.get().reason());
}

}  // namespace zarnik::tunnel
