// zarnik-sample-site: a small local web site for the demo, to publish through a tunnel.
// Serves one page at "/" and a JSON echo of every other request, on 127.0.0.1.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <string>

#include "base/http.hpp"
#include "base/json.hpp"

namespace {

using namespace zarnik::base;
namespace bh = http::bh;

constexpr const char* kPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Zarnik sample site</title>
<style>body{font:16px/1.5 system-ui,sans-serif;max-width:40rem;margin:4rem auto;padding:0 1rem}
code{background:#eef;padding:.1rem .3rem;border-radius:.2rem}</style></head>
<body><h1>Hello from this computer</h1>
<p>This page is served on <code>127.0.0.1</code> and reached through a Zarnik tunnel.</p>
<p>Try <a href="/api/echo?hello=world">/api/echo</a>: it answers with what it received, and the
request shows up in Zarnik's requests view.</p></body></html>
)";

boost::asio::awaitable<http::Response> serve(http::Request& req) {
  http::Response res;
  if (req.path == "/") {
    res.headers.set(bh::field::content_type, "text/html; charset=utf-8");
    res.body = kPage;
    co_return res;
  }
  co_await http::readBody(req, 1 << 20);
  boost::json::object headers;
  for (const auto& f : req.msg) headers[f.name_string()] = f.value();
  boost::json::object echo{{"method", req.msg.method_string()},
                           {"path", req.path},
                           {"query", req.query},
                           {"headers", std::move(headers)},
                           {"body", req.msg.body()}};
  res.headers.set(bh::field::content_type, "application/json");
  res.body = encodeAPI(echo);
  co_return res;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1:3000";
  boost::asio::io_context io;
  http::tcp::acceptor listener(io);
  if (Error err = http::listen(io.get_executor(), address, listener)) {
    std::fprintf(stderr, "zarnik-sample-site: %s\n", err.text().c_str());
    return 1;
  }
  auto server = http::Server::start(std::move(listener), serve);
  std::printf("sample site on http://%s\n", http::endpointText(server->local()).c_str());
  std::fflush(stdout);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
}
