/*
 * Checks quote and a small printf-like format against the text Go gives for the same input.
 * Printable UTF-8 is kept, while control characters, invisible characters and broken bytes are
 * escaped.
 */
#include <gtest/gtest.h>

#include "base/format.hpp"

namespace zarnik::base {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(Format, QuoteMatchesGoQuoting) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"HTTP", R"("HTTP")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"o'zbek тест 🙂", "\"o'zbek тест 🙂\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Format, VerbsAndMissingArguments) {
  EXPECT_EQ(format("%s=%d (%q) 100%%", {"a", 42, "b"}), "a=42 (\"b\") 100%");
  // A verb without a value is named in the output.
  EXPECT_EQ(format("%s %s", {"only"}), "only %!s(MISSING)");
  EXPECT_EQ(format("trailing %", {}), "trailing %");
}

}  // namespace
}  // namespace zarnik::base
