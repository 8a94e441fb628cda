/*
 * Checks two ways to put a deadline on an awaitable: withDeadline cancels an operation that runs
 * too long, while closeAtDeadline calls a function that closes the object the operation waits on.
 * An operation with a result comes back as an optional, empty when time ran out, and one without a
 * result as a bool. run gives each test coroutine an io_context of its own and returns what it
 * made. Door plays the wait that is deaf to cancelling, and answerAfter a timer that heeds it.
 */
#include "base/deadline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <boost/asio/co_spawn.hpp>

namespace zarnik::base {
namespace {

namespace asio = boost::asio;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

// A wait that does not hear a cancellation: it ends only when its door is closed.
struct Door {
  // The timer never expires by itself, so a wait on it ends only by being cancelled.
  explicit Door(const asio::any_io_executor& ex) : bell(ex, steady_clock::time_point::max()) {}
  void close() {
    // Tells waitClosed that this wake-up is the real one; a cancelled wait alone sends its loop
    // round again.
    closed = true;
    bell.cancel();
  }
  asio::awaitable<int> waitClosed() {
    // Without this a co_await after a cancellation would throw and end the coroutine, and the loop
    // could not go on waiting for closed.
    co_await asio::this_coro::throw_if_cancelled(false);
    while (!closed) co_await bell.async_wait(kTuple);
    co_return 7;
  }

  asio::steady_timer bell;
  bool closed = false;
};

asio::awaitable<int> answerAfter(steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto [ec] = co_await t.async_wait(kTuple);
  // A wait cut short gives -1, so a cancelled run cannot pass for the answer 42.
  co_return ec ? -1 : 42;
}

// Turns an operation with a result into one without, to reach the bool form of the deadline
// functions.
asio::awaitable<void> dropResult(asio::awaitable<int> op) {
  co_await std::move(op);
}

template <typename T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  // After an exception the value is just a default T, so the exception is looked at first;
  // rethrown here, it leaves io.run() and fails the test.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result = std::move(value);
  });
  io.run();
  return *result;
}

TEST(Deadline, AnOperationThatEndsInTimeKeepsItsResult) {
  const auto got = run([]() -> asio::awaitable<std::optional<int>> {
    // The hour is never waited for: io.run() can return early only if the deadline's own timer is
    // given up once the operation has ended.
    co_return co_await withDeadline(answerAfter(0ms), steady_clock::now() + 1h);
  }());
  EXPECT_EQ(got, 42);
}

TEST(Deadline, AnOperationPastItsDeadlineIsCancelledAndEndsBeforeTheResult) {
  const auto [got, ended] = run([]() -> asio::awaitable<std::pair<std::optional<int>, bool>> {
    asio::steady_timer forever(co_await asio::this_coro::executor, steady_clock::time_point::max());
    bool ended = false;
    auto wait = [&]() -> asio::awaitable<int> {
      auto [ec] = co_await forever.async_wait(kTuple);
      // Seen as true after withDeadline, this shows that the cancelled operation was waited for
      // and not left running with references to these locals.
      ended = true;
      co_return ec == asio::error::operation_aborted ? 1 : 0;
    };
    auto got = co_await withDeadline(wait(), steady_clock::now());
    co_return std::pair{got, ended};
  }());
  // The operation did return 1, but a result that comes after the deadline is dropped.
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(ended);
}

TEST(Deadline, AWaitThatIgnoresCancellingEndsByClosingItsObject) {
  const auto [got, closed] = run([]() -> asio::awaitable<std::pair<std::optional<int>, bool>> {
    Door door(co_await asio::this_coro::executor);
    auto got = co_await closeAtDeadline(door.waitClosed(), steady_clock::now() + 10ms,
                                        [&door] { door.close(); });
    co_return std::pair{got, door.closed};
  }());
  // waitClosed returns 7 once the door is closed, yet nothing is handed on, because it was the
  // deadline that closed it.
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(closed);
}

TEST(Deadline, AWaitThatEndsInTimeLeavesItsObjectOpen) {
  const auto [got, closed] = run([]() -> asio::awaitable<std::pair<std::optional<int>, bool>> {
    Door door(co_await asio::this_coro::executor);
    bool closedByDeadline = false;
    // Closes the door itself, so waitClosed returns 7 without waiting; the deadline's function
    // sets a flag of its own, which tells the two causes apart.
    auto closer = [&]() -> asio::awaitable<int> {
      door.close();
      co_return co_await door.waitClosed();
    };
    auto got = co_await closeAtDeadline(closer(), steady_clock::now() + 1h,
                                        [&closedByDeadline] { closedByDeadline = true; });
    co_return std::pair{got, closedByDeadline};
  }());
  EXPECT_EQ(got, 7);
  EXPECT_FALSE(closed);
}

TEST(Deadline, AnOperationWithoutAResultTellsWhetherItEndedInTime) {
  const auto [early, late] = run([]() -> asio::awaitable<std::pair<bool, bool>> {
    const bool early =
        co_await withDeadline(dropResult(answerAfter(0ms)), steady_clock::now() + 1h);
    const bool late = co_await withDeadline(dropResult(answerAfter(1h)), steady_clock::now());
    co_return std::pair{early, late};
  }());
  EXPECT_TRUE(early);
  EXPECT_FALSE(late);
}

TEST(Deadline, AWaitWithoutAResultTellsWhetherItsObjectWasClosedForIt) {
  const auto [late, closed, early] = run([]() -> asio::awaitable<std::tuple<bool, bool, bool>> {
    Door door(co_await asio::this_coro::executor);
    const bool late = co_await closeAtDeadline(
        dropResult(door.waitClosed()), steady_clock::now() + 10ms, [&door] { door.close(); });
    // The door is closed already from the wait before, so this one ends at once, well within its
    // hour.
    const bool early =
        co_await closeAtDeadline(dropResult(door.waitClosed()), steady_clock::now() + 1h, [] {});
    co_return std::tuple{late, door.closed, early};
  }());
  EXPECT_FALSE(late);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(early);
}

}  // namespace
}  // namespace zarnik::base
