#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/http/http.hpp"
#include "base/result.hpp"

namespace zarnik::control {

// Every API answer: 200 with the value (an empty object for none), or 400 with
// {"error": message, "code": the error's code, "args": its values}; compact JSON and a line feed.
base::http::Response answer(const boost::json::value& value, const base::Error& err = {});

// Any request body that cannot be read as the route asks: "so'rov noto'g'ri".
extern const base::Error errBadRequest;

// The first JSON value of the body's first 65536 bytes, an object (an empty one for null), or
// errBadRequest.
boost::asio::awaitable<base::Result<boost::json::object>> readObject(base::http::Request& req);

// What `parse` (a Result) makes of the body's object; any failure, of `parse` too, is
// errBadRequest.
template <typename Parse>
auto decode(base::http::Request& req, Parse parse)
    -> boost::asio::awaitable<decltype(parse(std::declval<const boost::json::object&>()))> {
  using R = decltype(parse(std::declval<const boost::json::object&>()));
  const auto body = co_await readObject(req);
  if (body) {
    R parsed = parse(*body);
    if (parsed) co_return parsed;
  }
  co_return R(boost::system::in_place_error, errBadRequest);
}

// The {id} of the path as a signed decimal number; anything else counts as 0.
std::int64_t number(std::string_view id);

}  // namespace zarnik::control
