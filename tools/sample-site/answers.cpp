/*
 * Turns one complete HTTP request into one response, touching neither the connection nor any state
 * kept between requests. The target is first split into a decoded path and a raw query, and the
 * path alone then picks the outcome: a file built into the program, a JSON echo or a 404. The
 * caller still has to set keep-alive and the payload headers before sending, as serveConnection
 * and write do in site.cpp.
 */
#include "sample-site/answers.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zarnik::sample_site {

namespace {

// The views point at string literals, which live as long as the program, so the table can be
// constexpr and owns nothing.
struct File {
  std::string_view path;
  std::string_view contentType;
  std::string_view body;
};

// The favicon is an empty data address: the browser asks for nothing beyond the three files.
constexpr std::string_view kPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Zarnik sample site</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script></head>
<body><img src="/logo.svg" alt="" width="48" height="48">
<h1>Hello from this computer</h1>
<p>This page is served on <code>127.0.0.1</code> and reached through a Zarnik tunnel. Its style
sheet, script and logo came in three more requests; the script ran at <span id="ran">-</span>.</p>
<p>Try <a href="/api/echo?hello=world">/api/echo</a>: it answers with what it received, and the
request shows up in Zarnik's requests view. A path it does not know, such as
<a href="/no/such/page">/no/such/page</a>, answers 404.</p>
<p><button id="ws-send" type="button">Say hello over a WebSocket</button>
<output id="ws-answer"></output></p></body></html>
)";

constexpr std::string_view kStyle =
    R"(body{font:16px/1.5 system-ui,sans-serif;max-width:40rem;margin:4rem auto;padding:0 1rem}
code{background:#eef;padding:.1rem .3rem;border-radius:.2rem}
output{margin-left:.5rem;color:#365}
)";

// The socket address is built from the page's own location, so it works both locally and through a
// tunnel: a page loaded over https needs wss, since browsers block plain ws from it.
constexpr std::string_view kScript =
    R"(// Shows when this script ran, and says hello to the WebSocket echo on request.
document.getElementById("ran").textContent = new Date().toLocaleTimeString();
document.getElementById("ws-send").addEventListener("click", () => {
  const answer = document.getElementById("ws-answer");
  const ws = new WebSocket(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws`);
  ws.onopen = () => ws.send(`hello at ${new Date().toLocaleTimeString()}`);
  ws.onmessage = (e) => {
    answer.textContent = `echo: ${e.data}`;
    ws.close(1000, "done");
  };
  ws.onerror = () => {
    answer.textContent = "the WebSocket failed";
  };
});
)";

constexpr std::string_view kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">
<circle cx="24" cy="24" r="22" fill="#2a6f97"/>
<path d="M14 16h20L14 32h20" fill="none" stroke="#fff" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
)";

constexpr File kFiles[] = {
    {"/", "text/html; charset=utf-8", kPage},
    {"/style.css", "text/css; charset=utf-8", kStyle},
    {"/app.js", "text/javascript; charset=utf-8", kScript},
    {"/logo.svg", "image/svg+xml", kLogo},
};

std::string echo(const bh::request<bh::string_body>& req, const Target& target) {
  boost::json::object headers;
  // Assigning by key means a header sent twice keeps only its last value. Keys keep the client's
  // spelling, so X-Id and x-id stay two entries.
  for (const auto& f : req) headers[f.name_string()] = f.value();
  return base::encodeAPI(boost::json::object{{"method", req.method_string()},
                                             {"path", target.path},
                                             {"query", target.query},
                                             {"headers", std::move(headers)},
                                             {"body", req.body()}});
}

// The demo and the tests send their requests under these; any other unknown path is a miss, so
// that the requests view has a failing row to show.
bool echoes(std::string_view path) {
  // The slash in each prefix keeps neighbours out: /api/echo matches, /apis does not.
  return path == "/echo" || path.starts_with("/echo/") || path == "/api" ||
         path.starts_with("/api/");
}

}  // namespace

Target splitTarget(std::string_view target) {
  if (auto parsed = boost::urls::parse_origin_form(target)) {
    // Both parts are copied out because parsed only refers to target's characters. "/a%20b?x=%31"
    // gives path "/a b" and query "x=%31".
    return {std::string(parsed->path()), std::string(parsed->encoded_query())};
  }
  // Targets not in origin form, such as "*", land here: the path is kept undecoded up to any "?",
  // and the query is left empty.
  return {std::string(target.substr(0, target.find('?'))), ""};
}

// The method is not looked at, so a POST to "/" gets the page too. HEAD gets a full body here,
// from which write works out the length before sending the header alone.
bh::response<bh::string_body> answer(const bh::request<bh::string_body>& req) {
  bh::response<bh::string_body> res{bh::status::ok, req.version()};
  const Target target = splitTarget(req.target());
  for (const File& f : kFiles) {
    // The query plays no part, so "/?x=1" is still the page.
    if (target.path != f.path) continue;
    res.set(bh::field::content_type, f.contentType);
    // Each visit asks again for every file, so each shows up in the requests view.
    res.set(bh::field::cache_control, "no-store");
    res.body() = f.body;
    return res;
  }
  if (!echoes(target.path)) {
    res.result(bh::status::not_found);
    res.set(bh::field::content_type, "text/plain; charset=utf-8");
    res.body() = "404 Not Found\n";
    return res;
  }
  res.set(bh::field::content_type, "application/json");
  res.body() = echo(req, target);
  return res;
}

}  // namespace zarnik::sample_site
