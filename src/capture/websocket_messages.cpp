/*
 * Decodes the WebSocket frames of captured bytes into a list of messages for each direction. A
 * SideReader walks the frames once: each head is parsed, checked against the state of the current
 * message, and its payload is joined to that message or handled as a close. Control frames may
 * come between fragments without disturbing them. Reading stops at the first close, incomplete
 * frame or disallowed frame, and a message still open then is listed as not whole.
 */
#include "capture/websocket_messages.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace zarnik::capture {

namespace {

enum Opcode : unsigned {
  continuation = 0x0,
  textFrame = 0x1,
  binaryFrame = 0x2,
  closeFrame = 0x8,
  ping = 0x9,
  pong = 0xA,
};

struct FrameHead {
  bool fin = false;
  bool rsv1 = false;
  unsigned opcode = 0;
  std::uint64_t length = 0;
  std::optional<std::array<unsigned char, 4>> mask;
  std::size_t size = 0;  // bytes of the head itself
};

enum class HeadRead { ok, cut, bad };

unsigned char byteAt(std::string_view in, std::size_t i) {
  return static_cast<unsigned char>(in[i]);
}

HeadRead readHead(std::string_view in, FrameHead& h) {
  if (in.size() < 2) return HeadRead::cut;
  const unsigned char b0 = byteAt(in, 0);
  const unsigned char b1 = byteAt(in, 1);
  if (b0 & 0x30) return HeadRead::bad;  // RSV2 and RSV3 belong to no extension we know
  h.fin = b0 & 0x80;
  h.rsv1 = b0 & 0x40;
  h.opcode = b0 & 0x0F;
  h.length = b1 & 0x7F;
  // The values 126 and 127 are markers for a length held in the next 2 or 8 bytes.
  std::size_t extra = h.length == 126 ? 2 : h.length == 127 ? 8 : 0;
  h.size = 2 + extra + ((b1 & 0x80) ? 4 : 0);
  // The first two bytes settle the head's full size, so the reads below need no further checks. A
  // second byte of 0xFE means masked with marker 126: 2 + 2 + 4 = 8 bytes.
  if (in.size() < h.size) return HeadRead::cut;
  if (extra > 0) {
    h.length = 0;
    for (std::size_t i = 0; i < extra; ++i) h.length = (h.length << 8) | byteAt(in, 2 + i);
    // The protocol requires the top bit of a 64-bit length to be zero.
    if (h.length >> 63) return HeadRead::bad;
  }
  if (b1 & 0x80) {
    std::array<unsigned char, 4> key{};
    for (std::size_t i = 0; i < 4; ++i) key[i] = byteAt(in, 2 + extra + i);
    h.mask = key;
  }
  return HeadRead::ok;
}

// Appends the first `most` bytes of a payload, unmasked.
void appendPayload(std::string& out, std::string_view payload, const FrameHead& h,
                   std::size_t most) {
  // The mask index counts from the payload's first byte, so the payload must be passed from its
  // start, never from the middle.
  const std::size_t n = std::min(most, payload.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(payload[i]);
    out.push_back(static_cast<char>(h.mask ? b ^ (*h.mask)[i % 4] : b));
  }
}

// Good for one read only: the result is moved out at the end and the state is not reset.
class SideReader {
 public:
  explicit SideReader(bool masked) : masked_(masked) {}

  WebSocketSide read(std::string_view in) {
    all_ = in.size();
    out_.end = readFrames(in);
    // Still set when the bytes ran out between fragments or inside a later head, or when a
    // disallowed frame followed; data and close clear it themselves when they end a message.
    if (current_) {
      current_->whole = false;
      emit(std::move(*current_));
    }
    return std::move(out_);
  }

 private:
  WebSocketEnd readFrames(std::string_view in) {
    while (!in.empty()) {
      FrameHead h;
      const HeadRead r = readHead(in, h);
      if (r == HeadRead::cut) return WebSocketEnd::cut;
      if (r == HeadRead::bad || !allowed(h)) return WebSocketEnd::garbage;
      // Taken before the head is removed, so the offset points at the frame's first byte and not
      // at its payload.
      const std::uint64_t at = all_ - in.size();
      in.remove_prefix(h.size);
      // Compared with what is left before the length is used, so a huge announced length only
      // yields the bytes present.
      const bool complete = h.length <= in.size();
      const std::string_view payload = in.substr(0, complete ? h.length : in.size());
      if (h.opcode == closeFrame) return close(h, payload, complete, at);
      if (h.opcode != ping && h.opcode != pong) data(h, payload, complete, at);
      if (!complete) return WebSocketEnd::cut;
      in.remove_prefix(payload.size());
    }
    return WebSocketEnd::capture;
  }

