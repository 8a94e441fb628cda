/*
 * Turns handler results into JSON responses and request bodies or path ids into values. Errors
 * travel as base::Error until answer() writes them out as a 400, while readObject() pulls the body
 * in piece by piece and number() maps malformed ids to 0.
 */
#include "control/answer.hpp"

#include <boost/json.hpp>
#include <charconv>

#include "base/error_text.hpp"
#include "base/json.hpp"

namespace zarnik::control {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace http = base::http;

namespace {

constexpr std::size_t kBodyLimit = 65536;

}  // namespace

const base::Error errBadRequest = base::Error::make(base::ErrorCode::badRequest);

http::Response answer(const bj::value& value, const base::Error& err) {
  http::Response res;
  res.headers.set(http::bh::field::content_type, "application/json");
  if (err) {
    res.status = http::bh::status::bad_request;
    const auto args = base::messageArgs(err);
    res.body = base::encodeAPI(bj::object{{"error", base::message(err)},
                                          {"code", base::errorName(err.code())},
                                          {"args", bj::array(args.begin(), args.end())}});
  } else {
    res.body = base::encodeAPI(value.is_null() ? bj::value(bj::object{}) : value);
  }
  return res;
}

// The body is read only until its first value is complete: what follows is never looked at.
asio::awaitable<base::Result<bj::object>> readObject(http::Request& req) {
  bj::parse_options opts;
  opts.allow_invalid_utf8 = true;  // texts get U+FFFD, as settings files do
  bj::stream_parser p({}, opts);
  boost::system::error_code ec;
  for (std::size_t fed = 0; !p.done() && !ec;) {
    // Taken anew on each pass, since readMore may grow the body and move its storage. Bytes past
    // the limit are cut off even if already buffered.
    const std::string_view body = std::string_view(req.msg.body()).substr(0, kBodyLimit);
    if (fed < body.size()) {
      fed += p.write_some(body.data() + fed, body.size() - fed, ec);
    } else if (!co_await http::readMore(req, kBodyLimit)) {
      // No more input can come: finish() completes a value such as a bare number, or reports a
      // truncated one as an error.
      p.finish(ec);
    }
  }
  if (ec) co_return errBadRequest;
  bj::value v = p.release();
  if (v.is_null()) co_return bj::object{};
  if (!v.is_object()) co_return errBadRequest;
  co_return std::move(v.get_object());
}

std::int64_t number(std::string_view id) {
  std::int64_t n = 0;
  // from_chars takes a minus sign but no plus. So "+7" gives 7, while "7x", an empty text and an
  // overflowing number give 0.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  return ec == std::errc{} && end == id.data() + id.size() ? n : 0;
}

}  // namespace zarnik::control
