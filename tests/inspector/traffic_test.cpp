#include "inspector/traffic.hpp"

#include <gtest/gtest.h>

#include "inspector/request_list.hpp"

namespace zarnik::inspector {
namespace {

using namespace std::chrono_literals;
using Clock = inspector::Traffic::Clock;

// A moment 10 s into a minute, `minutes` from an arbitrary start.
Clock::time_point at(int minutes) {
  return Clock::time_point{} + 1000000min + minutes * 1min + 10s;
}

inspector::MinuteCounts counts(std::initializer_list<std::pair<std::size_t, std::int64_t>> set) {
  inspector::MinuteCounts out{};
  for (const auto& [i, n] : set) out[i] = n;
  return out;
}

TEST(Traffic, CountsEachMinuteOldestFirst) {
  inspector::Traffic t;
  t.count("a", at(0));
  t.count("a", at(0) + 40s);
  t.count("a", at(3));
  t.count("b", at(3));
  EXPECT_EQ(t.perMinute("a", at(3)), counts({{11, 2}, {14, 1}}));
  EXPECT_EQ(t.perMinute("b", at(3)), counts({{14, 1}}));
  EXPECT_EQ(t.perMinute("none", at(3)), inspector::MinuteCounts{});

  // Minutes move on without counts: the old ones slide left and out.
  EXPECT_EQ(t.perMinute("a", at(10)), counts({{4, 2}, {7, 1}}));
  EXPECT_EQ(t.perMinute("a", at(14)), counts({{0, 2}, {3, 1}}));
  EXPECT_EQ(t.perMinute("a", at(15)), counts({{2, 1}}));
  EXPECT_EQ(t.perMinute("a", at(18)), inspector::MinuteCounts{});

  // A count after a gap clears the minutes it skipped, also those that come round again.
  t.count("a", at(16));
  EXPECT_EQ(t.perMinute("a", at(16)), counts({{1, 1}, {14, 1}}));
  t.count("a", at(40));
  EXPECT_EQ(t.perMinute("a", at(40)), counts({{14, 1}}));
}

TEST(Traffic, AClockSetBackCountsOnlyInsideTheWindow) {
  inspector::Traffic t;
  t.count("a", at(20));
  t.count("a", at(18));
  t.count("a", at(2));
  EXPECT_EQ(t.perMinute("a", at(20)), counts({{12, 1}, {14, 1}}));
}

TEST(Traffic, TheListCountsVisitorRowsNotReplaysAndKeepsThemWhenRowsLeave) {
  inspector::RequestList list;
  for (std::size_t i = 0; i < inspector::RequestList::kCapacity + 50; ++i) {
    list.add("web", "127.0.0.1:1", std::make_shared<capture::Exchange>(), false);
  }
  list.add("web", "127.0.0.1:1", std::make_shared<capture::Exchange>(), true);
  list.clear();
  std::int64_t sum = 0;
  for (const auto n : list.perMinute("web")) sum += n;
  EXPECT_EQ(sum, static_cast<std::int64_t>(inspector::RequestList::kCapacity + 50));
}

}  // namespace
}  // namespace zarnik::inspector
