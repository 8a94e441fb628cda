/*
 * Keeps a tunnel up by making one connection attempt after another, with growing waits between
 * them. An attempt dials, sends an HTTP upgrade request, and on a 101 answer turns the same
 * connection into a session: the client opens a control stream for its hello and the server's
 * messages, while streams accepted from the server are forwarded to the local target. The result
 * comes back as an Attempt, whose reason ends the run if it has the fatal mark. The attempts share
 * one Options by reference, so what a ready message changes in the hello reaches the next attempt.
 */
#include "tunnel/run.hpp"

#include <boost/json.hpp>
#include <optional>

#include "base/format.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "tunnel/dial.hpp"
#include "tunnel/forward.hpp"
#include "tunnel/http_reader.hpp"
#include "tunnel/whoami.hpp"
#include "proto/buffered_conn.hpp"
#include "proto/mux/session.hpp"

namespace zarnik::tunnel {

namespace asio = boost::asio;
namespace bh = boost::beast::http;
namespace bj = boost::json;
using base::Error;
using namespace std::chrono_literals;

namespace {

// Its address marks fatal errors (see fatalError); the value itself is never read.
const char kFatal = 0;
constexpr auto kHandshakeLimit = 15s;
constexpr std::size_t kRefusalText = 200;
constexpr std::size_t kMessageLimit = 1 << 20;

const Error errLost = Error::make(base::ErrorCode::connectionLost);

// What the visitor streams of a tunnel carry; the hello's kind text is read once, here.
enum class Carries { http, tcp };

// A kind other than "tcp", the empty one included, counts as http.
Carries carriesOf(const proto::Hello& h) {
  return h.kind == "tcp" ? Carries::tcp : Carries::http;
}

// How one connection attempt ended: every attempt ends, with the reason the retry shows.
struct Attempt {
  // Stays true when a session that was ready is lost later; run() then starts its waits over.
  bool ready = false;
  Error reason;
};

std::string handshakeRequest(const ServerAddress& server, const std::string& token) {
  ServerRequest req = serverRequest(server, "/_tunnel/connect", token);
  req.set(bh::field::connection, "Upgrade");
  req.set(bh::field::upgrade, "tunnel/1");
  return requestBytes(req);
}

// The error of a handshake answer other than 101.
asio::awaitable<Error> refusal(HttpReader& reader, ResponseParser& parser) {
  // The result is ignored: the status is known already, and a body cut short still gives usable
  // text.
  co_await reader.readBodyPrefix(parser, kRefusalText);
  const std::string& body = parser.get().body();
  // Reading stops once the limit is reached, which can be past 200 bytes, so the text is cut here.
  // The view points into the parser's body and must not outlive it.
  const std::string_view text = base::trimSpace(std::string_view(body).substr(0, kRefusalText));
  const std::string status = statusText(parser);
  const int code = parser.get().result_int();
  if (code == 401) co_return fatalError(Error::make(base::ErrorCode::badTokenStatus, {status}, errBadToken));
  Error answer = Error::make(base::ErrorCode::serverStatusText, {status, text});
  // 404 and 426 end the run; another status, such as 503, is retried.
  co_return code == 404 || code == 426 ? fatalError(answer) : answer;
}

// Reads the server's messages, one JSON value after another, and acts on them.
class MessageLoop {
 public:
  MessageLoop(proto::ConnPtr control, Options& opts) : control_(std::move(control)), opts_(opts) {}

  asio::awaitable<Attempt> run() {
    Attempt a;
    for (;;) {
      const auto next = co_await nextMessage();
      if (!next) {
        a.reason = errLost;
        co_return a;
      }
      const proto::Message& m = *next;
      switch (m.type) {
        case proto::MessageType::error:
          a.reason = fatalError(Error::make(base::ErrorCode::server, {m.error}));
          co_return a;
        case proto::MessageType::stopped:
          a.reason = fatalError(Error::make(base::ErrorCode::stoppedByAdmin));
          co_return a;
        case proto::MessageType::replaced:
          a.reason = fatalError(Error::make(base::ErrorCode::replaced));
          co_return a;
        case proto::MessageType::ready:
          a.ready = true;
          remember(m);
          break;
        case proto::MessageType::request:
        case proto::MessageType::unknown:
          break;
      }
      if (opts_.onMessage) opts_.onMessage(m);
    }
  }

 private:
  // Makes a reconnect ask for what this session was given. With no domain and no name in the
  // hello, a ready message naming "k3x" makes the next hello ask for "k3x", marked random; a name
  // or domain already set is left alone. A tcp tunnel keeps its port in the same way.
  void remember(const proto::Message& m) {
    proto::Hello& h = opts_.hello;
    if (carriesOf(h) == Carries::tcp) {
      h.port = m.port;
    } else if (h.domain.empty() && h.name.empty()) {
      h.name = m.name;
      h.random = true;
    }
  }

