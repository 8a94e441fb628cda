#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/json/value.hpp>

#include "base/accept.hpp"
#include "base/format.hpp"
#include "base/http.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "devserver/server_impl.hpp"
#include "proto/buffered_conn.hpp"
#include "proto/pipe.hpp"
#include "proto/stream_conn.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::devserver {

namespace ssl = asio::ssl;
using base::Error;
using proto::ConnPtr;
using proto::error_code;

namespace {

constexpr std::size_t kHelloLimit = 64 * 1024;
constexpr std::size_t kOutboxLimit = 1024;
constexpr std::string_view kBadToken = "token noto'g'ri yoki o'chirilgan";

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host and port of a "host:port" text; the host may be in brackets.
std::pair<std::string, std::string> splitAddress(std::string_view a) {
  const auto colon = a.rfind(':');
  if (colon == std::string_view::npos ||
      (a.find(']') != std::string_view::npos && colon < a.find(']'))) {
    return {std::string(a), {}};
  }
  return {std::string(a.substr(0, colon)), std::string(a.substr(colon + 1))};
}

// The session's view of a tunnel connection: reads pause while the server is stalled, which
// is how a hung server is imitated.
class GateConn : public proto::Conn {
 public:
  GateConn(ConnPtr inner, std::weak_ptr<Server::Impl> server)
      : inner_(std::move(inner)), server_(std::move(server)) {}

