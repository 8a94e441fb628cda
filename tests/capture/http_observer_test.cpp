/*
 * Plays recorded HTTP/1 traffic into an HttpObserver and checks how it shares the bytes out among
 * exchanges. A Recorder passes each call on, appends every returned piece to the exchange it
 * names, and copies the observer's own record of that exchange, so the tests can compare whole
 * exchanges at the end. The table in cases() drives two tests: one holds the results against the
 * written expectations, the other holds cut input against the same input uncut. The remaining
 * tests cover message offsets, when an exchange is done, size and count limits, and the dropping
 * of old exchanges.
 */
#include "capture/observer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace zarnik::capture {
namespace {

// What one exchange got from the observer.
struct Seen {
  std::string request;
  std::string response;
  // Set from the piece that carried the done flag. expectExchanges checks it apart from
  // info.done(), so the two reports must agree.
  bool done = false;
  // The last record the observer gave. It stays here after the observer has dropped the exchange,
  // because take overwrites it only with a non-null record.
  ObservedExchange info;
  // Compares info as well, so two runs are equal only if the observer's records match along with
  // the bytes.
  bool operator==(const Seen&) const = default;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// PrintToString escapes control bytes, which keeps line ends and binary input readable in a
// failure.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{#" << s.info.number << " " << s.info.request.method << " " << s.info.request.target
      << " " << s.info.status << (s.done ? " done" : "")
      << " request=" << ::testing::PrintToString(s.request)
      << " response=" << ::testing::PrintToString(s.response) << "}";
}

// Feeds an observer and collects, per exchange, the bytes it was given and what it was told.
class Recorder {
 public:
  void request(std::string_view b) { take(observer_.request(b), b, &Seen::request); }
  void response(std::string_view b) { take(observer_.response(b), b, &Seen::response); }
  // A close brings no bytes, so the pieces returned for it must have size zero, or the size check
  // in take fails. Their done flag still counts.
  void closed() { take(observer_.responseClosed(), {}, &Seen::response); }

  const std::vector<Seen>& seen() const { return seen_; }
  bool following() const { return observer_.following(); }

 private:
  // Walks the pieces in order, with `at` as the offset of the first byte not yet given out. Each
  // piece takes the next p.size bytes, and `side` selects the string of the exchange they go to. A
  // failed ASSERT leaves only this function, and the test carries on.
  void take(std::span<const HttpPiece> pieces, std::string_view bytes, std::string Seen::*side) {
    std::size_t at = 0;
    for (const auto& p : pieces) {
      // Keeps a wild number from making get resize without limit. With two exchanges seen, numbers
      // up to 3 pass, and number 3 would leave an empty entry at 2.
      ASSERT_LE(p.exchange, seen_.size() + 1);
      // Needed before substr, which would silently shorten a piece that claims more bytes than are
      // left.
      ASSERT_LE(at + p.size, bytes.size());
      auto& s = get(p.exchange);
      // This holds for pieces of size zero too: the one that carries done must be the last its
      // exchange gets.
      EXPECT_FALSE(s.done) << "bytes after the end of exchange " << p.exchange;
      (s.*side).append(bytes.substr(at, p.size));
      at += p.size;
      if (p.done) s.done = true;
    }
    EXPECT_EQ(at, bytes.size()) << "every byte belongs to one exchange";
    // Asks for every number from 0 up, which also picks up an exchange that has a record but no
    // piece yet. Null for a number already seen means the observer has dropped it, so the loop
    // goes on; null past the end of seen_ stops it.
    for (std::uint64_t n = 0;; ++n) {
      const auto* x = observer_.exchange(n);
      if (!x && n >= seen_.size()) break;
      if (x) get(n).info = *x;
    }
  }

  // The resize can move the entries, so a reference from here is good only until a later call
  // grows seen_.
  Seen& get(std::uint64_t n) {
    if (n >= seen_.size()) seen_.resize(n + 1);
    return seen_[n];
  }