  // The next message, or none when the stream broke or carried something else.
  asio::awaitable<std::optional<proto::Message>> nextMessage() {
    parser_.reset();
    std::size_t taken = 0;
    for (;;) {
      if (!pending_.empty()) {
        boost::system::error_code ec;
        const std::size_t used = parser_.write_some(pending_, ec);
        pending_.erase(0, used);
        // Counts the bytes of one message over several reads, so a value that does not end breaks
        // the stream after 1 MiB. What follows a finished value stays pending for the next call.
        taken += used;
        if (ec || taken > kMessageLimit) co_return std::nullopt;
        if (parser_.done()) {
          auto m = proto::messageFromJSON(parser_.release());
          if (!m) co_return std::nullopt;
          co_return std::move(*m);
        }
      }
      char buf[4096];
      auto [ec, n] = co_await control_->readSome(asio::buffer(buf));
      if (ec) co_return std::nullopt;
      // Replacing the buffer loses nothing: a parser that needs more has taken all of it.
      pending_.assign(buf, n);
    }
  }

  proto::ConnPtr control_;
  Options& opts_;
  bj::stream_parser parser_;
  std::string pending_;
};

asio::awaitable<void> acceptLoop(proto::SessionPtr session, Carries carries, std::string target,
                                 capture::OnExchange onExchange) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto stream = co_await session->accept();
    if (!stream) co_return;
    // A stream is forwarded in a coroutine of its own, so a slow visitor does not hold up the next
    // accept.
    if (carries == Carries::tcp) {
      base::spawn(ex, forwardTCP(*stream, target));
    } else {
      base::spawn(ex, forwardHTTP(*stream, target, onExchange));
    }
  }
}

// After the 101 answer: the session, the control stream and its messages.
asio::awaitable<Attempt> inSession(proto::ConnPtr conn, std::string leftover, Options& opts) {
  // Bytes that arrived behind the 101 answer already belong to the session and must go along with
  // the connection.
  auto session = proto::Session::startClient(proto::bufferedConn(conn, std::move(leftover)));
  auto control = co_await session->open();
  Attempt a;
  if (!control) {
    a.reason = control.error();
  } else {
    const std::string hello = base::encodeAPI(proto::toJSON(opts.hello));
    auto [wec, wn] = co_await (*control)->write(asio::buffer(hello));
    if (wec) {
      a.reason = Error::fromCode(wec);
    } else {
      base::spawn(co_await asio::this_coro::executor,
                  acceptLoop(session, carriesOf(opts.hello), opts.target, opts.onExchange));
      MessageLoop loop(*control, opts);
      a = co_await loop.run();
    }
  }
  session->close();
  co_return a;
}

asio::awaitable<Attempt> runOnce(RunContext& ctx, const ServerAddress& server, Options& opts) {
  auto dialed = co_await dial(server, ctx.dialLimit(), ctx.dialSlot());
  if (!dialed) co_return Attempt{false, dialed.error()};
  const proto::ConnPtr conn = *dialed;
  // Linked before the first wait on the connection, so a cancellation from here on closes it.
  ctx.link(conn);
  conn->setDeadline(std::chrono::steady_clock::now() + kHandshakeLimit);
  const std::string request = handshakeRequest(server, opts.token);
  auto [wec, wn] = co_await conn->write(asio::buffer(request));
  HttpReader reader{conn, {}};
  ResponseParser parser;
  proto::error_code ec = wec;
  if (!ec) ec = co_await reader.readHead(parser);
  Attempt a;
  if (ec) {
    a.reason = Error::fromCode(ec);
  } else if (parser.get().result_int() != 101) {
    a.reason = co_await refusal(reader, parser);
  } else {
    // The 15 seconds are for the request, the answer and a refusal's text; a session may last
    // longer.
    conn->setDeadline({});
    a = co_await inSession(conn, std::move(reader.pending), opts);
  }
  ctx.unlink();
  conn->close();
  co_return a;
}

}  // namespace

Error fatalError(Error err) {
  return Error::mark(std::move(err), &kFatal);
}

asio::awaitable<Error> run(std::shared_ptr<RunContext> ctx, Options opts) {
  const auto server = parseServer(opts.server);
  if (!server) co_return server.error();
  if (base::hasControl(opts.token)) co_return errBadToken;  // the server could only refuse it
  RunContext::Duration delay = 1s;
  for (;;) {
    // A cancellation that came before the dial began would not reach it.
    if (ctx->cancelled()) co_return Error{};
    const Attempt a = co_await runOnce(*ctx, *server, opts);
    // Checked before the reason, since a cancellation closes the connection and would look like a
    // loss worth retrying.
    if (ctx->cancelled()) co_return Error{};
    if (const Error* fatal = base::findMark(a.reason, &kFatal)) co_return fatal->cause();
    // Failures in a row wait 1, 2, 4, 8, 16 and then 30 seconds. After an attempt that got ready
    // the wait is 1 second again, and a failure following it waits 2.
    const RunContext::Duration wait = a.ready ? RunContext::Duration(1s) : delay;
    if (opts.onRetry) opts.onRetry(a.reason, wait);
    if (!co_await ctx->sleep(wait)) co_return Error{};
    delay = std::min<RunContext::Duration>(wait * 2, 30s);
  }
}

}  // namespace zarnik::tunnel
