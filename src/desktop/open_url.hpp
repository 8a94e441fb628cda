#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace zarnik::desktop {

// Opens the address in the user's default browser. Returns once the opener has started, with
// the error of starting it; what the opener does later is not observed.
base::Error openUrl(const std::string& url);

// Starts `program`, found on PATH, with `args` as its arguments, each one argument and none
// seen by a shell. Returns once the child has started; a thread of its own waits for its end.
base::Error start(const std::string& program, const std::vector<std::string>& args);

}  // namespace zarnik::desktop