  asio::awaitable<proto::IoResult> readSome(asio::mutable_buffer buf) override {
    for (;;) {
      if (closed_) co_return proto::IoResult{asio::error::operation_aborted, 0};
      auto server = server_.lock();
      if (!server || !server->stalled_) break;
      co_await server->stallChanged_.wait();
    }
    co_return co_await inner_->readSome(buf);
  }
  asio::awaitable<proto::IoResult> write(std::span<const asio::const_buffer> bufs) override {
    co_return co_await inner_->write(bufs);
  }
  using Conn::write;
  bool closeWrite() override { return inner_->closeWrite(); }
  void close() override {
    closed_ = true;
    inner_->close();
    if (auto server = server_.lock()) server->stallChanged_.notify();
  }
  void setDeadline(proto::Deadline when) override { inner_->setDeadline(when); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  ConnPtr inner_;
  std::weak_ptr<Server::Impl> server_;
  bool closed_ = false;
};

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

asio::awaitable<error_code> writeAll(proto::Conn& conn, std::string_view bytes) {
  auto [ec, n] = co_await conn.write(asio::buffer(bytes.data(), bytes.size()));
  co_return ec;
}

}  // namespace

asio::awaitable<error_code> readRequestHead(proto::Conn& conn, InBuffer& in, RequestParser& p,
                                            std::size_t& headSize) {
  for (;;) {
    if (!in.empty()) {
      error_code ec;
      const std::string_view pending = in.view();
      const std::size_t used = p.put(asio::buffer(pending.data(), pending.size()), ec);
      if (p.is_header_done()) {
        headSize = used;
        co_return error_code{};
      }
      if (ec && ec != bh::error::need_more) co_return ec;
    }
    if (auto ec = co_await in.fill(conn, 16 * 1024)) co_return ec;
  }
}

asio::awaitable<void> closeGently(ConnPtr c) {
  if (!c->closeWrite()) {
    c->close();
    co_return;
  }
  Alarm alarm(c->executor());
  alarm.arm(std::chrono::seconds(1), [c] { c->close(); });
  char buf[16 * 1024];
  for (std::size_t total = 0; total < 1024 * 1024;) {
    auto [ec, n] = co_await c->readSome(asio::buffer(buf));
    if (ec) break;
    total += n;
  }
  c->close();
}

Server::Impl::Impl(asio::any_io_executor ex, Options opts)
    : changed_(ex), stallChanged_(ex), ex_(ex), opts_(std::move(opts)), acceptor_(ex) {}

Error Server::Impl::init() {
  for (const auto& a : opts_.tokens) {
    if (a.token.empty()) return base::errorf("empty token");
    accounts_[a.token] = &a;
    for (const auto& n : a.names) {
      auto [it, fresh] = owners_.emplace(lowered(n), a.token);
      if (!fresh && it->second != a.token) return base::errorf("name %q given to two tokens", n);
    }
  }
  if (opts_.portFrom < 0 || opts_.portTo > 65535 || opts_.portFrom > opts_.portTo ||
      (opts_.portFrom == 0) != (opts_.portTo == 0)) {
    return base::errorf("bad TCP port range %d-%d", opts_.portFrom, opts_.portTo);
  }
  if (opts_.certFile.empty() != opts_.keyFile.empty()) {
    return base::errorf("TLS needs both a certificate and a key");
  }
  if (!opts_.certFile.empty()) {
    tls_.emplace(ssl::context::tls_server);
    error_code ec;
    tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1,
                      ec);
    if (!ec) tls_->use_certificate_chain_file(opts_.certFile, ec);
    if (ec) return base::errorf("certificate %s: %s", opts_.certFile, ec.message());
    tls_->use_private_key_file(opts_.keyFile, ssl::context::pem, ec);
    if (ec) return base::errorf("key %s: %s", opts_.keyFile, ec.message());
  }
  if (auto err = base::http::listen(ex_, opts_.listen, acceptor_)) return err;
  error_code ec;
  const auto local = acceptor_.local_endpoint(ec);
  if (ec) return Error::fromCode(ec);
  port_ = local.port();
  address_ = base::http::endpointText(local);
  root_ = opts_.root.empty() ? "localhost:" + std::to_string(port_) : opts_.root;
  rootHost_ = hostOnly(root_);
  scheme_ = tls_ ? "https" : "http";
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
  self->connections_.fetch_add(1, std::memory_order_relaxed);
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  std::string visitor = visitorAddress(socket);
  ConnPtr conn;
  if (self->tls_) {
    using TlsStream = ssl::stream<tcp::socket>;
    TlsStream stream(std::move(socket), *self->tls_);
    {
      Alarm alarm(self->ex_);
      alarm.arm(self->opts_.headerTimeout, [&stream] {
        error_code ignored;
        stream.next_layer().close(ignored);
      });
      std::tie(ec) = co_await stream.async_handshake(ssl::stream_base::server, tuple);
    }
    if (ec) co_return;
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

// Requests on the main listener until one is for a tunnel (the rest of the connection is then
// relayed) or is the connect handshake (the rest is the tunnel's session).
asio::awaitable<void> Server::Impl::serveFront(std::shared_ptr<Impl> self, ConnPtr conn,
                                               std::string visitor) {
  InBuffer in;
  for (;;) {
    auto p = std::make_unique<RequestParser>();
    std::size_t headSize = 0;
    conn->setDeadline(std::chrono::steady_clock::now() + self->opts_.headerTimeout);
    auto ec = co_await readRequestHead(*conn, in, *p, headSize);
    conn->setDeadline({});
    if (ec) {
      if (ec.category() == bh::make_error_code(bh::error::need_more).category()) {
        const std::string answer = plainAnswer(400, "Bad Request", "bad request", {}, true);
        if (!co_await writeAll(*conn, answer)) {
          auto closing = closeGently(conn);
          co_await std::move(closing);
        }
      }
      co_return;
    }
    const std::string hostValue = p->host;
    if (auto t = self->route(hostValue)) {
      auto relay = relayHTTP(self, conn, std::move(in), std::move(p), headSize, std::move(t),
                             std::move(visitor));
      co_await std::move(relay);
      co_return;
    }
    const std::string_view target = p->target;
    const std::string_view path = target.substr(0, target.find('?'));
    const bool hasBody = p->chunked() || p->content_length().value_or(0) > 0;
    const bool isGet = p->method == bh::verb::get;
    const std::string token = bearerToken(p->authorization);
    const auto account = self->accounts_.find(token);
    const bool known = !token.empty() && account != self->accounts_.end();
    std::string answer;
    if (path != "/_tunnel/whoami" && path != "/_tunnel/connect") {
      answer = plainAnswer(404, "Not Found", "tunnel topilmadi");
    } else if (!isGet) {
      answer = plainAnswer(405, "Method Not Allowed", "method not allowed", "Allow: GET\r\n");
    } else if (!known) {
      answer = plainAnswer(401, "Unauthorized", kBadToken);
    } else if (path == "/_tunnel/whoami") {
      proto::Account a;
      a.Token = token;
      a.Scheme = self->scheme_;
      a.Root = self->root_;
      a.Names = account->second->names;
      a.Domains = account->second->domains;
      a.PortFrom = self->opts_.portFrom;
      a.PortTo = self->opts_.portTo;
      a.Latest = self->opts_.latest;
      const std::string body = base::encodeAPI(proto::toJSON(a));
      answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n";
      answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else if (!p->upgrade() || !boost::beast::iequals(p->upgradeValue, "tunnel/1")) {
      answer = plainAnswer(426, "Upgrade Required", "tunnel/1 ulanishi kerak",
                           "Connection: Upgrade\r\nUpgrade: tunnel/1\r\n");
    } else if (hasBody) {
      answer = plainAnswer(400, "Bad Request", "bad request", {}, true);
    } else {
      in.consume(headSize);
      if (co_await writeAll(*conn,
                            "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                            "Upgrade: tunnel/1\r\n\r\n")) {
        co_return;
      }
      auto tunnel = runTunnel(self, conn, std::string(in.view()), token);
      co_await std::move(tunnel);
      co_return;
    }
    in.consume(headSize);
    // A body of a request the server answers itself is not read: the connection ends instead.
    const bool close = hasBody || !p->keep_alive() || self->stopped_;
    if (close && answer.find("Connection: close\r\n") == std::string::npos) {
      answer.insert(answer.find("\r\n\r\n") + 2, "Connection: close\r\n");
    }
    if (co_await writeAll(*conn, answer)) co_return;
    if (close) {
      auto closing = closeGently(conn);
      co_await std::move(closing);
      co_return;
    }
  }
}

TunnelPtr Server::Impl::route(std::string_view hostHeader) const {
  const std::string host = hostOnly(hostHeader);
  if (host.empty()) return nullptr;
  if (host.size() > rootHost_.size() + 1 && host.ends_with(rootHost_) &&
      host[host.size() - rootHost_.size() - 1] == '.') {
    const std::string label = host.substr(0, host.size() - rootHost_.size() - 1);
    if (auto it = names_.find(label); it != names_.end()) return it->second;
    return nullptr;
  }
  if (auto it = domains_.find(host); it != domains_.end()) return it->second;
  return nullptr;
}

asio::awaitable<void> Server::Impl::runTunnel(std::shared_ptr<Impl> self, ConnPtr conn,
                                              std::string leftover, std::string token) {
  self->sessions_.fetch_add(1, std::memory_order_relaxed);
  auto gated = std::make_shared<GateConn>(proto::bufferedConn(conn, std::move(leftover)),
                                          std::weak_ptr<Impl>(self));
  auto t = std::make_shared<Tunnel>(self->ex_);
  t->id = self->nextId_++;
  t->token = std::move(token);
  t->session = proto::Session::startServer(gated, self->opts_.mux);
  self->tunnels_.emplace(t->id, t);
  if (self->stopped_) t->session->close();
  self->changed_.notify();

  // The client opens its control stream and sends its Hello at once.
  std::string line;
  Error failed;
  {
    Alarm alarm(self->ex_);
    alarm.arm(self->opts_.headerTimeout, [session = t->session] { session->close(); });
    auto [err, control] = co_await t->session->accept();
    failed = err;
    t->control = control;
    char buf[4096];
    while (!failed && line.find('\n') == std::string::npos) {
      if (line.size() > kHelloLimit) {
        failed = base::errorf("hello too long");
        break;
      }
      auto [ec, n] = co_await t->control->readSome(asio::buffer(buf));
      line.append(buf, n);
      if (ec && line.find('\n') == std::string::npos) failed = Error::fromCode(ec);
    }
  }

  if (!failed) {
    base::spawn(self->ex_, refuseStreams(t->session));
    base::spawn(self->ex_, controlWriter(self, t));
    boost::json::value v;
    std::string refusal;
    line.resize(line.find('\n'));
    if (auto err = base::parseJSON(line, v)) {
      refusal = "hello noto'g'ri: " + err.text();
    } else if (auto derr = proto::fromJSON(v, t->hello)) {
      refusal = "hello noto'g'ri: " + derr.text();
    } else {
      refusal = self->admit(t);
    }
    if (!refusal.empty()) {
      proto::Message m;
      m.Type = proto::MessageType::error;
      m.Error = refusal;
      self->finish(t, m);
    } else {
      proto::Message m;
      m.Type = proto::MessageType::ready;
      m.URL = t->url;
      m.Name = t->name;
      m.Port = t->port;
      self->queueMessage(t, m);
      self->tunnelsReady_.fetch_add(1, std::memory_order_relaxed);
      if (t->listener) base::spawn(self->ex_, tcpAcceptLoop(self, t));
    }
    self->changed_.notify();
    co_await t->session->wait();
  }

  t->session->close();
  t->ended = true;
  t->linger.cancel();
  t->outboxReady.notify();
  self->release(t);
  self->tunnels_.erase(t->id);
  self->changed_.notify();
}

asio::awaitable<void> Server::Impl::refuseStreams(proto::SessionPtr session) {
  for (;;) {
    auto [err, stream] = co_await session->accept();
    if (err) co_return;
    stream->close();
  }
}

asio::awaitable<void> Server::Impl::controlWriter(std::shared_ptr<Impl>, TunnelPtr t) {
  std::string batch;
  for (;;) {
    while (t->outbox.empty() && !t->ended) co_await t->outboxReady.wait();
    if (t->outbox.empty() || t->ended) co_return;
    // Let the messages of answers finishing in the same turn join this write.
    co_await asio::post(t->control->executor(), asio::use_awaitable);
    if (t->ended) co_return;
    batch.clear();
    for (const auto& m : t->outbox) batch += m;
    t->outbox.clear();
    auto [ec, n] = co_await t->control->write(asio::buffer(batch));
    if (ec) co_return;
  }
}

void Server::Impl::queueMessage(const TunnelPtr& t, const proto::Message& m) {
  if (t->ended || !t->control) return;
  if (m.Type == proto::MessageType::request && t->outbox.size() >= kOutboxLimit) return;
  t->outbox.push_back(base::encodeAPI(proto::toJSON(m)));
  t->outboxReady.notify();
}

void Server::Impl::finish(TunnelPtr t, const proto::Message& m) {
  release(t);
  t->finished = true;
  queueMessage(t, m);
  t->linger.arm(opts_.lingerTimeout, [session = t->session] { session->close(); });
  changed_.notify();
}

void Server::Impl::replace(TunnelPtr old) {
  proto::Message m;
  m.Type = proto::MessageType::replaced;
  finish(old, m);
}

void Server::Impl::release(TunnelPtr t) {
  if (auto it = names_.find(t->name); it != names_.end() && it->second == t) names_.erase(it);
  if (auto it = domains_.find(t->domain); it != domains_.end() && it->second == t) {
    domains_.erase(it);
  }
  if (auto it = ports_.find(t->port); it != ports_.end() && it->second == t) ports_.erase(it);
  if (t->listener) {
    error_code ignored;
    t->listener->close(ignored);
  }
}

std::string Server::Impl::randomName() const {
  for (;;) {
    std::string name = base::randomText(10, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (!names_.contains(name) && !owners_.contains(name) &&
        std::find(opts_.reservedNames.begin(), opts_.reservedNames.end(), name) ==
            opts_.reservedNames.end()) {
      return name;
    }
  }
}

std::string Server::Impl::admit(const TunnelPtr& t) {
  const auto& h = t->hello;
  if (!h.HostHeader.empty() && !validHostHeader(h.HostHeader)) return "host qiymati noto'g'ri";
  if (h.Kind == "tcp") return admitTCP(t);
  if (h.Kind.empty() || h.Kind == "http") return admitWeb(t);
  return base::format("tunnel turi noto'g'ri: %q", {h.Kind});
}

std::string Server::Impl::admitWeb(const TunnelPtr& t) {
  const auto& h = t->hello;
  const AccountConfig& account = *accounts_.at(t->token);
  const std::string rootPort = splitAddress(root_).second;
  if (!h.Domain.empty()) {
    const std::string domain = lowered(h.Domain);
    const bool mine = std::any_of(account.domains.begin(), account.domains.end(),
                                  [&](const std::string& d) { return lowered(d) == domain; });
    if (!mine) {
      return base::format("%s domeni bu tokenga biriktirilmagan, administratorga murojaat qiling",
                          {h.Domain});
    }
    if (auto it = domains_.find(domain); it != domains_.end()) {
      if (it->second->token != t->token) {
        return base::format("%s nomi boshqa token tomonidan ishlatilmoqda", {h.Domain});
      }
      replace(it->second);
    }
    t->domain = domain;
    domains_[domain] = t;
    t->url = scheme_ + "://" + domain + (rootPort.empty() ? "" : ":" + rootPort);
    return {};
  }

  std::string name = h.Name;
  if (!name.empty()) {
    if (!validName(name)) return "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)";
    const bool reserved = std::find(opts_.reservedNames.begin(), opts_.reservedNames.end(), name) !=
                          opts_.reservedNames.end();
    const auto owner = owners_.find(name);
    const bool ownedByOther = owner != owners_.end() && owner->second != t->token;
    const auto used = names_.find(name);
    const bool usedByOther = used != names_.end() && used->second->token != t->token;
    if (h.Random && (reserved || ownedByOther || usedByOther)) {
      // A name the server chose earlier went to someone else meanwhile: choose another.
      name.clear();
    } else if (reserved) {
      return base::format("%s nomi band qilingan", {name});
    } else if (ownedByOther) {
      return base::format("%s nomi boshqa token egasiga tegishli", {name});
    } else if (usedByOther) {
      return base::format("%s nomi boshqa token tomonidan ishlatilmoqda", {name});
    } else if (used != names_.end()) {
      replace(used->second);
    }
  }
  if (name.empty()) name = randomName();
  t->name = name;
  names_[name] = t;
  t->url = scheme_ + "://" + name + "." + root_;
  return {};
}

bool Server::Impl::bindPort(const TunnelPtr& t, int port) {
  error_code ec;
  const auto host = asio::ip::make_address(opts_.tcpHost, ec);
  if (ec) return false;
  tcp::acceptor a(ex_);
  const tcp::endpoint ep(host, static_cast<unsigned short>(port));
  if (a.open(ep.protocol(), ec); ec) return false;
  if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) return false;
  if (a.bind(ep, ec); ec) return false;
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return false;
  t->listener.emplace(std::move(a));
  return true;
}

std::string Server::Impl::admitTCP(const TunnelPtr& t) {
  const int from = opts_.portFrom;
  const int to = opts_.portTo;
  if (from == 0) return "bu serverda TCP tunnel yoqilmagan";
  const int asked = t->hello.Port;
  int port = 0;
  if (asked != 0) {
    if (asked < from || asked > to) {
      return base::format("ochiq port %s oralig'ida bo'lsin",
                          {std::to_string(from) + "-" + std::to_string(to)});
    }
    if (auto it = ports_.find(asked); it != ports_.end()) {
      if (it->second->token != t->token) {
        return base::format("%d porti band, boshqasini tanlang", {asked});
      }
      replace(it->second);
    }
    if (!bindPort(t, asked)) return base::format("%d porti band, boshqasini tanlang", {asked});
    port = asked;
  } else {
    for (int p = from; p <= to && port == 0; ++p) {
      if (!ports_.contains(p) && bindPort(t, p)) port = p;
    }
    if (port == 0) return "bo'sh TCP port qolmadi";
  }
  t->tcp = true;
  t->port = port;
  ports_[port] = t;
  const std::string host =
      rootHost_.find(':') != std::string::npos ? "[" + rootHost_ + "]" : rootHost_;
  t->url = "tcp://" + host + ":" + std::to_string(port);
  return {};
}

asio::awaitable<void> Server::Impl::tcpAcceptLoop(std::shared_ptr<Impl> self, TunnelPtr t) {
  for (;;) {
    auto [ec, socket] = co_await base::acceptNext(*t->listener);
    if (ec || t->ended || t->finished || self->stopped_) co_return;
    base::spawn(self->ex_, relayTCP(self, t, std::move(socket)));
  }
}

asio::awaitable<void> Server::Impl::relayTCP(std::shared_ptr<Impl> self, TunnelPtr t,
                                             tcp::socket socket) {
  self->noteVisitor();
  ConnPtr visitor = proto::tcpConn(std::move(socket));
  const auto id = self->track(visitor);
  auto [err, stream] = co_await t->session->open();
  if (!err) {
    auto pipe = proto::Pipe(visitor, stream);
    co_await std::move(pipe);
  }
  visitor->close();
  self->untrack(id);
}

// The public handle.

std::pair<Error, std::shared_ptr<Server>> Server::start(asio::any_io_executor ex, Options opts) {
  auto impl = std::make_shared<Impl>(ex, std::move(opts));
  if (auto err = impl->init()) return {err, nullptr};
  impl->run();
  return {Error{}, std::shared_ptr<Server>(new Server(impl))};
}

Server::~Server() {
  stop();
}

std::string Server::address() const {
  return impl_->address_;
}

unsigned short Server::port() const {
  return impl_->port_;
}

std::string Server::serverURL() const {
  return impl_->scheme_ == "https" ? "https://localhost:" + std::to_string(impl_->port_)
                                   : "http://" + impl_->address_;
}

const std::string& Server::root() const {
  return impl_->root_;
}

void Server::stop() {
  asio::post(impl_->executor(), [impl = impl_] { impl->stop(); });
}

Counters Server::counters() const {
  Counters c;
  c.connections = impl_->connections_.load();
  c.sessions = impl_->sessions_.load();
  c.tunnels = impl_->tunnelsReady_.load();
  c.visitors = impl_->visitors_.load();
  c.requests = impl_->requests_.load();
  return c;
}

std::vector<TunnelInfo> Server::tunnels() const {
  std::vector<TunnelInfo> out;
  for (const auto& [id, t] : impl_->tunnels_) {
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

asio::awaitable<void> Server::waitUntil(std::function<bool()> done) {
  auto impl = impl_;
  while (!done()) co_await impl->changed_.wait();
}

asio::awaitable<bool> Server::send(std::uint64_t id, proto::Message m) {
  auto impl = impl_;
  auto it = impl->tunnels_.find(id);
  if (it == impl->tunnels_.end() || it->second->ended || !it->second->control) co_return false;
  TunnelPtr t = it->second;
  switch (m.Type) {
    case proto::MessageType::error:
    case proto::MessageType::stopped:
    case proto::MessageType::replaced:
      impl->finish(t, m);
      break;
    case proto::MessageType::ready:
    case proto::MessageType::request:
    case proto::MessageType::unknown:
      impl->queueMessage(t, m);
      break;
  }
  co_return true;
}

void Server::dropTunnels() {
  auto tunnels = impl_->tunnels_;
  for (auto& [id, t] : tunnels) t->session->close();
}

void Server::setStalled(bool stalled) {
  impl_->stalled_ = stalled;
  impl_->stallChanged_.notify();
}

}  // namespace zarnik::devserver
