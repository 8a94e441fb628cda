/*
 * Converts a frame header to and from its 12 wire bytes: version, type, two bytes of flags, four
 * of stream id and four of length, the high byte first. Nothing is validated here. decodeHeader
 * needs 12 readable bytes and returns whatever they hold.
 */
#include "proto/mux/frame.hpp"

namespace zarnik::proto::mux {

namespace {

void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t get32(const unsigned char* p) {
  // Each byte is widened to unsigned before the shift; as a promoted int, 0x80 << 24 would not
  // fit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

HeaderBytes encodeHeader(const FrameHeader& h) {
  HeaderBytes b{};
  b[0] = h.version;
  b[1] = h.type;
  put16(&b[2], h.flags);
  put32(&b[4], h.streamId);
  put32(&b[8], h.length);
  return b;
}

FrameHeader decodeHeader(const unsigned char* p) {
  return FrameHeader{p[0], p[1], get16(p + 2), get32(p + 4), get32(p + 8)};
}

}  // namespace zarnik::proto::mux
