#pragma once

// The deadline of a connection over a socket: each socket operation races it, and once it has
// passed every operation fails at once with timed_out. A timed-out operation is cancelled, never
// the socket, which stays open.
#include <tuple>

#include "base/deadline.hpp"
#include "proto/conn.hpp"

namespace zarnik::proto {

class ConnDeadline {
 public:
  // A socket operation awaited with base::tuple.
  using Op = asio::awaitable<std::tuple<error_code, std::size_t>>;

  void set(Deadline when) { when_ = when; }
  bool passed() const { return when_ && std::chrono::steady_clock::now() >= *when_; }

  // `op` within the deadline; without one, `op` itself, so that the usual path costs nothing.
  Op limit(Op op) const { return when_ ? race(std::move(op), *when_) : std::move(op); }

 private:
  static Op race(Op op, base::TimePoint when) {
    if (std::chrono::steady_clock::now() >= when) co_return std::tuple{asio::error::timed_out, 0};
    auto done = co_await base::withDeadline(std::move(op), when);
    if (!done) co_return std::tuple{asio::error::timed_out, 0};
    co_return std::move(*done);
  }

  Deadline when_;
};

}  // namespace zarnik::proto
