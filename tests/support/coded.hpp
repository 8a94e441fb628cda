#pragma once

#include <string>

#include "base/error.hpp"

namespace zarnik::testing {

// An error as tests compare it: its code's name and, in brackets, the values of its sentence
// ("badPort(\"localhost:0\")", "tunnelNotFound"); empty for no error.
std::string coded(const base::Error& err);

}  // namespace zarnik::testing
