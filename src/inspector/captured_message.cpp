#include "inspector/captured_message.hpp"

#include <boost/beast/http/parser.hpp>
#include <boost/url/decode_view.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/charset.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <limits>

#include "capture/captured_body.hpp"

namespace zarnik::inspector {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
namespace urls = boost::urls;

namespace {

template <bool isRequest>
std::optional<CapturedMessage> readMessage(std::string_view bytes, bool noBody) {
  bh::parser<isRequest, capture::CapturedBody> p;
  // Captured bytes are bounded already; a head or body as large as them is fine.
  p.header_limit(std::numeric_limits<std::uint32_t>::max());
  p.body_limit(boost::none);
  p.eager(true);
  if (noBody) p.skip(true);
  std::size_t used = 0;
  while (used < bytes.size() && !p.is_done()) {
    beast::error_code ec;
    std::size_t n = 0;
    try {
      n = p.put(asio::const_buffer(bytes.data() + used, bytes.size() - used), ec);
    } catch (const std::length_error&) {
      return std::nullopt;  // a field past 64 KiB, more than Beast's fields can hold
    }
    used += n;
    if (ec || n == 0) break;  // need_more at the end of the capture, or not HTTP
  }
  if (!p.is_header_done()) return std::nullopt;
  auto& msg = p.get();
  CapturedMessage out;
  out.body = std::move(msg.body().bytes);
  if (const auto it = msg.find(bh::field::content_encoding); it != msg.end()) {
    out.contentEncoding = it->value();
  }
  if (const auto it = msg.find(bh::field::content_type); it != msg.end()) {
    out.contentType = it->value();
  }
  return out;
}

// Characters a path may hold as they are, and those its escaped form leaves as they are.
constexpr urls::grammar::lut_chars kValidInPath = urls::unreserved_chars + "!$&'()*+,;=:@[]/%";
constexpr urls::grammar::lut_chars kKeptByEscape = urls::unreserved_chars + "$&+,/:;=@";

// The path in its escaped form: as sent when that is a proper escaping, otherwise decoded and
// escaped again. Empty when a percent escape is broken.
std::optional<std::string> escapedPath(std::string_view raw) {
  const auto escaped = urls::make_pct_string_view(raw);
  if (!escaped) return std::nullopt;
  const char* end = raw.data() + raw.size();
  if (urls::grammar::find_if_not(raw.data(), end, kValidInPath) == end) return std::string(raw);
  const urls::decode_view decoded = **escaped;
  return urls::encode(std::string(decoded.begin(), decoded.end()), kKeptByEscape);
}

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of a leading "scheme:", or 0 when the target has none.
std::size_t schemeLength(std::string_view t) {
  if (t.empty() || !isAlpha(t[0])) return 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    if (c == ':') return i + 1;
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::optional<CapturedMessage> requestMessage(const capture::Snapshot& s) {
  if (shownMethod(s).empty()) return std::nullopt;
  return readMessage<true>(s.request, false);
}

std::optional<CapturedMessage> responseMessage(const capture::Snapshot& s) {
  return readMessage<false>(s.response, shownMethod(s) == "HEAD");
}

std::string_view shownMethod(const capture::Snapshot& s) {
  const auto& head = s.requestHead;
  if (head.method.empty() || !displayPath(head.method, head.target)) return {};
  return head.method;
}

std::optional<std::string> displayPath(std::string_view method, std::string_view target) {
  for (const char c : target) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  // CONNECT names a host and port, not a path.
  if (method == "CONNECT" && !target.starts_with('/')) return "/";
  if (target == "*") return "*";

  std::string_view rest = target;
  if (const auto n = schemeLength(rest); n > 0) {
    rest.remove_prefix(n);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto end = rest.find_first_of("/?");
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    } else if (!rest.starts_with('/')) {
      return "/";  // an opaque form has no path
    }
  } else if (!rest.starts_with('/')) {
    return std::nullopt;
  }

  std::string_view rawPath = rest;
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  auto path = escapedPath(rawPath);
  if (!path) return std::nullopt;
  if (path->empty()) *path = "/";
  if (!query.empty()) {
    *path += '?';
    path->append(query);
  }
  return path;
}

}  // namespace zarnik::inspector
