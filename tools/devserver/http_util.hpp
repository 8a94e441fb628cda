#pragma once

// Small pieces of HTTP that the relay needs: a parser that only frames, head rewriting, the
// access checks and the server's own short answers.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional/optional.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "devserver/io_util.hpp"

namespace zarnik::devserver {

namespace bh = boost::beast::http;

inline constexpr std::uint32_t kHeadLimit = 64 * 1024;

// A parser that frames a message and keeps only what the relay looks at, so that a head costs
// no allocation per field. The relay forwards the raw bytes the parser consumed, so chunked
// bodies pass unchanged.
template <bool isRequest>
class LeanParser : public bh::basic_parser<isRequest> {
 public:
  using error_code = boost::system::error_code;
  using Sv = boost::beast::string_view;

  LeanParser() {
    this->header_limit(kHeadLimit);
    this->body_limit(boost::none);
  }

  bh::verb method = bh::verb::unknown;
  std::string methodText;
  std::string target;
  int status = 0;
  int hosts = 0;  // Host fields seen
  std::string host;
  std::string authorization;
  std::string upgradeValue;
  bool transferEncoding = false;

 private:
  void on_request_impl(bh::verb m, Sv ms, Sv t, int, error_code& ec) override {
    method = m;
    methodText = std::string(ms.data(), ms.size());
    target = std::string(t.data(), t.size());
    ec = {};
  }
  void on_response_impl(int code, Sv, int, error_code& ec) override {
    status = code;
    ec = {};
  }
  void on_field_impl(bh::field f, Sv, Sv value, error_code& ec) override {
    ec = {};
    if constexpr (isRequest) {
      switch (f) {
        case bh::field::host:
          if (hosts++ == 0) host = std::string(value.data(), value.size());
          break;
        case bh::field::authorization:
          if (authorization.empty()) authorization = std::string(value.data(), value.size());
          break;
        case bh::field::upgrade:
          upgradeValue = std::string(value.data(), value.size());
          break;
        case bh::field::transfer_encoding:
          transferEncoding = true;
          break;
        default:
          break;
      }
    }
  }
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override {
    ec = {};
  }
  std::size_t on_body_impl(Sv body, error_code& ec) override {
    ec = {};
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, Sv, error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, Sv body, error_code& ec) override {
    ec = {};
    return body.size();
  }
  void on_finish_impl(error_code& ec) override { ec = {}; }
};

using RequestParser = LeanParser<true>;
using ResponseParser = LeanParser<false>;

// Reads a request head into `p` from `in`, reading more from `conn` as needed. The bytes of
// the head stay in `in`; `headSize` receives their number.
asio::awaitable<proto::error_code> readRequestHead(proto::Conn& conn, InBuffer& in,
                                                   RequestParser& p, std::size_t& headSize);

// Whether a read failed on the bytes rather than on the connection.
bool isHttpError(const proto::error_code& ec);

// The host of a Host header value, without port or brackets, in lower case.
std::string hostOnly(std::string_view hostHeader);

// A public name: 1 to 40 of a-z, 0-9 and "-".
bool validName(std::string_view name);

// A Host value the server may put into requests: a host name or address with an optional port.
bool validHostHeader(std::string_view value);

// The raw request head with the Host value replaced (when `host` is not empty) and the visitor's
// address added to "X-Forwarded-For"; every other byte stays as the visitor sent it.
std::string rewriteHead(std::string_view head, std::string_view host, std::string_view visitor);

// Whether an "Authorization" value carries exactly the pair "user:password" as Basic
// credentials.
bool basicAuthMatches(std::string_view authorization, std::string_view pair);

// The token of a "Bearer" authorization value; empty when it is not one.
std::string bearerToken(std::string_view authorization);

std::string base64(std::string_view data);

// An answer of the server itself.
using Answer = bh::response<bh::string_body>;

// A plain-text answer: the text and a line feed, with nosniff. Fields added before answerBytes
// come before the length.
Answer plainAnswer(bh::status status, std::string_view text);

// The answer as it goes out: the length declared where a body may follow, and "Connection:
// close" when `close` (after the fields of that name already there).
std::string answerBytes(Answer& answer, bool close);

}  // namespace zarnik::devserver
