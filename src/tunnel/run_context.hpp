#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "proto/conn.hpp"

namespace zarnik::tunnel {

// The cancellation of one run. cancel() may come from any thread; everything else happens on
// the network thread. Cancelling ends a dial in progress, closes the linked connection and ends
// a wait, all at once.
class RunContext : public std::enable_shared_from_this<RunContext> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // Waits for the duration; tests replace it to control the clock.
  using Sleeper = std::function<boost::asio::awaitable<void>(RunContext&, Duration)>;

  static constexpr std::chrono::seconds kDialLimit{10};

  // `dialLimit` bounds each attempt's dial; tests lengthen it to show that a cancellation does
  // not wait for it.
  explicit RunContext(boost::asio::any_io_executor ex, Sleeper sleeper = {},
                      std::chrono::milliseconds dialLimit = kDialLimit);

  void cancel();
  bool cancelled() const { return cancelled_; }

  // A dial bound to this slot ends when the run is cancelled.
  boost::asio::cancellation_slot dialSlot() { return dialCancel_.slot(); }
  std::chrono::milliseconds dialLimit() const { return dialLimit_; }

  // The connection of the current attempt; a cancellation closes it.
  void link(proto::ConnPtr conn);
  void unlink() { linked_.reset(); }

  // Waits for `d` unless cancelled first; true when the wait ran out.
  boost::asio::awaitable<bool> sleep(Duration d);
  // The real wait on a timer, which cancel() ends.
  boost::asio::awaitable<void> timerWait(Duration d);

  const boost::asio::any_io_executor& executor() const { return ex_; }

 private:
  boost::asio::any_io_executor ex_;
  Sleeper sleeper_;
  std::chrono::milliseconds dialLimit_;
  boost::asio::steady_timer timer_;
  boost::asio::cancellation_signal dialCancel_;
  bool cancelled_ = false;
  proto::ConnPtr linked_;
};

}  // namespace zarnik::tunnel
