#pragma once

// The text rules of HTTP/1 messages, shared by what reads captured messages and what builds one.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnik::capture {

// A character a token may hold: a method, a field name, either half of a media type.
bool isTokenChar(char c);
// At least one character, each of them a token character.
bool isToken(std::string_view s);

// The offset just past the empty line that ends a message's head, searched from `from`; npos
// while it has not come.
std::size_t headEnd(std::string_view bytes, std::size_t from = 0);

// The first line and the field lines of a head, as the user reads them: each field split at its
// first colon, the name as sent and the value without the space around it; a line without a
// colon is left out, and lines are never joined.
struct HeadLines {
  std::string line;
  std::vector<std::pair<std::string, std::string>> fields;
};
// Reads the head of `bytes`: what comes before its empty line, or all of them.
HeadLines headLines(std::string_view bytes);

}  // namespace zarnik::capture
