#include <gtest/gtest.h>

#include "base/text.hpp"

namespace zarnik::base {
namespace {

TEST(Text, TrimUnicodeSpaceRemovesWhiteSpaceOfAnyScriptAtBothEnds) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00A0tok123\u00A0", "tok123"},  // copied from a web page
      {"\uFEFFtok123", "tok123"},        // a byte-order mark from a text file
      {"\u2000\u2005\u200A tok \u202F\u205F\u3000", "tok"},
      {"\u0085\u1680\u2028\u2029tok", "tok"},
      {"a\u00A0b", "a\u00A0b"},                // inside stays
      {"\u200Btok\u200B", "\u200Btok\u200B"},  // zero width space is not white space
      {"tok\xC2", "tok\xC2"},                  // a cut no-break space is not space
      {"\xA0tok\xA0", "\xA0tok\xA0"},          // nor a lone continuation byte
      {"\xE3\x80tok", "\xE3\x80tok"},
      {"\u00E9 ", "\u00E9"},  // a letter ending in a continuation byte stays whole
      {" \u4E2D\u3000", "\u4E2D"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zarnik::base
