/*
 * Converts between UTF-8 bytes and code points. decodeRune gives even a bad sequence a size of 1,
 * so a caller that advances by size moves on each time; validUTF8 walks a string this way until
 * the first invalid rune. appendRune is the reverse and leaves the range of its input to the
 * caller.
 */
#include "base/utf8.hpp"

namespace zarnik::base {

namespace {

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

Rune decodeRune(std::string_view s, std::size_t pos) {
  constexpr Rune kBad{0xFFFD, 1, false};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  // `pos` must lie inside `s`: at the end there is no lead byte to read, and past it this
  // subtraction wraps.
  const std::size_t left = s.size() - pos;
  const unsigned char c = at(0);
  if (c < 0x80) return {c, 1, true};
  std::size_t n;
  char32_t r;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (left < n) return kBad;
  for (std::size_t i = 1; i < n; ++i) {
    if (!continuation(at(i))) return kBad;
    r = (r << 6) | (at(i) & 0x3F);
  }
  // `min` is the smallest value that needs n bytes: C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBad;
  return {r, n, true};
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then 6, then 6.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

}  // namespace zarnik::base
