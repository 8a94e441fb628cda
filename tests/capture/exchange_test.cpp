#include "capture/exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zarnik::capture {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

std::string pattern(std::size_t n, std::size_t seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i + seed) % 26);
  return s;
}

// An exchange whose clock the test moves by hand.
struct ManualClock {
  SteadyTime now = SteadyTime{} + 1h;
  ExchangePtr make() {
    return std::make_shared<Exchange>(std::chrono::system_clock::now(), [this] { return now; });
  }
};

TEST(Exchange, KeepsABoundedPrefixAndCountsEverything) {
  struct Case {
    const char* name;
    std::vector<std::size_t> writes;
    std::size_t kept;
    std::int64_t size;
    bool completeWhenDone;
  };
  const Case cases[] = {
      {"larger than the limit", {200000}, 131072, 200000, false},
      {"exactly the limit", {131072}, 131072, 131072, true},
      {"a write that crosses the limit", {131000, 100}, 131072, 131100, false},
      {"many small writes", {1000, 1000, 1000}, 3000, 3000, true},
      {"nothing", {}, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = std::make_shared<Exchange>();
    std::string all;
    for (const auto n : c.writes) {
      const auto chunk = pattern(n, all.size());
      EXPECT_EQ(requestWriter{x.get()}.Write(chunk), n);
      EXPECT_EQ(responseWriter{x.get()}.Write(chunk), n);
      all += chunk;
    }
    auto before = x->snapshot();
    EXPECT_FALSE(before.Complete());
    x->finish();
    const auto s = x->snapshot();
    EXPECT_EQ(s.Request.size(), c.kept);
    EXPECT_EQ(s.Request, all.substr(0, c.kept));
    EXPECT_EQ(s.Response, all.substr(0, c.kept));
    EXPECT_EQ(s.RequestSize, c.size);
    EXPECT_EQ(s.ResponseSize, c.size);
    EXPECT_TRUE(s.Done);
    EXPECT_EQ(s.Complete(), c.completeWhenDone);
  }
}

// A long stream of writes of any size, as a keep-alive connection brings: the kept prefix is
// exact across block edges, and memory follows what is kept, never beyond the limit.
TEST(Exchange, PrefixMemoryFollowsWhatIsKept) {
  const auto allocated = [](const Capture& c) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < Capture::blocks; ++i) {
      if (c.data[i]) sum += Capture::blockSize(i);
    }
    return sum;
  };
  for (const std::size_t chunk : {std::size_t{70}, std::size_t{4096}, std::size_t{50'000}}) {
    SCOPED_TRACE(chunk);
    Capture c;
    const std::string all = pattern(3 * Capture::limit);
    c.add(std::string_view(all).substr(0, 10), 0ns);
    EXPECT_EQ(allocated(c), Capture::firstBlock);
    for (std::size_t at = 10; at < all.size(); at += chunk) {
      c.add(std::string_view(all).substr(at, chunk), 0ns);
      EXPECT_LE(allocated(c), std::max(Capture::firstBlock, 2 * c.kept));
    }
    EXPECT_EQ(allocated(c), Capture::limit);
    EXPECT_EQ(c.bytes(), all.substr(0, Capture::limit));
    EXPECT_EQ(c.size, static_cast<std::int64_t>(all.size()));
    EXPECT_LE(c.marks.list.size(), TimeMarks::most);
  }
}

TEST(Exchange, TimesTheFirstAnswerByteAndTheWhole) {
  ManualClock clock;
  auto x = clock.make();
  requestWriter{x.get()}.Write("GET / HTTP/1.1\r\n\r\n");
  clock.now += 40ms;
  auto s = x->snapshot();
  EXPECT_EQ(s.First, 0ns);
  EXPECT_EQ(s.ResponseSize, 0);
  EXPECT_EQ(s.Total, 40ms);
  EXPECT_FALSE(s.Done);

  clock.now += 1s;
  EXPECT_EQ(x->snapshot().Total, 1040ms) << "a running exchange reports the time so far";

  responseWriter{x.get()}.Write("HTTP/1.1 200 OK\r\n");
  clock.now += 500ms;
  responseWriter{x.get()}.Write("\r\n");
  EXPECT_EQ(x->snapshot().First, 1040ms) << "only the first answer write counts";
  EXPECT_EQ(x->snapshot().RequestEnd, 0ns);
  requestWriter{x.get()}.Write("late");
  EXPECT_EQ(x->snapshot().RequestEnd, 1540ms) << "the last request write counts";

  clock.now += 10ms;
  x->finish();
  clock.now += 1h;
  s = x->snapshot();
  EXPECT_EQ(s.Total, 1550ms) << "the duration is frozen at the end";
  EXPECT_EQ(s.First, 1040ms);
}

// Each write of a side is marked with its first byte and its time, while the prefix fills and
// up to a bound; a byte is placed at the write that carried it, or nowhere past the marks.
TEST(Exchange, MarksWhenTheBytesOfEachSidePassed) {
  ManualClock clock;
  auto x = clock.make();
  requestWriter{x.get()}.Write("GET /ws HTTP/1.1\r\n\r\n");  // 20 bytes
  clock.now += 5ms;
  responseWriter{x.get()}.Write("HTTP/1.1 101 x\r\n\r\n");  // 18 bytes
  clock.now += 7ms;
  requestWriter{x.get()}.Write("");
  requestWriter{x.get()}.Write("abcd");
  auto s = x->snapshot();
  ASSERT_EQ(s.RequestMarks.list.size(), 2u) << "an empty write is no mark";
  ASSERT_EQ(s.ResponseMarks.list.size(), 1u);
  const struct {
    std::int64_t offset;
    std::optional<std::chrono::nanoseconds> at;
  } cases[] = {{0, 0ns}, {19, 0ns}, {20, 12ms}, {23, 12ms}, {24, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(s.RequestMarks.at(c.offset), c.at);
  }
  EXPECT_EQ(s.ResponseMarks.at(17), 5ms);
  EXPECT_TRUE(x->snapshot(0).RequestMarks.list.empty()) << "a snapshot without bytes, no marks";
  EXPECT_EQ(x->snapshot(20).RequestMarks.at(20), std::nullopt);

  for (std::size_t i = 0; i < TimeMarks::most; ++i) {
    clock.now += 1ms;
    requestWriter{x.get()}.Write("m");
  }
  s = x->snapshot();
  EXPECT_EQ(s.RequestMarks.list.size(), TimeMarks::most);
  const std::int64_t unmarked = s.RequestMarks.list.back().offset + 1;
  EXPECT_EQ(s.RequestMarks.at(unmarked - 1), s.RequestMarks.list.back().at);
  EXPECT_EQ(s.RequestMarks.at(unmarked), std::nullopt) << "written after the marks ran out";

  auto full = clock.make();
  requestWriter{full.get()}.Write(pattern(Capture::limit));
  requestWriter{full.get()}.Write("late");
  s = full->snapshot();
  EXPECT_EQ(s.RequestMarks.list.size(), 1u) << "a full prefix takes no more marks";
}

TEST(Exchange, SnapshotsAreIndependentCopies) {
  auto x = std::make_shared<Exchange>();
  requestWriter{x.get()}.Write("abc");
  responseWriter{x.get()}.Write("xyz");
  auto first = x->snapshot();
  first.Request[0] = 'Z';
  first.Response.clear();
  requestWriter{x.get()}.Write("def");

  const auto second = x->snapshot();
  EXPECT_EQ(second.Request, "abcdef");
  EXPECT_EQ(second.Response, "xyz");
  EXPECT_EQ(first.Request, "Zbc") << "a later write must not reach an earlier snapshot";
  EXPECT_EQ(first.RequestSize, 3);
}

}  // namespace
}  // namespace zarnik::capture
