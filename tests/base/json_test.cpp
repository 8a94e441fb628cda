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

TEST(Json, TextsGetOneReplacementCharacterForEachByteThatIsNotUtf8) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    std::string raw, want;
  } cases[] = {
      {"\xff", bad},
      {"a\xe2\x82", "a" + bad + bad},                            // a character cut short
      {"\xc0\xaf", bad + bad},                                   // an overlong slash
      {"\xed\xa0\x80", bad + bad + bad},                         // a surrogate
      {"\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80"},  // valid, unchanged
  };
  for (const auto& c : cases) {
    bj::value v;
    ASSERT_FALSE(parseJSON("{\"name\":\"" + c.raw + "\"}", v));
    std::string name;
    EXPECT_FALSE(decodeField(v.get_object(), "name", name));
    EXPECT_EQ(name, c.want);
  }
}

}  // namespace
}  // namespace zarnik::base
