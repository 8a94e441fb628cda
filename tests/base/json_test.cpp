/*
 * Checks the JSON helpers in both directions: encodeFile writes an indented form and encodeAPI a
 * compact one, while parseJSON, asObject and decodeField take a text apart again. Failures come
 * back as values that hold an error, so the result of a step is checked before it is used.
 */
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
  // Keys keep the order in which they were added, an empty list or object stays on one line, and
  // <, > and & are escaped inside strings.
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
  // The seven bytes are x, one that is not UTF-8, y, the three of U+2028 and a control character.
  o["b"] = std::string("x\xffy\xe2\x80\xa8\x01", 7);
  EXPECT_EQ(encodeAPI(o), "{\"a\":[true,null,-3],\"b\":\"x\\ufffdy\\u2028\\u0001\"}\n");
}

TEST(Json, FieldsMatchExactlyThenRegardlessOfCase) {
  const auto v = parseJSON(R"({"SERVER":"s","token":"t","Token":"T","extra":1,"n":null})");
  ASSERT_TRUE(v) << v.error();
  const auto o = asObject(*v);
  ASSERT_TRUE(o) << o.error();
  // No field has this exact name, so SERVER is taken; for token the exact name wins although Token
  // comes later.
  EXPECT_EQ(decodeField<std::string>(**o, "server").value(), "s");
  EXPECT_EQ(decodeField<std::string>(**o, "token").value(), "t");
  // A null counts as a missing field and leaves the default.
  EXPECT_EQ(decodeField<std::string>(**o, "n", "kept").value(), "kept");
  EXPECT_EQ(decodeField<std::string>(**o, "missing", "kept").value(), "kept");
}

TEST(Json, WrongTypesAndBadTextAreErrors) {
  // Nothing is converted: a quoted number is no int, 1 is no bool, 1e3 is no integer though its
  // value is whole, and the last number is too large for 64 bits with a sign.
  const auto v = parseJSON(R"({"port":"80","auto":1,"big":1e3,"x":18446744073709551615})");
  ASSERT_TRUE(v) << v.error();
  const auto& o = v->get_object();
  EXPECT_FALSE(decodeField<int>(o, "port"));
  EXPECT_FALSE(decodeField<bool>(o, "auto"));
  EXPECT_FALSE(decodeField<std::int64_t>(o, "big"));
  EXPECT_FALSE(decodeField<std::int64_t>(o, "x"));
  EXPECT_FALSE(parseJSON("{\"a\":"));
  EXPECT_FALSE(parseJSON("{} {}"));
  const auto list = parseJSON("[]");
  ASSERT_TRUE(list) << list.error();
  EXPECT_FALSE(asObject(*list));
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
    // The bytes go in as they are, so parseJSON itself must put up with them and not refuse the
    // whole text.
    const auto v = parseJSON("{\"name\":\"" + c.raw + "\"}");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(decodeField<std::string>(v->get_object(), "name").value(), c.want);
  }
}

}  // namespace
}  // namespace zarnik::base
