/*
 * Checks how an exchange records the two directions of a connection: a bounded prefix of the
 * bytes, a full byte count, and times measured from its start. Bytes go in through short-lived
 * request and response writers pointing at one Exchange, and results are read from a snapshot. One
 * test drives Capture directly to look at its blocks. Where times matter, a hand-moved clock
 * replaces the real one, so expected durations are exact sums of the steps.
 */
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

// Cycles through a to z, starting seed letters in. With the length written so far as seed, a chunk
// continues the text: after "abc", pattern(2, 3) gives "de", so misplaced bytes show up unless
// they are off by a multiple of 26.
std::string pattern(std::size_t n, std::size_t seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i + seed) % 26);
  return s;
}

// An exchange whose clock the test moves by hand.
struct ManualClock {
  SteadyTime now = SteadyTime{} + 1h;
  ExchangePtr make() {
    // The lambda reads now through this, so the clock must outlive the exchange and stay at the
    // same address.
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
  // In the crossing case the second write is split: 131000 + 72 bytes fill the prefix, and the
  // other 28 are only counted.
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
      // The full length is returned even when bytes are dropped, so a full prefix never looks like
      // a short write.
      EXPECT_EQ(RequestWriter{x.get()}.write(chunk), n);
      EXPECT_EQ(ResponseWriter{x.get()}.write(chunk), n);
      all += chunk;
    }
    // Completeness needs finish() as well as an uncut prefix, so even the case without writes is
    // incomplete here.
    auto before = x->snapshot();
    EXPECT_FALSE(before.complete());
    x->finish();
    const auto s = x->snapshot();
    EXPECT_EQ(s.request.size(), c.kept);
    EXPECT_EQ(s.request, all.substr(0, c.kept));
    EXPECT_EQ(s.response, all.substr(0, c.kept));
    EXPECT_EQ(s.requestSize, c.size);
    EXPECT_EQ(s.responseSize, c.size);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.complete(), c.completeWhenDone);
  }
}

