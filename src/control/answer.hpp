#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "base/http/http.hpp"

namespace zarnik::control {

// Every API answer: 200 with the value (an empty object for none), or 400 with
// {"error": message, "code": the error's code, "args": its values}; compact JSON and a line feed.
base::http::Response answer(const boost::json::value& value, const base::Error& err = {});

// Reads at most 65536 bytes of the body and hands its first JSON value, an object, to `fill`;
// any failure, of `fill` too, is "so'rov noto'g'ri".
boost::asio::awaitable<base::Error> decode(
    base::http::Request& req, const std::function<base::Error(const boost::json::object&)>& fill);

// The {id} of the path as a signed decimal number; anything else counts as 0.
std::int64_t number(std::string_view id);

}  // namespace zarnik::control
