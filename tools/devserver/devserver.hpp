#pragma once

// A local tunnel server: the peer of the integration tests, the benchmarks and the demo. It
// answers the account query and the connect handshake, runs the multiplexed session in the
// server role, and relays visitors (HTTP by Host header on the main listener, raw TCP on a port
// of its range) to the tunnels.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "proto/mux/config.hpp"
#include "proto/records.hpp"

namespace zarnik::devserver {

// One token the server accepts, with what it may use.
struct AccountConfig {
  std::string token;
  std::vector<std::string> names;    // names reserved for this token; no other token may use them
  std::vector<std::string> domains;  // own domains this token may publish under
};

struct Options {
  // Main listener (account query, connect handshake and HTTP visitors), "host:port".
  std::string listen = "127.0.0.1:0";
  // Public root under which names live, e.g. "localhost:8080"; empty: "localhost:" followed by
  // the port of the main listener.
  std::string root;
  std::vector<AccountConfig> tokens;
  // Public TCP ports for TCP tunnels, on `tcpHost`; 0 turns TCP tunnels off.
  int portFrom = 0;
  int portTo = 0;
  std::string tcpHost = "127.0.0.1";
  // TLS on the main listener when both are set (PEM files).
  std::string certFile;
  std::string keyFile;
  // Names that no token may take.
  std::vector<std::string> reservedNames;
  // Reported as the newest desktop version by the account query.
  std::string latest;

  proto::MuxConfig mux = proto::muxConfig();
  // A request head (or the TLS handshake) must arrive within this time.
  std::chrono::milliseconds headerTimeout{10'000};
  // An idle keep-alive visitor connection is closed after this time.
  std::chrono::milliseconds idleTimeout{60'000};
  // After "error", "stopped" or "replaced" the client is expected to hang up; after this time
  // the server closes the connection itself.
  std::chrono::milliseconds lingerTimeout{5'000};
};

// A live tunnel as the server sees it.
struct TunnelInfo {
  std::uint64_t id = 0;
  std::string token;
  std::string name;
  std::string domain;
  int port = 0;
  std::string url;
  proto::Hello hello;
  std::size_t streams = 0;  // streams its session still keeps
};

// Counters that only grow; readable from any thread.
struct Counters {
  std::uint64_t connections = 0;  // connections accepted on the main listener
  std::uint64_t sessions = 0;     // connect handshakes answered with 101
  std::uint64_t tunnels = 0;      // tunnels that got "ready"
  std::uint64_t visitors = 0;     // visitor connections relayed to a tunnel (HTTP and TCP)
  std::uint64_t requests = 0;     // HTTP visitor requests answered (relayed or refused)
};

class Server {
 public:
  // Binds the main listener and starts serving on `ex` (a one-thread executor). Callable from
  // any thread.
  static base::Result<std::shared_ptr<Server>> start(boost::asio::any_io_executor ex,
                                                     Options opts);
  // Stops the server if that has not happened yet. Destroy the server before the io_context
  // that runs `ex`: stopping is posted to it.
  ~Server();

  // "127.0.0.1:PORT" of the main listener, its port, and the address a client is given.
  std::string address() const;
  unsigned short port() const;
  std::string serverURL() const;  // "http://127.0.0.1:PORT" or "https://localhost:PORT"
  const std::string& root() const;

  // Closes the listeners and every connection; callable from any thread, more than once.
  void stop();

  Counters counters() const;

  // The calls below run on the server's executor (from a test thread: base::runOn).

  std::vector<TunnelInfo> tunnels() const;
  // Waits until `done` holds; it is checked now and after every change of the tunnel table.
  boost::asio::awaitable<void> waitUntil(std::function<bool()> done);
  // Sends a message on the control stream of the live tunnel `id`; "error", "stopped" and
  // "replaced" also take the tunnel off its name and port. False when there is no such tunnel.
  boost::asio::awaitable<bool> send(std::uint64_t id, proto::Message m);
  // Drops every tunnel connection at once, as a server restart would.
  void dropTunnels();
  // While stalled the server reads nothing from tunnel connections, so pings go unanswered.
  void setStalled(bool stalled);

  class Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarnik::devserver
