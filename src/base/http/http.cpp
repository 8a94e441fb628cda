/*
 * Builds plain answers, reads cookies and query values from a request, and picks the handler that
 * answers it. Routes are tried in the order they were added; if none fits, the longest matching
 * pattern that ends in a slash is used, and after that the answer is 404. The body helpers pull
 * the unread part of a request through the reader hung on it, which the server sets only while the
 * handler runs.
 */
#include "base/http/http.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/format.hpp"

namespace zarnik::base::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Response textResponse(bh::status status, std::string_view text) {
  Response res;
  res.status = status;
  res.headers.set(bh::field::content_type, "text/plain; charset=utf-8");
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
  return res;
}

Response redirect(std::string_view location, bh::status status) {
  Response res;
  res.status = status;
  res.headers.set(bh::field::location, location);
  res.headers.set(bh::field::content_type, "text/html; charset=utf-8");
  std::string body = "<a href=\"";
  body.append(location).append("\">").append(bh::obsolete_reason(status)).append("</a>.\n\n");
  res.body = std::move(body);
  return res;
}

// Goes through every Cookie field, since fitFields may have split a long one into several. Names
// compare case-sensitively; in `a=1; b="2"` the name b gives 2, without the quotes.
std::optional<std::string> cookie(const Request& req, std::string_view name) {
  const auto [first, last] = req.msg.base().equal_range(bh::field::cookie);
  for (auto f = first; f != last; ++f) {
    std::string_view rest = f->value();
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      const std::string_view pair = trim(rest.substr(0, semi));
      // Advanced before the pair is checked, so that the `continue` below moves on to the next
      // one.
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
      std::string_view value = trim(pair.substr(eq + 1));
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

// A target that does not parse, an absent parameter and one without a value all give an empty
// string.
std::string queryValue(const Request& req, std::string_view name) {
  auto parsed = boost::urls::parse_origin_form(req.msg.target());
  if (!parsed) return {};
  for (const auto& p : parsed->params()) {
    if (p.key == name) return p.has_value ? std::string(p.value) : std::string{};
  }
  return {};
}

void setCookie(Response& res, const Cookie& c) {
  std::string v = c.name + "=" + c.value;
  if (!c.path.empty()) v += "; Path=" + c.path;
  if (c.httpOnly) v += "; HttpOnly";
  if (!c.sameSite.empty()) v += "; SameSite=" + c.sameSite;
  // Inserted, not set: each cookie needs a field of its own, and set would replace the earlier
  // ones.
  res.headers.insert(bh::field::set_cookie, v);
}

// Splits at the first space: "GET /x" gives the method GET and the path /x, while "/x" alone
// matches any method.
void Router::handle(std::string_view pattern, Handler h) {
  Route r;
  const auto space = pattern.find(' ');
  if (space != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, space));
    pattern.remove_prefix(space + 1);
  }
  r.path = std::string(pattern);
  r.handler = std::move(h);
  routes_.push_back(std::move(r));
}

bool Router::methodMatches(const Route& r, const Request& req) {
  if (r.method.empty()) return true;
  const std::string_view m = req.msg.method_string();
  return m == r.method || (r.method == "GET" && m == "HEAD");
}

// Sets req.id only on a full match. For the pattern "/t/{id}/log" and the path "/t/7/log", `wild`
// is 3, the segment is "7" and the tail "/log".
bool Router::matches(const Route& r, Request& req) {
  if (!methodMatches(r, req)) return false;
  std::string_view pat = r.path;
  std::string_view path = req.path;
  const auto wild = pat.find("{id}");
  if (wild == std::string_view::npos) return pat == path;
  // Equal beginnings also prove that the path has at least `wild` characters, which remove_prefix
  // needs.
  if (path.substr(0, wild) != pat.substr(0, wild)) return false;
  path.remove_prefix(wild);
  const std::string_view tail = pat.substr(wild + 4);
  const auto end = path.find('/');
  const std::string_view seg = path.substr(0, end);
  if (seg.empty() || path.substr(seg.size()) != tail) return false;
  req.id = std::string(seg);
  return true;
}

asio::awaitable<Response> Router::operator()(Request& req) const {
  for (const Route& r : routes_) {
    // Prefix patterns wait for the second pass, so that an exact pattern added later still goes
    // before them.
    if (r.path.ends_with('/') && r.path.find("{id}") == std::string::npos) continue;
    if (matches(r, req)) co_return co_await r.handler(req);
  }
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (!r.path.ends_with('/') || !req.path.starts_with(r.path)) continue;
    if (!methodMatches(r, req)) continue;
    if (best == nullptr || r.path.size() > best->path.size()) best = &r;
  }
  if (best != nullptr) co_return co_await best->handler(req);
  co_return textResponse(bh::status::not_found, "404 page not found");
}

asio::awaitable<bool> readMore(Request& req, std::size_t limit) {
  std::string& body = req.msg.body();
  // The size test also keeps the subtraction below from wrapping.
  if (req.rest == nullptr || req.rest->done() || body.size() >= limit) co_return false;
  const auto ec = co_await req.rest->readSome(body, limit - body.size());
  co_return !ec;
}

asio::awaitable<void> readBody(Request& req, std::size_t limit) {
  bool more = true;
  while (more) more = co_await readMore(req, limit);
}

std::string endpointText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  // Brackets keep the colons of an IPv6 address apart from the one before the port, as in
  // [::1]:80.
  const std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

}  // namespace zarnik::base::http
