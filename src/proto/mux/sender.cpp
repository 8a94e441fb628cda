// The sending half of a session: the one queue of frames, the task that writes it and the
// time limit on every submitted frame.

#include <algorithm>
#include <cstring>

#include "proto/mux/core.hpp"

namespace zarnik::proto::mux {

asio::awaitable<error_code> SessionCore::reserve(Submission& sub) {
  if (ended_) co_return make_error_code(MuxErrc::sessionEnded);
  // A newcomer takes a place at once just when nobody is waiting, or it would overtake those who
  // are. The place counts against the limit from here, though its frame is filled in later by
  // enqueue.
  if (overflow_.empty() && spaceWaiters_.empty() && used() < kQueueLimit) {
    ++reserved_;
    sub.reserved = true;
    co_return error_code{};
  }
  armWatchdog(sub.start + config_.connectionWriteTimeout);
  co_await park(spaceWaiters_, sub);
  // admit may have given the place before end ran; end then no longer finds this submission in the
  // wait queue, so its result is set here. On failure release hands the place on to the next in
  // line.
  if (!sub.result && ended_) sub.result = make_error_code(MuxErrc::sessionEnded);
  if (sub.result) release(sub);
  co_return sub.result;
}

void SessionCore::release(Submission& sub) {
  if (!sub.reserved) return;
  sub.reserved = false;
  --reserved_;
  admit();
}

void SessionCore::pushEntry(const HeaderBytes& header, Submission* sub, Clock::time_point start) {
  // The caller makes sure that a slot is free. With the head at 60 and 10 entries, the new one
  // goes to slot 70 % 65 = 5.
  Entry& e = ring_[(ringHead_ + ringCount_) % kRing];
  ++ringCount_;
  e.header = header;
  e.sub = sub;
  e.start = start;
  e.sent = 0;
  e.length = 0;
  e.bufs = nullptr;
  e.nbufs = 0;
  e.offset = 0;
  e.useOwned = false;
  writerIdle_.wakeOne();
}

void SessionCore::enqueue(Submission& sub, const FrameHeader& h,
                          std::span<const asio::const_buffer> payload, std::size_t offset) {
  // The place moves from the reserved count to the ring count, so used() stays the same and nobody
  // needs admitting.
  if (sub.reserved) {
    sub.reserved = false;
    --reserved_;
  }
  const std::size_t index = (ringHead_ + ringCount_) % kRing;
  pushEntry(encodeHeader(h), &sub, sub.start);
  Entry& e = ring_[index];
  // In other frame types the length field is no byte count, so their entry ends after the header.
  if (h.type == static_cast<std::uint8_t>(FrameType::data)) {
    e.bufs = payload.data();
    e.nbufs = payload.size();
    e.offset = offset;
    e.length = h.length;
  }
  sub.entry = static_cast<int>(index);
  armWatchdog(sub.start + config_.connectionWriteTimeout);
}

asio::awaitable<error_code> SessionCore::written(Submission& sub) {
  // The frame may be finished before its submitter waits; parked then, it would miss its wake-up.
  if (!sub.finished) co_await park(writtenWaiters_, sub);
  co_return sub.result;
}

asio::awaitable<error_code> SessionCore::send(const FrameHeader& h) {
  Submission sub;
  if (auto ec = co_await reserve(sub)) co_return ec;
  enqueue(sub, h, {}, 0);
  co_return co_await written(sub);
}

void SessionCore::post(const FrameHeader& h) {
  if (ended_) return;
  if (overflow_.empty() && spaceWaiters_.empty() && used() < kQueueLimit) {
    pushEntry(encodeHeader(h), nullptr, Clock::now());
    return;
  }
  // Waits for a place like a submitter would, but without a task. A ping answer or an RST is
  // dropped when it cannot be queued in time, or at once when too many already wait.
  const bool droppable = h.type == static_cast<std::uint8_t>(FrameType::ping) || (h.flags & kRst);
  if (droppable && overflow_.size() >= kOverflowLimit) return;
  const auto now = Clock::now();
  overflow_.push_back(Pending{encodeHeader(h), now, droppable});
  if (droppable) armWatchdog(now + config_.connectionWriteTimeout);
}

// What happens depends on how far the submission got: still waiting for a place, holding one, or
// queued as a frame. A queued frame can't be pulled out, since part of it may already have been
// sent and the peer would lose the frame boundaries.
void SessionCore::abandon(Submission& sub, error_code why) {
  if (sub.finished) return;
  if (sub.owner == &spaceWaiters_) {
    sub.result = why;
    sub.finished = true;
    WaitQueue::wake(sub);
  } else if (sub.reserved) {
    // Already given a place and about to run; it sees the result and gives the place back.
    sub.result = why;
  } else if (sub.entry >= 0) {
    Entry& e = ring_[static_cast<std::size_t>(sub.entry)];
    detach(e);
    sub.entry = -1;
    sub.result = why;
    sub.finished = true;
    WaitQueue::wake(sub);
  }
}

void SessionCore::detach(Entry& e) {
  // The frame stays queued, but its submitter is about to return and take its buffers along.
  if (!e.useOwned && e.length > 0) {
    e.owned.resize(e.length);
    // The whole payload is copied, sent bytes included, so that e.sent keeps its meaning. With
    // offset 150 into buffers of 100 and 200 bytes and length 80, the first is skipped and 80
    // bytes are taken from position 50 of the second.
    std::size_t skip = e.offset;
    std::size_t done = 0;
    for (std::size_t i = 0; i < e.nbufs && done < e.length; ++i) {
      const auto& b = e.bufs[i];
      if (skip >= b.size()) {
        skip -= b.size();
        continue;
      }
      const std::size_t n = std::min(b.size() - skip, e.length - done);
      std::memcpy(e.owned.data() + done, static_cast<const unsigned char*>(b.data()) + skip, n);
      done += n;
      skip = 0;
    }
    e.useOwned = true;
  }
  e.bufs = nullptr;
  e.nbufs = 0;
  e.sub = nullptr;
}

void SessionCore::resetEntry(Entry& e) {
  // Swapping with an empty vector frees the memory; clear() would keep it in the ring slot.
  if (e.owned.capacity() > 0) std::vector<unsigned char>().swap(e.owned);
  e.useOwned = false;
  e.bufs = nullptr;
  e.nbufs = 0;
  e.sub = nullptr;
}

// Appends up to n more bytes of the entry to the staging buffer.
void SessionCore::copyOut(Entry& e, std::size_t n) {
  unsigned char* out = staging_.get() + staged_;
  staged_ += n;
  // A header can be split between batches: with 5 bytes of room left, 5 go now and the next call
  // starts with the remaining 7.
  if (e.sent < kHeaderSize) {
    const std::size_t h = std::min(n, kHeaderSize - e.sent);
    std::memcpy(out, e.header.data() + e.sent, h);
    out += h;
    n -= h;
    e.sent += h;
  }
  if (n == 0) return;
  std::size_t from = e.sent - kHeaderSize;
  e.sent += n;
  if (e.useOwned) {
    std::memcpy(out, e.owned.data() + from, n);
    return;
  }
  std::size_t skip = e.offset + from;
  for (std::size_t i = 0; i < e.nbufs && n > 0; ++i) {
    const auto& b = e.bufs[i];
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    const std::size_t take = std::min(b.size() - skip, n);
    std::memcpy(out, static_cast<const unsigned char*>(b.data()) + skip, take);
    out += take;
    n -= take;
    skip = 0;
  }
}

asio::awaitable<void> SessionCore::writeLoop() {
  auto self = shared_from_this();
  staging_ = std::make_unique_for_overwrite<unsigned char[]>(kWriteBatch);
  for (;;) {
    while (!ended_ && ringCount_ == 0) {
      Waiter w;
      co_await park(writerIdle_, w);
    }
    if (ended_) co_return;
    // Every waiting frame goes out in one write, up to the batch size; the buffers are copied
    // so that no submitter's memory is in flight once it stops waiting.
    staged_ = 0;
    for (std::size_t i = 0; i < ringCount_ && staged_ < kWriteBatch; ++i) {
      Entry& e = slot(i);
      copyOut(e, std::min(e.total() - e.sent, kWriteBatch - staged_));
    }
    auto [ec, n] = co_await conn_->write(asio::const_buffer(staging_.get(), staged_));
    if (ended_) co_return;
    if (ec) {
      end(base::Error::fromCode(ec, "mux write: " + ec.message()));
      co_return;
    }
    while (ringCount_ > 0) {
      Entry& e = slot(0);
      // Stops at a frame cut by the batch limit, which continues in the next batch, and at frames
      // queued during the write, whose sent is still 0.
      if (e.sent < e.total()) break;
      if (Submission* sub = e.sub) {
        sub->entry = -1;
        sub->finished = true;
        WaitQueue::wake(*sub);
      }
      resetEntry(e);
      ringHead_ = (ringHead_ + 1) % kRing;
      --ringCount_;
    }
    admit();
  }
}

void SessionCore::admit() {
  while (!ended_ && used() < kQueueLimit) {
    if (!overflow_.empty()) {
      pushEntry(overflow_.front().header, nullptr, overflow_.front().start);
      overflow_.pop_front();
    } else if (!spaceWaiters_.empty()) {
      auto* sub = static_cast<Submission*>(spaceWaiters_.front());
      ++reserved_;
      sub->reserved = true;
      WaitQueue::wake(*sub);
    } else {
      break;
    }
  }
}

void SessionCore::armWatchdog(Clock::time_point at) {
  // One timer serves all limits: an earlier expiry is enough, since onWatchdog arms the timer
  // again for what remains.
  if (watchdogAt_ && *watchdogAt_ <= at) return;
  watchdogAt_ = at;
  watchdog_.expires_at(at);
  watchdog_.async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->onWatchdog();
  });
}

