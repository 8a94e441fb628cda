#pragma once

#include <chrono>
#include <cstdint>

namespace zarnik::proto {

// The settings of a multiplexed session. The program always runs with muxConfig(); tests build
// sessions with shorter timers to reach the time limits quickly.
struct MuxConfig {
  // Server-opened streams waiting to be accepted; also the limit of opened streams awaiting
  // their ACK.
  std::uint32_t acceptBacklog = 256;
  bool enableKeepAlive = true;
  std::chrono::milliseconds keepAliveInterval{15'000};
  // How long a submitted frame may take to reach the connection; also the time allowed for a
  // ping answer.
  std::chrono::milliseconds connectionWriteTimeout{10'000};
  std::uint32_t maxStreamWindowSize = 1'048'576;
  std::chrono::milliseconds streamOpenTimeout{75'000};
  std::chrono::milliseconds streamCloseTimeout{300'000};
};

// Every stream starts with this window in each direction, without a frame announcing it.
inline constexpr std::uint32_t kInitialStreamWindow = 262'144;

inline MuxConfig muxConfig() {
  return MuxConfig{};
}

}  // namespace zarnik::proto
