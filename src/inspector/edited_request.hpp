#pragma once

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zarnik::inspector {

// A captured request as the user changed it before sending it again.
struct EditedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::optional<std::string> body;  // none: the captured body goes as it was
};

// Longer ones are no request a service expects, only a way to make it spend.
inline constexpr std::size_t kMethodLimit = 32;
inline constexpr std::size_t kPathLimit = 8 * 1024;

// Reads the keys "method", "path", "headers" ([[name, value], ...]) and "body" (null or missing:
// the captured one); none when none of them is given, so that an empty object asks for the
// plain replay.
base::Result<std::optional<EditedRequest>> editFromJSON(const boost::json::object& o);

// The request as it travels: its line, the headers in order, Content-Length for the body (any
// the user left, and Transfer-Encoding, are dropped), then the body (none is empty). Refuses a
// method, target or header that HTTP does not allow, which could change the request's framing.
base::Result<std::string> requestBytes(const EditedRequest& r);

}  // namespace zarnik::inspector
