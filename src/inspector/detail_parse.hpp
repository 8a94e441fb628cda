#pragma once

// Reading captured HTTP/1.x messages, which may be cut anywhere or not HTTP at all.
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::inspector {

struct ParsedMessage {
  bool ok = false;     // the head parsed
  std::string method;  // requests only
  std::string path;    // requests only: the target as the inspector shows it
  int status = 0;      // responses only
  std::optional<std::string> forwardedFor;
  std::string contentEncoding;  // first values; empty when missing
  std::string contentType;
  std::string body;  // the body as framed by the message, as far as it was captured
};

// Reads the first request of `bytes`; its body only when `withBody`. A target that no request
// may carry makes the head unreadable.
ParsedMessage parseRequest(std::string_view bytes, bool withBody);
// Reads the first response of `bytes` as the answer to a request with `method`.
ParsedMessage parseResponse(std::string_view bytes, std::string_view method, bool withBody);

// A request target as the inspector shows it: the escaped path ("/" when empty) and the raw
// query; empty when the target is not one a request may carry.
std::optional<std::string> displayPath(std::string_view method, std::string_view target);

}  // namespace zarnik::inspector
