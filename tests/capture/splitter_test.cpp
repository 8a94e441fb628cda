/*
 * Runs complete request and answer streams through an ExchangeSplitter and checks the snapshots of
 * the exchanges it hands out. split() gathers them through the callback, ends the stream and only
 * then takes the snapshots. One test checks how an exchange is marked when it holds more requests
 * than it shows, the other which head values each exchange carries.
 */
#include "capture/splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnik::capture {
namespace {

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// The exchanges of one stream as its rows would show them once it ended.
std::vector<Snapshot> split(const std::string& requests, const std::string& answers) {
  // Declared before the splitter, whose callback refers to it, so that it outlives the splitter.
  // Holding the pointers lets the snapshots wait until the stream has ended.
  std::vector<ExchangePtr> made;
  ExchangeSplitter splitter([&](ExchangePtr x) { made.push_back(std::move(x)); });
  splitter.request(requests);
  splitter.response(answers);
  splitter.end();
  std::vector<Snapshot> out;
  for (const auto& x : made) out.push_back(x->snapshot());
  return out;
}

// A row whose bytes hold requests it does not show says so, and how many when it counted them.
TEST(ExchangeSplitter, MarksTheExchangeThatHoldsRequestsItDoesNotShow) {
  const std::string hidden = "DELETE /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string extension =
      "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;e=" + std::string(70 * 1024, 'x') +
      "\r\nz\r\n0\r\n\r\n";
  const auto cut = split(extension + hidden, kOk + kOk);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].request, extension + hidden);
  // Splitting stopped inside the long chunk extension, so the request behind it is held but could
  // not be told apart: the mark is set and the count stays 0.
  EXPECT_TRUE(cut[0].unsplit);
  EXPECT_EQ(cut[0].moreRequests, 0u);

  std::string pipelined;
  for (std::size_t i = 0; i < HttpObserver::kMaxOpen + 8; ++i) pipelined += kGet;
  // One answer is enough here, as the mark and the count come from the requests. Nine requests
  // fall past the bound, one shown and eight counted.
  const auto rows = split(pipelined + hidden, kOk);
  ASSERT_EQ(rows.size(), HttpObserver::kMaxOpen + 1);
  EXPECT_FALSE(rows.front().unsplit);
  EXPECT_FALSE(rows[HttpObserver::kMaxOpen - 1].unsplit);
  EXPECT_TRUE(rows.back().unsplit);
  EXPECT_EQ(rows.back().moreRequests, 8u);

  // The counterpart: requests that all get their own exchange carry no mark.
  const auto plain = split(kGet + kGet, kOk + kOk);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[0].unsplit);
  EXPECT_FALSE(plain[1].unsplit);
}

// Each exchange carries what its heads said as the observer read them, so that no view reads them
// again: the first answer head even when it is an interim one, and the first heads of the bytes
// it could no longer split.
TEST(ExchangeSplitter, TellsEachExchangeWhatItsHeadsSaid) {
  struct Row {
    std::string method;
    std::string target;
    // The row that sends this field twice, in different letter case, expects the first value with
    // its comma and nothing from the second.
    std::string forwardedFor;
    // Expected for CONNECT as well as for a request with an Upgrade field.
    bool asksSwitch = false;
    int status = 0;
  };
  struct Case {
    const char* name;
    std::string requests;
    std::string answers;
    std::vector<Row> rows;
  };
  std::string pipelined, answered;
  std::vector<Row> pipelinedRows;
  // Fills every exchange that can stand alone, so the DELETE that follows lands in the shared one.
  for (std::size_t i = 0; i < HttpObserver::kMaxOpen; ++i) {
    pipelined += kGet;
    answered += kOk;
    pipelinedRows.push_back({"GET", "/", "", false, 200});
  }
  // The shared exchange shows its first request and first answer. The kGet and kOk sent after them
  // add no row.
  pipelinedRows.push_back({"DELETE", "/r", "", false, 404});
  const std::string created = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
  const Case cases[] = {
      {"one after another",
       kGet + "POST /p?q HTTP/1.1\r\nx-forwarded-for: 1.2.3.4, 5.6.7.8\r\n"
              "X-Forwarded-For: 9.9.9.9\r\nContent-Length: 0\r\n\r\n",
       kOk + created,
       {{"GET", "/", "", false, 200}, {"POST", "/p?q", "1.2.3.4, 5.6.7.8", false, 201}}},
      {"an interim answer first",
       "PUT /u HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n" + created,
       {{"PUT", "/u", "", false, 100}}},
      {"a protocol switch",
       "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n\x81\x02hi",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02ho",
       {{"GET", "/ws", "", true, 101}}},
      {"a tunnel", "CONNECT db:5432 HTTP/1.1\r\n\r\nraw", "HTTP/1.1 200 OK\r\n\r\nraw",
       {{"CONNECT", "db:5432", "", true, 200}}},
      {"not HTTP, answered", "\x16\x03\x01 hello\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", {{"", "", "", false, 400}}},
      {"an answer to no request", kGet, kOk + "HTTP/1.1 408 Request Timeout\r\n\r\n",
       {{"GET", "/", "", false, 200}, {"", "", "", false, 408}}},
      {"requests past those told apart",
       pipelined + "DELETE /r HTTP/1.1\r\n\r\n" + kGet,
       answered + "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" + kOk, pipelinedRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = split(c.requests, c.answers);
    ASSERT_EQ(got.size(), c.rows.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Built in the field order of RequestHead and compared whole, so one check covers all four
      // values.
      const RequestHead want{c.rows[i].method, c.rows[i].target, c.rows[i].forwardedFor,
                             c.rows[i].asksSwitch};
      EXPECT_EQ(got[i].requestHead, want);
      EXPECT_EQ(got[i].status, c.rows[i].status);
    }
  }
}

}  // namespace
}  // namespace zarnik::capture
