/*
 * Reads, checks and rewrites HTTP/1 request heads and builds the server's short answers.
 * readRequestHead finds the head's length and leaves its bytes buffered, so that rewriteHead can
 * turn the same raw slice into the head to send on. The access checks work on a field value the
 * parser has copied out. plainAnswer leaves the length undeclared; answerBytes adds it and
 * serializes the result.
 */
#include "devserver/http_util.hpp"

#include <openssl/evp.h>
#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <sstream>

#include "base/host_port.hpp"
#include "base/text.hpp"

namespace zarnik::devserver {

// Until the blank line has arrived the parser consumes nothing, so each pass offers it the
// buffered bytes again from the start. Unless the parser is set to eager, put() then stops behind
// the head, and body bytes already read stay in `in` past headSize.
asio::awaitable<proto::error_code> readRequestHead(proto::Conn& conn, InBuffer& in,
                                                   RequestParser& p, std::size_t& headSize) {
  for (;;) {
    if (!in.empty()) {
      proto::error_code ec;
      const std::string_view pending = in.view();
      const std::size_t used = p.put(asio::buffer(pending.data(), pending.size()), ec);
      if (p.is_header_done()) {
        headSize = used;
        co_return proto::error_code{};
      }
      if (ec && ec != bh::error::need_more) co_return ec;
    }
    if (auto ec = co_await in.fill(conn, 16 * 1024)) co_return ec;
  }
}

bool isHttpError(const proto::error_code& ec) {
  return ec.category() == bh::make_error_code(bh::error::need_more).category();
}

std::string hostOnly(std::string_view hostHeader) {
  std::string_view h = base::trimSpace(hostHeader);
  if (const auto hostPort = base::splitHostPort(h)) {
    h = hostPort->host;
  } else if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  }
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);  // a fully qualified form
  return base::lower(h);
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool validHostHeader(std::string_view value) {
  if (value.empty() || value.size() > 255) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    // The cast matters because isalnum is undefined for negative char values. CR, LF and spaces
    // fail the test, so an accepted value cannot start another header line in rewriteHead.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
           c == ':' || c == '[' || c == ']';
  });
}

std::string rewriteHead(std::string_view head, std::string_view host, std::string_view visitor) {
  std::string out;
  out.reserve(head.size() + visitor.size() + 32);
  bool forwarded = false;
  bool hostDone = false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    // Without a final CRLF, `end` is head.size() and end + 2 would lie past it; the clamp makes
    // the loop stop there.
    pos = std::min(end + 2, head.size());
    if (line.empty()) break;  // the blank line that ends the head
    if (first) {
      first = false;
      out.append(line).append("\r\n");
      continue;
    }
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon != std::string_view::npos && !host.empty() && !hostDone &&
        boost::beast::iequals(name, "host")) {
      hostDone = true;
      out.append(name).append(": ").append(host).append("\r\n");
      continue;
    }
    // Only the first such field gets the visitor appended: "a, b" becomes "a, b, visitor", and an
    // empty value becomes just the visitor, without a leading comma.
    if (colon != std::string_view::npos && !forwarded &&
        boost::beast::iequals(name, "x-forwarded-for")) {
      forwarded = true;
      const std::string_view value = base::trimSpace(line.substr(colon + 1));
      out.append(name).append(": ");
      if (!value.empty()) out.append(value).append(", ");
      out.append(visitor).append("\r\n");
      continue;
    }
    out.append(line).append("\r\n");
  }
  if (!forwarded) out.append("X-Forwarded-For: ").append(visitor).append("\r\n");
  out.append("\r\n");
  return out;
}

std::string base64(std::string_view data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 5 bytes need 8 + 1. The returned count leaves the NUL out, so the
  // resize drops it.
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool basicAuthMatches(std::string_view authorization, std::string_view pair) {
  const std::string_view v = base::trimSpace(authorization);
  const auto space = v.find(' ');
  if (space == std::string_view::npos || !boost::beast::iequals(v.substr(0, space), "basic"))
    return false;
  // The pair is encoded rather than the value decoded, so malformed base64 needs no handling: it
  // just does not match.
  return base::sameSecret(base::trimSpace(v.substr(space + 1)), base64(pair));
}

std::string bearerToken(std::string_view authorization) {
  const std::string_view v = base::trimSpace(authorization);
  const auto space = v.find(' ');
  if (space == std::string_view::npos || !boost::beast::iequals(v.substr(0, space), "bearer"))
    return {};
  return std::string(base::trimSpace(v.substr(space + 1)));
}

Answer plainAnswer(bh::status status, std::string_view text) {
  Answer a{status, 11};
  a.set(bh::field::content_type, "text/plain; charset=utf-8");
  a.set("X-Content-Type-Options", "nosniff");
  a.body().assign(text).push_back('\n');
  return a;
}

std::string answerBytes(Answer& answer, bool close) {
  // A 1xx answer has no body and must not declare a length.
  if (answer.result_int() >= 200) answer.content_length(answer.body().size());
  // A field of its own rather than keep_alive's, which would merge it into an upgrade's field.
  if (close) answer.insert(bh::field::connection, "close");
  std::ostringstream out;
  out << answer;
  return out.str();
}

}  // namespace zarnik::devserver
