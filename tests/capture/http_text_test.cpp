#include "capture/http_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zarnik::capture {
namespace {

// Methods, field names and media types share one rule: braces, which an older rule for media
// types let in, are refused like every other delimiter, and so is every byte past ASCII.
TEST(HttpText, TokenCharacters) {
  const struct {
    std::string_view chars;
    bool token;
  } cases[] = {
      {"azAZ09", true},
      {"!#$%&'*+-.^_`|~", true},
      {"()<>@,;:\\\"/[]?={}", false},
      {" \t\r\n", false},
      {std::string_view("\0\x1f\x7f\x80\xff", 5), false},
  };
  for (const auto& c : cases) {
    for (const char ch : c.chars) {
      EXPECT_EQ(isTokenChar(ch), c.token) << "byte " << int(static_cast<unsigned char>(ch));
    }
  }
  EXPECT_TRUE(isToken("M-SEARCH"));
  EXPECT_FALSE(isToken(""));
  EXPECT_FALSE(isToken("GET /"));
}

}  // namespace
}  // namespace zarnik::capture
