#pragma once

// Parking of coroutines on the network thread: a coroutine parks itself on a WaitQueue and
// stays suspended until someone wakes it. Nothing here is thread-safe; everything runs on
// the one network thread. The waker always posts, so state can be changed freely while
// waking and the woken coroutine re-checks its condition when it runs.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarnik::proto::mux {

namespace asio = boost::asio;

class WaitQueue;

// One parked coroutine; lives in that coroutine's frame.
struct Waiter {
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter();

  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  WaitQueue* owner = nullptr;
  asio::any_completion_handler<void()> handler;
  asio::any_io_executor ex;  // the parked coroutine's executor
};

class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  ~WaitQueue() { wakeAll(); }

  bool empty() const { return head_ == nullptr; }
  Waiter* front() const { return head_; }

  void push(Waiter& w) {
    w.owner = this;
    w.prev = tail_;
    w.next = nullptr;
    (tail_ ? tail_->next : head_) = &w;
    tail_ = &w;
  }

  void remove(Waiter& w) {
    (w.prev ? w.prev->next : head_) = w.next;
    (w.next ? w.next->prev : tail_) = w.prev;
    w.prev = w.next = nullptr;
    w.owner = nullptr;
  }

  // Takes the waiter out of the queue and resumes its coroutine soon.
  static void wake(Waiter& w) {
    if (w.owner) w.owner->remove(w);
    if (!w.handler) return;
    asio::any_completion_handler<void()> h(std::move(w.handler));
    asio::post(w.ex, [h = std::move(h)]() mutable { std::move(h)(); });
  }

  void wakeOne() {
    if (head_) wake(*head_);
  }

  void wakeAll() {
    while (head_) wake(*head_);
  }

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

inline Waiter::~Waiter() {
  if (owner) owner->remove(*this);
}

// Suspends the calling coroutine until the waiter is woken.
inline asio::awaitable<void> park(WaitQueue& queue, Waiter& w) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&queue, &w](auto handler) {
        w.ex = asio::get_associated_executor(handler);
        // Swapped in: the move assignment of this Asio version recurses.
        asio::any_completion_handler<void()> h(std::move(handler));
        w.handler.swap(h);
        queue.push(w);
      },
      asio::use_awaitable);
}

}  // namespace zarnik::proto::mux
