#pragma once

// Inside of the server, shared by its source files. Everything here lives on the server's
// executor, which one thread runs.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>

#include "devserver/devserver.hpp"
#include "devserver/http_util.hpp"
#include "devserver/io_util.hpp"
#include "proto/mux_session.hpp"

namespace zarnik::devserver {

using asio::ip::tcp;

// One connected tunnel client: its session, its control stream and what it was given.
struct Tunnel {
  explicit Tunnel(const asio::any_io_executor& ex) : outboxReady(ex), linger(ex) {}

  std::uint64_t id = 0;
  std::string token;
  proto::Hello hello;
  bool tcp = false;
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
  // is expected to hang up, and `linger` closes the session if it does not.
  bool finished = false;
  Alarm linger;
};

using TunnelPtr = std::shared_ptr<Tunnel>;

class Server::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor ex, Options opts);

  base::Error init();
  void run();
  void stop();  // on the executor

  // Routing of visitors: the tunnel that serves a Host value, if any.
  TunnelPtr route(std::string_view hostHeader) const;

  // Queues a message on the tunnel's control stream; "request" messages beyond the bound are
  // dropped, others always go.
  void queueMessage(const TunnelPtr& t, const proto::Message& m);
  // Takes the tunnel off its name, domain and port, sends `m`, and gives the client a while to
  // hang up.
  void finish(TunnelPtr t, const proto::Message& m);

  void noteRequest() { requests_.fetch_add(1, std::memory_order_relaxed); }
  void noteVisitor() { visitors_.fetch_add(1, std::memory_order_relaxed); }

  // Connections to close on stop; the id is for unregistering.
  std::uint64_t track(proto::ConnPtr c);
  void untrack(std::uint64_t id);

  const Options& options() const { return opts_; }
  const asio::any_io_executor& executor() const { return ex_; }
  bool stopped() const { return stopped_; }

  // Public parts, fixed after start.
  std::string address_;
  unsigned short port_ = 0;
  std::string root_;
  std::string rootHost_;
  std::string scheme_;

  // State read by the public accessors.
  std::atomic<std::uint64_t> connections_{0}, sessions_{0}, tunnelsReady_{0}, visitors_{0},
      requests_{0};
  std::map<std::uint64_t, TunnelPtr> tunnels_;  // every tunnel whose session runs
  Event changed_;
  bool stalled_ = false;
  Event stallChanged_;

 private:
  static asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> self);
  static asio::awaitable<void> serveConnection(std::shared_ptr<Impl> self, tcp::socket socket);
  static asio::awaitable<void> serveFront(std::shared_ptr<Impl> self, proto::ConnPtr conn,
                                          std::string visitor);
  static asio::awaitable<void> runTunnel(std::shared_ptr<Impl> self, proto::ConnPtr conn,
                                         std::string leftover, std::string token);
  static asio::awaitable<void> controlWriter(std::shared_ptr<Impl> self, TunnelPtr t);
  static asio::awaitable<void> refuseStreams(proto::SessionPtr session);
  static asio::awaitable<void> tcpAcceptLoop(std::shared_ptr<Impl> self, TunnelPtr t);
  static asio::awaitable<void> relayTCP(std::shared_ptr<Impl> self, TunnelPtr t, tcp::socket s);

  // Gives the tunnel its name, domain or port as its Hello asks; the error is the text for the
  // client.
  std::string admit(const TunnelPtr& t);
  std::string admitWeb(const TunnelPtr& t);
  std::string admitTCP(const TunnelPtr& t);
  std::string randomName() const;
  // The tunnel of the same token that holds what `t` asks for gets "replaced".
  void replace(TunnelPtr old);
  void release(TunnelPtr t);
  bool bindPort(const TunnelPtr& t, int port);

  asio::any_io_executor ex_;
  Options opts_;
  tcp::acceptor acceptor_;
  std::optional<asio::ssl::context> tls_;
  bool stopped_ = false;
  std::uint64_t nextId_ = 1;

  std::unordered_map<std::string, const AccountConfig*> accounts_;
  std::unordered_map<std::string, std::string> owners_;  // reserved name -> its token
  std::map<std::string, TunnelPtr> names_;
  std::map<std::string, TunnelPtr> domains_;
  std::map<int, TunnelPtr> ports_;
  std::unordered_map<std::uint64_t, proto::ConnPtr> conns_;
  std::uint64_t nextConn_ = 1;
};

// Relays one HTTP visitor connection to `tunnel`, starting with the request whose head `first`
// has parsed (its bytes are still at the front of `in`).
asio::awaitable<void> relayHTTP(std::shared_ptr<Server::Impl> server, proto::ConnPtr visitor,
                                InBuffer in, std::unique_ptr<RequestParser> first,
                                std::size_t firstHeadSize, TunnelPtr tunnel,
                                std::string visitorAddr);

// Ends a connection without losing what was sent to it: the sending side ends first, and what
// the peer still sends is read and dropped for a short while, so that closing does not reset
// the connection under an answer the peer has not read yet.
asio::awaitable<void> closeGently(proto::ConnPtr c);

// Reads a request head into `p` from `in`, reading more from `conn` as needed. The bytes of
// the head stay in `in`; `headSize` receives their number.
asio::awaitable<proto::error_code> readRequestHead(proto::Conn& conn, InBuffer& in,
                                                   RequestParser& p, std::size_t& headSize);

}  // namespace zarnik::devserver
