#pragma once

#include <boost/json/fwd.hpp>
#include <boost/json/storage_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "inspector/traffic.hpp"
#include "agent/tunnel.hpp"

namespace zarnik::agent {

enum class TunnelState { stopped, connecting, online };

// The state as the page reads it.
std::string_view stateText(TunnelState s);

// A tunnel with its live state.
struct Status {
  Tunnel tunnel;
  TunnelState state = TunnelState::stopped;
  std::string url;
  base::Error error;  // as `explain` gives it
  std::optional<std::chrono::system_clock::time_point> since;
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
  inspector::MinuteCounts perMinute{};  // filled for the state only
};

// The tunnel's keys first, then the seven live keys, always present, and with an error its code
// and values ("error_code", "error_args"). Memory comes from `sp`.
boost::json::value toJSON(const Status& s, boost::json::storage_ptr sp = {});

}  // namespace zarnik::agent
