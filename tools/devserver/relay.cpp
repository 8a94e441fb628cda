// The relay of one HTTP visitor connection. Two tasks share it: `up` reads request heads from the
// visitor, answers what the server answers itself (access refused, unknown host, bad request)
// and forwards the rest to a stream of the tunnel; `down` relays the answers back in request
// order. Only heads are parsed; bodies pass through as they arrive, in large pieces.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http/error.hpp>
#include <deque>

#include "base/io_thread.hpp"
#include "devserver/server_impl.hpp"
#include "proto/pipe.hpp"

namespace zarnik::devserver {

using proto::ConnPtr;
using proto::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
// Answers owed to one visitor at most: one that keeps sending without reading waits for them.
constexpr std::size_t kMaxPending = 32;

// One visitor request in flight, in the order the answers must go back.
struct Pending {
  TunnelPtr tunnel;  // empty for a host no tunnel serves
  ConnPtr stream;    // empty when the server answers itself
  std::string answer;
  bool closeAfter = false;
  int status = 0;  // of the server's own answer
  std::string method;
  std::string path;
  Clock::time_point start = Clock::now();
  bool head = false;
  bool upgrade = false;
  std::int64_t bytes = 0;
};
using PendingPtr = std::shared_ptr<Pending>;

bool foldedHeader(std::string_view head) {
  return head.find("\r\n ") != std::string_view::npos ||
         head.find("\r\n\t") != std::string_view::npos;
}

bool isHttpError(const error_code& ec) {
  return ec.category() == bh::make_error_code(bh::error::need_more).category();
}

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(std::shared_ptr<Server::Impl> server, ConnPtr visitor, InBuffer in, TunnelPtr tunnel,
        std::string visitorAddr)
      : server_(std::move(server)),
        visitor_(std::move(visitor)),
        in_(std::move(in)),
        tunnel_(std::move(tunnel)),
        visitorAddr_(std::move(visitorAddr)),
        queued_(server_->executor()),
        answered_(server_->executor()),
        watch_(server_->executor()) {}

  asio::awaitable<void> run(std::unique_ptr<RequestParser> first, std::size_t firstHeadSize) {
    using namespace asio::experimental::awaitable_operators;
    auto self = shared_from_this();
    base::spawn(server_->executor(), watchdog(self));
    auto upTask = up(std::move(first), firstHeadSize);
    auto downTask = down();
    co_await (std::move(upTask) && std::move(downTask));
    finished_ = true;
    watch_.cancel();
    auto closing = closeGently(visitor_);
    co_await std::move(closing);
    if (stream_) stream_->close();
  }

