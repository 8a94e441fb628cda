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
  EXPECT_EQ(cut[0].Request, extension + hidden);
  EXPECT_TRUE(cut[0].Unsplit);
  EXPECT_EQ(cut[0].MoreRequests, 0u);

  std::string pipelined;
  for (std::size_t i = 0; i < HttpObserver::kMaxOpen + 8; ++i) pipelined += kGet;
  const auto rows = split(pipelined + hidden, kOk);
  ASSERT_EQ(rows.size(), HttpObserver::kMaxOpen + 1);
  EXPECT_FALSE(rows.front().Unsplit);
  EXPECT_FALSE(rows[HttpObserver::kMaxOpen - 1].Unsplit);
  EXPECT_TRUE(rows.back().Unsplit);
  EXPECT_EQ(rows.back().MoreRequests, 8u);

  const auto plain = split(kGet + kGet, kOk + kOk);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[0].Unsplit);
  EXPECT_FALSE(plain[1].Unsplit);
}

}  // namespace
}  // namespace zarnik::capture
