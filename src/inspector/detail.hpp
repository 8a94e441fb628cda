#pragma once

#include <boost/json/fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspector/request_list.hpp"
#include "capture/websocket_messages.hpp"

namespace zarnik::inspector {

// One side of an exchange as the user reads it.
struct Part {
  std::string line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string note;  // why the body is not shown, or shown only in part
  // The body as it travels, when Body does not show it as it is (not text, or decoded) and
  // it was captured whole.
  std::optional<std::string> raw;
};

// The messages of one direction of an upgraded exchange, each with the time since the row's
// start at which its first byte passed, when that is known.
struct WebSocketSideView {
  capture::WebSocketSide side;
  std::vector<std::optional<std::int64_t>> ms;  // one per message
};

struct WebSocketView {
  WebSocketSideView visitor;
  WebSocketSideView service;
};

// Reads the messages of an exchange answered 101 from one snapshot of it.
WebSocketView webSocketView(const capture::Snapshot& s);

// The full view of one exchange: its summary row plus both sides.
struct Detail : Summary {
  Part request;
  Part response;
  bool canReplay = false;
  // The request's bytes were captured whole and hold no request after it that was not split.
  bool requestWhole = false;
  std::optional<WebSocketView> webSocket;  // for an answer 101 only
};

boost::json::value toJSON(const Part& p);
boost::json::value toJSON(const WebSocketView& w);
boost::json::value toJSON(const Detail& d);

// Display limit of a body, after decompression.
constexpr std::size_t kBodyLimit = 512 * 1024;

// The first line and the header lines of one captured side; body and note stay empty.
Part part(std::string_view bytes);

struct BodyText {
  std::string body;
  std::string note;
};

// A message body for display: `data` is the body as framed by its message (as far as it was
// captured), decoded by its Content-Encoding and shown when it is text. `truncated` tells that
// the side was captured only in part.
BodyText body(std::string_view data, std::string_view contentEncoding, std::string_view contentType,
              bool truncated);

// A body with its Content-Encoding (gzip, br or none) undone: at most `bodyLimit` bytes of it,
// and its decoded size, counted no further than `count`. When the coding cannot be undone,
// `bytes` is empty and `note` says why.
struct DecodedBody {
  std::string bytes;
  std::size_t size = 0;
  std::string note;
};
DecodedBody decodeBody(std::string_view data, std::string_view contentEncoding, std::size_t count);

// Whether decoded body bytes can be shown as text: no zero byte, and valid UTF-8 but for an
// unfinished character at the end.
bool isText(std::string_view bytes);

// The bytes less an incomplete but so far valid character at the end.
std::string_view trimRune(std::string_view bytes);

// "type/subtype" in lower case, without parameters; empty when missing or malformed.
std::string mediaType(std::string_view contentType);

}  // namespace zarnik::inspector
