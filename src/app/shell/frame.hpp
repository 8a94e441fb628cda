#pragma once

#include <cstdint>

namespace zarnik::app {

// The title bar that matches the page's theme, as the values a host hands the system.
struct Frame {
  std::uint32_t darkMode;  // 1 when dark, 0 otherwise
  std::uint32_t caption;   // 0x00BBGGRR: red in the lowest byte, a zero top byte

  friend bool operator==(const Frame&, const Frame&) = default;
};

// The page's sidebar colours: #101214 when dark, #f6f7f8 when light.
constexpr Frame frame(bool dark) {
  return dark ? Frame{1, 0x00141210} : Frame{0, 0x00F8F7F6};
}

}  // namespace zarnik::app
