#pragma once

// The messages of an upgraded exchange, read back from its captured bytes. Memory is bounded
// per exchange: the text kept per message and the number of messages listed are capped, and
// what lies past the caps is only counted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::capture {

enum class WebSocketKind { text, binary, close };

struct WebSocketMessage {
  WebSocketKind kind = WebSocketKind::text;
  std::uint64_t size = 0;  // payload bytes of every fragment the frames announced
  // Text: the beginning of the payload, at most kKeptText bytes. Close: the reason.
  std::string text;
  int code = 0;             // close: the status code; 0 when none was given
  bool compressed = false;  // sent with per-message compression: no text is kept
  bool whole = true;        // false when the capture ends inside the message
  // Where its first frame begins: in the frames read, or, from readWebSocket, in the side's
  // captured bytes.
  std::uint64_t offset = 0;
  bool operator==(const WebSocketMessage&) const = default;
};

// How reading one direction ended.
enum class WebSocketEnd {
  capture,  // the captured bytes ran out between frames
  cut,      // the captured bytes ran out inside a frame
  closed,   // a close message; nothing after it is read
  garbage,  // bytes that are no frame this direction may send
};

struct WebSocketSide {
  std::vector<WebSocketMessage> messages;  // at most kMaxMessages
  std::uint64_t unlisted = 0;              // messages past kMaxMessages
  WebSocketEnd end = WebSocketEnd::capture;
};

struct WebSocketMessages {
  WebSocketSide fromVisitor;  // masked frames, as a client must send them
  WebSocketSide fromService;  // unmasked frames
};

inline constexpr std::size_t kKeptText = 16 * 1024;
inline constexpr std::size_t kMaxMessages = 500;

// Reads the frames of one direction; `masked`: the frames come from the client.
WebSocketSide readWebSocketSide(std::string_view frames, bool masked);

// Reads both directions of an exchange from its captured sides, heads included: the frames
// begin after the upgrade request and after the 101 answer.
WebSocketMessages readWebSocket(std::string_view request, std::string_view response);

}  // namespace zarnik::capture
