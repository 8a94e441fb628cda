// The server's life: the main listener and its connections, the tunnel table, and the public
// handle.
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/json/value.hpp>

#include "base/accept.hpp"
#include "base/deadline.hpp"
#include "base/format.hpp"
#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "devserver/server_impl.hpp"
#include "proto/stream_conn.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::devserver {

namespace ssl = asio::ssl;
using base::Error;
using proto::ConnPtr;
using proto::error_code;

namespace {

// Only "request" messages are held to it: with 1024 entries in the outbox queueMessage drops the
// next request, yet still appends a "ready" or an "error".
constexpr std::size_t kOutboxLimit = 1024;

// A peer that is already gone gives "unknown"; an IPv4 peer seen through an IPv6 socket is shown
// in plain dotted form.
std::string visitorAddress(const tcp::socket& s) {
  error_code ec;
  const auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr.to_string();
}

// The client of a finished tunnel is expected to hang up; if it does not, the server does.
asio::awaitable<void> closeUnlessEnded(proto::SessionPtr session,
                                       std::chrono::milliseconds lingerTime) {
  auto waiting =
      base::closeAtDeadline(session->wait(), std::chrono::steady_clock::now() + lingerTime,
                            [session] { session->close(); });
  co_await std::move(waiting);
}

}  // namespace

Server::Impl::Impl(asio::any_io_executor ex, Options opts)
    : ex_(ex),
      opts_(std::move(opts)),
      acceptor_(ex),
      registry_(opts_),
      changed_(ex),
      stallChanged_(ex) {}

// The order matters: the default root needs the port the listener really got, and the scheme
// depends on whether loadTLS filled tls_. A failure returns before run(), so nothing has been
// accepted yet.
Error Server::Impl::init() {
  if (auto err = registry_.loadAccounts()) return err;
  // Both ends are zero or neither is: 0 to 0 passes, 0 to 9000 is refused, 9000 to 9000 is a range
  // of one port.
  if (opts_.portFrom < 0 || opts_.portTo > 65535 || opts_.portFrom > opts_.portTo ||
      (opts_.portFrom == 0) != (opts_.portTo == 0)) {
    return base::Error::make(base::ErrorCode::badPortRange, {opts_.portFrom, opts_.portTo});
  }
  if (auto err = loadTLS()) return err;
  auto listener = base::http::listen(ex_, opts_.listen);
  if (!listener) return listener.error();
  acceptor_ = std::move(*listener);
  error_code ec;
  // Read back from the socket, because a configured port of 0 lets the system choose one.
  const auto local = acceptor_.local_endpoint(ec);
  if (ec) return Error::fromCode(ec);
  port_ = local.port();
  address_ = base::http::endpointText(local);
  root_ = opts_.root.empty() ? "localhost:" + std::to_string(port_) : opts_.root;
  scheme_ = tls_ ? "https" : "http";
  registry_.setRoot(scheme_, root_);
  return {};
}

Error Server::Impl::loadTLS() {
  if (opts_.certFile.empty() != opts_.keyFile.empty()) {
    return base::Error::make(base::ErrorCode::tlsNeedsBoth);
  }
  // tls_ stays empty here, which is what makes init() and serveConnection() choose plain HTTP.
  if (opts_.certFile.empty()) return {};
  tls_.emplace(ssl::context::tls_server);
  error_code ec;
  tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                    ec);
  if (!ec) tls_->use_certificate_chain_file(opts_.certFile, ec);
  if (ec) return base::Error::fromCode(ec, base::format("certificate %s: %s", {opts_.certFile, ec.message()}));
  tls_->use_private_key_file(opts_.keyFile, ssl::context::pem, ec);
  if (ec) return base::Error::fromCode(ec, base::format("key %s: %s", {opts_.keyFile, ec.message()}));
  return {};
}

void Server::Impl::run() {
  base::spawn(ex_, acceptLoop(shared_from_this()));
}

void Server::Impl::stop() {
  if (stopped_) return;
  stopped_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  // The loops run over copies, so an erase by removeTunnel or untrack cannot invalidate them.
  auto tunnels = tunnels_;
  for (auto& [id, t] : tunnels) {
    release(t);
    t->session->close();
  }
  auto conns = conns_;
  for (auto& [id, c] : conns) c->close();
  changed_.notify();
}

std::uint64_t Server::Impl::track(ConnPtr c) {
  const auto id = nextConn_++;
  // stop() has already gone through conns_ by then, so a late connection must be closed here.
  if (stopped_) c->close();
  conns_.emplace(id, std::move(c));
  return id;
}

