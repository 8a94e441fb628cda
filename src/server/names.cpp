/*
 * Checks names and host names character by character and changes nothing, so upper case is refused
 * rather than folded.
 */
#include "server/names.hpp"

#include <algorithm>

namespace zarnik::server {

namespace {

bool lowerAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool validLabel(std::string_view label) {
  return !label.empty() && label.size() <= 63 && lowerAlnum(label.front()) &&
         lowerAlnum(label.back()) &&
         std::all_of(label.begin(), label.end(), [](char c) { return lowerAlnum(c) || c == '-'; });
}

}  // namespace

// A '-' may stand at either end here, unlike in a domain label.
bool validName(std::string_view name) {
  return !name.empty() && name.size() <= 40 &&
         std::all_of(name.begin(), name.end(), [](char c) { return lowerAlnum(c) || c == '-'; });
}

bool validDomain(std::string_view domain) {
  if (domain.size() > 253) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    // At the last label dot is npos and substr stops at the text's end. "a..b" or a trailing dot
    // gives an empty label, which fails.
    if (!validLabel(domain.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The dot check keeps "badexample.com" from counting as under "example.com".
bool isUnder(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace zarnik::server
