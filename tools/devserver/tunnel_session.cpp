// One tunnel client after the 101 answer: its Hello, its place on the server, the messages of
// its control stream and the TCP visitors of its port.
#include <boost/asio/post.hpp>
#include <boost/json/value.hpp>

#include "base/accept.hpp"
#include "base/deadline.hpp"
#include "base/error_text.hpp"
#include "base/format.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "devserver/server_impl.hpp"
#include "proto/buffered_conn.hpp"
#include "proto/pipe.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::devserver {

using base::Error;
using proto::ConnPtr;
using ServerPtr = std::shared_ptr<Server::Impl>;

namespace {

// Tested before each read of up to 4096 bytes, so an accepted line can be a little longer: 65536
// bytes without a newline still allow one more read, up to 69632.
constexpr std::size_t kHelloLimit = 64 * 1024;

// The session's view of a tunnel connection: reads pause while the server is stalled, which
// is how a hung server is imitated.
class GateConn : public proto::Conn {
 public:
  // The server pointer is weak because the server's table holds the tunnel and its session, which
  // runs over this connection; a strong one would close a cycle.
  GateConn(ConnPtr inner, std::weak_ptr<Server::Impl> server)
      : inner_(std::move(inner)), server_(std::move(server)) {}

  asio::awaitable<proto::IoResult> readSome(asio::mutable_buffer buf) override {
    // closed_ goes by reference, so a close() during the stall ends the wait, and the check below
    // then reports an abort instead of reading. A read already inside inner_ when the stall begins
    // is not held back.
    if (auto server = server_.lock()) co_await server->whileStalled(closed_);
    if (closed_) co_return proto::IoResult{asio::error::operation_aborted, 0};
    co_return co_await inner_->readSome(buf);
  }
  asio::awaitable<proto::IoResult> write(std::span<const asio::const_buffer> bufs) override {
    co_return co_await inner_->write(bufs);
  }
  using Conn::write;
  bool closeWrite() override { return inner_->closeWrite(); }
  // closed_ must be set before the wake, or a stalled reader would find it false and wait again.
  void close() override {
    closed_ = true;
    inner_->close();
    if (auto server = server_.lock()) server->wakeStalled();
  }
  void setDeadline(proto::Deadline when) override { inner_->setDeadline(when); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  ConnPtr inner_;
  std::weak_ptr<Server::Impl> server_;
  bool closed_ = false;
};

// The Hello line: the client opens its control stream and sends it at once.
asio::awaitable<base::Result<std::string>> readHelloLine(Tunnel& t) {
  auto control = co_await t.session->accept();
  if (!control) co_return control.error();
  // From here on queueMessage() and send() can reach this tunnel.
  t.control = *control;
  std::string line;
  char buf[4096];
  while (line.find('\n') == std::string::npos) {
    if (line.size() > kHelloLimit) co_return base::Error::make(base::ErrorCode::helloTooLong);
    auto [ec, n] = co_await t.control->readSome(asio::buffer(buf));
    line.append(buf, n);
    // A stream that ends right after the newline has still delivered its Hello; the error counts
    // only while the line is incomplete.
    if (ec && line.find('\n') == std::string::npos) co_return Error::fromCode(ec);
  }
  line.resize(line.find('\n'));
  co_return line;
}

// The same within the time a request head has; nothing when it did not come.
asio::awaitable<std::optional<std::string>> readHello(const ServerPtr& server, Tunnel& t) {
  auto reading = base::closeAtDeadline(
      readHelloLine(t), std::chrono::steady_clock::now() + server->options().headerTimeout,
      [session = t.session] { session->close(); });
  auto line = co_await std::move(reading);
  // No result within the deadline and a failed read both become nothing, and runTunnel then
  // removes the tunnel without an answer.
  if (!line || !*line) co_return std::nullopt;
  co_return std::move(**line);
}

// Why the Hello cannot be served, or empty once the tunnel has its place.
std::string decideHello(const ServerPtr& server, const TunnelPtr& t, const std::string& line) {
  const auto v = base::parseJSON(line);
  if (!v) return "hello noto'g'ri: " + base::message(v.error());
  auto hello = proto::helloFromJSON(*v);
  if (!hello) return "hello noto'g'ri: " + base::message(hello.error());
  // admit() reads t->hello, so it must be stored first.
  t->hello = std::move(*hello);
  return server->admit(t);
}

// Must start only after readHelloLine has accepted the control stream, or it could take and close
// that one. It ends with the session.
asio::awaitable<void> refuseStreams(proto::SessionPtr session) {
  for (;;) {
    auto stream = co_await session->accept();
    if (!stream) co_return;
    (*stream)->close();
  }
}

asio::awaitable<void> controlWriter(TunnelPtr t) {
  std::string batch;
  for (;;) {
    while (t->outbox.empty() && !t->ended) co_await t->outboxReady.wait();
    if (t->outbox.empty() || t->ended) co_return;
    // Let the messages of answers finishing in the same turn join this write.
    co_await asio::post(t->control->executor(), asio::use_awaitable);
    if (t->ended) co_return;
    batch.clear();
    for (const auto& m : t->outbox) batch += m;
    // Cleared before the write, so messages queued while the write is suspended wait for the next
    // round. batch keeps the bytes alive until the write is done.
    t->outbox.clear();
    auto [ec, n] = co_await t->control->write(asio::buffer(batch));
    if (ec) co_return;
  }
}

asio::awaitable<void> relayTCP(ServerPtr server, TunnelPtr t, tcp::socket socket) {
  server->noteVisitor();
  ConnPtr visitor = proto::tcpConn(std::move(socket));
  // Tracked so that stop() also closes visitors in the middle of a relay.
  const auto id = server->track(visitor);
  auto stream = co_await t->session->open();
  if (stream) {
    auto pipe = proto::pipe(visitor, *stream);
    co_await std::move(pipe);
  }
  visitor->close();
  server->untrack(id);
}

asio::awaitable<void> tcpAcceptLoop(ServerPtr server, TunnelPtr t) {
  for (;;) {
    auto [ec, socket] = co_await base::acceptNext(*t->listener);
    // An accept can succeed just before release() closes the listener; the flags catch that
    // socket, which is then dropped unserved.
    if (ec || t->ended || t->finished || server->stopped()) co_return;
    base::spawn(server->executor(), relayTCP(server, t, std::move(socket)));
  }
}

}  // namespace

asio::awaitable<void> runTunnel(ServerPtr server, ConnPtr conn, std::string leftover,
                                std::string token) {
  server->noteSession();
  auto gated = std::make_shared<GateConn>(proto::bufferedConn(conn, std::move(leftover)),
                                          std::weak_ptr<Server::Impl>(server));
  // The tunnel is in the table before its Hello arrives, so stop() and dropTunnels() can already
  // close its session.
  TunnelPtr t = server->addTunnel(proto::Session::startServer(gated, server->options().mux),
                                  std::move(token));
  const std::optional<std::string> line = co_await readHello(server, *t);
  if (line) {
    base::spawn(server->executor(), refuseStreams(t->session));
    // Needed for a refusal too, since finish() only queues the error.
    base::spawn(server->executor(), controlWriter(t));
    proto::Message m;
    m.error = decideHello(server, t, *line);
    if (!m.error.empty()) {
      m.type = proto::MessageType::error;
      server->finish(t, m);
    } else {
      m.type = proto::MessageType::ready;
      m.url = t->url;
      m.name = t->name;
      m.port = t->port;
      server->queueMessage(t, m);
      if (t->listener) base::spawn(server->executor(), tcpAcceptLoop(server, t));
    }
    // A refused tunnel waits here as well; closeUnlessEnded closes its session after lingerTimeout
    // if the client has not hung up.
    co_await t->session->wait();
  }
  server->removeTunnel(t);
}

}  // namespace zarnik::devserver
