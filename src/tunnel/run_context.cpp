/*
 * Ends a run's waits from one place: cancel() posts to the executor, where the flag is set and the
 * timer, the dial and the linked connection are stopped.
 */
#include "tunnel/run_context.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.hpp"

namespace zarnik::tunnel {

namespace asio = boost::asio;

RunContext::RunContext(asio::any_io_executor ex, Sleeper sleeper,
                       std::chrono::milliseconds dialLimit)
    : ex_(std::move(ex)), sleeper_(std::move(sleeper)), dialLimit_(dialLimit), timer_(ex_) {}

void RunContext::cancel() {
  asio::post(ex_, [self = shared_from_this()] {
    self->cancelled_ = true;
    self->timer_.cancel();
    self->dialCancel_.emit(asio::cancellation_type::terminal);
    if (self->linked_) self->linked_->close();
  });
}

void RunContext::link(proto::ConnPtr conn) {
  // The cancellation may have run before this connection was linked, so it is closed here.
  if (cancelled_) conn->close();
  linked_ = std::move(conn);
}

asio::awaitable<bool> RunContext::sleep(Duration d) {
  if (cancelled_) co_return false;
  if (sleeper_) {
    co_await sleeper_(*this, d);
  } else {
    co_await timerWait(d);
  }
  co_return !cancelled_;
}

asio::awaitable<void> RunContext::timerWait(Duration d) {
  timer_.expires_after(d);
  // sleep() judges the end by the flag, so the wait's result is dropped.
  co_await timer_.async_wait(base::kTuple);
}

}  // namespace zarnik::tunnel
