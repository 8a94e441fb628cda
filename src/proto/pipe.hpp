#pragma once

#include <cstdint>
#include <utility>

#include "proto/copy.hpp"

namespace zarnik::proto {

// Copies both ways until both directions are over, each end passed on as a half close, then
// closes `a` and `b`. Returns the bytes copied from b to a, then those from a to b.
asio::awaitable<std::pair<std::int64_t, std::int64_t>> pipe(ConnPtr a, ConnPtr b);

}  // namespace zarnik::proto
