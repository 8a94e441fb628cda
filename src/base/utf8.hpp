#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarnik::base {

struct Rune {
  char32_t value;    // U+FFFD for an invalid byte
  std::size_t size;  // bytes consumed; 1 for an invalid byte
  bool valid;
};

// Decodes the character at `pos`: overlong forms, surrogates and values past U+10FFFF are
// invalid, and an invalid sequence consumes a single byte.
Rune decodeRune(std::string_view s, std::size_t pos);

void appendRune(std::string& out, char32_t r);

bool validUTF8(std::string_view s);

}  // namespace zarnik::base
