/*
 * Helpers for JSON routes: one builds the reply, one passes a request's JSON object to a caller's
 * function, and one reads a numeric id.
 */
#include "agent/ui_answer.hpp"

#include <boost/json.hpp>
#include <charconv>

#include "base/json.hpp"

namespace zarnik::agent {

namespace bj = boost::json;
namespace http = base::http;

namespace {

constexpr std::size_t kBodyLimit = 65536;
const base::Error errBadRequest = base::Error::make("so'rov noto'g'ri");

}  // namespace

http::Response answer(const bj::value& value, const base::Error& err) {
  http::Response res;
  res.headers.set(http::bh::field::content_type, "application/json");
  if (err) {
    res.status = http::bh::status::bad_request;
    res.body = base::encodeAPI(bj::object{{"error", err.text()}});
  } else {
    res.body = base::encodeAPI(value.is_null() ? bj::value(bj::object{}) : value);
  }
  return res;
}

base::Error decode(const http::Request& req,
                   const std::function<base::Error(const bj::object&)>& fill) {
  const std::string_view body = std::string_view(req.msg.body()).substr(0, kBodyLimit);
  bj::stream_parser p;
  boost::system::error_code ec;
  // write_some stops after the first complete value and ignores what follows; a body cut off at
  // the limit before its value ends fails the done() test.
  p.write_some(body, ec);
  if (ec || !p.done()) return errBadRequest;
  const bj::value v = p.release();
  // A null body counts as an empty object. An error from `fill` is replaced by the general one.
  if (v.is_null()) return fill(bj::object{}) ? errBadRequest : base::Error{};
  if (!v.is_object() || fill(v.get_object())) return errBadRequest;
  return {};
}

// Malformed or overflowing text gives 0, the same as a real "0": "+12" is 12, "12a" is 0.
std::int64_t number(std::string_view id) {
  std::int64_t n = 0;
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  return ec == std::errc{} && end == id.data() + id.size() ? n : 0;
}

}  // namespace zarnik::agent
