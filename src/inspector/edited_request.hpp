#pragma once

#include <boost/json/fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zarnik::inspector {

// A captured request as the user changed it before sending it again.
struct EditedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

// Reads the keys "method", "path", "headers" ([[name, value], ...]) and "body"; `edited` tells
// whether any of them was given, so that an empty object asks for the plain replay.
base::Error fromJSON(const boost::json::object& o, EditedRequest& out, bool& edited);

// The request as it travels: its line, the headers in order, Content-Length for the body (any
// the user left, and Transfer-Encoding, are dropped), then the body. Refuses a method, target
// or header that would let the text change the request's framing.
std::pair<std::string, base::Error> requestBytes(const EditedRequest& r);

}  // namespace zarnik::inspector