void SessionCore::onWatchdog() {
  // Cleared first, or armWatchdog at the end would take the old time for a timer still running.
  watchdogAt_.reset();
  if (ended_) return;
  const auto now = Clock::now();
  const auto limit = config_.connectionWriteTimeout;
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point start) {
    if (!next || start + limit < *next) next = start + limit;
  };
  const auto timeout = make_error_code(MuxErrc::writeTimeout);
  for (Waiter* w = spaceWaiters_.front(); w;) {
    auto* sub = static_cast<Submission*>(w);
    // Read before abandon, which takes the waiter out of this list.
    w = w->next;
    // With a limit of 10 s, a check at 110 s abandons what started at 100 s, and a start at 104 s
    // sets the next check for 114 s.
    if (sub->start + limit <= now) {
      abandon(*sub, timeout);
    } else {
      consider(sub->start);
    }
  }
  for (std::size_t i = 0; i < ringCount_; ++i) {
    Entry& e = slot(i);
    if (!e.sub) continue;
    if (e.sub->start + limit <= now) {
      abandon(*e.sub, timeout);
    } else {
      consider(e.sub->start);
    }
  }
  std::erase_if(overflow_, [&](const Pending& p) { return p.droppable && p.start + limit <= now; });
  for (const Pending& p : overflow_) {
    // The overflow is ordered by start, so the first droppable frame expires soonest.
    if (p.droppable) {
      consider(p.start);
      break;
    }
  }
  if (next) armWatchdog(*next);
}

}  // namespace zarnik::proto::mux
