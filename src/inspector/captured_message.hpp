#pragma once

// The bodies of captured HTTP/1.x messages, which may be cut anywhere or not HTTP at all. What
// the heads said was read as they passed and is on the exchange; here only bodies are read.
#include <optional>
#include <string>
#include <string_view>

#include "capture/exchange.hpp"

namespace zarnik::inspector {

// The body of the first message of one side as its framing bounds it, as far as it was
// captured, with the fields that tell how to show it (their first values; empty when missing).
struct CapturedMessage {
  std::string body;
  std::string contentEncoding;
  std::string contentType;
};

// None when the row shows no request: its head or its target could not be read.
std::optional<CapturedMessage> requestMessage(const capture::Snapshot& s);
// Read as the answer to the request the row shows; none when its head does not parse.
std::optional<CapturedMessage> responseMessage(const capture::Snapshot& s);

// The method the row shows: none when the request head was not read or its target is not one a
// request may carry.
std::string_view shownMethod(const capture::Snapshot& s);

// A request target as the inspector shows it: the escaped path ("/" when empty) and the raw
// query; empty when the target is not one a request may carry.
std::optional<std::string> displayPath(std::string_view method, std::string_view target);

}  // namespace zarnik::inspector
