#pragma once

#include <string>

#include "base/error.hpp"

namespace zarnik::agent {

// The text the user sees for an error: a failed name lookup says which name and what to check.
std::string explain(const base::Error& err);

}  // namespace zarnik::agent
