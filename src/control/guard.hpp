#pragma once

#include <string>
#include <string_view>

#include "base/http/http.hpp"

namespace zarnik::control {

// The name of the cookie that carries the access key for the interface on `port`.
std::string cookieName(std::string_view port);

// Lets through only requests of the window this instance opened: the exact loopback address in
// Host, the access key (first in the address, then in a cookie) and no cross-origin writes.
// It looks at the head alone, so a refused request is answered before any of its body is read.
base::http::Handler guard(base::http::Handler next, const std::string& address,
                          const std::string& key);

}  // namespace zarnik::control
