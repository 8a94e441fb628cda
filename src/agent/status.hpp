#pragma once

#include <boost/json/fwd.hpp>
#include <boost/json/storage_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/tunnel.hpp"

namespace zarnik::agent {

// A tunnel with its live state.
struct Status {
  Tunnel tunnel;
  std::string State = "stopped";  // "stopped", "connecting" or "online"
  std::string URL;
  std::string Error;
  std::optional<std::chrono::system_clock::time_point> Since;
  std::int64_t Requests = 0;
  std::int64_t Bytes = 0;
};

// The tunnel's keys first, then the six live keys, always present. Memory comes from `sp`.
boost::json::value toJSON(const Status& s, boost::json::storage_ptr sp = {});

}  // namespace zarnik::agent
