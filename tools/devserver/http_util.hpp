#pragma once

// Small pieces of HTTP that the relay needs: a body type that only frames, head rewriting, the
// access checks and the server's own short answers.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarnik::devserver {

namespace bh = boost::beast::http;

// A body that the parser frames but does not keep: the relay forwards the raw bytes the parser
// consumed, so chunked bodies pass unchanged.
struct DiscardBody {
  struct value_type {};

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bh::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

using RequestParser = bh::request_parser<DiscardBody>;
using ResponseParser = bh::response_parser<DiscardBody>;

inline constexpr std::uint32_t kHeadLimit = 64 * 1024;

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

// A complete answer of the server itself: a text body with a line feed.
std::string plainAnswer(int status, std::string_view reason, std::string_view text,
                        std::string_view extraHeaders = {}, bool close = false);

}  // namespace zarnik::devserver