// A long stream of writes of any size, as a keep-alive connection brings: the kept prefix is
// exact across block edges, and memory follows what is kept, never beyond the limit.
TEST(Exchange, PrefixMemoryFollowsWhatIsKept) {
  const auto allocated = [](const Capture& c) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < Capture::kBlocks; ++i) {
      if (c.data[i]) sum += Capture::blockSize(i);
    }
    return sum;
  };
  for (const std::size_t chunk : {std::size_t{70}, std::size_t{4096}, std::size_t{50'000}}) {
    SCOPED_TRACE(chunk);
    Capture c;
    const std::string all = pattern(3 * Capture::kLimit);
    // Ten bytes already claim the whole first block. They also shift the later writes, which start
    // at 10 + k * chunk.
    c.add(std::string_view(all).substr(0, 10), 0ns);
    EXPECT_EQ(allocated(c), Capture::kFirstBlock);
    for (std::size_t at = 10; at < all.size(); at += chunk) {
      c.add(std::string_view(all).substr(at, chunk), 0ns);
      // Blocks are added on demand, and the total stays within twice the kept bytes once it
      // outgrows the first block.
      EXPECT_LE(allocated(c), std::max(Capture::kFirstBlock, 2 * c.kept));
    }
    EXPECT_EQ(allocated(c), Capture::kLimit);
    EXPECT_EQ(c.bytes(), all.substr(0, Capture::kLimit));
    EXPECT_EQ(c.size, static_cast<std::int64_t>(all.size()));
    EXPECT_LE(c.marks.list.size(), TimeMarks::kMost);
  }
}

TEST(Exchange, TimesTheFirstAnswerByteAndTheWhole) {
  ManualClock clock;
  auto x = clock.make();
  RequestWriter{x.get()}.write("GET / HTTP/1.1\r\n\r\n");
  clock.now += 40ms;
  auto s = x->snapshot();
  // Zero also stands for "no answer yet"; the response size of 0 tells the two apart.
  EXPECT_EQ(s.first, 0ns);
  EXPECT_EQ(s.responseSize, 0);
  EXPECT_EQ(s.total, 40ms);
  EXPECT_FALSE(s.done);

  clock.now += 1s;
  EXPECT_EQ(x->snapshot().total, 1040ms) << "a running exchange reports the time so far";

  ResponseWriter{x.get()}.write("HTTP/1.1 200 OK\r\n");
  clock.now += 500ms;
  ResponseWriter{x.get()}.write("\r\n");
  EXPECT_EQ(x->snapshot().first, 1040ms) << "only the first answer write counts";
  // Still zero because the only request write so far came before the clock moved.
  EXPECT_EQ(x->snapshot().requestEnd, 0ns);
  RequestWriter{x.get()}.write("late");
  EXPECT_EQ(x->snapshot().requestEnd, 1540ms) << "the last request write counts";

  clock.now += 10ms;
  x->finish();
  clock.now += 1h;
  s = x->snapshot();
  EXPECT_EQ(s.total, 1550ms) << "the duration is frozen at the end";
  EXPECT_EQ(s.first, 1040ms);
}

// Each write of a side is marked with its first byte and its time, while the prefix fills and
// up to a bound; a byte is placed at the write that carried it, or nowhere past the marks.
TEST(Exchange, MarksWhenTheBytesOfEachSidePassed) {
  ManualClock clock;
  auto x = clock.make();
  RequestWriter{x.get()}.write("GET /ws HTTP/1.1\r\n\r\n");  // 20 bytes
  clock.now += 5ms;
  ResponseWriter{x.get()}.write("HTTP/1.1 101 x\r\n\r\n");  // 18 bytes
  clock.now += 7ms;
  RequestWriter{x.get()}.write("");
  RequestWriter{x.get()}.write("abcd");
  auto s = x->snapshot();
  ASSERT_EQ(s.requestMarks.list.size(), 2u) << "an empty write is no mark";
  ASSERT_EQ(s.responseMarks.list.size(), 1u);
  const struct {
    std::int64_t offset;
    std::optional<std::chrono::nanoseconds> at;
  } cases[] = {{0, 0ns}, {19, 0ns}, {20, 12ms}, {23, 12ms}, {24, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(s.requestMarks.at(c.offset), c.at);
  }
  EXPECT_EQ(s.responseMarks.at(17), 5ms);
  EXPECT_TRUE(x->snapshot(0).requestMarks.list.empty()) << "a snapshot without bytes, no marks";
  // The limit cuts the marks too: with 20 bytes copied, offsets 0 to 19 remain, so the write at 20
  // has no mark.
  EXPECT_EQ(x->snapshot(20).requestMarks.at(20), std::nullopt);

  // Two marks exist already, so the last two of these writes find the list full.
  for (std::size_t i = 0; i < TimeMarks::kMost; ++i) {
    clock.now += 1ms;
    RequestWriter{x.get()}.write("m");
  }
  s = x->snapshot();
  EXPECT_EQ(s.requestMarks.list.size(), TimeMarks::kMost);
  // These writes carry one byte each, so the last mark covers just its own offset and the next
  // byte is the first unmarked one.
  const std::int64_t unmarked = s.requestMarks.list.back().offset + 1;
  EXPECT_EQ(s.requestMarks.at(unmarked - 1), s.requestMarks.list.back().at);
  EXPECT_EQ(s.requestMarks.at(unmarked), std::nullopt) << "written after the marks ran out";

  auto full = clock.make();
  RequestWriter{full.get()}.write(pattern(Capture::kLimit));
  RequestWriter{full.get()}.write("late");
  s = full->snapshot();
  EXPECT_EQ(s.requestMarks.list.size(), 1u) << "a full prefix takes no more marks";
}

TEST(Exchange, SnapshotsAreIndependentCopies) {
  auto x = std::make_shared<Exchange>();
  RequestWriter{x.get()}.write("abc");
  ResponseWriter{x.get()}.write("xyz");
  auto first = x->snapshot();
  // Editing the first snapshot must not leak into the exchange, which the second snapshot then
  // shows.
  first.request[0] = 'Z';
  first.response.clear();
  RequestWriter{x.get()}.write("def");

  const auto second = x->snapshot();
  EXPECT_EQ(second.request, "abcdef");
  EXPECT_EQ(second.response, "xyz");
  EXPECT_EQ(first.request, "Zbc") << "a later write must not reach an earlier snapshot";
  EXPECT_EQ(first.requestSize, 3);
}

}  // namespace
}  // namespace zarnik::capture
