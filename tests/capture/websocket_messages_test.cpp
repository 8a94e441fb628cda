/*
 * Builds WebSocket frames byte by byte and checks the messages read back from one direction or
 * from both sides of a captured exchange. frame() does the encoding, while text() and binary()
 * build the expected messages. The large table covers well-formed, cut and malformed input
 * together with the reason reading ended. The last two tests cover the limit on listed messages
 * and the skipping of the HTTP heads.
 */
#include "capture/websocket_messages.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zarnik::capture {

// Found by gtest through the message's own namespace.
void PrintTo(const WebSocketMessage& m, std::ostream* os) {
  // Indexed by the value of the kind, so the names must keep the order of WebSocketKind.
  static const char* kinds[] = {"text", "binary", "close"};
  *os << "{" << kinds[static_cast<int>(m.kind)] << " size=" << m.size
      << " text=" << ::testing::PrintToString(m.text) << " code=" << m.code
      << (m.compressed ? " compressed" : "") << (m.whole ? "" : " cut") << " at " << m.offset
      << "}";
}

namespace {

// These are combined into the first byte of a frame: kFin | kText is 0x81, while kText alone
// starts a fragmented message.
constexpr unsigned kFin = 0x80;
constexpr unsigned kRsv1 = 0x40;
constexpr unsigned kText = 0x1;
constexpr unsigned kBinary = 0x2;
constexpr unsigned kContinuation = 0x0;
constexpr unsigned kClose = 0x8;
constexpr unsigned kPing = 0x9;
// Four bytes, none of them zero, since a string built from a literal ends at the first zero byte.
const std::string kKey = "\x37\xfa\x21\x3d";

// One frame: `first` is the byte with FIN, RSV and opcode; masked with kKey when `masked`.
std::string frame(unsigned first, std::string_view payload, bool masked) {
  std::string out(1, static_cast<char>(first));
  // The mask flag is the top bit of the length byte, which leaves seven bits for the length
  // itself.
  const unsigned maskBit = masked ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  // Lengths below 126 fit in the byte. The values 126 and 127 announce a length of two or eight
  // further bytes, highest byte first.
  if (n < 126) {
    out += static_cast<char>(maskBit | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(maskBit | 126);
    // A length of 300 is 0x012C and goes out as 01 2C.
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  } else {
    out += static_cast<char>(maskBit | 127);
    // A length of 70000 is 0x11170: five zero bytes, then 01 11 70.
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  // The key sits between the length and the payload, so a masked frame is four bytes longer.
  if (masked) out += kKey;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // XOR with the key, repeated every four bytes. The same step would unmask it again.
    out += masked ? static_cast<char>(payload[i] ^ kKey[i % 4]) : payload[i];
  }
  return out;
}

// The code takes two bytes, high byte first: 1001 is 0x03E9 and becomes 03 E9. The reason follows
// directly.
std::string closePayload(int code, std::string_view reason) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} +
         std::string(reason);
}

WebSocketMessage text(std::string t, bool whole = true, std::uint64_t offset = 0) {
  // Read before t is moved from. Size and text always agree here, so rows where the text is capped
  // or cut write the message out themselves.
  const std::uint64_t size = t.size();
  return {.kind = WebSocketKind::text,
          .size = size,
          .text = std::move(t),
          .whole = whole,
          .offset = offset};
}
WebSocketMessage binary(std::uint64_t size, std::uint64_t offset = 0) {
  return {.kind = WebSocketKind::binary, .size = size, .offset = offset};
}

