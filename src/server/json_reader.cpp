/*
 * Reads typed values out of a parsed JSON object and records what is wrong under the full path of
 * the key. The typed readers look a key up through `has`, which remembers that it was asked for,
 * and `finish` then reports the keys nobody asked for. A reader gives false both for an absent key
 * and for a wrong value, but only the wrong value is a problem; `require` is what reports absence.
 */
#include "server/json_reader.hpp"

#include <boost/json.hpp>

namespace zarnik::server {

namespace bj = boost::json;

void JsonFile::problem(std::string key, std::string text) {
  // The 0 stands where a line number would be; JSON problems are located by their key.
  problems_.push_back({path_, 0, std::move(key), std::move(text)});
}

std::string_view kindOf(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::object:
      return "an object";
    case bj::kind::array:
      return "a list";
    case bj::kind::string:
      return "a text";
    case bj::kind::bool_:
      return "true or false";
    case bj::kind::null:
      return "null";
    // Covers the three number kinds: signed, unsigned and floating point.
    default:
      return "a number";
  }
}

// Builds the name shown in problems: `name` inside `accounts[0]` becomes `accounts[0].name`, and
// at the top level the key stands alone.
std::string JsonObject::path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void JsonObject::problem(std::string_view key, std::string text) {
  file_.problem(path(key), std::move(text));
}

// Does not mark the key as used, so it must still be read, or `finish` will call it unknown.
bool JsonObject::require(std::string_view key) {
  if (o_.contains(key)) return true;
  problem(key, "is required");
  return false;
}

const bj::value* JsonObject::has(std::string_view key) {
  // Marked even when absent, which is harmless, as `finish` looks only at keys the object has.
  used_.emplace(key);
  return o_.if_contains(key);
}

// `out` is written only on success, so a default set by the caller survives an absent or wrong
// value.
bool JsonObject::text(std::string_view key, std::string& out) {
  const bj::value* v = take(key, bj::kind::string, "a text");
  if (v != nullptr) out = v->get_string();
  return v != nullptr;
}

bool JsonObject::boolean(std::string_view key, bool& out) {
  const bj::value* v = take(key, bj::kind::bool_, "true or false");
  if (v != nullptr) out = v->get_bool();
  return v != nullptr;
}

bool JsonObject::integer(std::string_view key, std::int64_t& out) {
  const bj::value* v = has(key);
  if (v == nullptr) return false;
  // Unsigned values are taken up to the largest signed one, so 9223372036854775808 is refused. So
  // is 3.0, which is held as a floating-point number.
  if (!v->is_int64() && !(v->is_uint64() && v->get_uint64() <= INT64_MAX)) {
    problem(key, "must be an integer, not " + std::string(kindOf(*v)));
    return false;
  }
  out = v->is_int64() ? v->get_int64() : static_cast<std::int64_t>(v->get_uint64());
  return true;
}

bool JsonObject::time(std::string_view key, Clock::time_point& out) {
  std::string text;
  // `this->` is needed because the local `text` hides the method.
  if (!this->text(key, text)) return false;
  const auto t = parseTime(text);
  if (!t) {
    problem(key, "must be an RFC 3339 time such as 2025-06-01T12:00:00Z");
    return false;
  }
  out = *t;
  return true;
}

// A wrong item is reported under its index, such as `tokens[2]`, and skipped, while the rest are
// still read. `read` can therefore rely on the kind it asked for.
void JsonObject::list(std::string_view key, bj::kind kind, std::string_view kindName,
                      const std::function<void(const bj::value&, const std::string&)>& read) {
  const bj::value* v = take(key, bj::kind::array, "a list");
  if (v == nullptr) return;
  const bj::array& items = v->get_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string at = path(key) + "[" + std::to_string(i) + "]";
    if (items[i].kind() != kind) {
      file_.problem(at,
                    "must be " + std::string(kindName) + ", not " + std::string(kindOf(items[i])));
    } else {
      read(items[i], at);
    }
  }
}

// Call it after all reads: a key not yet looked up would be reported as unknown.
void JsonObject::finish() {
  for (const auto& item : o_) {
    if (!used_.contains(item.key())) problem(item.key(), "unknown key");
  }
}

// Gives null for both an absent key and a wrong kind, so a non-null result can be unpacked without
// another check.
const bj::value* JsonObject::take(std::string_view key, bj::kind kind, std::string_view kindName) {
  const bj::value* v = has(key);
  if (v == nullptr) return nullptr;
  if (v->kind() != kind) {
    problem(key, "must be " + std::string(kindName) + ", not " + std::string(kindOf(*v)));
    return nullptr;
  }
  return v;
}

}  // namespace zarnik::server
