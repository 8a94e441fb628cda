#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace zarnik::base {

// Settings-file form: two-space indentation, no line feed after the last brace.
std::string encodeFile(const boost::json::value& v);

// API form: compact, followed by one line feed.
std::string encodeAPI(const boost::json::value& v);
// Compact, with nothing after it: a piece of a larger answer.
std::string encodeCompact(const boost::json::value& v);

// Parses exactly one JSON value; trailing bytes other than white space are an error.
Result<boost::json::value> parseJSON(std::string_view text);

// Field decoding: a key matches exactly or, failing that, regardless of letter case; a missing
// key or null gives `absent` (pass the current value to leave it unchanged); a value of the
// wrong type is an error. T is std::string, std::int64_t, int, bool or std::vector<std::string>
// (a list of text, failed whole by one item that is not text).
const boost::json::value* findField(const boost::json::object& obj, std::string_view key);
template <typename T>
Result<T> decodeField(const boost::json::object& obj, std::string_view key,
                      std::type_identity_t<T> absent = T{});

// The object of `v`, or an error naming what `v` is instead.
Result<const boost::json::object*> asObject(const boost::json::value& v);

}  // namespace zarnik::base
