/*
 * Builds message texts from a format string and a list of arguments, and quotes text so that
 * hidden or broken characters become visible. format walks the string and hands each verb with the
 * next argument to appendArg, which calls quote for %q. quote decodes one character at a time and
 * either copies it, puts a backslash before it or writes it as an escape.
 */
#include "base/format.hpp"

#include <array>
#include <cstdio>

#include "base/utf8.hpp"

namespace zarnik::base {

namespace {

struct Range {
  char32_t lo, hi;
};

// Characters that print as nothing visible: spaces other than the ASCII one, format and
// separator characters, private use and non-characters.
constexpr std::array<Range, 30> kHidden{{
    {0x00A0, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},    {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0xFDD0, 0xFDEF},
    {0x0080, 0x009F},    {0x007F, 0x007F},
}};

bool printable(char32_t r) {
  if (r < 0x20) return false;
  // The ranges are not in order, so the scan cannot stop early at a larger one.
  for (const Range& h : kHidden) {
    if (r >= h.lo && r <= h.hi) return false;
  }
  return true;
}

// digits is the minimum width, filled with zeros: the value 7 with prefix \x and two digits gives
// \x07.
void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    appendHex(out, "\\x", static_cast<unsigned>(r), 2);
  } else if (r < 0x10000) {
    appendHex(out, "\\u", static_cast<unsigned>(r), 4);
  } else {
    appendHex(out, "\\U", static_cast<unsigned>(r), 8);
  }
}

// The type held by the argument decides how it prints, not the verb: a number comes out in decimal
// even for %s, and only 'q' changes how a text looks. With no argument left, %s prints
// %!s(MISSING).
void appendArg(std::string& out, char verb, const FormatArg* arg) {
  if (arg == nullptr) {
    out += "%!";
    out += verb;
    out += "(MISSING)";
    return;
  }
  const auto& v = arg->value();
  if (const auto* n = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*n);
  } else {
    const auto s = std::get<std::string_view>(v);
    out += verb == 'q' ? quote(s) : std::string(s);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (!r.valid) {
      // Writes the raw byte, not a decoded value, so the broken input can still be read from the
      // result. The cast to unsigned char keeps a byte such as 0xFF from being sign-extended to
      // ffffffff.
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (printable(r.value)) {
      out.append(s.substr(i, r.size));
    } else {
      appendEscaped(out, r.value);
    }
    i += r.size;
  }
  out += '"';
  return out;
}

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // A percent sign at the very end has no verb and is copied as it is.
    if (fmt[i] != '%' || i + 1 == fmt.size()) {
      out += fmt[i];
      continue;
    }
    const char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Arguments are used strictly in order and %% takes none: "%d%% of %q" with 5 and "a" gives 5%
    // of "a". Surplus arguments are ignored.
    appendArg(out, verb, next == args.end() ? nullptr : next++);
  }
  return out;
}

}  // namespace zarnik::base