  HttpObserver observer_;
  // Indexed by exchange number. Entries are never removed, unlike those of the observer.
  std::vector<Seen> seen_;
};

// Filled by position in cases(). The defaults describe a finished exchange, so an ordinary row
// needs only the first five values.
struct Expected {
  std::string request;
  std::string response;
  std::string method;
  std::string target;
  // Zero where no status is expected. That includes the answer whose head says 200 but whose body
  // runs to a close that never came.
  int status = 0;
  bool done = true;
  bool unsplit = false;  // its request bytes hold more than the request shown
};

// The flags are given by position as well, so a row that needs a later one must write out those
// before it: `false, false` means not closed and no longer following.
struct Case {
  const char* name;
  std::vector<Expected> exchanges;
  bool closed = false;    // the service closes after its last byte
  bool following = true;  // the observer still splits at the end
  bool pipelines = true;  // all requests first, then all answers, split the same way
};

// The member pointer selects the direction. Joining in exchange order gives the stream as one
// connection would carry it.
std::string join(const std::vector<Expected>& xs, std::string Expected::*side) {
  std::string out;
  for (const auto& x : xs) out += x.*side;
  return out;
}

const std::string kGet = "GET /a?q=1 HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kHead = "HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
const std::string kSwitch =
    "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";

// Each row is input and expectation at once: its strings are what the observer is fed, and each
// must come back whole in the exchange it is listed under. To add a row, place the bytes where
// they should end up.
std::vector<Case> cases() {
  // Chunk sizes are hexadecimal, so the `1a` chunk holds the 26 letters of the alphabet. Answers
  // to HEAD, and those with 204 or 304, end with their head whatever length they name, so the next
  // answer starts right after it. Interim answers share the exchange of the final one, whose
  // status is expected. The WebSocket row ends with a complete kGet and kOk on purpose: after the
  // switch they are only more bytes of the same exchange.
  return {
      {"content length, keep-alive",
       {{kGet, kOk, "GET", "/a?q=1", 200},
        {"POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", "POST", "/p", 201}}},
      {"chunked both ways, with extensions and trailers",
       {{"PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n",
         "PUT", "/c", 200},
        {kGet, kOk, "GET", "/a?q=1", 200}}},
      {"answers without a body",
       {{kHead, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "HEAD", "/h", 200},
        {kGet, "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", "GET", "/a?q=1", 204},
        {kGet, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", "GET", "/a?q=1",
         304},
        {kHead, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "HEAD", "/h", 200},
        {kGet, kOk, "GET", "/a?q=1", 200}}},
      {"interim answers before the final one",
       {{"POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + kOk,
         "POST", "/up", 200},
        {kGet, kOk, "GET", "/a?q=1", 200}}},
      {"an answer that ends with the connection",
       {{kGet, kOk, "GET", "/a?q=1", 200},
        {kGet, "HTTP/1.0 200 OK\r\n\r\nall of this until the close", "GET", "/a?q=1", 200}},
       true},
      {"an answer that runs to a close that never came",
       {{kGet, "HTTP/1.1 200 OK\r\n\r\nstill coming", "GET", "/a?q=1", 0, false}}},
      {"a WebSocket upgrade keeps the rest in its exchange",
       {{kGet, kOk, "GET", "/a?q=1", 200},
        {kUpgrade + "\x81\x85\x01\x02\x03\x04iggmn" + kGet, kSwitch + "\x81\x02hi" + kOk, "GET",
         "/ws", 101, false}},
       false,
       false},
      {"an upgrade that is refused, then a plain request",
       {{kUpgrade, "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno", "GET", "/ws", 400},
        {kGet, kOk, "GET", "/a?q=1", 200}},
       false,
       true,
       false},
      {"CONNECT with a 2xx answer becomes a tunnel",
       {{"CONNECT db:5432 HTTP/1.1\r\nHost: db:5432\r\n\r\nraw bytes up",
         "HTTP/1.1 200 Connection Established\r\n\r\nraw bytes down", "CONNECT", "db:5432", 200,
         false}},
       false,
       false,
       false},
      {"a malformed request head",
       {{kGet, kOk, "GET", "/a?q=1", 200},
        {"GET /b HTTP/1.1\r\nBad Header\r\n\r\n" + kGet, kOk, "", "", 0, false, true}},
       false,
       false,
       false},
      {"a bad version that shows only once the head is whole",
       {{kGet, kOk, "GET", "/a?q=1", 200},
        {"GET /b 4\r\n\r\n" + kGet, kOk, "", "", 0, false, true}},
       false,
       false,
       false},
      {"an answer head that never ends",
       {{kGet, "HTTP/1.0 200 \xb1\r\nuntil the close", "GET", "/a?q=1", 0, false}},
       true},
      {"conflicting lengths",
       {{"POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd" + kGet, kOk, "",
         "", 0, false, true}},
       false,
       false},
      {"a request length beside chunked framing, hiding the next request",
       {{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"
         "DELETE /smuggled HTTP/1.1\r\n\r\n",
         kOk, "", "", 0, false, true}},
       false,
       false},
      {"a length beside chunked framing",
       {{kGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
         "GET", "/a?q=1", 0, false}},
       false,
       false},
      {"a chunked body that is only its last chunk",
       {{"POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0;e=1\r\nX-T: 1\r\n\r\n", "POST",
         "/e", 200},
        {kGet, kOk, "GET", "/a?q=1", 200}}},
      {"a chunk without its line end, then what looks like a last chunk",
       {{"PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6;x=y\r\na\n\n\rc\r0b\r\n", "",
         "PUT", "/c", 0, false, true}},
       false,
       false,
       false},
      {"an answer nobody asked for",
       {{"", "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n", "", "", 0, false}},
       false,
       false},
      {"not HTTP at all",
       {{"\x16\x03\x01\x02\x01\x01\xfc\x03\x03", "\x15\x03\x03\x02\x02\x46", "", "", 0, false,
         true}},
       false,
       false},
  };
}

// Feeds each exchange's request and then its answer, as a browser on a kept connection does.
Recorder inTurn(const Case& c) {
  Recorder r;
  for (const auto& x : c.exchanges) {
    // The answer comes before the next request, so the outcome of an upgrade or a CONNECT is known
    // by the time further requests arrive.
    r.request(x.request);
    r.response(x.response);
  }
  // Sent after the last byte, since a close is what ends an answer with neither a length nor
  // chunked framing.
  if (c.closed) r.closed();
  return r;
}

// Feeds every request first and then every answer, each direction cut at `cuts`.
Recorder pipelined(const Case& c, const std::vector<std::size_t>& requestCuts,
                   const std::vector<std::size_t>& responseCuts) {
  Recorder r;
  // Cuts are offsets into the whole string, in ascending order and no greater than its size; `cut
  // - at` would wrap and substr would throw otherwise. Cuts {3, 5} on 8 bytes give parts of 3, 2
  // and 3.
  const auto feed = [](const std::string& all, const std::vector<std::size_t>& cuts, auto put) {
    std::size_t at = 0;
    for (const auto cut : cuts) {
      put(std::string_view(all).substr(at, cut - at));
      at = cut;
    }
    // The part after the last cut, or the whole string when there are no cuts.
    put(std::string_view(all).substr(at));
  };
  // The joined string lives only until feed returns, so nothing may keep the views; take copies
  // the bytes it needs.
  feed(join(c.exchanges, &Expected::request), requestCuts,
       [&](std::string_view b) { r.request(b); });
  feed(join(c.exchanges, &Expected::response), responseCuts,
       [&](std::string_view b) { r.response(b); });
  if (c.closed) r.closed();
  return r;
}

void expectExchanges(const Recorder& r, const Case& c) {
  EXPECT_EQ(r.following(), c.following);
  // Must be an ASSERT, because the loop indexes seen() by the expected count.
  ASSERT_EQ(r.seen().size(), c.exchanges.size());
  for (std::size_t i = 0; i < c.exchanges.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& want = c.exchanges[i];
    const auto& got = r.seen()[i];
    EXPECT_EQ(got.request, want.request);
    EXPECT_EQ(got.response, want.response);
    EXPECT_EQ(got.info.request.method, want.method);
    EXPECT_EQ(got.info.request.target, want.target);
    EXPECT_EQ(got.info.status, want.status);
    EXPECT_EQ(got.info.unsplit, want.unsplit);
    EXPECT_EQ(got.done, want.done);
    EXPECT_EQ(got.info.done(), want.done);
    // Exchanges are numbered from 0 in the order of their requests, so number and index agree.
    EXPECT_EQ(got.info.number, i);
  }
}

TEST(HttpObserver, SplitsAStreamIntoExchangesByTheMessagesFraming) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    expectExchanges(inTurn(c), c);
    // Left out where order matters. In the refused upgrade, for one, the plain request would
    // arrive before the 400 that settles what those bytes are.
    if (c.pipelines) expectExchanges(pipelined(c, {}, {}), c);
  }
}