void Server::Impl::untrack(std::uint64_t id) {
  conns_.erase(id);
}

asio::awaitable<void> Server::Impl::acceptLoop(std::shared_ptr<Impl> self) {
  while (!self->stopped_) {
    auto [ec, socket] = co_await base::acceptNext(self->acceptor_);
    if (ec || self->stopped_) break;
    base::spawn(self->ex_, serveConnection(self, std::move(socket)));
  }
}

asio::awaitable<void> Server::Impl::serveConnection(std::shared_ptr<Impl> self,
                                                    tcp::socket socket) {
  self->noteConnection();
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  std::string visitor = visitorAddress(socket);
  ConnPtr conn;
  if (self->tls_) {
    using TlsStream = ssl::stream<tcp::socket>;
    TlsStream stream(std::move(socket), *self->tls_);
    // On timeout the raw socket is closed under the handshake, so a silent client cannot hold the
    // coroutine beyond headerTimeout.
    auto handshake = base::closeAtDeadline(
        stream.async_handshake(ssl::stream_base::server, base::kTuple),
        std::chrono::steady_clock::now() + self->opts_.headerTimeout, [&stream] {
          error_code ignored;
          stream.next_layer().close(ignored);
        });
    const auto done = co_await std::move(handshake);
    if (!done || std::get<0>(*done)) co_return;
    conn = std::make_shared<proto::StreamConn<TlsStream>>(std::move(stream));
  } else {
    conn = proto::tcpConn(std::move(socket));
  }
  const auto id = self->track(conn);
  auto front = serveFront(self, conn, std::move(visitor));
  co_await std::move(front);
  self->untrack(id);
  conn->close();
}

TunnelPtr Server::Impl::route(std::string_view hostHeader) const {
  const auto it = tunnels_.find(registry_.route(hostHeader));
  return it == tunnels_.end() ? nullptr : it->second;
}

// The tunnel enters the table before its Hello is read, so its name and url are still empty. After
// stop() the session is closed at once, but the tunnel is still returned so that runTunnel goes
// through its usual removal.
TunnelPtr Server::Impl::addTunnel(proto::SessionPtr session, std::string token) {
  auto t = std::make_shared<Tunnel>(ex_);
  t->id = nextId_++;
  t->token = std::move(token);
  t->session = std::move(session);
  tunnels_.emplace(t->id, t);
  if (stopped_) t->session->close();
  changed_.notify();
  return t;
}

void Server::Impl::removeTunnel(const TunnelPtr& t) {
  t->session->close();
  // Set before the notify, so that the woken controlWriter sees it and quits instead of waiting
  // again.
  t->ended = true;
  t->outboxReady.notify();
  release(t);
  tunnels_.erase(t->id);
  changed_.notify();
}

std::string Server::Impl::admit(const TunnelPtr& t) {
  const AdmitEffects effects{
      [this](std::uint64_t id) {
        proto::Message m;
        m.type = proto::MessageType::replaced;
        // at() throws for an unknown id, so the registry may name only tunnels still in the table;
        // removeTunnel helps by releasing before it erases. finish() also calls
        // registry_.release() while registry_.admit() is still running.
        finish(tunnels_.at(id), m);
      },
      [this, &t](int port) { return bindPort(t, port); },
  };
  const Admission a = registry_.admit(t->id, t->token, t->hello, effects);
  t->name = a.name;
  t->domain = a.domain;
  t->port = a.port;
  t->url = a.url;
  if (a.refusal.empty()) noteReady();
  changed_.notify();
  return a.refusal;
}

bool Server::Impl::bindPort(const TunnelPtr& t, int port) {
  auto a = base::http::listen(ex_, opts_.tcpHost + ":" + std::to_string(port));
  if (!a) return false;
  t->listener.emplace(std::move(*a));
  return true;
}

// Can run twice for one tunnel, from finish() or stop() and later from removeTunnel(), so
// registry_.release() must accept an id it has already released. Closing the listener ends
// tcpAcceptLoop.
void Server::Impl::release(const TunnelPtr& t) {
  registry_.release(t->id);
  if (t->listener) {
    error_code ignored;
    t->listener->close(ignored);
  }
}

void Server::Impl::queueMessage(const TunnelPtr& t, const proto::Message& m) {
  // control is null until readHelloLine accepts the stream; a message sent earlier is lost, not
  // held.
  if (t->ended || !t->control) return;
  if (m.type == proto::MessageType::request && t->outbox.size() >= kOutboxLimit) return;
  t->outbox.push_back(base::encodeAPI(proto::toJSON(m)));
  t->outboxReady.notify();
}

