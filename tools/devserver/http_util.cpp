#include "devserver/http_util.hpp"

#include <algorithm>
#include <cctype>

namespace zarnik::devserver {

namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Compares without an early exit, so the time taken tells nothing about the secret.
bool sameSecret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

}  // namespace

std::string hostOnly(std::string_view hostHeader) {
  std::string_view h = trim(hostHeader);
  if (!h.empty() && h.front() == '[') {
    const auto close = h.find(']');
    h = close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1);
  } else if (const auto colon = h.rfind(':'); colon != std::string_view::npos) {
    h = h.substr(0, colon);
  }
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);  // a fully qualified form
  std::string out(h);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool validHostHeader(std::string_view value) {
  if (value.empty() || value.size() > 255) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
           c == ':' || c == '[' || c == ']';
  });
}

std::string rewriteHead(std::string_view head, std::string_view host, std::string_view visitor) {
  std::string out;
  out.reserve(head.size() + visitor.size() + 32);
  bool forwarded = false;
  bool hostDone = false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    pos = std::min(end + 2, head.size());
    if (line.empty()) break;  // the blank line that ends the head
    if (first) {
      first = false;
      out.append(line).append("\r\n");
      continue;
    }
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon != std::string_view::npos && !host.empty() && !hostDone && iequals(name, "host")) {
      hostDone = true;
      out.append(name).append(": ").append(host).append("\r\n");
      continue;
    }
    if (colon != std::string_view::npos && !forwarded && iequals(name, "x-forwarded-for")) {
      forwarded = true;
      const std::string_view value = trim(line.substr(colon + 1));
      out.append(name).append(": ");
      if (!value.empty()) out.append(value).append(", ");
      out.append(visitor).append("\r\n");
      continue;
    }
    out.append(line).append("\r\n");
  }
  if (!forwarded) out.append("X-Forwarded-For: ").append(visitor).append("\r\n");
  out.append("\r\n");
  return out;
}

std::string base64(std::string_view data) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                       static_cast<unsigned char>(data[i + 1]) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  if (const std::size_t rest = data.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool basicAuthMatches(std::string_view authorization, std::string_view pair) {
  const std::string_view v = trim(authorization);
  const auto space = v.find(' ');
  if (space == std::string_view::npos || !iequals(v.substr(0, space), "basic")) return false;
  return sameSecret(trim(v.substr(space + 1)), base64(pair));
}

std::string bearerToken(std::string_view authorization) {
  const std::string_view v = trim(authorization);
  const auto space = v.find(' ');
  if (space == std::string_view::npos || !iequals(v.substr(0, space), "bearer")) return {};
  return std::string(trim(v.substr(space + 1)));
}

std::string plainAnswer(int status, std::string_view reason, std::string_view text,
                        std::string_view extraHeaders, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out.append(reason).append("\r\n");
  out.append("Content-Type: text/plain; charset=utf-8\r\n");
  out.append("X-Content-Type-Options: nosniff\r\n");
  out.append(extraHeaders);
  out.append("Content-Length: ").append(std::to_string(text.size() + 1)).append("\r\n");
  if (close) out.append("Connection: close\r\n");
  out.append("\r\n").append(text).append("\n");
  return out;
}

}  // namespace zarnik::devserver