TEST(HttpObserver, EveryCutGivesTheSameExchangesAsTheWholeStream) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // The baseline is the observer's own result for uncut input, not the table, so rows that do
    // not pipeline can take part too.
    const auto whole = pipelined(c, {}, {});
    // The same exchanges, and the same judgement of whether the rest can still be split.
    const auto expectSame = [&](const Recorder& r) {
      EXPECT_EQ(r.seen(), whole.seen());
      EXPECT_EQ(r.following(), whole.following());
    };
    const auto requestSize = join(c.exchanges, &Expected::request).size();
    const auto responseSize = join(c.exchanges, &Expected::response).size();
    // Starts at 1 and stops short of the size, so both parts hold at least one byte. An empty side
    // gives no rounds.
    for (std::size_t cut = 1; cut < requestSize; ++cut) {
      SCOPED_TRACE("request cut at " + std::to_string(cut));
      expectSame(pipelined(c, {cut}, {}));
    }
    for (std::size_t cut = 1; cut < responseSize; ++cut) {
      SCOPED_TRACE("answer cut at " + std::to_string(cut));
      expectSame(pipelined(c, {}, {cut}));
    }
    // Byte by byte, and random chunkings.
    std::vector<std::size_t> everyByte;
    // Built for the longer direction and then trimmed for each. Sizes 4 and 2 give {1, 2, 3},
    // which becomes {1, 2, 3} and {1}.
    for (std::size_t i = 1; i < std::max(requestSize, responseSize); ++i) everyByte.push_back(i);
    // Takes the cuts by value, so the shared list stays whole for the other direction. Dropping
    // those at or past the size keeps the offsets valid for pipelined.
    auto upTo = [](std::vector<std::size_t> cuts, std::size_t size) {
      std::erase_if(cuts, [size](std::size_t c) { return c >= size; });
      return cuts;
    };
    expectSame(pipelined(c, upTo(everyByte, requestSize), upTo(everyByte, responseSize)));
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = 0;;) {
        // Parts of 1 to 9 bytes. Remainders 0, 8 and 3 give cuts at 1, 10 and 14.
        at += 1 + random() % 9;
        if (at >= std::max(requestSize, responseSize)) break;
        cuts.push_back(at);
      }
      expectSame(pipelined(c, upTo(cuts, requestSize), upTo(cuts, responseSize)));
    }
  }
}

