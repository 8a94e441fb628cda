/*
 * Puts three exchanges into a list and checks which ids each query brings back from its records.
 */
#include "inspector/search.hpp"

#include <gtest/gtest.h>

#include "captured.hpp"

namespace zarnik::inspector {
namespace {

TEST(Search, FindsRowsByTheirHeadsWithoutCase) {
  inspector::RequestList list;
  const auto get = list.add("t", "a",
                            exchangeOf("GET /shop/Cart?id=7 HTTP/1.1\r\nHost: shop.test\r\n"
                                       "Authorization: Bearer ABC-token\r\n\r\n",
                                       "HTTP/1.1 404 Not Found\r\nX-Trace: zz9\r\n\r\nbody-only"),
                            false);
  const auto post = list.add("t", "a",
                             exchangeOf("POST /api HTTP/1.1\r\nContent-Type: application/json\r\n"
                                        "\r\n{\"secret\":\"in-body\"}",
                                        "HTTP/1.1 201 Created\r\n\r\n"),
                             false);
  const auto escaped = list.add("t", "a", exchangeOf("GET /a|b HTTP/1.1\r\n\r\n", ""), false);
  // Only the heads are searched, so words that occur just in a body find nothing. A header's name
  // and its value each match, but not a text running across both: "host: shop" fails although Host
  // is shop.test. The path is found as it was sent and as it is shown, by a|b and by %7C.
  const struct {
    const char* q;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"post", {post}},
      {"/SHOP/cart", {get}},
      {"id=7", {get}},
      {"not found", {get}},
      {"201", {post}},
      {"authorization", {get}},
      {"abc-TOKEN", {get}},
      {"x-trace", {get}},
      {"ZZ9", {get}},
      {"json", {post}},
      {"in-body", {}},
      {"body-only", {}},
      {"%7C", {escaped}},
      {"a|b", {escaped}},
      {"host: shop", {}},
      {"http/1.1", {escaped, post, get}},
      {"", {escaped, post, get}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    // Comparing vectors also checks the order, newest first; an empty query keeps every row.
    EXPECT_EQ(search(list.records(), c.q), c.ids);
  }
}

}  // namespace
}  // namespace zarnik::inspector
