/*
 * Writes Boost.JSON values as text and reads typed fields out of parsed objects. The public
 * encoders share one recursive function and differ only in indentation and the final line feed.
 * Reading goes from parseJSON through asObject to decodeField, which looks up the key, falls back
 * to the default and leaves the type check to a decodeValue specialisation. Wrong input comes back
 * as an Error inside a Result.
 */
#include "base/json.hpp"

#include <array>
#include <boost/json.hpp>
#include <cctype>
#include <cstdio>
#include <limits>

#include "base/format.hpp"
#include "base/utf8.hpp"

namespace zarnik::base {

namespace bj = boost::json;

namespace {

// Bytes written as they are: printable ASCII that needs no escape.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // '<', '>' and '&' are left out so that the text can stand inside HTML without forming a tag or
  // an entity.
  for (int c = 0x20; c < 0x7F; ++c)
    plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

// Copies each run of plain bytes in one append, then deals with the one character that ended the
// run.
void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t plain = i;
    while (plain < s.size() && kPlain[static_cast<unsigned char>(s[plain])]) ++plain;
    out.append(s.data() + i, plain - i);
    i = plain;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // The loop advances by r.size, so decodeRune has to report at least 1 even for an invalid
      // byte.
      const Rune r = decodeRune(s, i);
      if (!r.valid) {
        out += "\\ufffd";
      } else if (r.value == 0x2028 || r.value == 0x2029) {
        out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, r.size));
      }
      i += r.size;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          // Only 0x7F gets here: it is missing from the plain table, yet JSON needs no escape for
          // it.
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// Expects a number, being called only from the default case of encode. Integers are printed
// exactly, and a double takes Boost's own spelling.
void appendNumber(std::string& out, const bj::value& v) {
  if (v.is_int64()) {
    out += std::to_string(v.get_int64());
  } else if (v.is_uint64()) {
    out += std::to_string(v.get_uint64());
  } else {
    out += bj::serialize(v);
  }
}

// Indent 0 means compact output, without any line break; indent 2 at depth 3 gives a line feed and
// six spaces.
void newline(std::string& out, int indent, int depth) {
  if (indent == 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void encode(std::string& out, const bj::value& v, int indent, int depth) {
  switch (v.kind()) {
    case bj::kind::null:
      out += "null";
      return;
    case bj::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case bj::kind::string:
      appendString(out, v.get_string());
      return;
    case bj::kind::object: {
      const auto& o = v.get_object();
      out += '{';
      bool first = true;
      for (const auto& kv : o) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, depth + 1);
        appendString(out, kv.key());
        out += indent ? ": " : ":";
        encode(out, kv.value(), indent, depth + 1);
      }
      // The closing brace goes back to the parent's depth; an empty object stays "{}" on one line.
      if (!o.empty()) newline(out, indent, depth);
      out += '}';
      return;
    }
    case bj::kind::array: {
      const auto& a = v.get_array();
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        newline(out, indent, depth + 1);
        encode(out, a[i], indent, depth + 1);
      }
      if (!a.empty()) newline(out, indent, depth);
      out += ']';
      return;
    }
    default:
      appendNumber(out, v);
      return;
  }
}

const char* kindName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "bool";
    case bj::kind::string:
      return "string";
    case bj::kind::object:
      return "object";
    case bj::kind::array:
      return "array";
    default:
      return "number";
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char may hold for bytes from 0x80
    // up.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Every byte that is not part of a valid character becomes U+FFFD, as a JSON decoder of
// successive values gives it to the program.
std::string validText(std::string_view s) {
  if (validUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    appendRune(out, r.value);
    i += r.size;
  }
  return out;
}

Error typeError(std::string_view key, const bj::value& v, std::string_view want) {
  return Error::make(ErrorCode::jsonFieldType, {kindName(v), quote(key), want});
}

// The value of a present, non-null key.
template <typename T>
Result<T> decodeValue(std::string_view key, const bj::value& v);

template <>
Result<std::string> decodeValue<std::string>(std::string_view key, const bj::value& v) {
  if (!v.is_string()) return typeError(key, v, "string");
  return validText(v.get_string());
}