TEST(HttpObserver, TellsWhereEachMessageBeginsAndEnds) {
  Recorder r;
  const std::string post = "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  // Both requests come in one call, so the border between them has to be found inside the buffer.
  r.request(kGet + post);
  r.response(kOk + kOk);
  ASSERT_EQ(r.seen().size(), 2u);
  const auto& first = r.seen()[0].info;
  const auto& second = r.seen()[1].info;
  // An end is one past the last byte, so it equals the next begin. kGet has 32 bytes and post has
  // 42, which puts the requests at 0 to 32 and 32 to 74.
  EXPECT_EQ(first.requestBegin, 0u);
  EXPECT_EQ(first.requestEnd, kGet.size());
  EXPECT_EQ(second.requestBegin, kGet.size());
  EXPECT_EQ(second.requestEnd, kGet.size() + post.size());
  // Each direction counts from its own start. An answer of 43 bytes gives 0 to 43 and 43 to 86.
  EXPECT_EQ(first.responseBegin, 0u);
  EXPECT_EQ(first.responseEnd, kOk.size());
  EXPECT_EQ(second.responseBegin, kOk.size());
  EXPECT_EQ(second.responseEnd, 2 * kOk.size());
}

// An answer may come while the request body is still on its way (a refused upload); the
// exchange is whole only when both have ended.
TEST(HttpObserver, AnExchangeEndsWhenBothItsRequestAndItsAnswerHaveEnded) {
  Recorder r;
  // Three of the six body bytes are still owed when the answer arrives.
  r.request("POST /big HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
  r.response("HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(r.seen().size(), 1u);
  EXPECT_TRUE(r.seen()[0].info.responseEnded);
  EXPECT_FALSE(r.seen()[0].done);
  // The first three bytes finish the old body and the rest starts a new exchange, all in one call.
  r.request("def" + kGet);
  r.response(kOk);
  ASSERT_EQ(r.seen().size(), 2u);
  EXPECT_TRUE(r.seen()[0].done);
  EXPECT_EQ(r.seen()[0].info.status, 413);
  EXPECT_TRUE(r.seen()[1].done);
  EXPECT_TRUE(r.following());
}

TEST(HttpObserver, StopsSplittingPastItsBounds) {
  const std::string longField = "X-Long: " + std::string(70 * 1024, 'a') + "\r\n";
  // The size is still 1, as leading zeros add nothing, and the single byte `z` matches it. Only
  // the length of the line is out of bounds.
  const std::string longLine = std::string(70 * 1024, '0') + "1\r\nz\r\n0\r\n\r\n";
  struct Bound {
    const char* name;
    std::string request;
    std::string response;
  };
  const Bound bounds[] = {
      {"a request head past the limit", "GET / HTTP/1.1\r\n" + longField + "\r\n", ""},
      {"an answer head past the limit", kGet, "HTTP/1.1 200 OK\r\n" + longField + "\r\n"},
      {"a request chunk extension past the limit, hiding the next request",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;e=" + std::string(70 * 1024, 'x') +
           "\r\nz\r\n0\r\n\r\nDELETE /smuggled HTTP/1.1\r\n\r\n",
       ""},
      {"a chunk-size line past the limit", kGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + longLine},
      {"trailers past the limit", kGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + longField + "\r\n"},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.name);
    // Once in steps of 1000 bytes, where the limit is passed over many calls, and once with a step
    // that covers either side in a single call.
    for (const std::size_t chunk : {std::size_t{1000}, b.request.size() + b.response.size()}) {
      SCOPED_TRACE(chunk);
      Recorder r;
      for (std::size_t at = 0; at < b.request.size(); at += chunk) {
        r.request(std::string_view(b.request).substr(at, chunk));
      }
      for (std::size_t at = 0; at < b.response.size(); at += chunk) {
        r.response(std::string_view(b.response).substr(at, chunk));
      }
      // Well-formed messages that come after the limit must not start a new exchange. They join
      // the one where splitting stopped.
      r.request(kGet);
      r.response(kOk);
      EXPECT_FALSE(r.following());
      ASSERT_EQ(r.seen().size(), 1u);
      EXPECT_FALSE(r.seen()[0].done);
      EXPECT_EQ(r.seen()[0].request, b.request + kGet);
      EXPECT_EQ(r.seen()[0].response, b.response + kOk);
      EXPECT_TRUE(r.seen()[0].info.unsplit) << "it holds a request it does not show";
    }
  }
}

// Past the bound, one more exchange takes every further request and, once the others are
// answered, every further answer; it shows the first of those requests and counts the rest.
TEST(HttpObserver, PutsTheRequestsPastTheBoundInOneMoreExchangeThatCountsThem) {
  const std::string hidden = "DELETE /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  constexpr std::size_t kOpen = HttpObserver::kMaxOpen;
  Recorder r;
  std::string requests;
  // With the hidden one this makes kOpen + 9 requests. The first kOpen get exchanges of their own,
  // and the last exchange holds nine: one shown and eight counted.
  for (std::size_t i = 0; i < kOpen + 8; ++i) requests += kGet;
  r.request(requests + hidden);
  ASSERT_EQ(r.seen().size(), kOpen + 1);
  // Refers into the recorder's vector, so it stays good only while no further exchange is added.
  // The answers below match the requests one for one.
  const auto& rest = r.seen().back();
  EXPECT_EQ(rest.request, requests.substr(kOpen * kGet.size()) + hidden);
  EXPECT_EQ(rest.info.request.method, "GET");
  EXPECT_TRUE(rest.info.unsplit);
  EXPECT_EQ(rest.info.moreRequests, 8u);

  std::string answers;
  for (std::size_t i = 0; i < kOpen + 9; ++i) answers += kOk;
  r.response(answers);
  for (std::size_t i = 0; i < kOpen; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.seen()[i].request, kGet);
    EXPECT_EQ(r.seen()[i].response, kOk);
    EXPECT_TRUE(r.seen()[i].done);
    EXPECT_FALSE(r.seen()[i].info.unsplit);
  }
  EXPECT_EQ(rest.response, answers.substr(kOpen * kOk.size()));
  // The shared exchange stays open even with all nine of its answers in, while following() remains
  // true, unlike past the size limits.
  EXPECT_FALSE(rest.done);
  EXPECT_TRUE(r.following());
}

