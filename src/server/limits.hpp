#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::server {

// What one account may use at once. The configuration sets the defaults; an account may
// override each of them.
struct AccountLimits {
  std::int64_t tunnels = 10;
  std::int64_t streamsPerTunnel = 200;
  std::int64_t bytesPerSecond = 10 * 1024 * 1024;  // per tunnel
  std::int64_t requestsPerMinute = 6000;           // per tunnel
  std::int64_t tcpPorts = 2;

  friend bool operator==(const AccountLimits&, const AccountLimits&) = default;
};

// An account's own values; an empty one keeps the server's default.
struct LimitOverrides {
  std::optional<std::int64_t> tunnels;
  std::optional<std::int64_t> streamsPerTunnel;
  std::optional<std::int64_t> bytesPerSecond;
  std::optional<std::int64_t> requestsPerMinute;
  std::optional<std::int64_t> tcpPorts;

  friend bool operator==(const LimitOverrides&, const LimitOverrides&) = default;
};

// One limit as both files write it: its key, where each record holds it, and its least value.
struct LimitKey {
  std::string_view key;
  std::int64_t AccountLimits::*value;
  std::optional<std::int64_t> LimitOverrides::*override;
  std::int64_t least;
};

inline constexpr std::array<LimitKey, 5> kLimitKeys{{
    {"tunnels", &AccountLimits::tunnels, &LimitOverrides::tunnels, 1},
    {"streams_per_tunnel", &AccountLimits::streamsPerTunnel, &LimitOverrides::streamsPerTunnel, 1},
    {"bytes_per_second", &AccountLimits::bytesPerSecond, &LimitOverrides::bytesPerSecond, 1},
    {"requests_per_minute", &AccountLimits::requestsPerMinute, &LimitOverrides::requestsPerMinute,
     1},
    {"tcp_ports", &AccountLimits::tcpPorts, &LimitOverrides::tcpPorts, 0},
}};

// The complaint about a value below `least`.
std::string tooSmall(std::int64_t least);

AccountLimits applied(const AccountLimits& defaults, const LimitOverrides& own);

}  // namespace zarnik::server