void Server::Impl::finish(const TunnelPtr& t, const proto::Message& m) {
  // Name and port are freed first, so another tunnel can take them while this client is still
  // hanging up. The message is only queued here; closing the session at once could cut it off,
  // hence the linger.
  release(t);
  t->finished = true;
  queueMessage(t, m);
  base::spawn(ex_, closeUnlessEnded(t->session, opts_.lingerTimeout));
  changed_.notify();
}

// The flag is read again through the reference after each wake, so it must outlive the wait, and
// whoever sets it must call wakeStalled().
asio::awaitable<void> Server::Impl::whileStalled(const bool& closed) {
  while (stalled_ && !closed) co_await stallChanged_.wait();
}

Counters Server::Impl::counters() const {
  Counters c;
  c.connections = connections_.load();
  c.sessions = sessions_.load();
  c.tunnels = tunnelsReady_.load();
  c.visitors = visitors_.load();
  c.requests = requests_.load();
  return c;
}

std::vector<TunnelInfo> Server::Impl::tunnels() const {
  std::vector<TunnelInfo> out;
  for (const auto& [id, t] : tunnels_) {
    TunnelInfo i;
    i.id = id;
    i.token = t->token;
    i.name = t->name;
    i.domain = t->domain;
    i.port = t->port;
    i.url = t->url;
    i.hello = t->hello;
    i.streams = t->session->streamCount();
    out.push_back(std::move(i));
  }
  return out;
}

// The condition is tested before the first wait and then at each changed_ notify: a tunnel added,
// admitted, finished or removed, or stop(). A condition on other state, such as the request
// counter, is not tested again until one of these happens.
asio::awaitable<void> Server::Impl::waitUntil(std::function<bool()> done) {
  while (!done()) co_await changed_.wait();
}

// True means the message was taken, not delivered; a "request" may still be dropped when the
// outbox is full.
bool Server::Impl::send(std::uint64_t id, const proto::Message& m) {
  const auto it = tunnels_.find(id);
  if (it == tunnels_.end() || it->second->ended || !it->second->control) return false;
  switch (m.type) {
    case proto::MessageType::error:
    case proto::MessageType::stopped:
    case proto::MessageType::replaced:
      finish(it->second, m);
      break;
    case proto::MessageType::ready:
    case proto::MessageType::request:
    case proto::MessageType::unknown:
      queueMessage(it->second, m);
      break;
  }
  return true;
}

void Server::Impl::dropTunnels() {
  auto tunnels = tunnels_;
  for (auto& [id, t] : tunnels) t->session->close();
}

void Server::Impl::setStalled(bool stalled) {
  stalled_ = stalled;
  stallChanged_.notify();
}

// The public handle.

base::Result<std::shared_ptr<Server>> Server::start(asio::any_io_executor ex, Options opts) {
  auto impl = std::make_shared<Impl>(ex, std::move(opts));
  if (auto err = impl->init()) return err;
  impl->run();
  return std::shared_ptr<Server>(new Server(impl));
}

Server::~Server() {
  stop();
}

std::string Server::address() const {
  return impl_->address();
}

unsigned short Server::port() const {
  return impl_->port();
}

std::string Server::serverURL() const {
  return impl_->scheme() == "https" ? "https://localhost:" + std::to_string(impl_->port())
                                    : "http://" + impl_->address();
}

const std::string& Server::root() const {
  return impl_->root();
}

void Server::stop() {
  // Posted because the state belongs to the executor's thread, so this returns before the work is
  // done. The captured pointer keeps the Impl alive even when the destructor made the call.
  asio::post(impl_->executor(), [impl = impl_] { impl->stop(); });
}

Counters Server::counters() const {
  return impl_->counters();
}

std::vector<TunnelInfo> Server::tunnels() const {
  return impl_->tunnels();
}

asio::awaitable<void> Server::waitUntil(std::function<bool()> done) {
  // The local copy lets the handle be destroyed while the coroutine is suspended. The body starts
  // only when awaited, so the handle must exist until then.
  auto impl = impl_;
  auto wait = impl->waitUntil(std::move(done));
  co_await std::move(wait);
}

asio::awaitable<bool> Server::send(std::uint64_t id, proto::Message m) {
  auto impl = impl_;
  co_return impl->send(id, m);
}

void Server::dropTunnels() {
  // Called directly, not posted as in stop(), so the caller must be on the executor's thread.
  impl_->dropTunnels();
}

void Server::setStalled(bool stalled) {
  impl_->setStalled(stalled);
}

}  // namespace zarnik::devserver
