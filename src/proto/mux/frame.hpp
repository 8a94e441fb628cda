/*
 * Describes the fixed 12-byte header in front of every frame, whose flags are single bits that can
 * be combined, so that kSyn | kAck is 0x3.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarnik::proto::mux {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint8_t kVersion = 0;

enum class FrameType : std::uint8_t { data = 0, windowUpdate = 1, ping = 2, goAway = 3 };

enum Flag : std::uint16_t { kSyn = 0x1, kAck = 0x2, kFin = 0x4, kRst = 0x8 };

enum class GoAwayCode : std::uint32_t { normal = 0, protocolError = 1, internalError = 2 };

struct FrameHeader {
  std::uint8_t version = kVersion;
  std::uint8_t type = 0;
  std::uint16_t flags = 0;
  std::uint32_t streamId = 0;
  // Its meaning depends on the type: payload bytes for data, the window increase for a window
  // update; a ping carries its identifier here and a go-away its code.
  std::uint32_t length = 0;
};

using HeaderBytes = std::array<unsigned char, kHeaderSize>;

HeaderBytes encodeHeader(const FrameHeader& h);
FrameHeader decodeHeader(const unsigned char* p);

inline FrameHeader makeHeader(FrameType type, std::uint16_t flags, std::uint32_t streamId,
                              std::uint32_t length) {
  return FrameHeader{kVersion, static_cast<std::uint8_t>(type), flags, streamId, length};
}

}  // namespace zarnik::proto::mux
