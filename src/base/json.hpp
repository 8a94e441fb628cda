#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarnik::base {

// Settings-file form: two-space indentation, no line feed after the last brace.
std::string encodeFile(const boost::json::value& v);

// API form: compact, followed by one line feed.
std::string encodeAPI(const boost::json::value& v);
// Compact, with nothing after it: a piece of a larger answer.
std::string encodeCompact(const boost::json::value& v);

// Parses exactly one JSON value; trailing bytes other than white space are an error.
Error parseJSON(std::string_view text, boost::json::value& out);

// Field decoding: a key matches exactly or, failing that, regardless of letter case; a missing
// key or null leaves the destination unchanged; a value of the wrong type is an error.
const boost::json::value* findField(const boost::json::object& obj, std::string_view key);
Error decodeField(const boost::json::object& obj, std::string_view key, std::string& out);
Error decodeField(const boost::json::object& obj, std::string_view key, std::int64_t& out);
Error decodeField(const boost::json::object& obj, std::string_view key, int& out);
Error decodeField(const boost::json::object& obj, std::string_view key, bool& out);
// A list of text; one item that is not text fails the whole list and leaves `out` as it was.
Error decodeField(const boost::json::object& obj, std::string_view key,
                  std::vector<std::string>& out);

// The object of `v`, or an error naming what `v` is instead.
Error asObject(const boost::json::value& v, const boost::json::object*& out);

}  // namespace zarnik::base
