#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace zarnik::app {

// One lock and condition shared by several signals, so that a thread can wait for whichever of
// them comes first without polling.
class Hub {
 public:
  // Proof that the hub's lock is held: what a signal holds is only read or taken with it.
  class Held {
    friend class Hub;
    Held() = default;
  };

  // Calls `poll` under the lock, again after every change, until it gives a value, and returns
  // that value. `poll` takes what it found.
  template <typename Poll>
  auto wait(Poll poll) {
    std::unique_lock lock(mu_);
    const Held held;
    for (;;) {
      if (auto got = poll(held)) return *std::move(got);
      cv_.wait(lock);
    }
  }

  // Runs `fn` under the lock and wakes every waiter.
  template <typename Change>
  void change(Change fn) {
    {
      std::lock_guard lock(mu_);
      fn();
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// A signal with room for one pending send: sending never waits, and a send while one is pending
// changes nothing.
class Signal {
 public:
  explicit Signal(Hub& hub) : hub_(hub) {}
  void send();
  bool take(const Hub::Held&);

 private:
  Hub& hub_;
  bool pending_ = false;
};

// Closed once and closed for good: every wait sees it.
class Latch {
 public:
  explicit Latch(Hub& hub) : hub_(hub) {}
  void close();
  bool closed(const Hub::Held&) const { return closed_; }

 private:
  Hub& hub_;
  bool closed_ = false;
};

// Room for one text, keeping only the latest: putting never waits, and replaces a text that
// was not taken yet.
class Mailbox {
 public:
  explicit Mailbox(Hub& hub) : hub_(hub) {}
  void put(std::string text);
  std::optional<std::string> take(const Hub::Held&);

 private:
  Hub& hub_;
  std::optional<std::string> text_;
};

}  // namespace zarnik::app