TEST(WebSocketMessages, ReadsTheMessagesOfEachDirection) {
  // Above 65535, so its length needs the 64-bit form.
  const std::string big(70000, 'b');
  const std::string longText(kKeptText + 100, 't');
  struct Case {
    const char* name;
    // What the reader is told to expect of this side. The frames carry their own flag, and the two
    // differ in the rows about wrong masking.
    bool masked;
    std::string frames;
    std::vector<WebSocketMessage> messages;
    // The default is for input that runs out exactly between frames, even if a fragmented message
    // is still open.
    WebSocketEnd end = WebSocketEnd::capture;
  };
  // Offsets follow from the frame sizes. The 300-byte text takes 1 + 1 + 2 + 300 bytes, so the
  // binary after it starts at 304; an unmasked "a" takes 3, so the close starts at 3, and its size
  // 6 is the code plus "away". A joined message has the offset of its first fragment. Ten bytes of
  // the masked frame are 2 of head, 4 of key and 4 of payload, hence "0123" with size 10. Five
  // bytes of the big frame do not even complete its ten-byte head, so no message appears.
  const Case cases[] = {
      {"masked text from the visitor", true, frame(kFin | kText, "hello", true), {text("hello")}},
      {"unmasked binary from the service",
       false,
       frame(kFin | kBinary, "\x01\x02\x03", false),
       {binary(3)}},
      {"lengths of 16 and 64 bits",
       false,
       frame(kFin | kText, std::string(300, 'x'), false) + frame(kFin | kBinary, big, false),
       {text(std::string(300, 'x')), binary(big.size(), 304)}},
      {"fragments joined, with a ping between them",
       true,
       frame(kText, "hel", true) + frame(kFin | kPing, "p", true) +
           frame(kContinuation, "l", true) + frame(kFin | kContinuation, "o!", true),
       {text("hello!")}},
      {"close with code and reason; nothing after it is read",
       false,
       frame(kFin | kText, "a", false) + frame(kFin | kClose, closePayload(1001, "away"), false) +
           frame(kFin | kText, "late", false),
       {text("a"),
        {.kind = WebSocketKind::close, .size = 6, .text = "away", .code = 1001, .offset = 3}},
       WebSocketEnd::closed},
      {"close without a code",
       true,
       frame(kFin | kClose, "", true),
       {{.kind = WebSocketKind::close}},
       WebSocketEnd::closed},
      {"a close between fragments leaves the message unfinished",
       false,
       frame(kText, "par", false) + frame(kFin | kClose, closePayload(1000, ""), false),
       {text("par", false), {.kind = WebSocketKind::close, .size = 2, .code = 1000, .offset = 5}},
       WebSocketEnd::closed},
      {"compressed messages keep no text",
       false,
       frame(kFin | kRsv1 | kText, "\xf2\x48\xcd", false),
       {{.size = 3, .compressed = true}}},
      {"text kept up to its cap, size counted whole",
       true,
       frame(kFin | kText, longText, true),
       {{.size = longText.size(), .text = longText.substr(0, kKeptText)}}},
      {"capture cut inside a payload",
       true,
       frame(kFin | kText, "0123456789", true).substr(0, 10),
       {{.size = 10, .text = "0123", .whole = false}},
       WebSocketEnd::cut},
      {"capture cut inside a frame head",
       false,
       frame(kFin | kBinary, big, false).substr(0, 5),
       {},
       WebSocketEnd::cut},
      {"capture ends between fragments",
       false,
       frame(kBinary, "ab", false),
       {{.kind = WebSocketKind::binary, .size = 2, .whole = false}}},
      {"an unmasked frame from the visitor",
       true,
       frame(kFin | kText, "ok", true) + frame(kFin | kText, "no", false),
       {text("ok")},
       WebSocketEnd::garbage},
      {"a masked frame from the service",
       false,
       frame(kFin | kText, "no", true),
       {},
       WebSocketEnd::garbage},
      {"an unknown opcode", false, frame(kFin | 0x3, "x", false), {}, WebSocketEnd::garbage},
      {"a continuation with nothing to continue",
       false,
       frame(kFin | kContinuation, "x", false),
       {},
       WebSocketEnd::garbage},
      {"a new message inside a fragmented one",
       false,
       frame(kText, "a", false) + frame(kFin | kText, "b", false),
       {text("a", false)},
       WebSocketEnd::garbage},
      {"a control frame too long",
       false,
       frame(kFin | kPing, std::string(126, 'p'), false),
       {},
       WebSocketEnd::garbage},
      {"a fragmented control frame", false, frame(kPing, "p", false), {}, WebSocketEnd::garbage},
      {"reserved bits without an extension",
       false,
       frame(kFin | 0x20 | kText, "x", false),
       {},
       WebSocketEnd::garbage},
      {"a close with one byte", false, frame(kFin | kClose, "x", false), {}, WebSocketEnd::garbage},
      {"an HTTP answer instead of frames",
       false,
       "HTTP/1.1 200 OK\r\n\r\n",
       {},
       WebSocketEnd::garbage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto side = readWebSocketSide(c.frames, c.masked);
    EXPECT_EQ(side.messages, c.messages);
    EXPECT_EQ(side.end, c.end);
    // No row reaches kMaxMessages, so nothing may be left off the list, even where reading stops
    // early.
    EXPECT_EQ(side.unlisted, 0u);
  }
}

TEST(WebSocketMessages, ListsABoundedNumberAndCountsTheRest) {
  std::string frames;
  // Seven more than the list may hold. Reading has to go on past the limit to count them and to
  // reach the end of the input.
  for (std::size_t i = 0; i < kMaxMessages + 7; ++i) frames += frame(kFin | kText, "m", false);
  const auto side = readWebSocketSide(frames, false);
  EXPECT_EQ(side.messages.size(), kMaxMessages);
  EXPECT_EQ(side.unlisted, 7u);
  EXPECT_EQ(side.end, WebSocketEnd::capture);
}

TEST(WebSocketMessages, ReadsAnUpgradedExchangeFromItsCapturedSides) {
  const std::string request =
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n" +
      frame(kFin | kText, "ping?", true) + frame(kFin | kClose, closePayload(1000, "done"), true);
  // The binary payload begins with a zero byte, so its length is given; a view made from the plain
  // literal would be empty.
  const std::string response =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n" +
      frame(kFin | kText, "pong!", false) +
      frame(kFin | kBinary, std::string_view("\x00\x01", 2), false);
  const auto all = readWebSocket(request, response);
  // Offsets count from the start of the side, head included.
  const std::uint64_t requestHead = request.find("\r\n\r\n") + 4;
  const std::uint64_t responseHead = response.find("\r\n\r\n") + 4;
  // The masked "ping?" frame takes 2 + 4 + 5 bytes, so the close starts 11 bytes after the head.
  // Its size 6 counts the two code bytes and "done".
  EXPECT_EQ(all.fromVisitor.messages,
            (std::vector<WebSocketMessage>{text("ping?", true, requestHead),
                                           {.kind = WebSocketKind::close,
                                            .size = 6,
                                            .text = "done",
                                            .code = 1000,
                                            .offset = requestHead + 11}}));
  EXPECT_EQ(all.fromVisitor.end, WebSocketEnd::closed);
  // Without a key the "pong!" frame takes only 2 + 5 bytes, which puts the binary message 7 bytes
  // after the head.
  EXPECT_EQ(all.fromService.messages,
            (std::vector<WebSocketMessage>{text("pong!", true, responseHead),
                                           binary(2, responseHead + 7)}));

  // A head not yet whole holds no frames.
  const auto early = readWebSocket("GET /ws HTTP/1.1\r\n", "");
  EXPECT_TRUE(early.fromVisitor.messages.empty());
  // Counts as running out between frames rather than as a cut, since no frame has begun.
  EXPECT_EQ(early.fromVisitor.end, WebSocketEnd::capture);
}

}  // namespace
}  // namespace zarnik::capture