TEST(HttpObserver, CountsAnyNumberOfPipelinedRequestsPastTheBound) {
  constexpr std::size_t kSent = 100000;
  std::string requests;
  for (std::size_t i = 0; i < 1000; ++i) requests += kGet;
  Recorder r;
  for (std::size_t i = 0; i < kSent / 1000; ++i) r.request(requests);
  ASSERT_EQ(r.seen().size(), HttpObserver::kMaxOpen + 1);
  // Less the exchanges that stand alone, and less the one request the last exchange shows.
  EXPECT_EQ(r.seen().back().info.moreRequests, kSent - HttpObserver::kMaxOpen - 1);
}

TEST(HttpObserver, ForgetsExchangesOnceTheyAreReported) {
  HttpObserver o;
  for (int i = 0; i < 1000; ++i) {
    o.request(kGet);
    const auto pieces = o.response(kOk);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].done);
    EXPECT_EQ(pieces[0].exchange, static_cast<std::uint64_t>(i));
    // A finished exchange can still be looked up after the call that reported it; the next request
    // is what makes it go.
    ASSERT_NE(o.exchange(i), nullptr);
  }
  o.request(kGet);
  EXPECT_EQ(o.exchange(998), nullptr);
  EXPECT_EQ(o.exchange(999), nullptr);
  ASSERT_NE(o.exchange(1000), nullptr);
}

}  // namespace
}  // namespace zarnik::capture
