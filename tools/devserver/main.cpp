// zarnik-devserver: a local tunnel server for the demo and for trying the client by hand.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error_text.hpp"
#include "devserver/devserver.hpp"

namespace {

constexpr const char* kUsage =
    "usage: zarnik-devserver [options]\n"
    "  --listen HOST:PORT     main listener (default 127.0.0.1:0, a free port)\n"
    "  --root HOST[:PORT]     public root of tunnel names (default localhost:PORT)\n"
    "  --token TOKEN          a token the server accepts (repeatable)\n"
    "  --name TOKEN=NAME      reserve a name for a token (repeatable)\n"
    "  --domain TOKEN=DOMAIN  give a token an own domain (repeatable)\n"
    "  --ports FROM-TO        public ports of TCP tunnels (default: TCP tunnels off)\n"
    "  --cert FILE --key FILE TLS on the main listener (PEM)\n"
    "  --latest VERSION       newest desktop version to report\n";

// Bad arguments end here with status 2, while a failed start returns 1 from main.
[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "zarnik-devserver: %s\n%s", text.c_str(), kUsage);
  std::exit(2);
}

// Finds or adds the token's account, so options for one token gather in a single entry whatever
// their order. The reference points into o.tokens and should be used before another account is
// added.
zarnik::devserver::AccountConfig& account(zarnik::devserver::Options& o, std::string_view token) {
  for (auto& a : o.tokens) {
    if (a.token == token) return a;
  }
  o.tokens.push_back({std::string(token), {}, {}});
  return o.tokens.back();
}

// "TOKEN=VALUE" split at the first "=".
std::pair<std::string, std::string> pairArg(const std::string& flag, std::string_view v) {
  const auto eq = v.find('=');
  // Only the first "=" splits, so "a=b=c" gives "a" and "b=c"; an empty side is refused.
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == v.size()) {
    fail(flag + " wants TOKEN=VALUE");
  }
  return {std::string(v.substr(0, eq)), std::string(v.substr(eq + 1))};
}

int parsePort(const std::string& text) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "80x" leaves `end` on "x" and fails. A
  // number too large for long is clamped, and the range check catches it.
  if (text.empty() || *end != '\0' || v < 1 || v > 65535) fail("bad port " + text);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  zarnik::devserver::Options opts;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Only the help flags stand alone, so a value is taken before the flag itself is looked up.
    if (i + 1 >= argc) fail("missing value for " + flag);
    const std::string value = argv[++i];
    if (flag == "--listen") {
      opts.listen = value;
    } else if (flag == "--root") {
      opts.root = value;
    } else if (flag == "--token") {
      account(opts, value);
    } else if (flag == "--name") {
      auto [token, name] = pairArg(flag, value);
      account(opts, token).names.push_back(name);
    } else if (flag == "--domain") {
      auto [token, domain] = pairArg(flag, value);
      account(opts, token).domains.push_back(domain);
    } else if (flag == "--ports") {
      const auto dash = value.find('-');
      if (dash == std::string::npos) fail("--ports wants FROM-TO");
      opts.portFrom = parsePort(value.substr(0, dash));
      opts.portTo = parsePort(value.substr(dash + 1));
    } else if (flag == "--cert") {
      opts.certFile = value;
    } else if (flag == "--key") {
      opts.keyFile = value;
    } else if (flag == "--latest") {
      opts.latest = value;
    } else {
      fail("unknown option " + flag);
    }
  }
  // --name and --domain create accounts too, so either of them satisfies this check.
  if (opts.tokens.empty()) fail("give at least one --token");

  boost::asio::io_context io(1);
  const auto started = zarnik::devserver::Server::start(io.get_executor(), opts);
  if (!started) {
    std::fprintf(stderr, "zarnik-devserver: %s\n", zarnik::base::message(started.error()).c_str());
    return 1;
  }
  const auto& server = *started;
  std::printf("listening on %s (server address %s, root %s)\n", server->address().c_str(),
              server->serverURL().c_str(), server->root().c_str());
  // A piped stdout is block-buffered; without the flush a reader would not learn the chosen port
  // while the server runs.
  std::fflush(stdout);

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // One wait means at most one stop() from here. The handler runs inside io.run(), which returns
  // once no work is left; `started` outlives that call, so the captured reference stays valid.
  signals.async_wait([&server](const boost::system::error_code&, int) { server->stop(); });
  io.run();
  return 0;
}
