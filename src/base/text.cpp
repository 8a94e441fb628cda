/*
 * Trims, checks, encodes and compares byte strings. The Unicode trims share trimRunes, which
 * decodes from the front, then steps back from the end through lastRune, and stops at the first
 * rune that is invalid or not to be cut. The trims return views into the caller's bytes, which
 * must outlive the result.
 */
#include "base/text.hpp"

#include <algorithm>
#include <boost/beast/core/detail/base64.hpp>

#include "base/utf8.hpp"

namespace zarnik::base {

namespace {

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The White_Space characters of Unicode.
bool unicodeSpace(char32_t r) {
  switch (r) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range check comes before the cast: U+0120 cut down to a char would be 0x20 and pass as
      // a space.
      return (r < 0x80 && asciiSpace(static_cast<char>(r))) || (r >= 0x2000 && r <= 0x200A);
  }
}

// Where the last character of `s` begins, if `s` ends with a whole one.
bool lastRune(std::string_view s, Rune& out) {
  // Needs a non-empty `s`, which trimRunes checks first.
  std::size_t start = s.size() - 1;
  // Steps back over at most three continuation bytes, as many as a four-byte character has.
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  out = decodeRune(s, start);
  // For "a" followed by a stray 0x80, decoding at 'a' covers one byte of two, so nothing is cut.
  return out.valid && start + out.size == s.size();
}

template <typename Cut>
std::string_view trimRunes(std::string_view s, Cut cut) {
  while (!s.empty()) {
    const Rune r = decodeRune(s, 0);
    if (!r.valid || !cut(r.value)) break;
    s.remove_prefix(r.size);
  }
  Rune r{};
  while (!s.empty() && lastRune(s, r) && cut(r.value)) s.remove_suffix(r.size);
  return s;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimUnicodeSpace(std::string_view s) {
  return trimRunes(s, unicodeSpace);
}

std::string_view trimPasted(std::string_view s) {
  return trimRunes(s, [](char32_t r) { return r == 0xFEFF || unicodeSpace(r); });
}

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Compared unsigned, since where char is signed the bytes of UTF-8 text would be negative and
    // count as below 0x20.
    return b < 0x20 || b == 0x7F;
  });
}

std::string base64(std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
  // Lengths must count from the start: the loop covers only `a`, so "ab" would otherwise equal
  // "abc".
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

}  // namespace zarnik::base
