#include <gtest/gtest.h>

#include "base/text.hpp"

namespace zarnik::base {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAndForPastedTextByteOrderMarks) {
  const struct {
    std::string_view in;
    std::string_view trimmed;
    std::string_view pasted;
  } cases[] = {
      {"", "", ""},
      {" \t\r\n\v\f", "", ""},
      {"\u00A0tok123\u00A0", "tok123", "tok123"},  // copied from a web page
      {"\u2000\u2005\u200A tok \u202F\u205F\u3000", "tok", "tok"},
      {"\u0085\u1680\u2028\u2029tok", "tok", "tok"},
      {" \u4E2D\u3000", "\u4E2D", "\u4E2D"},
      {"\uFEFFtok123\uFEFF", "\uFEFFtok123\uFEFF", "tok123"},  // a byte-order mark from a file
      {"\uFEFF \uFEFFtok", "\uFEFF \uFEFFtok", "tok"},
      {"a\u00A0b", "a\u00A0b", "a\u00A0b"},                       // inside stays
      {"\u200Btok\u200B", "\u200Btok\u200B", "\u200Btok\u200B"},  // zero width is not space
      {"tok\xC2", "tok\xC2", "tok\xC2"},              // a cut no-break space is not space
      {"\xA0tok\xA0", "\xA0tok\xA0", "\xA0tok\xA0"},  // nor a lone continuation byte
      {"\xE3\x80tok", "\xE3\x80tok", "\xE3\x80tok"},
      {"\u00E9 ", "\u00E9", "\u00E9"},  // a letter ending in a continuation byte stays whole
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimUnicodeSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(trimPasted(c.in), c.pasted) << c.in;
  }
}

TEST(Text, SecretsMatchOnlyWhenEqualInLengthAndEveryByte) {
  const struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"tok123", "tok123", true}, {"", "", true},           {"tok123", "tok124", false},
      {"tok", "tok123", false},   {"tok123", "tok", false}, {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameSecret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace zarnik::base
