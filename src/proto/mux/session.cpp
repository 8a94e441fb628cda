/*
 * Runs many streams over one connection with tasks that start spawns: one reads, one writes the
 * send queue and, if enabled, one pings. The reader decodes a header, settles its effect on the
 * session or the stream and then passes the payload on in pieces. open adds streams to the shared
 * map, and accept hands out those the reader has queued. Fatal failures lead to end, which records
 * the first reason and wakes whoever waits, so code that resumes from a co_await must check ended_
 * before it goes on.
 */
#include <cstring>

#include "base/await.hpp"
#include "base/io_thread.hpp"
#include "proto/mux/core.hpp"

namespace zarnik::proto {

namespace mux {

namespace {

constexpr std::uint32_t kLastStreamId = 0xFFFFFFFE;

bool isStreamFrame(std::uint8_t type) {
  return type == static_cast<std::uint8_t>(FrameType::data) ||
         type == static_cast<std::uint8_t>(FrameType::windowUpdate);
}

}  // namespace

// Clients use odd stream identifiers and servers even ones, so both ends can open streams without
// agreeing on numbers.
SessionCore::SessionCore(ConnPtr conn, const MuxConfig& config, bool client)
    : conn_(std::move(conn)),
      config_(config),
      ex_(conn_->executor()),
      nextId_(client ? 1 : 2),
      watchdog_(ex_),
      keepAliveTimer_(ex_) {
  // The peer may send 262144 bytes before it hears of any window, so a smaller setting, say
  // 100000, is raised to that.
  config_.maxStreamWindowSize = std::max(config_.maxStreamWindowSize, kInitialStreamWindow);
}

SessionCore::~SessionCore() = default;

// The session must already be owned by a shared_ptr, as the tasks call shared_from_this to keep it
// alive.
void SessionCore::start() {
  rbuf_.resize(kReadBuffer);
  base::spawn(ex_, readLoop());
  base::spawn(ex_, writeLoop());
  if (config_.enableKeepAlive) base::spawn(ex_, keepAliveLoop());
}

void SessionCore::end(base::Error reason) {
  if (ended_) return;
  // Set before anything is closed or woken, because the tasks that resume decide by it whether to
  // stop.
  ended_ = true;
  endReason_ = std::move(reason);
  conn_->close();
  watchdog_.cancel();
  keepAliveTimer_.cancel();
  writerIdle_.wakeAll();
  openers_.wakeAll();
  acceptors_.wakeAll();
  endWaiters_.wakeAll();
  const auto ended = make_error_code(MuxErrc::sessionEnded);
  while (Waiter* w = spaceWaiters_.front()) {
    auto* sub = static_cast<Submission*>(w);
    sub->result = ended;
    sub->finished = true;
    WaitQueue::wake(*sub);
  }
  for (std::size_t i = 0; i < ringCount_; ++i) {
    Entry& e = slot(i);
    if (Submission* sub = e.sub) {
      sub->entry = -1;
      sub->result = ended;
      sub->finished = true;
      WaitQueue::wake(*sub);
    }
    resetEntry(e);
  }
  ringCount_ = 0;
  overflow_.clear();
  acceptQueue_.clear();
  // Moved out first, so that a call to forget during onSessionEnd cannot erase from the map being
  // walked.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, s] : streams) s->onSessionEnd();
}

void SessionCore::forget(std::uint32_t id, const Stream* stream) {
  // The peer may have reused the identifier for a new stream since.
  if (auto it = streams_.find(id); it != streams_.end() && it->second.get() == stream) {
    streams_.erase(it);
  }
}

void SessionCore::openSettled() {
  --opening_;
  openers_.wakeOne();
}

asio::awaitable<base::Result<ConnPtr>> SessionCore::open() {
  auto self = shared_from_this();
  for (;;) {
    if (ended_) co_return errSessionEnded;
    if (remoteGoAway_) co_return errNoNewStreams;
    // Checked again after each wake-up, as another opener may have taken the freed place.
    if (opening_ < config_.acceptBacklog) break;
    Waiter w;
    co_await park(openers_, w);
  }
  // A peer may have opened an identifier of our parity; never reuse one that is taken.
  while (nextId_ < kLastStreamId && streams_.contains(nextId_)) nextId_ += 2;
  // The bound itself is not handed out: the last odd identifier is 0xFFFFFFFD and the last even
  // one 0xFFFFFFFC, so adding 2 cannot wrap around.
  if (nextId_ >= kLastStreamId) co_return errStreamsExhausted;
  const std::uint32_t id = nextId_;
  // Advanced before the first co_await below, so that an open running in between gets another
  // identifier.
  nextId_ += 2;

  auto stream = std::make_shared<Stream>(self, id, StreamState::synSent);
  streams_.emplace(id, stream);
  ++opening_;
  stream->startOpen();

  Submission sub;
  bool queued = false;
  error_code ec = co_await reserve(sub);
  if (!ec) {
    enqueue(sub, stream->takeWindowUpdate(0), {}, 0);
    queued = true;
    ec = co_await written(sub);
  }
  if (ec) {
    // end has already told the streams and emptied the map.
    if (ended_ || ec == MuxErrc::sessionEnded) co_return errSessionEnded;
    // The SYN may still go out later; the RST queued behind it withdraws the stream.
    stream->onSessionEnd();
    forget(id, stream.get());
    // Without a queued SYN the peer has not heard of the stream and needs no RST.
    if (queued) post(makeHeader(FrameType::windowUpdate, kRst, id, 0));
    co_return errMuxWriteTimeout;
  }
  // The stream is handed out once its SYN is written; the peer's ACK may still be outstanding.
  co_return ConnPtr(stream);
}

asio::awaitable<base::Result<ConnPtr>> SessionCore::accept() {
  auto self = shared_from_this();
  for (;;) {
    if (ended_) co_return errSessionEnded;
    if (!acceptQueue_.empty()) break;
    Waiter w;
    co_await park(acceptors_, w);
  }
  auto stream = std::move(acceptQueue_.front());
  acceptQueue_.pop_front();
  stream->acknowledgeAccept();
  co_return ConnPtr(stream);
}

asio::awaitable<base::Error> SessionCore::goAway(std::uint32_t code) {
  auto self = shared_from_this();
  // Set before the wait, so that streams the peer opens meanwhile are refused with an RST;
  // existing ones go on.
  localGoAway_ = true;
  const auto ec = co_await send(makeHeader(FrameType::goAway, 0, 0, code));
  if (!ec) co_return base::Error{};
  if (ec == MuxErrc::sessionEnded) co_return errSessionEnded;
  co_return errMuxWriteTimeout;
}

asio::awaitable<void> SessionCore::wait() {
  auto self = shared_from_this();
  while (!ended_) {
    Waiter w;
    co_await park(endWaiters_, w);
  }
}

asio::awaitable<error_code> SessionCore::fill() {
  if (rbegin_ == rend_) {
    rbegin_ = rend_ = 0;
  } else if (rbegin_ > 0 && rbuf_.size() - rend_ < rbuf_.size() / 4) {
    // Unread bytes move to the front when less than a quarter of the buffer is free behind them:
    // with 5 bytes at 200000 of 262144, 62139 are free, so the 5 move to 0. This keeps room for
    // the read below.
    std::memmove(rbuf_.data(), rbuf_.data() + rbegin_, rend_ - rbegin_);
    rend_ -= rbegin_;
    rbegin_ = 0;
  }
  auto [ec, n] = co_await conn_->readSome(asio::buffer(rbuf_.data() + rend_, rbuf_.size() - rend_));
  rend_ += n;
  // An empty read without an error counts as the end, or the callers would keep asking for more.
  if (!ec && n == 0) ec = asio::error::eof;
  co_return ec;
}

asio::awaitable<void> SessionCore::readLoop() {
  auto self = shared_from_this();
  for (;;) {
    while (rend_ - rbegin_ < kHeaderSize) {
      const auto ec = co_await fill();
      if (ended_) co_return;
      // Bytes that came along with an error are still used if they complete the header.
      if (ec && rend_ - rbegin_ < kHeaderSize) {
        end(base::Error::fromCode(ec, "mux read: " + ec.message()));
        co_return;
      }
    }
    const FrameHeader h = decodeHeader(rbuf_.data() + rbegin_);
    rbegin_ += kHeaderSize;
    if (h.version != kVersion || h.type > static_cast<std::uint8_t>(FrameType::goAway)) {
      end(errMuxProtocol);
      co_return;
    }
    if (!isStreamFrame(h.type)) {
      if (h.type == static_cast<std::uint8_t>(FrameType::ping)) {
        onPing(h);
      } else if (h.length == static_cast<std::uint32_t>(GoAwayCode::normal)) {
        remoteGoAway_ = true;
        // Woken openers find remoteGoAway_ set and return errNoNewStreams; existing streams go on.
        openers_.wakeAll();
      } else {
        end(errRemoteGoAway);
        co_return;
      }
      continue;
    }
    bool protocolError = false;
    auto stream = onStreamFrame(h, protocolError);
    if (protocolError) {
      co_await failProtocol();
      co_return;
    }
    if (h.type != static_cast<std::uint8_t>(FrameType::data)) continue;
    // The payload goes to the stream's buffer, or nowhere when the stream is gone.
    std::size_t left = h.length;
    // For a live stream the length was checked against its window beforehand. Even a payload
    // nobody takes must be read past, or its bytes would be decoded as the next header.
    while (left > 0) {
      if (rbegin_ == rend_) {
        const auto ec = co_await fill();
        if (ended_) co_return;
        if (ec && rbegin_ == rend_) {
          end(base::Error::fromCode(ec, "mux read: " + ec.message()));
          co_return;
        }
      }
      const std::size_t take = std::min(left, rend_ - rbegin_);
      if (stream) stream->onData(rbuf_.data() + rbegin_, take);
      rbegin_ += take;
      left -= take;
    }
  }
}

std::shared_ptr<Stream> SessionCore::onStreamFrame(const FrameHeader& h, bool& protocolError) {
  std::shared_ptr<Stream> stream;
  if (auto it = streams_.find(h.streamId); it != streams_.end()) stream = it->second;
  if (h.flags & kSyn) {
    if (stream) {
      protocolError = true;
      return nullptr;
    }
    if (localGoAway_ || acceptQueue_.size() >= config_.acceptBacklog) {
      post(makeHeader(FrameType::windowUpdate, kRst, h.streamId, 0));
      return nullptr;
    }
    stream = std::make_shared<Stream>(shared_from_this(), h.streamId, StreamState::synReceived);
    streams_.emplace(h.streamId, stream);
    acceptQueue_.push_back(stream);
    acceptors_.wakeOne();
  }
  if (!stream) return nullptr;
  if (h.flags & kAck) stream->onAck();
  if ((h.flags & kFin) && !stream->onFin()) {
    protocolError = true;
    return nullptr;
  }
  if (h.flags & kRst) stream->onRst();
  if (stream->state() == StreamState::reset) return nullptr;
  if (h.type == static_cast<std::uint8_t>(FrameType::windowUpdate)) {
    stream->onWindowUpdate(h.length);
    return nullptr;
  }
  if (h.length > stream->recvWindow()) {
    protocolError = true;
    return nullptr;
  }
  return stream;
}

void SessionCore::onPing(const FrameHeader& h) {
  if (h.flags & kSyn) {
    post(makeHeader(FrameType::ping, kAck, 0, h.length));
  } else if ((h.flags & kAck) && pingOutstanding_ && *pingOutstanding_ == h.length) {
    pingOutstanding_.reset();
    pingAnswered_ = true;
    // Ends the wait in keepAliveLoop early; pingAnswered_ covers an answer that comes before that
    // wait begins.
    keepAliveTimer_.cancel();
  }
}

asio::awaitable<void> SessionCore::failProtocol() {
  // The go-away is written before the connection closes, ahead of the queue limit.
  localGoAway_ = true;
  if (!ended_) {
    Submission sub;
    const std::size_t index = (ringHead_ + ringCount_) % kRing;
    // The ring has 65 slots for a limit of 64 frames, so a full queue still has room for this one.
    if (ringCount_ < kRing) {
      pushEntry(encodeHeader(makeHeader(FrameType::goAway, 0, 0,
                                        static_cast<std::uint32_t>(GoAwayCode::protocolError))),
                &sub, sub.start);
      sub.entry = static_cast<int>(index);
      armWatchdog(sub.start + config_.connectionWriteTimeout);
      // The result is not looked at: written or timed out, the session ends next.
      co_await written(sub);
    }
  }
  end(errMuxProtocol);
}

asio::awaitable<void> SessionCore::keepAliveLoop() {
  auto self = shared_from_this();
  for (std::uint32_t id = 0;; ++id) {
    // The session may have ended before this task first ran; nothing would cancel the wait.
    if (ended_) co_return;
    keepAliveTimer_.expires_after(config_.keepAliveInterval);
    co_await keepAliveTimer_.async_wait(base::kTuple);
    if (ended_) co_return;
    pingOutstanding_ = id;
    pingAnswered_ = false;
    const auto sent = Clock::now();
    const auto ec = co_await send(makeHeader(FrameType::ping, kSyn, 0, id));
    if (ended_) co_return;
    if (!ec && !pingAnswered_) {
      // The time for the answer counts from before the ping was sent: if sending took 4 s of 10 s,
      // 6 s remain. After a failed send there is no wait, and an unanswered ping ends the session
      // at once.
      keepAliveTimer_.expires_at(sent + config_.connectionWriteTimeout);
      co_await keepAliveTimer_.async_wait(base::kTuple);
      if (ended_) co_return;
    }
    if (!pingAnswered_) {
      end(errKeepAliveTimeout);
      co_return;
    }
  }
}

}  // namespace mux

namespace {

std::shared_ptr<Session> startSession(ConnPtr conn, const MuxConfig& config, bool client) {
  auto core = std::make_shared<mux::SessionCore>(std::move(conn), config, client);
  core->start();
  return core;
}

}  // namespace

std::shared_ptr<Session> Session::startClient(ConnPtr conn, const MuxConfig& config) {
  return startSession(std::move(conn), config, true);
}

std::shared_ptr<Session> Session::startServer(ConnPtr conn, const MuxConfig& config) {
  return startSession(std::move(conn), config, false);
}

}  // namespace zarnik::proto
