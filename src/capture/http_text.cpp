/*
 * Finds where an HTTP/1 head ends, splits a head into its first line and fields, and checks text
 * against the token characters; headLines uses headEnd so that body bytes are not read as fields.
 */
#include "capture/http_text.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zarnik::capture {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

}  // namespace

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

std::size_t headEnd(std::string_view bytes, std::size_t from) {
  const auto at = bytes.find(kHeadEnd, from);
  return at == std::string_view::npos ? at : at + kHeadEnd.size();
}

HeadLines headLines(std::string_view bytes) {
  HeadLines out;
  const auto end = headEnd(bytes);
  // Cutting all four bytes of the head's end leaves the last field without a line break, so no
  // empty line reaches the loop.
  std::string_view rest =
      end == std::string_view::npos ? bytes : bytes.substr(0, end - kHeadEnd.size());
  bool first = true;
  for (;;) {
    const auto eol = rest.find("\r\n");
    const auto line = rest.substr(0, eol);
    if (first) {
      out.line = line;
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      out.fields.emplace_back(line.substr(0, colon),
                              base::trimUnicodeSpace(line.substr(colon + 1)));
    }
    // The last line was already taken whole by substr; going on would wrap npos + 2 to 1.
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 2);
  }
  return out;
}

}  // namespace zarnik::capture
