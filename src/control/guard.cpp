/*
 * Wraps a handler in checks that run in a fixed order: exact Host, then the access key, then the
 * origin of a state-changing request. The key arrives once in the query and is exchanged for a
 * cookie, which later requests must carry. The wrapped handler runs only when none of the checks
 * has produced an answer of its own.
 */
#include "control/guard.hpp"

#include <boost/url/parse.hpp>

#include "base/host_port.hpp"
#include "base/text.hpp"

namespace zarnik::control {

namespace http = base::http;
using http::bh::status;

namespace {

void secure(http::Response& res) {
  res.headers.set("Content-Security-Policy",
                  "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                  "form-action 'self'");
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.headers.set("Referrer-Policy", "no-referrer");
}

bool originMatches(std::string_view origin, std::string_view host) {
  auto u = boost::urls::parse_uri(origin);
  return u && u->encoded_host_and_port() == host;
}

// The cross-origin refusal for a state-changing request, or nothing when it may pass.
std::optional<std::string> crossOrigin(const http::Request& req) {
  const auto method = req.msg.method();
  if (method == http::bh::verb::get || method == http::bh::verb::head ||
      method == http::bh::verb::options) {
    return std::nullopt;
  }
  // The browser's own verdict comes first, and Origin is consulted only when this header is
  // absent. A request with neither header passes, as from the start-up client that posts
  // /api/show.
  const std::string_view site = req.msg["Sec-Fetch-Site"];
  if (site == "same-origin" || site == "none") return std::nullopt;
  if (!site.empty()) return "cross-origin request detected from Sec-Fetch-Site header";
  const std::string_view origin = req.msg[http::bh::field::origin];
  if (origin.empty() || originMatches(origin, req.msg[http::bh::field::host])) return std::nullopt;
  return "cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is "
         "missing, and Origin does not match Host";
}

}  // namespace

std::string cookieName(std::string_view port) {
  // Browsers share cookies between the ports of one host, so the port in the name keeps instances
  // from overwriting each other's key.
  return "tunnel_ui_" + std::string(port);
}

http::Handler guard(http::Handler next, const std::string& address, const std::string& key) {
  const auto hostPort = base::splitHostPort(address);
  const std::string name = cookieName(hostPort ? hostPort->port : address);
  return [next = std::move(next), address, key,
          name](http::Request& req) -> boost::asio::awaitable<http::Response> {
    if (req.msg[http::bh::field::host] != address) {
      co_return http::textResponse(status::forbidden, "noto'g'ri manzil");
    }
    http::Response res;
    const std::string given = http::queryValue(req, "key");
    const auto cookie = http::cookie(req, name);
    if (!given.empty() && base::sameSecret(given, key)) {
      // The redirect drops the key from the address the page is shown under, and the cookie set
      // with it carries the key from then on.
      res = http::redirect("/", status::see_other);
      http::setCookie(res, {name, key, "/", true, "Strict"});
    } else if (!cookie || !base::sameSecret(*cookie, key)) {
      res = http::textResponse(status::unauthorized,
                               "Bu oyna eskirgan. Zarnik dasturini qaytadan oching.");
    } else if (auto refusal = crossOrigin(req)) {
      res = http::textResponse(status::forbidden, *refusal);
    } else {
      res = co_await next(req);
    }
    secure(res);
    co_return res;
  };
}

}  // namespace zarnik::control
