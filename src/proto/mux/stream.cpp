/*
 * Implements one multiplexed byte stream: its state machine, its flow-control windows in both
 * directions and its deadline. The session core feeds incoming frames through the on... handlers,
 * which change state and wake parked coroutines; readSome() and write() re-check the state after
 * each wait. Outgoing SYN and ACK flags are held in owedFlags_ and ride on the next frame that
 * takes them. Unsynchronised state is shared by all of this, so it must stay on the network
 * thread.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "proto/mux/core.hpp"

namespace zarnik::proto::mux {

Stream::Stream(std::shared_ptr<SessionCore> session, std::uint32_t id, StreamState state)
    : session_(std::move(session)), id_(id), state_(state) {
  // A stream opened by the peer owes it an ACK, which leaves with the first frame this end sends.
  if (state == StreamState::synReceived) owedFlags_ = kAck;
}

Stream::~Stream() = default;

asio::any_io_executor Stream::executor() {
  return session_->ex();
}

// Separate from the constructor because weak_from_this() is still empty there, which would turn
// the timer handler into a no-op. An ACK that fails to come in time ends the whole session, not
// just this stream.
void Stream::startOpen() {
  owedFlags_ = kSyn;
  awaitingAck_ = true;
  openTimer_ =
      std::make_unique<asio::steady_timer>(session_->ex(), session_->config().streamOpenTimeout);
  openTimer_->async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self || !self->awaitingAck_) return;
    self->session_->end(errStreamOpenTimeout);
  });
}

// The awaitingAck_ guard lets several paths call this while openSettled() runs once per
// startOpen().
void Stream::stopOpenTimer() {
  if (!awaitingAck_) return;
  awaitingAck_ = false;
  openTimer_.reset();
  session_->openSettled();
}

std::uint16_t Stream::takeFlags() {
  const std::uint16_t f = owedFlags_;
  owedFlags_ = 0;
  return f;
}

// Tops the peer's allowance up so that buffered bytes plus open window equal the maximum. With a
// maximum of 1000, 300 buffered and 200 still open, delta is 500 and the window becomes 700.
// Unread data therefore keeps the window small.
FrameHeader Stream::takeWindowUpdate(std::uint16_t extraFlags) {
  const std::uint32_t max = session_->config().maxStreamWindowSize;
  const std::uint64_t held = buffer_.size() + std::uint64_t{recvWindow_};
  const std::uint32_t delta = held >= max ? 0 : static_cast<std::uint32_t>(max - held);
  recvWindow_ += delta;
  return makeHeader(FrameType::windowUpdate, static_cast<std::uint16_t>(takeFlags() | extraFlags),
                    id_, delta);
}

// Posts even when delta is 0, since the frame also carries the owed ACK. A stream the peer has
// already half closed stays in remoteClose.
void Stream::acknowledgeAccept() {
  if (state_ == StreamState::closed || state_ == StreamState::reset) return;
  if (state_ == StreamState::synReceived) state_ = StreamState::established;
  session_->post(takeWindowUpdate(0));
}

void Stream::maybeSendWindowUpdate() {
  if (state_ == StreamState::closed || state_ == StreamState::reset || session_->ended()) return;
  const std::uint32_t max = session_->config().maxStreamWindowSize;
  const std::uint64_t held = buffer_.size() + std::uint64_t{recvWindow_};
  const std::uint64_t delta = held >= max ? 0 : max - held;
  // Small reads are batched: with a maximum of 1000, 400 freed bytes send nothing and 500 do. An
  // owed flag overrides the threshold.
  if (delta < max / 2 && owedFlags_ == 0) return;
  session_->post(takeWindowUpdate(0));
}

void Stream::wakeAll() {
  readers_.wakeAll();
  writers_.wakeAll();
}

// Final exit for a single stream. A reset discards buffered input and abandons the write in
// progress; a plain close keeps the buffer so that a reader can still drain it.
void Stream::forget(StreamState final) {
  state_ = final;
  stopOpenTimer();
  closeTimer_.reset();
  if (final == StreamState::reset) buffer_.clear(session_->pool());
  wakeAll();
  if (pending_ && final == StreamState::reset) {
    session_->abandon(*pending_, make_error_code(MuxErrc::streamReset));
  }
  session_->forget(id_, this);
}

// An ACK may arrive after close(); it then stops the timer but leaves localClose in place.
void Stream::onAck() {
  stopOpenTimer();
  if (state_ == StreamState::synSent) state_ = StreamState::established;
}

// Returns false when the state has no room for a FIN, such as a second one. After our own FIN, the
// peer's completes the close.
bool Stream::onFin() {
  switch (state_) {
    case StreamState::synSent:
    case StreamState::synReceived:
    case StreamState::established:
      state_ = StreamState::remoteClose;
      stopOpenTimer();
      readers_.wakeAll();
      return true;
    case StreamState::localClose:
      forget(StreamState::closed);
      return true;
    default:
      return false;
  }
}

void Stream::onRst() {
  forget(StreamState::reset);
}

void Stream::onWindowUpdate(std::uint32_t n) {
  sendWindow_ += n;
  if (n > 0) writers_.wakeAll();
}

void Stream::onData(const unsigned char* p, std::size_t n) {
  if (state_ == StreamState::reset) return;
  // Clamped, so data beyond the window leaves it at 0 instead of wrapping around.
  recvWindow_ -= static_cast<std::uint32_t>(std::min<std::size_t>(n, recvWindow_));
  // Straight into a waiting reader's buffer while nothing older is buffered.
  if (direct_ && buffer_.size() == 0) {
    // The reader stays registered until full, so frames arriving before it resumes keep filling
    // it. With room for 100, frames of 60 and 70 bytes put 100 there and 30 in buffer_.
    const std::size_t k = std::min(n, direct_->cap - direct_->got);
    std::memcpy(direct_->p + direct_->got, p, k);
    direct_->got += k;
    p += k;
    n -= k;
    if (direct_->got == direct_->cap) direct_ = nullptr;
  }
  if (n > 0) buffer_.append(p, n, session_->pool());
  readers_.wakeAll();
}

// Buffered input survives, so readers get the remaining bytes before eof.
void Stream::onSessionEnd() {
  if (state_ != StreamState::reset) state_ = StreamState::closed;
  stopOpenTimer();
  closeTimer_.reset();
  wakeAll();
}

asio::awaitable<IoResult> Stream::readSome(asio::mutable_buffer buf) {
  auto self = shared_from_this();
  for (;;) {
    if (state_ == StreamState::reset) co_return IoResult{MuxErrc::streamReset, 0};
    // Buffered bytes come before eof and the deadline, so data that arrived ahead of either is
    // still delivered.
    if (buffer_.size() > 0) {
      if (buf.size() == 0) co_return IoResult{error_code{}, 0};
      const std::size_t n =
          buffer_.consume(static_cast<unsigned char*>(buf.data()), buf.size(), session_->pool());
      maybeSendWindowUpdate();
      co_return IoResult{error_code{}, n};
    }
    if (state_ == StreamState::remoteClose || state_ == StreamState::closed || session_->ended()) {
      co_return IoResult{asio::error::eof, 0};
    }
    if (deadlinePassed_) co_return IoResult{asio::error::timed_out, 0};
    if (buf.size() == 0) co_return IoResult{error_code{}, 0};
    DirectRead d{static_cast<unsigned char*>(buf.data()), buf.size()};
    // One reader at a time can take data directly; others park and are served from buffer_.
    const bool mine = direct_ == nullptr;
    if (mine) direct_ = &d;
    Waiter w;
    co_await park(readers_, w);
    // d lives in this coroutine's frame, so direct_ must not outlast this pass of the loop.
    if (mine && direct_ == &d) direct_ = nullptr;
    // These bytes never went through buffer_, so they are returned even if a reset or deadline
    // came meanwhile; looping again would lose them.
    if (d.got > 0) {
      maybeSendWindowUpdate();
      co_return IoResult{error_code{}, d.got};
    }
  }
}

// Order decides which error is reported: the session check precedes the closed check because
// onSessionEnd() also sets closed. remoteClose is absent, as writing may go on after the peer's
// FIN.
error_code Stream::writeError() const {
  if (state_ == StreamState::reset) return MuxErrc::streamReset;
  if (session_->ended()) return MuxErrc::sessionEnded;
  if (state_ == StreamState::localClose || state_ == StreamState::closed) {
    return MuxErrc::streamClosed;
  }
  if (deadlinePassed_) return asio::error::timed_out;
  return {};
}

asio::awaitable<IoResult> Stream::write(std::span<const asio::const_buffer> bufs) {
  auto self = shared_from_this();
  std::size_t total = 0;
  for (const auto& b : bufs) total += b.size();
  // Writes of one stream go out one after another, never interleaved.
  while (writing_) {
    if (auto ec = writeError()) co_return IoResult{ec, 0};
    Waiter w;
    co_await park(writers_, w);
  }
  writing_ = true;
  std::size_t sent = 0;
  error_code ec = writeError();
  while (!ec && sent < total) {
    // Zero window: wait for onWindowUpdate(), or for a state change or deadline that writeError()
    // then reports.
    if (sendWindow_ == 0) {
      Waiter w;
      co_await park(writers_, w);
      ec = writeError();
      continue;
    }
    Submission sub;
    // Lets forget() and expireDeadline() abandon the submission while this coroutine is suspended.
    pending_ = &sub;
    ec = co_await session_->reserve(sub);
    if (!ec) {
      // The stream may have closed during the wait for room, so the reservation is given back
      // rather than used.
      ec = writeError();
      if (ec) session_->release(sub);
    }
    if (ec) {
      pending_ = nullptr;
      break;
    }
    // With 1000 bytes to send and a window of 300, the first frame carries 300 and the rest waits
    // for more window.
    const std::uint64_t n64 = std::min<std::uint64_t>(
        {sendWindow_, total - sent, std::numeric_limits<std::uint32_t>::max()});
    const auto n = static_cast<std::uint32_t>(n64);
    sendWindow_ -= n;
    session_->enqueue(sub, makeHeader(FrameType::data, takeFlags(), id_, n), bufs, sent);
    ec = co_await session_->written(sub);
    pending_ = nullptr;
    if (!ec) sent += n;
  }
  writing_ = false;
  writers_.wakeAll();
  co_return IoResult{ec, sent};
}

// Ends only the sending side; reading continues until the peer's FIN. The FIN travels on a window
// update with delta 0, along with flags still owed. Repeated calls do nothing.
void Stream::close() {
  switch (state_) {
    case StreamState::synSent:
    case StreamState::synReceived:
    case StreamState::established: {
      session_->post(makeHeader(FrameType::windowUpdate,
                                static_cast<std::uint16_t>(takeFlags() | kFin), id_, 0));
      state_ = StreamState::localClose;
      writers_.wakeAll();
      closeTimer_ = std::make_unique<asio::steady_timer>(session_->ex(),
                                                         session_->config().streamCloseTimeout);
      closeTimer_->async_wait([weak = weak_from_this()](error_code ec) {
        if (ec) return;
        auto self = weak.lock();
        // Cancelling cannot recall a handler that is already queued, hence the state check.
        if (!self || self->state_ != StreamState::localClose) return;
        // The peer never finished its side: give up on it and tell it so.
        auto session = self->session_;
        self->forget(StreamState::closed);
        session->post(makeHeader(FrameType::windowUpdate, kRst, self->id_, 0));
      });
      break;
    }
    case StreamState::remoteClose:
      session_->post(makeHeader(FrameType::windowUpdate,
                                static_cast<std::uint16_t>(takeFlags() | kFin), id_, 0));
      forget(StreamState::closed);
      break;
    default:
      break;
  }
}

// An empty deadline clears the old one, and a new one makes a timed-out stream usable again. The
// generation number makes an already queued handler of an earlier deadline harmless.
void Stream::setDeadline(Deadline when) {
  ++deadlineGeneration_;
  deadlinePassed_ = false;
  if (deadlineTimer_) deadlineTimer_->cancel();
  if (!when) return;
  if (*when <= Clock::now()) {
    expireDeadline(deadlineGeneration_);
    return;
  }
  if (!deadlineTimer_) deadlineTimer_ = std::make_unique<asio::steady_timer>(session_->ex());
  deadlineTimer_->expires_at(*when);
  deadlineTimer_->async_wait(
      [weak = weak_from_this(), generation = deadlineGeneration_](error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->expireDeadline(generation);
      });
}

void Stream::expireDeadline(std::uint64_t generation) {
  if (generation != deadlineGeneration_) return;
  deadlinePassed_ = true;
  wakeAll();
  if (pending_) session_->abandon(*pending_, asio::error::timed_out);
}

}  // namespace zarnik::proto::mux
