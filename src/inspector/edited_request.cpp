/*
 * Takes a user's changes to a captured request from JSON and writes the result as HTTP/1.1 bytes.
 * editFromJSON checks only the shape and types of the fields; what HTTP allows in them is checked
 * by requestBytes, so an EditedRequest may hold invalid text until then. Both hand back an error
 * at the first problem instead of a partial result.
 */
#include "inspector/edited_request.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "capture/http_text.hpp"

namespace zarnik::inspector {

namespace bj = boost::json;

namespace {

const base::Error errMethod = base::Error::make(base::ErrorCode::badMethod);
const base::Error errMethodLength = base::Error::make(base::ErrorCode::methodTooLong);
const base::Error errPath = base::Error::make(base::ErrorCode::badPath);
const base::Error errPathLength = base::Error::make(base::ErrorCode::pathTooLong);
const base::Error errHeaderName = base::Error::make(base::ErrorCode::badHeaderName);
const base::Error errHeaderValue = base::Error::make(base::ErrorCode::badHeaderValue);
const base::Error errShape = base::Error::make(base::ErrorCode::badRequest);

// Visible ASCII only: anything else must be percent-encoded.
bool validPath(std::string_view p) {
  // An empty path fails here, as does an absolute URL; "*" is the one form without a leading
  // slash.
  if (p != "*" && !p.starts_with('/')) return false;
  return std::all_of(p.begin(), p.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// A field value: visible characters, spaces, tabs and bytes past ASCII; no other control.
bool validValue(std::string_view v) {
  // Refusing CR and LF keeps a value on its own line: "a\r\nX: b" would otherwise add a second
  // header. The cast matters where char is signed, since bytes past ASCII would be negative there
  // and count as controls.
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// The framing is the program's to set: the body is sent whole with its own length.
bool framingHeader(std::string_view name) {
  const auto n = base::lower(name);
  return n == "content-length" || n == "transfer-encoding";
}

base::Result<decltype(EditedRequest::headers)> headersFromJSON(const bj::value& v) {
  if (!v.is_array()) return errShape;
  decltype(EditedRequest::headers) headers;
  for (const auto& pair : v.get_array()) {
    const auto* items = pair.if_array();
    // The size is tested first, as the later tests index both items.
    if (!items || items->size() != 2 || !(*items)[0].is_string() || !(*items)[1].is_string()) {
      return errShape;
    }
    headers.emplace_back((*items)[0].get_string(), (*items)[1].get_string());
  }
  return headers;
}

// The key's value when the object gives one that is not null.
const bj::value* given(const bj::object& o, std::string_view key) {
  const auto* v = base::findField(o, key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

base::Result<std::optional<EditedRequest>> editFromJSON(const bj::object& o) {
  // A key set to null counts as missing, so an object holding only nulls also asks for the plain
  // replay.
  if (!given(o, "method") && !given(o, "path") && !given(o, "headers") && !given(o, "body")) {
    return std::nullopt;
  }
  EditedRequest out;
  for (auto [key, field] : {std::pair{"method", &out.method}, std::pair{"path", &out.path}}) {
    auto text = base::decodeField<std::string>(o, key);
    if (!text) return text.error();
    *field = std::move(*text);
  }
  // Null leaves the body unset, while "" sets an empty one; the two mean different things to
  // whoever sends the request.
  if (given(o, "body")) {
    auto body = base::decodeField<std::string>(o, "body");
    if (!body) return body.error();
    out.body = std::move(*body);
  }
  if (const auto* headers = given(o, "headers")) {
    auto list = headersFromJSON(*headers);
    if (!list) return list.error();
    out.headers = std::move(*list);
  }
  return out;
}

base::Result<std::string> requestBytes(const EditedRequest& r) {
  // Lengths are tested before contents, so an oversized method or path is refused without being
  // scanned.
  if (r.method.size() > kMethodLimit) return errMethodLength;
  if (!capture::isToken(r.method)) return errMethod;
  if (r.path.size() > kPathLimit) return errPathLength;
  if (!validPath(r.path)) return errPath;
  std::string out = r.method + " " + r.path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : r.headers) {
    if (!capture::isToken(name)) return errHeaderName;
    if (!validValue(value)) return errHeaderValue;
    // Skipped only after the checks above, so a framing header with a malformed value is still
    // refused.
    if (framingHeader(name)) continue;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  const std::string_view body = r.body ? *r.body : std::string_view();
  // Written even for an empty body, as "Content-Length: 0". For "salom" it is 5, counted in bytes
  // and not characters, and the second line break closes the head.
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  out += body;
  return out;
}

}  // namespace zarnik::inspector
