// zarnik-sample-site: a small local web site for the demo, to publish through a tunnel.
// Serves on 127.0.0.1 until stopped.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <string>

#include "base/error_text.hpp"
#include "base/http/http.hpp"
#include "sample-site/site.hpp"

int main(int argc, char** argv) {
  using namespace zarnik::base;
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1:3000";
  boost::asio::io_context io;
  // Binding comes first, so a bad or busy address ends the program with status 1 before any
  // address is announced.
  auto listener = http::listen(io.get_executor(), address);
  if (!listener) {
    std::fprintf(stderr, "zarnik-sample-site: %s\n",
                 zarnik::base::message(listener.error()).c_str());
    return 1;
  }
  std::printf("sample site on http://%s\n", http::endpointText(listener->local_endpoint()).c_str());
  // Output to a pipe is buffered in full, so without the flush a parent process waiting for this
  // line would not see it.
  std::fflush(stdout);
  zarnik::sample_site::serve(std::move(*listener));
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping makes run return without waiting for open connections. Until then this pending wait
  // also keeps run from running out of work.
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
}
