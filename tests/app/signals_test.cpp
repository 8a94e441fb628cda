/*
 * Checks the pieces threads use to wake one another: a signal, a mailbox and a latch, each tied to
 * a hub. A waiter gives the hub a poll function, which gets a Held to pass on to take() or
 * closed(), and the wait ends once the poll returns a filled optional. One wait can therefore
 * watch several of them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/signals.hpp"

namespace zarnik::app {
namespace {

// Takes whatever `poll` finds now, without waiting.
template <typename Poll>
auto takeNow(Hub& hub, Poll poll) {
  using Found = decltype(poll(std::declval<const Hub::Held&>()));
  // The outer optional is filled whatever the poll found, even false or nullopt, so the first poll
  // ends the wait.
  return hub.wait(
      [&](const Hub::Held& held) { return std::optional<Found>(std::in_place, poll(held)); });
}

TEST(SignalsTest, ASignalKeepsOnePendingSendFromManySenders) {
  Hub hub;
  Signal signal(hub);
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) senders.emplace_back([&] { signal.send(); });
  // All eight sends must be over before the first take; a later one would make the second take
  // succeed.
  for (auto& t : senders) t.join();
  EXPECT_TRUE(takeNow(hub, [&](const Hub::Held& h) { return signal.take(h); }));
  EXPECT_FALSE(takeNow(hub, [&](const Hub::Held& h) { return signal.take(h); }));
}

TEST(SignalsTest, AMailboxGivesOnlyTheLatestTextOnce) {
  Hub hub;
  Mailbox box(hub);
  for (const char* code : {"uz", "ru", "en"}) box.put(code);
  EXPECT_EQ(takeNow(hub, [&](const Hub::Held& h) { return box.take(h); }), "en");
  EXPECT_EQ(takeNow(hub, [&](const Hub::Held& h) { return box.take(h); }), std::nullopt);
}

TEST(SignalsTest, ALatchStaysClosedForEveryWaiter) {
  Hub hub;
  Latch latch(hub);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      hub.wait(
          [&](const Hub::Held& h) { return latch.closed(h) ? std::optional(true) : std::nullopt; });
    });
  }
  // Some waiters may start only after this, and they must get through as well. The second close
  // must change nothing.
  latch.close();
  latch.close();
  for (auto& t : waiters) t.join();
  EXPECT_TRUE(takeNow(hub, [&](const Hub::Held& h) { return latch.closed(h); }));
}

// One waiter on two signals learns which one came, and the other stays pending.
TEST(SignalsTest, AWaitTakesWhicheverSignalCameAndLeavesTheOther) {
  Hub hub;
  Signal first(hub);
  Signal second(hub);
  std::optional<int> got;
  std::thread waiter([&] {
    got = hub.wait([&](const Hub::Held& h) -> std::optional<int> {
      if (first.take(h)) return 1;
      if (second.take(h)) return 2;
      return std::nullopt;
    });
  });
  second.send();
  waiter.join();
  // Reading the result is free of a race because the waiter has been joined.
  EXPECT_EQ(got, 2);
  first.send();
  EXPECT_TRUE(takeNow(hub, [&](const Hub::Held& h) { return first.take(h); }));
}

}  // namespace
}  // namespace zarnik::app