template <>
Result<std::int64_t> decodeValue<std::int64_t>(std::string_view key, const bj::value& v) {
  // Doubles are refused even when whole, so 1.0 is a type error.
  if (v.is_int64()) return v.get_int64();
  // An unsigned value passes only if it fits: 9223372036854775808, one above the maximum, is
  // refused.
  if (v.is_uint64() && v.get_uint64() <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return typeError(key, v, "int64");
}

template <>
Result<int> decodeValue<int>(std::string_view key, const bj::value& v) {
  const auto n = decodeValue<std::int64_t>(key, v);
  if (!n) return n.error();
  // Decoded as 64 bits first, so that 3000000000 is reported as an error and not cut down to 32
  // bits.
  if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
    return typeError(key, v, "int");
  }
  return static_cast<int>(*n);
}

template <>
Result<bool> decodeValue<bool>(std::string_view key, const bj::value& v) {
  // Tagged: an Error converts to bool explicitly, which hides the plain error constructor.
  if (!v.is_bool()) return {boost::system::in_place_error, typeError(key, v, "bool")};
  return v.get_bool();
}

template <>
Result<std::vector<std::string>> decodeValue<std::vector<std::string>>(std::string_view key,
                                                                       const bj::value& v) {
  if (!v.is_array()) return Error::make(ErrorCode::jsonNotList, {key});
  std::vector<std::string> list;
  for (const auto& item : v.get_array()) {
    if (!item.is_string()) return Error::make(ErrorCode::jsonNotStrings, {key});
    list.emplace_back(item.get_string());
  }
  return list;
}

}  // namespace

std::string encodeFile(const bj::value& v) {
  std::string out;
  encode(out, v, 2, 0);
  return out;
}

std::string encodeCompact(const bj::value& v) {
  std::string out;
  encode(out, v, 0, 0);
  return out;
}

std::string encodeAPI(const bj::value& v) {
  std::string out;
  encode(out, v, 0, 0);
  out += '\n';
  return out;
}

Result<bj::value> parseJSON(std::string_view text) {
  boost::system::error_code ec;
  bj::parse_options opts;
  // Malformed bytes do not fail the whole document; validText replaces them when a text field is
  // decoded, and appendString when a value is written. Other options keep their defaults,
  // including the limit on nesting depth.
  opts.allow_invalid_utf8 = true;
  bj::value v = bj::parse(text, ec, {}, opts);
  if (ec) return Error::make(ErrorCode::jsonSyntax, {Error::fromCode(ec)});
  return v;
}

const bj::value* findField(const bj::object& obj, std::string_view key) {
  // The exact match is tried first, so with both "Name" and "name" present each finds its own.
  // Otherwise the first key in the object's order that matches wins. The pointer leads into obj
  // and lasts only while obj is unchanged.
  if (const auto* v = obj.if_contains(key)) return v;
  for (const auto& kv : obj) {
    if (equalFold(kv.key(), key)) return &kv.value();
  }
  return nullptr;
}

// type_identity_t keeps `absent` out of type deduction, so callers name T themselves and may pass
// anything that converts to it, such as a literal for a std::string.
template <typename T>
Result<T> decodeField(const bj::object& obj, std::string_view key, std::type_identity_t<T> absent) {
  const auto* v = findField(obj, key);
  if (v == nullptr || v->is_null()) return absent;
  return decodeValue<T>(key, *v);
}

// The template's body is visible only here, so each supported T is instantiated by hand. A new
// type needs a decodeValue specialisation and a line below, or its callers fail to link.
template Result<std::string> decodeField<std::string>(const bj::object&, std::string_view,
                                                      std::string);
template Result<std::int64_t> decodeField<std::int64_t>(const bj::object&, std::string_view,
                                                        std::int64_t);
template Result<int> decodeField<int>(const bj::object&, std::string_view, int);
template Result<bool> decodeField<bool>(const bj::object&, std::string_view, bool);
template Result<std::vector<std::string>> decodeField<std::vector<std::string>>(
    const bj::object&, std::string_view, std::vector<std::string>);

// The pointer borrows from `v`, which must outlive it; a temporary argument would leave it
// dangling.
Result<const bj::object*> asObject(const bj::value& v) {
  if (!v.is_object()) return Error::make(ErrorCode::jsonNotObject, {kindName(v)});
  return &v.get_object();
}

}  // namespace zarnik::base
