#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/json.hpp"

namespace zarnik::base {
namespace {

namespace bj = boost::json;

TEST(Json, FileFormIsIndentedWithoutFinalLineFeed) {
  bj::object o;
  o["server"] = "https://a<b>&c";
  o["list"] = bj::array{bj::object{{"id", 1}}, bj::array{}};
  o["empty"] = bj::object{};
  EXPECT_EQ(encodeFile(o),
            "{\n"
            "  \"server\": \"https://a\\u003cb\\u003e\\u0026c\",\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"id\": 1\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
}

TEST(Json, ApiFormIsCompactWithOneLineFeed) {
  bj::object o;
  o["a"] = bj::array{true, nullptr, -3};
  o["b"] = std::string("x\xffy\xe2\x80\xa8\x01", 7);
  EXPECT_EQ(encodeAPI(o), "{\"a\":[true,null,-3],\"b\":\"x\\ufffdy\\u2028\\u0001\"}\n");
}

TEST(Json, FieldsMatchExactlyThenRegardlessOfCase) {
  bj::value v;
  ASSERT_FALSE(parseJSON(R"({"SERVER":"s","token":"t","Token":"T","extra":1,"n":null})", v));
  const bj::object* o = nullptr;
  ASSERT_FALSE(asObject(v, o));
  std::string server, token, n = "kept";
  EXPECT_FALSE(decodeField(*o, "server", server));
  EXPECT_FALSE(decodeField(*o, "token", token));
  EXPECT_FALSE(decodeField(*o, "n", n));
  EXPECT_EQ(server, "s");
  EXPECT_EQ(token, "t");
  EXPECT_EQ(n, "kept");
}

TEST(Json, WrongTypesAndBadTextAreErrors) {
  bj::value v;
  ASSERT_FALSE(parseJSON(R"({"port":"80","auto":1,"big":1e3,"x":18446744073709551615})", v));
  const auto& o = v.get_object();
  int port = 0;
  bool autoStart = false;
  std::int64_t big = 0, x = 0;
  EXPECT_TRUE(decodeField(o, "port", port));
  EXPECT_TRUE(decodeField(o, "auto", autoStart));
  EXPECT_TRUE(decodeField(o, "big", big));
  EXPECT_TRUE(decodeField(o, "x", x));
  EXPECT_TRUE(parseJSON("{\"a\":", v));
  EXPECT_TRUE(parseJSON("{} {}", v));
  const bj::object* obj = nullptr;
  ASSERT_FALSE(parseJSON("[]", v));
  EXPECT_TRUE(asObject(v, obj));
}

}  // namespace
}  // namespace zarnik::base
