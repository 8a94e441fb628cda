#pragma once

// Inside of the server, shared by its source files. Everything here lives on the server's
// executor, which one thread runs.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <deque>
#include <map>
#include <optional>

#include "devserver/devserver.hpp"
#include "devserver/http_util.hpp"
#include "devserver/io_util.hpp"
#include "devserver/registry.hpp"
#include "proto/mux/session.hpp"

namespace zarnik::devserver {

using asio::ip::tcp;

// One connected tunnel client: its session, its control stream and what it was given.
struct Tunnel {
  explicit Tunnel(const asio::any_io_executor& ex) : outboxReady(ex) {}

  std::uint64_t id = 0;
  std::string token;
  proto::Hello hello;
  std::string name;
  std::string domain;
  int port = 0;
  std::string url;
  proto::SessionPtr session;
  proto::ConnPtr control;
  std::optional<tcp::acceptor> listener;  // TCP tunnels

  // Messages waiting to be written on the control stream; bounded, see queueMessage.
  std::deque<std::string> outbox;
  Event outboxReady;
  bool ended = false;
  // Set once the tunnel lost its name and port ("error", "stopped", "replaced"); the client
  // is expected to hang up.
  bool finished = false;
};

using TunnelPtr = std::shared_ptr<Tunnel>;

class Server::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor ex, Options opts);

  base::Error init();
  void run();
  void stop();  // on the executor

  const Options& options() const { return opts_; }
  const asio::any_io_executor& executor() const { return ex_; }
  bool stopped() const { return stopped_; }
  const std::string& address() const { return address_; }
  unsigned short port() const { return port_; }
  const std::string& root() const { return root_; }
  const std::string& scheme() const { return scheme_; }
  const AccountConfig* account(std::string_view token) const { return registry_.account(token); }

  // Routing of visitors: the tunnel that serves a Host value, if any.
  TunnelPtr route(std::string_view hostHeader) const;

  // The tunnel table: a tunnel is in it while its session runs.
  TunnelPtr addTunnel(proto::SessionPtr session, std::string token);
  void removeTunnel(const TunnelPtr& t);
  // Gives the tunnel its name, domain or port as its Hello asks; the error is the text for the
  // client.
  std::string admit(const TunnelPtr& t);
  // Queues a message on the tunnel's control stream; "request" messages beyond the bound are
  // dropped, others always go.
  void queueMessage(const TunnelPtr& t, const proto::Message& m);
  // Takes the tunnel off its name, domain and port, sends `m`, and gives the client a while to
  // hang up.
  void finish(const TunnelPtr& t, const proto::Message& m);

  // Tunnel connections wait here while the server plays dead.
  asio::awaitable<void> whileStalled(const bool& closed);
  void wakeStalled() { stallChanged_.notify(); }

  void noteConnection() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void noteSession() { sessions_.fetch_add(1, std::memory_order_relaxed); }
  void noteReady() { tunnelsReady_.fetch_add(1, std::memory_order_relaxed); }
  void noteRequest() { requests_.fetch_add(1, std::memory_order_relaxed); }
  void noteVisitor() { visitors_.fetch_add(1, std::memory_order_relaxed); }

  // Connections to close on stop; the id is for unregistering.
  std::uint64_t track(proto::ConnPtr c);
  void untrack(std::uint64_t id);

  // What the public handle offers.
  Counters counters() const;
  std::vector<TunnelInfo> tunnels() const;
  asio::awaitable<void> waitUntil(std::function<bool()> done);
  bool send(std::uint64_t id, const proto::Message& m);
  void dropTunnels();
  void setStalled(bool stalled);

 private:
  static asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> self);
  static asio::awaitable<void> serveConnection(std::shared_ptr<Impl> self, tcp::socket socket);
  base::Error loadTLS();
  void release(const TunnelPtr& t);
  bool bindPort(const TunnelPtr& t, int port);

  asio::any_io_executor ex_;
  Options opts_;
  tcp::acceptor acceptor_;
  std::optional<asio::ssl::context> tls_;
  bool stopped_ = false;

  // Fixed after start.
  std::string address_;
  unsigned short port_ = 0;
  std::string root_;
  std::string scheme_;

  std::atomic<std::uint64_t> connections_{0}, sessions_{0}, tunnelsReady_{0}, visitors_{0},
      requests_{0};
  Registry registry_;
  std::map<std::uint64_t, TunnelPtr> tunnels_;  // every tunnel whose session runs
  std::uint64_t nextId_ = 1;
  Event changed_;
  bool stalled_ = false;
  Event stallChanged_;
  std::map<std::uint64_t, proto::ConnPtr> conns_;
  std::uint64_t nextConn_ = 1;
};

// Requests on the main listener until one is for a tunnel (the rest of the connection is then
// relayed) or is the connect handshake (the rest is the tunnel's session).
asio::awaitable<void> serveFront(std::shared_ptr<Server::Impl> server, proto::ConnPtr conn,
                                 std::string visitor);

// The session of one tunnel client after the 101 answer, with `leftover` the bytes that came
// with the handshake; returns when the session ends.
asio::awaitable<void> runTunnel(std::shared_ptr<Server::Impl> server, proto::ConnPtr conn,
                                std::string leftover, std::string token);

// Relays one HTTP visitor connection to `tunnel`, starting with the request whose head `first`
// has parsed (its bytes are still at the front of `in`).
asio::awaitable<void> relayHTTP(std::shared_ptr<Server::Impl> server, proto::ConnPtr visitor,
                                InBuffer in, std::unique_ptr<RequestParser> first,
                                std::size_t firstHeadSize, TunnelPtr tunnel,
                                std::string visitorAddr);

}  // namespace zarnik::devserver
