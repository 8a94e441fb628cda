// The relay of one HTTP visitor connection. Two tasks share it: `up` reads request heads from the
// visitor, answers what the server answers itself (access refused, unknown host, bad request)
// and forwards the rest to a stream of the tunnel; `down` relays the answers back in request
// order. Only heads are parsed; bodies pass through as they arrive, in large pieces.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http/error.hpp>
#include <deque>

#include "base/io_thread.hpp"
#include "devserver/server_impl.hpp"
#include "proto/copy.hpp"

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

bool hasBody(const RequestParser& p) {
  return p.chunked() || p.content_length().value_or(0) > 0;
}

// A head the server will not pass on: several or no Host fields, a framing it cannot follow,
// folded lines, or a tunnel through the tunnel.
bool refusedHead(const RequestParser& p, std::string_view raw) {
  const bool badFraming = p.transferEncoding && !p.chunked();
  return p.hosts != 1 || badFraming || foldedHeader(raw) || p.method == bh::verb::connect;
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
    watch_.cancel();
    auto closing = closeGently(visitor_);
    co_await std::move(closing);
    if (stream_) stream_->close();
  }

 private:
  // Where `up` is; the watchdog judges the visitor by it.
  enum class Phase { forwarding, idle, head, raw, done };
  // How a step of `up` leaves the connection: go on with the next request, end once the answers
  // owed are out, or end both sides at once.
  enum class Outcome { next, clean, abort };
  // The tunnel's verdict on the upgrade request in flight.
  enum class Upgrade { undecided, switched, refused };
  // How an answer ended: cut off, with the connection kept for more, as the last one, or
  // with a switch of protocols whose raw bytes have been relayed too.
  enum class AnswerEnd { broken, keepAlive, last, switched };

  // Visitor to tunnel.
  asio::awaitable<void> up(std::unique_ptr<RequestParser> p, std::size_t headSize) {
    Outcome o = Outcome::next;
    while (o == Outcome::next) {
      while (queue_.size() >= kMaxPending && !downDone_) co_await answered_.wait();
      if (!p) {
        auto reading = nextHead(p, headSize);
        o = co_await std::move(reading);
      }
      if (o == Outcome::next) {
        auto handling = request(*p, headSize);
        o = co_await std::move(handling);
      }
      p.reset();
    }
    phase_ = Phase::done;
    if (o == Outcome::abort) abort();
    queued_.notify();
  }

  asio::awaitable<Outcome> nextHead(std::unique_ptr<RequestParser>& p, std::size_t& headSize) {
    p = std::make_unique<RequestParser>();
    if (in_.empty()) {
      phase_ = Phase::idle;
      idleSince_ = Clock::now();
      const auto ec = co_await in_.fill(*visitor_, 16 * 1024);
      phase_ = Phase::forwarding;
      // The visitor has sent all it will: the answers still owed go out, then the end.
      if (ec) co_return ec == asio::error::eof ? Outcome::clean : Outcome::abort;
    }
    // The answer that ended the connection is out; the rest is dropped.
    if (downDone_) co_return Outcome::clean;
    phase_ = Phase::head;
    headSince_ = Clock::now();
    const auto ec = co_await readRequestHead(*visitor_, in_, *p, headSize);
    phase_ = Phase::forwarding;
    if (!ec) co_return Outcome::next;
    if (!isHttpError(ec)) co_return Outcome::abort;
    answerLocally(nullptr, plainAnswer(bh::status::bad_request, "bad request"), true, 0);
    co_return Outcome::clean;
  }

  // One request whose head `p` has parsed: answered here, or forwarded with its body.
  asio::awaitable<Outcome> request(RequestParser& p, std::size_t headSize) {
    if (downDone_) co_return Outcome::clean;
    const std::string_view raw = in_.view().substr(0, headSize);
    if (refusedHead(p, raw)) {
      in_.consume(headSize);
      answerLocally(nullptr, plainAnswer(bh::status::bad_request, "bad request"), true, 0);
      co_return Outcome::clean;
    }
    const bool body = hasBody(p);
    auto e = std::make_shared<Pending>();
    e->method = p.methodText;
    const std::string_view target = p.target;
    e->path = std::string(target.substr(0, target.find('?')));
    e->head = p.method == bh::verb::head;
    e->bytes = static_cast<std::int64_t>(headSize);

    TunnelPtr t = server_->route(p.host);
    if (t != tunnel_) {
      const bool switchedOver = co_await switchTunnel(t);
      if (!switchedOver) co_return Outcome::clean;
    }
    if (!t) {
      in_.consume(headSize);
      answerLocally(nullptr, plainAnswer(bh::status::not_found, "tunnel topilmadi"), body, 0);
      co_return body ? Outcome::clean : Outcome::next;
    }
    e->tunnel = t;
    const std::string& access = t->hello.basicAuth;
    if (!access.empty() && !basicAuthMatches(p.authorization, access)) {
      in_.consume(headSize);
      Answer refusal = plainAnswer(bh::status::unauthorized, "Unauthorized");
      refusal.set(bh::field::www_authenticate, "Basic realm=\"zarnik\"");
      answerLocally(e, std::move(refusal), body, headSize);
      co_return body ? Outcome::clean : Outcome::next;
    }
    bool open = stream_ != nullptr;
    if (!open) open = co_await openStream(*t);
    if (!open) {
      in_.consume(headSize);
      answerLocally(e, plainAnswer(bh::status::bad_gateway, "tunnel javob bermadi"), true,
                    headSize);
      co_return Outcome::clean;
    }
    e->stream = stream_;
    e->upgrade = p.upgrade();
    const std::string head = rewriteHead(raw, t->hello.hostHeader, visitorAddr_);
    in_.consume(headSize);
    queue_.push_back(e);
    queued_.notify();
    const bool keepAlive = p.keep_alive();
    const Outcome o = co_await forward(p, head, *e);
    if (o != Outcome::next) co_return o;
    Upgrade verdict = Upgrade::refused;
    if (e->upgrade) verdict = co_await upgradeVerdict();
    if (verdict == Upgrade::switched) {
      auto relaying = rawUp();
      co_return co_await std::move(relaying);
    }
    co_return keepAlive ? Outcome::next : Outcome::clean;
  }

  // A later request may name another host: its answers come after those still owed. False when
  // the connection ended meanwhile.
  asio::awaitable<bool> switchTunnel(TunnelPtr t) {
    while (!queue_.empty() && !downDone_) co_await answered_.wait();
    if (downDone_) co_return false;
    if (stream_) stream_->close();
    stream_ = nullptr;
    tunnel_ = std::move(t);
    co_return true;
  }

  asio::awaitable<bool> openStream(Tunnel& t) {
    auto stream = co_await t.session->open();
    if (!stream || downDone_) co_return false;
    stream_ = *stream;
    server_->noteVisitor();
    co_return true;
  }

  // The rewritten head and the body to the stream.
  asio::awaitable<Outcome> forward(RequestParser& p, const std::string& head, Pending& e) {
    // The head goes out together with the body bytes already here.
    p.eager(true);
    std::size_t used = 0;
    if (!p.is_done() && !bodyPiece(p, used)) co_return Outcome::abort;
    const std::array<asio::const_buffer, 2> first{asio::buffer(head),
                                                  asio::buffer(in_.view().data(), used)};
    bool taken = co_await toStream(first, used, e);
    while (taken && !p.is_done()) {
      const auto ec = co_await in_.fill(*visitor_, 64 * 1024);
      if (ec || !bodyPiece(p, used)) co_return Outcome::abort;
      const std::array<asio::const_buffer, 1> piece{asio::buffer(in_.view().data(), used)};
      taken = co_await toStream(piece, used, e);
    }
    if (!taken) co_return Outcome::clean;
    co_return Outcome::next;
  }

  // How many bytes at the front of `in_` belong to the body; false when it cannot be framed.
  bool bodyPiece(RequestParser& p, std::size_t& used) {
    error_code ec;
    used = p.put(asio::buffer(in_.view().data(), in_.size()), ec);
    return !ec || ec == bh::error::need_more;
  }

  // Writes `bufs` to the stream and takes their `used` body bytes off `in_`. When the stream
  // no longer takes them, the tunnel side is told it is over, and `down` answers the visitor
  // with what the tunnel sent, or 502 when it sent nothing.
  asio::awaitable<bool> toStream(std::span<const asio::const_buffer> bufs, std::size_t used,
                                 Pending& e) {
    auto [ec, n] = co_await stream_->write(bufs);
    if (ec) {
      stream_->close();
      co_return false;
    }
    e.bytes += static_cast<std::int64_t>(used);
    in_.consume(used);
    co_return true;
  }

  asio::awaitable<Upgrade> upgradeVerdict() {
    while (upgrade_ == Upgrade::undecided && !downDone_) co_await answered_.wait();
    co_return std::exchange(upgrade_, Upgrade::undecided);
  }

  // After a switch of protocols the visitor's bytes go to the stream unchanged; the visitor's
  // end becomes the FIN the tunnel client passes on.
  asio::awaitable<Outcome> rawUp() {
    phase_ = Phase::raw;
    const std::string_view rest = in_.view();
    if (!rest.empty()) {
      auto [ec, n] = co_await stream_->write(asio::buffer(rest.data(), rest.size()));
      in_.consume(rest.size());
      if (ec) co_return Outcome::abort;
    }
    auto copying = proto::copy(stream_, visitor_, proto::CopyEnd::halfClose);
    const auto [ec, n] = co_await std::move(copying);
    co_return ec ? Outcome::abort : Outcome::clean;
  }

  // Tunnel to visitor, one answer per request in order.
  asio::awaitable<void> down() {
    ConnPtr current;
    for (;;) {
      while (queue_.empty() && phase_ != Phase::done) co_await queued_.wait();
      if (queue_.empty()) {
        // The visitor is done and every answer went out.
        if (stream_) stream_->close();
        break;
      }
      PendingPtr e = queue_.front();
      if (!e->stream) {
        const bool sent = co_await writeVisitor(e->answer);
        if (!sent) {
          abort();
          break;
        }
        ownAnswerSent(*e);
        if (e->closeAfter) break;
        continue;
      }
      if (e->stream != current) {
        current = e->stream;
        sin_ = InBuffer();
      }
      const AnswerEnd end = co_await relayAnswer(*e);
      if (end == AnswerEnd::broken) abort();  // cut off in the middle of an answer
      if (end == AnswerEnd::last) endVisitorSide();
      if (end != AnswerEnd::keepAlive) break;
    }
    downDone_ = true;
    answered_.notify();
    queued_.notify();
  }

  void ownAnswerSent(Pending& e) {
    e.bytes += static_cast<std::int64_t>(e.answer.size());
    report(e, e.status);
    popFront();
    if (e.closeAfter) endVisitorSide();
  }

  // Ending the visitor's side first lets it read all it was sent before the connection closes.
  void endVisitorSide() {
    if (!visitor_->closeWrite()) visitor_->close();
  }

  // Relays the answer to `e`, interim answers included.
  asio::awaitable<AnswerEnd> relayAnswer(Pending& e) {
    for (;;) {
      ResponseParser rp;
      if (e.head) rp.skip(true);
      std::size_t used = 0;
      const std::optional<AnswerEnd> early = co_await answerHead(e, rp, used);
      if (early) co_return *early;
      const int status = rp.status;
      if (status == 101) {
        auto relaying = switched(e);
        co_return co_await std::move(relaying);
      }
      const bool whole = co_await answerBody(e, rp, used);
      if (!whole) co_return AnswerEnd::broken;
      if (status >= 100 && status < 200) continue;  // an interim answer; the final one follows
      const bool keepAlive = rp.keep_alive() && !rp.need_eof();
      report(e, status);
      if (e.upgrade) upgradeDecided(Upgrade::refused);
      popFront();
      co_return keepAlive ? AnswerEnd::keepAlive : AnswerEnd::last;
    }
  }

  // Reads the answer's head into `rp`, its bytes staying in `sin_`; `used` receives their
  // number. An end when the answer cannot come.
  asio::awaitable<std::optional<AnswerEnd>> answerHead(Pending& e, ResponseParser& rp,
                                                       std::size_t& used) {
    for (;;) {
      error_code ec;
      if (!sin_.empty()) {
        used = rp.put(asio::buffer(sin_.view().data(), sin_.size()), ec);
        if (rp.is_header_done()) co_return std::nullopt;
        if (ec && ec != bh::error::need_more) co_return AnswerEnd::broken;
      }
      const auto rec = co_await sin_.fill(*e.stream, kReadChunk);
      if (!rec) continue;
      if (!sin_.empty()) co_return AnswerEnd::broken;
      // The tunnel ended without a word: the visitor still gets an answer.
      Answer bad = plainAnswer(bh::status::bad_gateway, "tunnel javob bermadi");
      const std::string badBytes = answerBytes(bad, true);
      const bool sent = co_await writeVisitor(badBytes);
      if (!sent) co_return AnswerEnd::broken;
      report(e, 502);
      popFront();
      co_return AnswerEnd::last;
    }
  }

  // Passes the head the parser has taken and the body after it; false when cut off.
  asio::awaitable<bool> answerBody(Pending& e, ResponseParser& rp, std::size_t used) {
    std::size_t total = used;
    rp.eager(true);
    if (!rp.is_done() && sin_.size() > used) {
      error_code ec;
      total += rp.put(asio::buffer(sin_.view().data() + used, sin_.size() - used), ec);
      if (ec && ec != bh::error::need_more) co_return false;
    }
    for (;;) {
      if (total > 0) {
        const bool sent = co_await writeVisitor(sin_.view().substr(0, total));
        if (!sent) co_return false;
        e.bytes += static_cast<std::int64_t>(total);
        sin_.consume(total);
        total = 0;
      }
      if (rp.is_done()) co_return true;
      if (const auto rec = co_await sin_.fill(*e.stream, kReadChunk)) {
        if (rec != asio::error::eof || !rp.need_eof()) co_return false;
        error_code ec;
        rp.put_eof(ec);
        co_return true;
      }
      error_code ec;
      total = rp.put(asio::buffer(sin_.view().data(), sin_.size()), ec);
      if (ec && ec != bh::error::need_more) co_return false;
    }
  }

  // The tunnel switched protocols: what came with the 101 goes to the visitor, and from then on
  // the stream's bytes flow unchanged until either side ends.
  asio::awaitable<AnswerEnd> switched(Pending& e) {
    if (!e.upgrade) co_return AnswerEnd::broken;
    const std::size_t n = sin_.size();
    const bool sent = co_await writeVisitor(sin_.view());
    if (!sent) co_return AnswerEnd::broken;
    sin_.consume(n);
    e.bytes += static_cast<std::int64_t>(n);
    upgradeDecided(Upgrade::switched);
    auto copying = proto::copy(visitor_, e.stream, proto::CopyEnd::halfClose);
    const auto [ec, copied] = co_await std::move(copying);
    e.bytes += static_cast<std::int64_t>(copied);
    if (ec) abort();
    report(e, 101);
    popFront();
    co_return AnswerEnd::switched;
  }

  void upgradeDecided(Upgrade verdict) {
    upgrade_ = verdict;
    answered_.notify();
  }

  asio::awaitable<bool> writeVisitor(std::string_view bytes) {
    auto [ec, n] = co_await visitor_->write(asio::buffer(bytes.data(), bytes.size()));
    co_return !ec;
  }

  void answerLocally(PendingPtr e, Answer answer, bool close, std::size_t headSize) {
    if (!e) e = std::make_shared<Pending>();
    e->stream = nullptr;
    e->status = answer.result_int();
    e->closeAfter = close;
    e->bytes = static_cast<std::int64_t>(headSize);
    e->answer = answerBytes(answer, close);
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
    m.type = proto::MessageType::request;
    m.method = e.method;
    m.path = e.path;
    m.status = status;
    m.millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - e.start).count();
    m.bytes = e.bytes;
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
    while (self->phase_ != Phase::done || !self->downDone_) {
      const auto now = Clock::now();
      const bool slowHead =
          self->phase_ == Phase::head && now - self->headSince_ >= opts.headerTimeout;
      const bool idle = self->phase_ == Phase::idle && self->queue_.empty() &&
                        now - self->idleSince_ >= opts.idleTimeout;
      if (slowHead || idle) {
        self->visitor_->close();
        co_return;
      }
      self->watch_.expires_after(tick);
      co_await self->watch_.async_wait(base::kTuple);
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
  Phase phase_ = Phase::forwarding;
  bool downDone_ = false;
  Upgrade upgrade_ = Upgrade::undecided;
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