 private:
  // Visitor to tunnel.
  asio::awaitable<void> up(std::unique_ptr<RequestParser> p, std::size_t headSize) {
    bool clean = false;  // false: something failed, and both sides end at once
    for (;;) {
      while (queue_.size() >= kMaxPending && !downDone_) co_await answered_.wait();
      if (!p) {
        p = std::make_unique<RequestParser>();
        if (in_.empty()) {
          idle_ = true;
          idleSince_ = Clock::now();
          const auto ec = co_await in_.fill(*visitor_, 16 * 1024);
          idle_ = false;
          if (ec) {
            // The visitor has sent all it will: the answers still owed go out, then the end.
            clean = ec == asio::error::eof;
            break;
          }
        }
        if (downDone_) {
          clean = true;  // the answer that ended the connection is out; the rest is dropped
          break;
        }
        inHead_ = true;
        headSince_ = Clock::now();
        const auto ec = co_await readRequestHead(*visitor_, in_, *p, headSize);
        inHead_ = false;
        if (ec) {
          if (isHttpError(ec)) {
            answerLocally(nullptr, 400, "Bad Request", "bad request", {}, true, 0);
            clean = true;
          }
          break;
        }
      }
      if (downDone_) {
        clean = true;
        break;
      }
      const std::string_view raw = in_.view().substr(0, headSize);
      const bool hasBody = p->chunked() || p->content_length().value_or(0) > 0;
      const bool badFraming = p->transferEncoding && !p->chunked();
      if (p->hosts != 1 || badFraming || foldedHeader(raw) || p->method == bh::verb::connect) {
        in_.consume(headSize);
        answerLocally(nullptr, 400, "Bad Request", "bad request", {}, true, 0);
        clean = true;
        break;
      }
      auto e = std::make_shared<Pending>();
      e->method = p->methodText;
      const std::string_view target = p->target;
      e->path = std::string(target.substr(0, target.find('?')));
      e->head = p->method == bh::verb::head;
      e->bytes = static_cast<std::int64_t>(headSize);

      // A later request may name another host: its answers come after those still owed.
      TunnelPtr t = server_->route(p->host);
      if (t != tunnel_) {
        while (!queue_.empty() && !downDone_) co_await answered_.wait();
        if (downDone_) {
          clean = true;
          break;
        }
        if (stream_) stream_->close();
        stream_ = nullptr;
        tunnel_ = t;
      }
      if (!t) {
        in_.consume(headSize);
        answerLocally(nullptr, 404, "Not Found", "tunnel topilmadi", {}, hasBody, 0);
        clean = hasBody;
        if (hasBody) break;
        p.reset();
        continue;
      }
      e->tunnel = t;
      const std::string& access = t->hello.BasicAuth;
      if (!access.empty() && !basicAuthMatches(p->authorization, access)) {
        in_.consume(headSize);
        answerLocally(e, 401, "Unauthorized", "Unauthorized",
                      "WWW-Authenticate: Basic realm=\"zarnik\"\r\n", hasBody, headSize);
        clean = hasBody;
        if (hasBody) break;
        p.reset();
        continue;
      }
      if (!stream_) {
        auto [err, stream] = co_await t->session->open();
        if (err || downDone_) {
          in_.consume(headSize);
          answerLocally(e, 502, "Bad Gateway", "tunnel javob bermadi", {}, true, headSize);
          clean = true;
          break;
        }
        stream_ = stream;
        server_->noteVisitor();
      }
      e->stream = stream_;
      e->upgrade = p->upgrade();
      const std::string head = rewriteHead(raw, t->hello.HostHeader, visitorAddr_);
      in_.consume(headSize);
      queue_.push_back(e);
      queued_.notify();
      const bool keepAlive = p->keep_alive();

      // The head goes out together with the body bytes already here.
      p->eager(true);
      std::size_t used = 0;
      if (!p->is_done()) {
        error_code ec;
        used = p->put(asio::buffer(in_.view().data(), in_.size()), ec);
        if (ec && ec != bh::error::need_more) break;
      }
      {
        const std::array<asio::const_buffer, 2> bufs{asio::buffer(head),
                                                     asio::buffer(in_.view().data(), used)};
        auto [ec, n] = co_await stream_->write(bufs);
        if (ec) {
          tunnelGone(clean);
          break;
        }
      }
      e->bytes += static_cast<std::int64_t>(used);
      in_.consume(used);
      bool failed = false;
      while (!p->is_done()) {
        if (co_await in_.fill(*visitor_, 64 * 1024)) {
          failed = true;
          break;
        }
        error_code ec;
        used = p->put(asio::buffer(in_.view().data(), in_.size()), ec);
        if (ec && ec != bh::error::need_more) {
          failed = true;
          break;
        }
        auto [wec, n] = co_await stream_->write(asio::buffer(in_.view().data(), used));
        if (wec) {
          tunnelGone(clean);
          failed = true;
          break;
        }
        e->bytes += static_cast<std::int64_t>(used);
        in_.consume(used);
      }
      if (failed) break;

      if (e->upgrade) {
        while (!decided_ && !downDone_) co_await answered_.wait();
        if (upgraded_) {
          co_await rawUp();
          clean = true;
          break;
        }
        decided_ = false;
      }
      if (!keepAlive) {
        clean = true;
        break;
      }
      p.reset();
    }
    upDone_ = true;
    if (!clean) abort();
    queued_.notify();
  }

  // The stream no longer takes the request: the tunnel side is told it is over, and `down`
  // answers the visitor with what the tunnel sent, or 502 when it sent nothing.
  void tunnelGone(bool& clean) {
    stream_->close();
    clean = true;
  }

  // After a switch of protocols the visitor's bytes go to the stream unchanged.
  asio::awaitable<void> rawUp() {
    raw_ = true;
    ConnPtr stream = stream_;
    proto::CopyBuffer buf;
    std::string_view rest = in_.view();
    if (!rest.empty()) {
      auto [ec, n] = co_await stream->write(asio::buffer(rest.data(), rest.size()));
      in_.consume(rest.size());
      if (ec) {
        abort();
        co_return;
      }
    }
    for (;;) {
      auto [rec, n] = co_await visitor_->readSome(buf.space());
      if (n > 0) {
        auto [wec, w] = co_await stream->write(asio::buffer(buf.data(), n));
        if (wec) {
          abort();
          co_return;
        }
        buf.filled(n);
      }
      if (rec == asio::error::eof) {
        stream->close();  // the FIN the tunnel client passes on
        co_return;
      }
      if (rec) {
        abort();
        co_return;
      }
    }
  }

