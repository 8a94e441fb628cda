#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inspector/request_list.hpp"

namespace zarnik::inspector {

// The longest text searched for.
inline constexpr std::size_t kSearchLimit = 200;

// The ids of the records, in their order, whose method, path, request or status line, or any
// header name or value of either head holds `q`, ASCII letters compared without case. Only
// the heads are read.
std::vector<std::int64_t> search(const std::vector<std::shared_ptr<Record>>& rows,
                                 std::string_view q);

}  // namespace zarnik::inspector
