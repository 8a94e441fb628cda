/*
 * Sends one prepared request over a fresh, blocking loopback connection and parses a single
 * answer; a failed connect, write or read throws. Both public calls share the same exchange, and
 * one of them also keeps a record of its connection's endpoints meanwhile.
 */
#include "raw_http.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "base/http/loopback_gate.hpp"

namespace zarnik::testing {

namespace asio = boost::asio;
namespace bh = boost::beast::http;

std::string RawResponse::header(std::string_view name) const {
  std::istringstream in(head);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    // Skipping names of another length first lets the loop below index `name` by positions in
    // `line`.
    if (colon == std::string::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon; ++i) {
      same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return {};
}

namespace {

RawResponse exchange(asio::ip::tcp::socket& s, std::string_view request) {
  asio::write(s, asio::buffer(request));
  boost::beast::flat_buffer buf;
  bh::response_parser<bh::string_body> p;
  // An answer to HEAD may announce a Content-Length but carries no body; without the skip the read
  // would wait for those bytes.
  p.skip(request.starts_with("HEAD "));
  bh::read(s, buf, p);
  RawResponse out;
  const auto& msg = p.get();
  out.status = static_cast<int>(msg.result_int());
  std::ostringstream head;
  head << msg.base();
  out.head = head.str();
  out.body = msg.body();
  return out;
}

}  // namespace

RawResponse rawRequest(unsigned short port, std::string_view request) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  return exchange(s, request);
}

RawResponse dialedRequest(unsigned short port, std::string_view request) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  // Made after the connect, when both endpoints are known, and kept until the answer has been
  // read.
  const base::DialRecord record(s.local_endpoint(), s.remote_endpoint());
  return exchange(s, request);
}

}  // namespace zarnik::testing