  // Tunnel to visitor, one answer per request in order.
  asio::awaitable<void> down() {
    ConnPtr current;
    for (;;) {
      while (queue_.empty() && !upDone_) co_await queued_.wait();
      if (queue_.empty()) {
        // The visitor is done and every answer went out.
        if (stream_) stream_->close();
        break;
      }
      PendingPtr e = queue_.front();
      if (!e->stream) {
        if (co_await writeVisitor(e->answer)) {
          abort();
          break;
        }
        e->bytes += static_cast<std::int64_t>(e->answer.size());
        report(*e, e->status);
        popFront();
        if (e->closeAfter) {
          if (!visitor_->closeWrite()) visitor_->close();
          break;
        }
        continue;
      }
      if (e->stream != current) {
        current = e->stream;
        sin_ = InBuffer();
      }
      const auto [ok, keepAlive] = co_await relayAnswer(*e);
      if (!ok) {
        abort();  // cut off in the middle of an answer
        break;
      }
      if (raw_) break;
      if (!keepAlive) {
        // Ending the visitor's side first lets it read all it was sent before the connection
        // closes.
        if (!visitor_->closeWrite()) visitor_->close();
        break;
      }
    }
    downDone_ = true;
    answered_.notify();
    queued_.notify();
  }

  // Relays the answer to `e`, interim answers included. Returns whether it arrived whole and
  // whether the connection may carry another request.
  asio::awaitable<std::pair<bool, bool>> relayAnswer(Pending& e) {
    proto::Conn& stream = *e.stream;
    for (;;) {
      ResponseParser rp;
      if (e.head) rp.skip(true);
      std::size_t used = 0;
      for (;;) {
        error_code ec;
        if (!sin_.empty()) {
          used = rp.put(asio::buffer(sin_.view().data(), sin_.size()), ec);
          if (rp.is_header_done()) break;
          if (ec && ec != bh::error::need_more) co_return std::pair{false, false};
        }
        if (auto rec = co_await sin_.fill(stream, kReadChunk)) {
          if (sin_.empty()) {
            // The tunnel ended without a word: the visitor still gets an answer.
            const std::string bad =
                plainAnswer(502, "Bad Gateway", "tunnel javob bermadi", {}, true);
            if (co_await writeVisitor(bad)) co_return std::pair{false, false};
            report(e, 502);
            popFront();
            co_return std::pair{true, false};
          }
          co_return std::pair{false, false};
        }
      }
      const int status = rp.status;
      if (status == 101) {
        if (!e.upgrade) co_return std::pair{false, false};
        const std::size_t n = sin_.size();
        if (co_await writeVisitor(sin_.view())) co_return std::pair{false, false};
        sin_.consume(n);
        e.bytes += static_cast<std::int64_t>(n);
        upgraded_ = true;
        decided_ = true;
        answered_.notify();
        raw_ = true;
        co_await rawDown(e);
        report(e, status);
        popFront();
        co_return std::pair{true, false};
      }
      std::size_t total = used;
      rp.eager(true);
      if (!rp.is_done() && sin_.size() > used) {
        error_code ec;
        total += rp.put(asio::buffer(sin_.view().data() + used, sin_.size() - used), ec);
        if (ec && ec != bh::error::need_more) co_return std::pair{false, false};
      }
      for (;;) {
        if (total > 0) {
          if (co_await writeVisitor(sin_.view().substr(0, total)))
            co_return std::pair{false, false};
          e.bytes += static_cast<std::int64_t>(total);
          sin_.consume(total);
          total = 0;
        }
        if (rp.is_done()) break;
        if (auto rec = co_await sin_.fill(stream, kReadChunk)) {
          if (rec == asio::error::eof && rp.need_eof()) {
            error_code ec;
            rp.put_eof(ec);
            break;
          }
          co_return std::pair{false, false};
        }
        error_code ec;
        total = rp.put(asio::buffer(sin_.view().data(), sin_.size()), ec);
        if (ec && ec != bh::error::need_more) co_return std::pair{false, false};
      }
      if (status >= 100 && status < 200) continue;  // an interim answer; the final one follows
      const bool keepAlive = rp.keep_alive() && !rp.need_eof();
      report(e, status);
      if (e.upgrade) {
        decided_ = true;
        upgraded_ = false;
      }
      popFront();
      co_return std::pair{true, keepAlive};
    }
  }