  // Checks the frame against current_: a continuation needs an open message, while a text or
  // binary frame must not find one. RSV1 may be set only on a message's first frame, which is
  // where data reads the compression flag.
  bool allowed(const FrameHead& h) const {
    if (h.mask.has_value() != masked_) return false;
    switch (h.opcode) {
      case continuation:
        return current_.has_value() && !h.rsv1;
      case textFrame:
      case binaryFrame:
        return !current_.has_value();
      case closeFrame:  // a close payload is empty or starts with a two-byte code
        if (h.length == 1) return false;
        [[fallthrough]];
      case ping:
      case pong:
        return h.fin && !h.rsv1 && h.length <= 125;
      default:
        return false;
    }
  }

  void data(const FrameHead& h, std::string_view payload, bool complete, std::uint64_t at) {
    if (h.opcode != continuation) {
      current_ = WebSocketMessage{
          .kind = h.opcode == textFrame ? WebSocketKind::text : WebSocketKind::binary,
          .compressed = h.rsv1,
          .offset = at};
    }
    auto& m = *current_;
    // Counts the announced length, not the captured part: a frame announcing 1000 bytes with 200
    // present adds 1000 here and at most 200 to the text.
    m.size += h.length;
    if (m.kind == WebSocketKind::text && !m.compressed) {
      // The subtraction cannot wrap, because every append is limited to the room left under
      // kKeptText.
      appendPayload(m.text, payload, h, kKeptText - m.text.size());
    }
    if (!complete) m.whole = false;
    if (h.fin || !complete) {
      emit(std::move(m));
      // Moving from the message leaves the optional engaged; without the reset the next text or
      // binary frame would be refused as garbage.
      current_.reset();
    }
  }

  WebSocketEnd close(const FrameHead& h, std::string_view payload, bool complete,
                     std::uint64_t at) {
    if (current_) {  // a message left unfinished by the close
      current_->whole = false;
      emit(std::move(*current_));
      current_.reset();
    }
    WebSocketMessage m{
        .kind = WebSocketKind::close, .size = h.length, .whole = complete, .offset = at};
    std::string body;
    appendPayload(body, payload, h, payload.size());
    // A cut close frame may hold fewer than two payload bytes; the code then stays 0. Bytes 0x03
    // 0xE8 give 3 * 256 + 232 = 1000.
    if (body.size() >= 2) {
      m.code = (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
      m.text = body.substr(2);
    }
    emit(std::move(m));
    return complete ? WebSocketEnd::closed : WebSocketEnd::cut;
  }

  void emit(WebSocketMessage m) {
    if (out_.messages.size() < kMaxMessages) {
      out_.messages.push_back(std::move(m));
    } else {
      ++out_.unlisted;
    }
  }

  bool masked_;
  std::size_t all_ = 0;  // bytes given to read
  WebSocketSide out_;
  std::optional<WebSocketMessage> current_;  // a fragmented message not yet finished
};

// The bytes after the first head, where the frames begin; none when the head is unfinished.
std::string_view afterHead(std::string_view side) {
  const auto end = side.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view() : side.substr(end + 4);
}

}  // namespace

WebSocketSide readWebSocketSide(std::string_view frames, bool masked) {
  return SideReader(masked).read(frames);
}

WebSocketMessages readWebSocket(std::string_view request, std::string_view response) {
  const auto side = [](std::string_view captured, bool masked) {
    const std::string_view frames = afterHead(captured);
    WebSocketSide out = readWebSocketSide(frames, masked);
    // Shifts offsets by the length of the head: after a 120-byte head, a frame at 5 is reported at
    // 125. With an unfinished head there are no frames and nothing to shift.
    for (auto& m : out.messages) m.offset += captured.size() - frames.size();
    return out;
  };
  return {side(request, true), side(response, false)};
}

}  // namespace zarnik::capture
