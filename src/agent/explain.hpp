#pragma once

#include <string>

#include "base/error.hpp"

namespace zarnik::agent {

// The error as the user sees it: a failed name lookup says which name and what to check.
base::Error explain(const base::Error& err);

}  // namespace zarnik::agent
