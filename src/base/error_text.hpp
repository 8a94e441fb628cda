#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarnik::base {

// The code's name as the page knows it, and its sentence with {0}, {1}... for its values.
std::string_view errorName(ErrorCode code);
std::string_view errorTemplate(ErrorCode code);

// The sentence the user reads, made from the code and its values.
std::string message(const Error& err);

// The error's values as the sentence shows them.
std::vector<std::string> messageArgs(const Error& err);

}  // namespace zarnik::base