  asio::awaitable<void> rawDown(Pending& e) {
    proto::CopyBuffer buf;
    for (;;) {
      auto [rec, n] = co_await e.stream->readSome(buf.space());
      if (n > 0) {
        if (co_await writeVisitor(std::string_view(buf.data(), n))) {
          abort();
          co_return;
        }
        e.bytes += static_cast<std::int64_t>(n);
        buf.filled(n);
      }
      if (rec == asio::error::eof) {
        if (!visitor_->closeWrite()) visitor_->close();
        co_return;
      }
      if (rec) {
        abort();
        co_return;
      }
    }
  }

  asio::awaitable<bool> writeVisitor(std::string_view bytes) {
    auto [ec, n] = co_await visitor_->write(asio::buffer(bytes.data(), bytes.size()));
    co_return static_cast<bool>(ec);
  }

  void answerLocally(PendingPtr e, int status, std::string_view reason, std::string_view text,
                     std::string_view headers, bool close, std::size_t headSize) {
    if (!e) e = std::make_shared<Pending>();
    e->stream = nullptr;
    e->status = status;
    e->closeAfter = close;
    e->bytes = static_cast<std::int64_t>(headSize);
    e->answer = plainAnswer(status, reason, text, headers, close);
    queue_.push_back(std::move(e));
    queued_.notify();
  }

  void popFront() {
    queue_.pop_front();
    if (queue_.empty()) idleSince_ = Clock::now();
    answered_.notify();
  }

  void report(const Pending& e, int status) {
    server_->noteRequest();
    if (!e.tunnel || e.tunnel->ended) return;
    proto::Message m;
    m.Type = proto::MessageType::request;
    m.Method = e.method;
    m.Path = e.path;
    m.Status = status;
    m.Millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - e.start).count();
    m.Bytes = e.bytes;
    server_->queueMessage(e.tunnel, m);
  }

  // Ends both sides at once: waiting reads and writes of either task fail.
  void abort() {
    visitor_->close();
    if (stream_) {
      stream_->setDeadline(Clock::now());
      stream_->close();
    }
    for (const auto& e : queue_) {
      if (e->stream) {
        e->stream->setDeadline(Clock::now());
        e->stream->close();
      }
    }
  }

  // Closes a visitor that keeps the connection without using it: idle with nothing owed, or
  // too slow with a request head. It looks at the connection now and then rather than being
  // told of every change, which keeps busy connections cheap; a limit may so be overrun by up to
  // half of the shorter limit.
  static asio::awaitable<void> watchdog(std::shared_ptr<Relay> self) {
    const auto& opts = self->server_->options();
    const auto tick = std::min(opts.headerTimeout, opts.idleTimeout) / 2;
    while (!self->finished_) {
      const auto now = Clock::now();
      const bool slowHead = self->inHead_ && now - self->headSince_ >= opts.headerTimeout;
      const bool idle = self->idle_ && self->queue_.empty() && !self->raw_ &&
                        now - self->idleSince_ >= opts.idleTimeout;
      if (slowHead || idle) {
        self->visitor_->close();
        co_return;
      }
      self->watch_.expires_after(tick);
      co_await self->watch_.async_wait(tuple);
    }
  }

  std::shared_ptr<Server::Impl> server_;
  ConnPtr visitor_;
  InBuffer in_;   // from the visitor
  InBuffer sin_;  // from the current stream
  TunnelPtr tunnel_;
  ConnPtr stream_;
  std::string visitorAddr_;
  std::deque<PendingPtr> queue_;
  Event queued_;    // a request was queued, or `up` ended
  Event answered_;  // an answer went out, an upgrade was decided, or `down` ended
  asio::steady_timer watch_;
  bool upDone_ = false;
  bool downDone_ = false;
  bool decided_ = false;
  bool upgraded_ = false;
  bool raw_ = false;
  bool finished_ = false;
  bool idle_ = false;
  bool inHead_ = false;
  Clock::time_point idleSince_ = Clock::now();
  Clock::time_point headSince_ = Clock::now();
};

}  // namespace

asio::awaitable<void> relayHTTP(std::shared_ptr<Server::Impl> server, ConnPtr visitor, InBuffer in,
                                std::unique_ptr<RequestParser> first, std::size_t firstHeadSize,
                                TunnelPtr tunnel, std::string visitorAddr) {
  auto relay = std::make_shared<Relay>(std::move(server), std::move(visitor), std::move(in),
                                       std::move(tunnel), std::move(visitorAddr));
  auto run = relay->run(std::move(first), firstHeadSize);
  co_await std::move(run);
}

}  // namespace zarnik::devserver
